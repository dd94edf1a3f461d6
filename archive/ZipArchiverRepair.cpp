// Repairing a damaged archive: every item that can still be read is extracted by index and written into a new
// archive beside the target, which takes the target's place only once it is complete.
//
// The extracted data wait in a nameless scratch file and are written by the output component in few update
// transactions (one per 256 MiB of data, or when the encryption method changes), each item's entry, attributes
// and date made in the same transaction: committing item by item would write the growing directory once per
// item, a cost that grows with the square of the item count.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/DirItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZipArchiver.h"
#include "archive/ZipRecords.h"
#include "base/Error.h"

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

}  // namespace

void TZFBaseArchiver::RepairArchive(const std::string& OutputFileName) {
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

    // The scratch file has no name from the start: nothing of it can be left behind.
    int scratchFd = -1;
    const std::string scratchName = ZFCreateTempFile(FTempDir, scratchFd);
    ::unlink(scratchName.c_str());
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

    // Enters one salvaged item (data in the scratch file from start on, size bytes) with its own name,
    // attributes, date, comment and encryption.
    auto enter = [&](const TDirItem& src, bool folder, std::int64_t start, std::int64_t size) {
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
        item.Stream = std::make_shared<TZFScratchWindow>(scratch, start, size);
        item.Position = 0;
        item.bDestroyStream = true;
        if (size >= static_cast<std::int64_t>(Zip64Marker32)) {
            item.bHugeFile = true;
            item.CentralDir.unCompSize = Zip64Marker32;
            item.Zip64ExtInfo.uncompSize = size;
        } else {
            item.CentralDir.unCompSize = static_cast<std::uint32_t>(size);
        }
    };

    const bool extractCorrupted = FExtractCorruptedFiles, openCorrupted = FOpenCorruptedArchives;
    auto restoreSettings = [&] {
        FExtractCorruptedFiles = extractCorrupted;
        FOpenCorruptedArchives = openCorrupted;
    };
    try {
        FOpenCorruptedArchives = true;  // a file without end record is read from its local headers
        OpenArchive(fmOpenRead);
        FOpenCorruptedArchives = openCorrupted;
        FExtractCorruptedFiles = true;  // what a damaged item gives before its check fails is kept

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
                throw refused(target, "Not every item read could be written to \"" + out->TempName() + "\"");
            scratch->SetSize(0);
            batchMethod = -1;
        };

        for (std::int32_t i = 0; i < dir.Count() && !FProgressCancel && !cancelled; ++i) {
            FProcessedFileNo = i;
            const TDirItem src = dir[i];
            if (src.Name.find_first_not_of("/\\") == std::string::npos) continue;  // no name to store it under
            const bool folder = EndsWithSeparator(src.Name) || (!rebuilt && (src.CentralDir.externalAttr & faDirectory));
            const bool encrypted = !folder && (src.CentralDir.genPurposeFlag & ZipFlagEncrypted);
            const int method = encrypted ? static_cast<int>(src.ZFEncryptionAlgorithm) : -1;
            // One encryption method per transaction; the scratch file is emptied between transactions.
            if (batchOpen && ((method >= 0 && batchMethod >= 0 && method != batchMethod) || scratch->Size() >= RepairBatchBytes))
                commitBatch();
            if (cancelled) break;

            const std::int64_t start = scratch->Size();
            std::int64_t size = 0;
            if (!folder) {
                scratch->SetPosition(start);
                dir.GetItemPtr(i)->Operation = P::poExtract;
                try {
                    ExtractItemToStream(i, *scratch, 0, 0);
                } catch (const EZFException& e) {
                    if (e.Code() == TZFNativeError::neDiskFull) throw;  // the scratch file, not the item
                    scratch->SetSize(start);
                    continue;
                } catch (const EWriteError&) {
                    throw;
                } catch (const std::exception&) {
                    scratch->SetSize(start);
                    continue;
                }
                if (FProgressCancel) break;
                size = scratch->Size() - start;
                // Skipped at the password prompt, or nothing of its data could be read: left out.
                if (FSkipFile || (size == 0 && src.UncompressedSize() > 0)) {
                    scratch->SetSize(start);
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
            // The password that opened the item (the password prompt may have changed it) protects it again.
            output.SetPassword(encrypted ? FPassword : TSecureString());
            enter(src, folder, start, size);
            ++expected;
        }
        if (FProgressCancel || cancelled) {
            if (batchOpen) output.CancelUpdate();
            restoreSettings();
            CloseArchive();
            return;  // the archive and the target stay as they were
        }
        commitBatch();
        if (cancelled) {
            restoreSettings();
            CloseArchive();
            return;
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
}

}  // namespace pandrel
