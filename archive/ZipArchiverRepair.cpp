// Repairing a damaged archive: every item that can still be read is taken by index into a new archive beside
// the target, which takes the target's place only once it is complete.
//
// An item whose data lie whole in the file is copied as it stands, behind a new local header, as zip -FF does:
// checked when it can be (inflated or decrypted to its CRC or authentication code), and copied with its own
// method, CRC, encryption and authentication code also when it cannot be checked (no password, a wrong one, a
// method not read here) or fails its check, so a reader still sees what it saw before and nothing is made to
// look sound. The checks of plain items run ahead on worker threads (TZFRepairChecks); what they find, the
// events and the copy are those of checks made in order on the calling thread. Only an item whose data are cut
// short is extracted with what can be read and compressed anew; the salvaged data wait in a nameless scratch
// file. The output component writes everything in few update transactions (one per 256 MiB of salvaged data,
// or when the encryption method of salvaged items changes), each item's entry, attributes and date made in the
// same transaction: committing item by item would write the growing directory once per item, a cost that grows
// with the square of the item count.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive/DirItem.h"
#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZFRepairChecks.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZipArchiver.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/NullStream.h"
#include "base/Utf.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;
constexpr std::int64_t RepairBatchBytes = std::int64_t{256} << 20;
// Read and write, shared with nobody: how the archive is probed before an in-place repair.
constexpr std::uint16_t fmOpenReadWriteExclusive = 0x12;

// The data of one salvaged item: a read-only window of the shared scratch file.
class TZFScratchWindow final : public TStream {
public:
    TZFScratchWindow(std::shared_ptr<TStream> scratch, std::int64_t start, std::int64_t size)
        : FScratch(std::move(scratch)), FStart(start), FSize(size) {}

    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = std::min(count, FSize - FPos);
        if (n <= 0) return 0;
        FScratch->SetPosition(FStart + FPos);
        const std::int64_t got = FScratch->Read(buffer, n);
        if (got > 0) FPos += got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize;
        FPos = std::max<std::int64_t>(0, base + offset);
        return FPos;
    }
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t) override { throw EWriteError(); }

private:
    std::shared_ptr<TStream> FScratch;
    std::int64_t FStart, FSize, FPos = 0;
};

bool EndsWithSeparator(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// Where the data of an item begin when all of them lie in the file before End (and before the next entry)
// behind a local header of its own; -2 when that header is there but the data are cut short, -1 when it is
// not (nothing at the item's offset may be taken for its data then). asTheyStand: the copy's new headers keep what checks a
// password of traditional encryption (the CRC, or the time under flag bit 3), because the local header agrees
// with the central record there.
std::int64_t WholeDataStart(TStream& archive, std::int64_t end, const TDirItem& item, bool& asTheyStand) {
    const TZFZipCentralDir& cd = item.CentralDir;
    const std::int64_t at = item.LocalHeaderOffset();
    std::uint8_t raw[ZipLocalFileHeaderSize];
    asTheyStand = false;
    if (at < 0 || at > end) return -1;
    archive.SetPosition(at);
    if (archive.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return -1;
    TByteReader r(raw, sizeof raw);
    TZFLocalFileHeader lh;
    if (!lh.Read(r)) return -1;
    std::string name(lh.nameLength, '\0');
    if (archive.Read(name.data(), lh.nameLength) != lh.nameLength || !ZFLocalHeaderIsItems(lh, name, item)) return -1;
    const std::int64_t data = at + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength;
    const std::int64_t limit = item.DataLimit >= 0 ? std::min(item.DataLimit, end) : end;
    if (data > limit || item.CompressedSize() > limit - data) return -2;
    if (lh.genPurposeFlag & ZipFlagDataDescriptor) {
        // The sizes came from a data descriptor, or (rebuilt without one) from a header that holds none: the
        // data are known whole only when the descriptor with their CRC follows them, with its signature or
        // without.
        const std::int64_t after = data + item.CompressedSize();
        std::uint8_t d[8];
        archive.SetPosition(after);
        if (limit - after < 8 || archive.Read(d, sizeof d) != static_cast<std::int64_t>(sizeof d)) return -2;
        if (GetLE32(d) != cd.crc32 && !(GetLE32(d) == ZipDataDescriptorSignature && GetLE32(d + 4) == cd.crc32))
            return -2;
    }
    asTheyStand = true;
    if ((cd.genPurposeFlag & ZipFlagEncrypted) && item.ZFEncryptionAlgorithm == TZFCryptoAlgorithm::caPkzipClassic) {
        const bool byTime = lh.genPurposeFlag & ZipFlagDataDescriptor;
        asTheyStand = byTime == static_cast<bool>(cd.genPurposeFlag & ZipFlagDataDescriptor) &&
                      (byTime ? lh.lastModTime == cd.lastModTime : lh.crc32 == cd.crc32);
    }
    return data;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    return list;
}

}  // namespace

TZFRepairResult TZFBaseArchiver::RepairArchive(const std::string& OutputFileName) {
    StartOperation();
    if (FActive) throw EZFException(TZFNativeError::neRepairArchiveOpen, this);
    // An output that is the archive itself is the repair in place.
    const bool inPlace = OutputFileName.empty() || ZFSameFile(OutputFileName, FFileName) ||
                         ZFExpandFileName(OutputFileName) == ZFExpandFileName(FFileName);
    const std::string target = inPlace ? FFileName : OutputFileName;
    auto refused = [this](const std::string& name, const std::string& reason) {
        return EZFException(TZFNativeError::neRepairOutputFile, {name}, this).WithDetail(reason);
    };

    // The probe: the file to be replaced must be one this user may replace, and its folder must take a new file.
    if (inPlace) {
        struct stat st;
        if (::stat(FFileName.c_str(), &st) != 0) throw refused(FFileName, "\"" + FFileName + "\": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
            throw refused(FFileName, "\"" + FFileName + "\" is read-only or not a file");
        const int fd = ::open(FFileName.c_str(), ZFOpenModeFlags(fmOpenReadWriteExclusive));
        if (fd < 0) throw refused(FFileName, "\"" + FFileName + "\": " + std::strerror(errno));
        ::close(fd);
    } else {
        const int mode = ZFFileMode(OutputFileName);
        if (ZFDirectoryExists(OutputFileName) || (mode >= 0 && !(mode & S_IWUSR)))
            throw refused(OutputFileName, "\"" + OutputFileName + "\" is read-only or a folder");
    }
    std::unique_ptr<TZFReplaceFile> out;
    try {
        out = std::make_unique<TZFReplaceFile>(target);
    } catch (const EStreamError& e) {
        throw refused(target, e.what());
    }
    const int targetMode = ZFFileMode(target);
    const mode_t mode = targetMode >= 0 ? static_cast<mode_t>(targetMode) : ZFNewFileMode(0666);

    // The scratch file has no name from the start (or for no longer than it takes to remove it, where the file
    // system makes no nameless files): nothing of it can be left behind.
    std::string scratchName = FTempDir.empty() ? ZFSystemTempDir() : FTempDir;
    int scratchFd = ::open(scratchName.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (scratchFd < 0) {
        scratchName = ZFCreateTempFile(FTempDir, scratchFd);
        ::unlink(scratchName.c_str());
    }
    auto scratch = std::make_shared<TFileStream>(scratchFd, scratchName);

    // The output: this component's settings, compression set after the Zip64 mode. An item too large for
    // 32-bit fields is kept with Zip64 records rather than lost, whatever the mode says.
    bool cancelled = false;  // a cancel answered to an event of the output's commit
    TZipArchiver output;
    output.SetZip64Mode(FZip64Mode == TZip64Mode::zmDisabled ? TZip64Mode::zmAuto : FZip64Mode);
    output.SetCompressionMode(FCompressionMode);
    if (FCompressionMethod == ZipMethodStored || FCompressionMethod == ZipMethodDeflate)
        output.FCompressionMethod = FCompressionMethod;
    output.SetUnicodeFilenames(FUnicodeFilenames);
    output.Options().OEMFileNames = FOptions.OEMFileNames;
    output.Options().FlushBuffers = false;  // the finished file is flushed once, before it is renamed
    output.SetTempDir(FTempDir);
    output.OnFileProgress = [this, &cancelled](TZFBaseArchiver*, const std::string& name, double progress,
                                               TZFProcessOperation operation, TZFProgressPhase phase, bool& cancel) {
        DoFileProgress(name, progress, operation, phase, cancel);
        cancelled = cancelled || cancel;
    };
    output.OnOverallProgress = [this, &cancelled](TZFBaseArchiver*, double progress, TZFProcessOperation operation,
                                                  TZFProgressPhase phase, bool& cancel) {
        DoOverallProgress(progress, operation, phase, cancel);
        cancelled = cancelled || cancel;
    };
    output.OnDiskFull = [this, &cancelled](TZFBaseArchiver*, std::int32_t volume, const std::string& name, bool& cancel) {
        DoDiskFull(volume - 1, name, cancel);
        cancelled = cancelled || cancel;
    };
    // An item that cannot be written stops the repair: the copy would lack it.
    output.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                     std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
    output.OpenArchive(out->Stream(), true);
    TZFDirArray& made = output.DMHandle->CDir;

    // Enters one item with its own name, attributes, date, comment and encryption: its data as they stand in
    // the damaged archive from rawAt on, or (rawAt -1) salvaged into the scratch file from start on, size bytes.
    auto enter = [&](const TDirItem& src, bool folder, std::int64_t rawAt, std::int64_t start, std::int64_t size) {
        std::string name = src.Name;
        if (folder && !EndsWithSeparator(name)) name += '/';
        std::uint32_t attr = src.CentralDir.externalAttr;
        attr = folder ? attr | faDirectory : attr & ~static_cast<std::uint32_t>(faDirectory);
        const std::int32_t index = made.Count();
        made.SetCount(index + 1);
        made.SetItemName(index, name);
        made.GetItemPtr(index)->OldIndex = -1;
        made.GetItemPtr(index)->Operation = P::poAdd;
        output.BuildDirItem(index, name, 0, static_cast<std::int32_t>(attr), false);
        made.SetItemName(index, name);  // a folder keeps its "/"
        TDirItem& item = *made.GetItemPtr(index);
        item.CentralDir.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), ZipMaxField16));
        item.CentralDir.externalAttr = attr;
        item.CentralDir.internalAttr = src.CentralDir.internalAttr;
        item.CentralDir.lastModTime = src.CentralDir.lastModTime;
        item.CentralDir.lastModDate = src.CentralDir.lastModDate;
        item.Comment = src.Comment;
        item.CentralDir.commentLength = static_cast<std::uint16_t>(std::min<std::size_t>(src.Comment.size(), ZipMaxField16));
        item.ExtraFields.clear();
        item.UseOldRijndael = false;
        if (folder) return;
        if (rawAt >= 0) {
            // The data as they stand: method, CRC, sizes and encryption from the damaged archive. Flag bit 3
            // stays only where the password check of traditional encryption rests on it.
            const TZFZipCentralDir& from = src.CentralDir;
            const bool encrypted = from.genPurposeFlag & ZipFlagEncrypted;
            const bool traditional = encrypted && src.ZFEncryptionAlgorithm == TZFCryptoAlgorithm::caPkzipClassic;
            item.CentralDir.genPurposeFlag = static_cast<std::uint16_t>(
                (encrypted ? ZipFlagEncrypted : 0) | (traditional ? from.genPurposeFlag & ZipFlagDataDescriptor : 0));
            item.CentralDir.compMethod = from.compMethod;
            item.CompressionMethod = src.CompressionMethod;
            item.CentralDir.crc32 = from.crc32;
            // The commit chooses their form when it writes them.
            item.SetCompressedSize(src.CompressedSize(), TZip64Form::zfKept);
            item.SetUncompressedSize(src.UncompressedSize(), TZip64Form::zfKept);
            item.ZFEncryptionAlgorithm = src.ZFEncryptionAlgorithm;
            if (encrypted && !traditional)
                for (const auto& block : src.ExtraFields)
                    if (block.headerID == ZipExtraAES) {
                        item.ExtraFields.push_back(block);
                        break;
                    }
            if (FUnicodeFilenames) {
                TUnicodeExtendedInfo unicode;
                unicode.SetName(Utf8ToUtf16(name));
                std::vector<std::uint8_t> data = unicode.Data();
                item.ExtraFields.push_back({ZipExtraUnicodeName, static_cast<std::uint16_t>(data.size()), std::move(data)});
            }
            // The damaged archive's own stream, open until the output is complete.
            item.Stream = std::shared_ptr<TStream>(FCompressedStream, [](TStream*) {});
            item.Position = rawAt;
            item.bDestroyStream = false;
            item.RawData = true;
            return;
        }
        item.Stream = std::make_shared<TZFScratchWindow>(scratch, start, size);
        item.Position = 0;
        item.bDestroyStream = true;
        item.SetUncompressedSize(size, TZip64Form::zfIfNeeded);
    };

    const bool extractCorrupted = FExtractCorruptedFiles, openCorrupted = FOpenCorruptedArchives;
    auto restoreSettings = [&] {
        FExtractCorruptedFiles = extractCorrupted;
        FOpenCorruptedArchives = openCorrupted;
    };
    TZFRepairResult result;
    try {
        FOpenCorruptedArchives = true;  // a file without end record is read from its local headers
        OpenArchive(fmOpenRead);
        FOpenCorruptedArchives = openCorrupted;
        FExtractCorruptedFiles = true;  // what a damaged item gives before its check fails is kept

        // Entries whose stored offsets lead elsewhere (bytes inserted before them, a wrong offset) are looked
        // for by their names and sizes before any is given up.
        if (FSpanningMode == TZFSpanningMode::smNone && !DMHandle->Rebuilt()) DMHandle->FindMovedLocalHeaders();
        TZFDirArray& dir = DMHandle->CDir;
        // A rebuilt directory calls every empty entry a folder; only a name with a trailing "/" is one there.
        const bool rebuilt = DMHandle->Rebuilt();
        FProgressEnabled = true;
        FProcessedFileCount = dir.Count();
        bool batchOpen = false;
        int batchMethod = -1;  // the encryption method of the batch's encrypted items
        std::int32_t expected = 0;
        auto commitBatch = [&] {
            if (!batchOpen) return;
            batchOpen = false;
            output.EndUpdate();
            if (cancelled) return;
            if (made.Count() != expected)
                throw refused(target, "Not every item read could be written into the copy of \"" + target + "\"");
            scratch->SetSize(0);
            batchMethod = -1;
        };

        // Where the data of the damaged archive end: its directory, or the end of the file.
        const std::int64_t dataEnd = std::min(DMHandle->CentralDirOffset, FCompressedStream->Size());
        // Reads an item; false when it cannot be read at all. Failures of the scratch file are the repair's,
        // not the item's.
        auto readOrFail = [](const auto& read) {
            try {
                read();
            } catch (const EZFException& e) {
                if (e.Code() == TZFNativeError::neDiskFull) throw;
                return false;
            } catch (const EWriteError&) {
                throw;
            } catch (const std::exception&) {
                return false;
            }
            return true;
        };
        // Entries whose data the damaged archive holds whole but that could not be kept: an in-place repair
        // would lose them.
        std::vector<std::string> wholeLost;

        // The check of a plain entry whose data lie whole needs nothing of this component: those run ahead of
        // this loop on worker threads reading the archive's descriptor, a window of entries at a time, and
        // are taken here in order. Encrypted entries (the password and its prompt) and the rest are checked
        // here.
        struct TAhead {
            std::int64_t WholeAt = -2;
            bool AsTheyStand = false;
            std::ptrdiff_t Ticket = -1;  // of its check on a worker
        };
        std::unique_ptr<TZFRepairChecks> checks;
        if (auto* file = dynamic_cast<TFileStream*>(FCompressedStream);
            file && file->Handle() >= 0 && FSpanningMode == TZFSpanningMode::smNone)
            checks = std::make_unique<TZFRepairChecks>(file->Handle(), std::thread::hardware_concurrency());
        std::deque<TAhead> ahead;
        std::int32_t planned = 0;
        auto isFolder = [rebuilt](const TDirItem& item) {
            return (EndsWithSeparator(item.Name) || (!rebuilt && (item.CentralDir.externalAttr & faDirectory))) &&
                   item.UncompressedSize() == 0;
        };
        auto plan = [&](const TDirItem& item) {
            TAhead next;
            // Volumes are read as they come, never copied as they stand.
            if (isFolder(item) || FSpanningMode != TZFSpanningMode::smNone) return next;
            next.WholeAt = WholeDataStart(*FCompressedStream, dataEnd, item, next.AsTheyStand);
            const int method = item.CompressionMethod;
            if (checks && next.WholeAt >= 0 && !(item.CentralDir.genPurposeFlag & ZipFlagEncrypted) &&
                (method == ZipMethodStored || method == ZipMethodDeflate) &&
                item.Name.find_first_not_of("/\\") != std::string::npos) {
                TZFRepairChecks::TJob job;
                job.DataStart = next.WholeAt;
                job.CompSize = item.CompressedSize();
                job.UncompSize = item.UncompressedSize();
                job.Crc32 = item.CentralDir.crc32;
                job.Method = static_cast<std::uint16_t>(method);
                job.CompareCrc = item.CentralDir.extractVersion < ZipVersionNoAESField;
                next.Ticket = static_cast<std::ptrdiff_t>(checks->Submit(job));
            }
            return next;
        };
        // The progress events of a check run on a worker, here on the calling thread as the read path makes
        // them; true when the handler cancels.
        const bool showProgress = OnFileProgress || OnOverallProgress;
        auto checkProgress = [&](const TDirItem& item, std::int64_t bytes) {
            if (!showProgress) return false;
            FProgress = bytes;
            FProgressMax = item.UncompressedSize() != 0 ? item.UncompressedSize() : 2;
            const double part = static_cast<double>(FProgress) / static_cast<double>(FProgressMax);
            DoFileProgress(item.Name, part * 100, P::poExtract, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) return true;
            const double files = std::max<std::int32_t>(FProcessedFileCount, 1);
            DoOverallProgress((part + FProcessedFileNo) / files * 100, P::poExtract, TZFProgressPhase::ppProcess,
                              FProgressCancel);
            return FProgressCancel;
        };

        for (std::int32_t i = 0; i < dir.Count() && !FProgressCancel && !cancelled; ++i) {
            FProcessedFileNo = i;
            const std::size_t window = checks ? checks->Window() : 1;
            while (planned < dir.Count() && ahead.size() < window) ahead.push_back(plan(dir[planned++]));
            const TAhead next = ahead.front();
            ahead.pop_front();
            const TDirItem src = dir[i];
            const bool folder = isFolder(src);
            const bool encrypted = !folder && (src.CentralDir.genPurposeFlag & ZipFlagEncrypted);
            const bool asTheyStand = next.AsTheyStand;
            const std::int64_t wholeAt = next.WholeAt;
            if (src.Name.find_first_not_of("/\\") == std::string::npos) {  // no name to store it under
                result.LeftOut.push_back(src.Name);
                if (wholeAt >= 0) wholeLost.push_back(src.Name);
                continue;
            }
            if (!folder) dir.GetItemPtr(i)->Operation = P::poExtract;

            // Data that lie whole in the file are checked first (nothing of them is kept) and copied as they
            // stand whatever the check says; the check only tells the caller what was copied.
            std::vector<std::string>* kind = &result.Copied;
            bool raw = false;
            if (wholeAt >= 0) {
                TNullStream sink;
                std::string detail;
                TZFReadFailure failure = TZFReadFailure::rfNone;
                bool read = true;
                if (next.Ticket >= 0) {
                    const TZFRepairChecks::TOutcome outcome = checks->Wait(
                        static_cast<std::size_t>(next.Ticket), [&](std::int64_t bytes) { return checkProgress(src, bytes); });
                    if (!outcome.Cancelled && src.CompressedSize() > 0) checkProgress(src, outcome.Bytes);
                    read = !outcome.Thrown;
                    failure = outcome.Failure;
                } else {
                    read = readOrFail([&] { failure = ReadItemToStream(i, sink, 0, 0, detail, true); });
                }
                if (FProgressCancel) break;
                if (!read || FSkipFile || failure == TZFReadFailure::rfUnsupportedMethod)
                    kind = &result.Unchecked;  // no password, a refused one, a method or encryption not read here
                else if (failure != TZFReadFailure::rfNone)
                    kind = &result.Damaged;  // its CRC or authentication code fails: damage, or a wrong password
                // Checked and sound, but with headers that do not keep the password check of traditional
                // encryption: compressed and protected anew with the password that opened it.
                raw = !(kind == &result.Copied && !asTheyStand);
                FSkipFile = false;
            } else if (!folder) {
                // Another entry's header, or none, where this one's should be: nothing there is its data.
                if (wholeAt == -1) {
                    result.LeftOut.push_back(src.Name);
                    continue;
                }
                kind = &result.Salvaged;
            }

            const int method = encrypted && !raw ? static_cast<int>(src.ZFEncryptionAlgorithm) : -1;
            // One encryption method per transaction for the items compressed anew; the scratch file is
            // emptied between transactions.
            if (batchOpen && ((method >= 0 && batchMethod >= 0 && method != batchMethod) || scratch->Size() >= RepairBatchBytes))
                commitBatch();
            if (cancelled) break;

            const std::int64_t start = scratch->Size();
            std::int64_t size = 0;
            if (!folder && !raw) {
                scratch->SetPosition(start);
                if (!readOrFail([&] { ExtractItemToStream(i, *scratch, 0, 0); })) {
                    scratch->SetSize(start);
                    result.LeftOut.push_back(src.Name);
                    continue;
                }
                if (FProgressCancel) break;
                size = scratch->Size() - start;
                // Skipped at the password prompt, or nothing of its data could be read: left out.
                if (FSkipFile || (size == 0 && src.UncompressedSize() > 0)) {
                    scratch->SetSize(start);
                    result.LeftOut.push_back(src.Name);
                    continue;
                }
            }
            if (!batchOpen) {
                output.BeginUpdate();
                batchOpen = true;
                expected = made.Count();
            }
            if (method >= 0) {
                batchMethod = method;
                output.SetEncryptionMethod(src.ZFEncryptionAlgorithm);
            }
            // The password that opened the item (the password prompt may have changed it) protects it again;
            // data copied as they stand need none.
            output.SetPassword(encrypted && !raw ? FPassword : TSecureString());
            enter(src, folder, raw ? wholeAt : -1, start, size);
            kind->push_back(src.Name);
            ++expected;
        }
        checks.reset();  // its threads and buffers are not needed for the copy
        if (FProgressCancel || cancelled) {
            if (batchOpen) output.CancelUpdate();
            restoreSettings();
            CloseArchive();
            return result;  // the archive and the target stay as they were
        }
        // In place, the archive is replaced only by a copy that keeps every entry it holds whole.
        if (inPlace && !wholeLost.empty())
            throw refused(target, "The repaired copy would lose " + NameList(wholeLost) +
                                      ", whose data the archive holds whole; repair it into another file");
        commitBatch();
        if (cancelled) {
            restoreSettings();
            CloseArchive();
            return result;
        }
        // An archive with nothing to keep still gets its end record.
        if (out->Stream().Size() == 0) output.DirManager()->SaveDir(true);
    } catch (...) {
        output.CancelUpdate();  // nothing more is written into a copy that is thrown away
        restoreSettings();
        CloseArchive();
        throw;
    }
    restoreSettings();
    CloseArchive();
    output.CloseArchive();
    try {
        out->Commit(mode, true);
    } catch (const EStreamError& e) {
        throw refused(target, e.what());
    }
    return result;
}

}  // namespace pandrel
