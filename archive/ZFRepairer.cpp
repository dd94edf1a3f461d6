// Repairing a damaged archive into a new one beside the target.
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
#include "archive/ZFRepairer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive/DirItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZFRepairChecks.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/NullStream.h"
#include "base/ScopeGuard.h"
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

bool HasNoName(const TDirItem& item) { return item.Name.find_first_not_of("/\\") == std::string::npos; }

// What stands at an item's offset: its own local header (judged by its name, or by its method, CRC and sizes;
// also under a damaged signature when its name is the item's), where its data begin, and how many of its
// bytes the file holds before End (and before the next entry).
struct TLocalRecord {
    bool Own = false;
    TZFLocalFileHeader Header;
    std::string Name;
    std::int64_t Data = -1;
    std::int64_t Room = 0;
};

TLocalRecord ReadLocalRecord(TStream& archive, std::int64_t end, const TDirItem& item) {
    TLocalRecord rec;
    const std::int64_t at = item.LocalHeaderOffset();
    std::uint8_t raw[ZipLocalFileHeaderSize];
    if (at < 0 || at > end) return rec;
    archive.SetPosition(at);
    if (archive.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return rec;
    TByteReader r(raw, sizeof raw);
    TZFLocalFileHeader& lh = rec.Header;
    if (!lh.Read(r)) return rec;
    rec.Name.resize(lh.nameLength);
    if (archive.Read(rec.Name.data(), lh.nameLength) != lh.nameLength) return rec;
    rec.Own = ZFLocalHeaderIsItems(lh, rec.Name, item);
    if (!rec.Own && lh.signature != ZipLocalFileHeaderSignature && item.StoredNameKnown &&
        rec.Name == item.StoredBytes()) {
        // One damaged signature in front of the item's own name and values: the rest of the header stands.
        const TZFZipCentralDir& cd = item.CentralDir;
        rec.Own = (lh.genPurposeFlag & ZipFlagDataDescriptor)
                      ? (cd.genPurposeFlag & ZipFlagDataDescriptor) != 0
                      : lh.compMethod == cd.compMethod && lh.crc32 == cd.crc32;
    }
    if (!rec.Own) return rec;
    rec.Data = at + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength;
    const std::int64_t limit = item.DataLimit >= 0 ? std::min(item.DataLimit, end) : end;
    rec.Room = limit - rec.Data;  // negative when the name or extra area runs past the limit
    return rec;
}

// Where the data of an item begin when all of them lie in the file behind its own local header; -2 when that
// header is there but the data are cut short, -1 when it is not (nothing at the item's offset may be taken
// for its data then). asTheyStand: the copy's new headers keep what checks a password of traditional
// encryption (the CRC, or the time under flag bit 3), because the local header agrees with the central
// record there.
std::int64_t WholeDataStart(TStream& archive, const TLocalRecord& rec, const TDirItem& item, bool& asTheyStand) {
    const TZFZipCentralDir& cd = item.CentralDir;
    const TZFLocalFileHeader& lh = rec.Header;
    asTheyStand = false;
    if (!rec.Own) return -1;
    const std::int64_t data = rec.Data;
    if (item.CompressedSize() > rec.Room) return -2;
    if (lh.genPurposeFlag & ZipFlagDataDescriptor) {
        // The sizes came from a data descriptor, or (rebuilt without one) from a header that holds none: the
        // data are known whole only when the descriptor with their CRC follows them, with its signature or
        // without.
        const std::int64_t after = data + item.CompressedSize();
        std::uint8_t d[8];
        archive.SetPosition(after);
        if (rec.Room - item.CompressedSize() < 8 || archive.Read(d, sizeof d) != static_cast<std::int64_t>(sizeof d))
            return -2;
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

// Reads an item; false when it cannot be read at all. Failures of the scratch file are the repair's, not the
// item's.
template <class F>
bool ReadOrFail(const F& read) {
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
}

bool IsInPlace(IZFRepairHost& host, const std::string& output) {
    // An output that is the archive itself is the repair in place.
    return output.empty() || ZFSameFile(output, host.FileName()) ||
           ZFExpandFileName(output) == ZFExpandFileName(host.FileName());
}

}  // namespace

TZFRepairer::TZFRepairer(IZFRepairHost& Host, const std::string& OutputFileName)
    : FHost(Host), FInPlace(IsInPlace(Host, OutputFileName)), FTarget(FInPlace ? Host.FileName() : OutputFileName) {}

TZFRepairer::~TZFRepairer() = default;

EZFException TZFRepairer::Refused(const std::string& Name, const std::string& Reason) const {
    return EZFException(TZFNativeError::neRepairOutputFile, {Name}, FHost.Component()).WithDetail(Reason);
}

TZFRepairResult TZFRepairer::Run() {
    ProbeTarget();
    CreateOutput();
    if (!CopyFromDamaged()) return FResult;  // cancelled: the archive and the target stay as they were
    FOutput.CloseArchive();
    try {
        FOut->Commit(FMode, true);
    } catch (const EStreamError& e) {
        throw Refused(FTarget, e.what());
    }
    return FResult;
}

// The file to be replaced must be one this user may replace, and its folder must take a new file: refused
// before anything is read or written.
void TZFRepairer::ProbeTarget() const {
    if (!FInPlace) {
        const int mode = ZFFileMode(FTarget);
        if (ZFDirectoryExists(FTarget) || (mode >= 0 && !(mode & S_IWUSR)))
            throw Refused(FTarget, "\"" + FTarget + "\" is read-only or a folder");
        return;
    }
    struct stat st;
    if (::stat(FTarget.c_str(), &st) != 0) throw Refused(FTarget, "\"" + FTarget + "\": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
        throw Refused(FTarget, "\"" + FTarget + "\" is read-only or not a file");
    const int fd = ::open(FTarget.c_str(), ZFOpenModeFlags(fmOpenReadWriteExclusive));
    if (fd < 0) throw Refused(FTarget, "\"" + FTarget + "\": " + std::strerror(errno));
    ::close(fd);
}

void TZFRepairer::CreateOutput() {
    try {
        FOut = std::make_unique<TZFReplaceFile>(FTarget);
    } catch (const EStreamError& e) {
        throw Refused(FTarget, e.what());
    }
    const int targetMode = ZFFileMode(FTarget);
    FMode = targetMode >= 0 ? static_cast<mode_t>(targetMode) : ZFNewFileMode(0666);

    // The scratch file has no name from the start (or for no longer than it takes to remove it, where the file
    // system makes no nameless files): nothing of it can be left behind.
    std::string scratchName = FHost.TempDir().empty() ? ZFSystemTempDir() : FHost.TempDir();
    int scratchFd = ::open(scratchName.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (scratchFd < 0) {
        scratchName = ZFCreateTempFile(FHost.TempDir(), scratchFd);
        ::unlink(scratchName.c_str());
    }
    FScratch = std::make_shared<TFileStream>(scratchFd, scratchName);

    FHost.ConfigureOutput(FOutput);
    FOutput.Options().FlushBuffers = false;  // the finished file is flushed once, before it is renamed
    SetOutputEvents();
    FOutput.OpenArchive(FOut->Stream(), true);
}

void TZFRepairer::SetOutputEvents() {
    FOutput.OnFileProgress = [this](TZFBaseArchiver*, const std::string& name, double progress,
                                    TZFProcessOperation operation, TZFProgressPhase phase, bool& cancel) {
        FHost.FileProgress(name, progress, operation, phase, cancel);
        FCancelled = FCancelled || cancel;
    };
    FOutput.OnOverallProgress = [this](TZFBaseArchiver*, double progress, TZFProcessOperation operation,
                                       TZFProgressPhase phase, bool& cancel) {
        FHost.OverallProgress(progress, operation, phase, cancel);
        FCancelled = FCancelled || cancel;
    };
    FOutput.OnDiskFull = [this](TZFBaseArchiver*, std::int32_t volume, const std::string& name, bool& cancel) {
        FHost.DiskFull(volume - 1, name, cancel);
        FCancelled = FCancelled || cancel;
    };
    // An item that cannot be written stops the repair: the copy would lack it.
    FOutput.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                      std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
}

bool TZFRepairer::CopyFromDamaged() {
    // The checks read the damaged archive's descriptor: they stop before it is closed, on every way out.
    TScopeGuard close([this] {
        FChecks.reset();
        FHost.CloseDamaged();
    });
    try {
        FHost.OpenDamaged();
        TZFDirManager& damaged = FHost.Directory();
        FRebuilt = damaged.Rebuilt();
        // Entries whose stored offsets lead elsewhere (bytes inserted before them, a wrong offset) are looked
        // for by their names and sizes before any is given up.
        if (!FHost.HasVolumes() && !FRebuilt) damaged.FindMovedLocalHeaders();
        // Where the data of the damaged archive end: its directory, or the end of the file.
        FDataEnd = std::min(damaged.CentralDirOffset, FHost.Stream().Size());
        // The comment of a damaged archive whose end record was found is kept.
        FArchiveComment = damaged.ArchiveComment;
        // Entries the directory does not name (it counts too few, or an archive stands in front of this one)
        // are taken from their local headers.
        if (!FHost.HasVolumes() && !FRebuilt) damaged.AddUnlistedLocalHeaders();
        if (!CopyItems()) {
            if (FBatchOpen) FOutput.CancelUpdate();
            return false;
        }
        // In place, the archive is replaced only by a copy that keeps every entry whose bytes it holds.
        if (FInPlace && !FWholeLost.empty())
            throw Refused(FTarget, "The repaired copy would lose " + NameList(FWholeLost) +
                                       ", whose data the archive holds; repair it into another file");
        if (FInPlace && damaged.DroppedEntries > 0)
            throw Refused(FTarget, "The repaired copy would lose " + std::to_string(damaged.DroppedEntries) +
                                       " local header(s) that could not be read as entries; repair it into "
                                       "another file");
        CommitBatch();
        if (FCancelled) return false;
        // An archive with nothing to keep still gets its end record.
        if (FOut->Stream().Size() == 0)
            DirManagerOf(FOutput)->SaveDir(true);
        else
            KeepCentralRecords();
    } catch (...) {
        FChecks.reset();
        FOutput.CancelUpdate();  // nothing more is written into a copy that is thrown away
        throw;
    }
    return true;
}

// Every item of the damaged archive in directory order; false when cancelled.
bool TZFRepairer::CopyItems() {
    const std::int32_t count = FHost.Directory().CDir.Count();
    FHost.StartProgress(count);
    StartChecks();
    for (std::int32_t i = 0; i < count && !FHost.Cancelled() && !FCancelled; ++i) {
        FHost.StartItem(i);
        RepairItem(i, NextPlan());
    }
    FChecks.reset();  // its threads and buffers are not needed for the copy
    return !FHost.Cancelled() && !FCancelled;
}

// The check of a plain entry whose data lie whole needs nothing of the component: those run ahead of the copy
// on worker threads reading the archive's descriptor, a window of entries at a time, and are taken in order.
// Encrypted entries (the password and its prompt) and the rest are checked on this thread.
void TZFRepairer::StartChecks() {
    if (auto* file = dynamic_cast<TFileStream*>(&FHost.Stream()); file && file->Handle() >= 0 && !FHost.HasVolumes())
        FChecks = std::make_unique<TZFRepairChecks>(file->Handle(), std::thread::hardware_concurrency());
}

TZFRepairer::TPlan TZFRepairer::NextPlan() {
    const TZFDirArray& dir = FHost.Directory().CDir;
    const std::size_t window = FChecks ? FChecks->Window() : 1;
    while (FPlanned < dir.Count() && FAhead.size() < window) FAhead.push_back(Plan(dir[FPlanned++]));
    const TPlan next = FAhead.front();
    FAhead.pop_front();
    return next;
}

TZFRepairer::TPlan TZFRepairer::Plan(const TDirItem& Item) {
    TPlan next;
    if (IsFolder(Item) || FHost.HasVolumes()) return next;
    const TLocalRecord rec = ReadLocalRecord(FHost.Stream(), FDataEnd, Item);
    next.WholeAt = WholeDataStart(FHost.Stream(), rec, Item, next.AsTheyStand);
    if (rec.Own) {
        next.DataAt = rec.Data;
        next.Room = std::max<std::int64_t>(rec.Room, 0);
        const TZFLocalFileHeader& lh = rec.Header;
        const TZFZipCentralDir& cd = Item.CentralDir;
        // Plain entries only: a password check rests on the values the entry was protected with.
        if (!((lh.genPurposeFlag | cd.genPurposeFlag) & (ZipFlagDataDescriptor | ZipFlagEncrypted)) &&
            lh.compSize != Zip64Marker32 && lh.unCompSize != Zip64Marker32 && lh.compMethod != ZipMethodAES &&
            cd.compMethod != ZipMethodAES &&
            (lh.compMethod != cd.compMethod || lh.crc32 != cd.crc32 ||
             static_cast<std::int64_t>(lh.compSize) != Item.CompressedSize() ||
             static_cast<std::int64_t>(lh.unCompSize) != Item.UncompressedSize())) {
            next.HasLocalValues = true;
            next.LocalMethod = lh.compMethod;
            next.LocalCrc = lh.crc32;
            next.LocalCompSize = lh.compSize;
            next.LocalUncompSize = lh.unCompSize;
        }
        if (Item.StoredNameKnown && !rec.Name.empty() && rec.Name != Item.StoredBytes()) {
            next.HasLocalName = true;
            next.LocalUtf8 = lh.genPurposeFlag & ZipFlagUtf8;
            next.LocalName = rec.Name;
        }
    }
    const int method = Item.CompressionMethod;
    if (FChecks && next.WholeAt >= 0 && !(Item.CentralDir.genPurposeFlag & ZipFlagEncrypted) &&
        (method == ZipMethodStored || method == ZipMethodDeflate) && !HasNoName(Item)) {
        TZFRepairChecks::TJob job;
        job.DataStart = next.WholeAt;
        job.CompSize = Item.CompressedSize();
        job.UncompSize = Item.UncompressedSize();
        job.Crc32 = Item.CentralDir.crc32;
        job.Method = static_cast<std::uint16_t>(method);
        job.CompareCrc = Item.CentralDir.extractVersion < ZipVersionNoAESField;
        next.Ticket = static_cast<std::ptrdiff_t>(FChecks->Submit(job));
    }
    return next;
}

// A rebuilt directory calls every empty entry a folder; only a name with a trailing "/" is one there.
bool TZFRepairer::IsFolder(const TDirItem& Item) const {
    return (EndsWithSeparator(Item.Name) || (!FRebuilt && (Item.CentralDir.externalAttr & faDirectory))) &&
           Item.UncompressedSize() == 0;
}

void TZFRepairer::RepairItem(std::int32_t Index, const TPlan& Next) {
    TZFDirArray& dir = FHost.Directory().CDir;
    TDirItem src = dir[Index];
    const bool folder = IsFolder(src);
    const bool encrypted = !folder && (src.CentralDir.genPurposeFlag & ZipFlagEncrypted);
    if (HasNoName(src)) {  // no name to store it under
        FResult.LeftOut.push_back(src.Name);
        if (Next.WholeAt >= 0 || Next.Room > 0) FWholeLost.push_back(src.Name);
        return;
    }
    if (!folder) dir.GetItemPtr(Index)->Operation = P::poExtract;

    // Data that lie whole in the file are checked first (nothing of them is kept) and copied as they stand
    // whatever the check says; the check only tells the caller what was copied. Where the local header holds
    // other values than the central record, those under which the data check out are taken.
    std::vector<std::string>* kind = &FResult.Salvaged;
    std::int64_t rawAt = -1, rawSize = src.CompressedSize();
    bool asTheyStand = Next.AsTheyStand;
    if (Next.WholeAt >= 0) {
        kind = CheckWhole(Index, src, Next);
        if (!kind) return;
        rawAt = Next.WholeAt;
    }
    if (!folder && kind != &FResult.Copied && Next.HasLocalValues) {
        if (TakeLocalValues(Index, src, Next)) {
            kind = &FResult.Copied;
            rawAt = Next.DataAt;
            rawSize = src.CompressedSize();
            asTheyStand = true;
        }
        if (FHost.Cancelled()) return;
    }
    // Checked and sound, but with headers that do not keep the password check of traditional encryption:
    // compressed and protected anew with the password that opened it.
    if (rawAt >= 0 && kind == &FResult.Copied && !asTheyStand) rawAt = -1;
    if (!folder && kind == &FResult.Salvaged) {
        // Another entry's header, or none, where this one's should be: nothing there is its data.
        if (Next.DataAt < 0) {
            FResult.LeftOut.push_back(src.Name);
            return;
        }
        // Cut short and protected: never decrypted, for a password that passes the check byte would turn
        // the rest into noise. What the file holds is kept as it stands, so the right password gets from the
        // copy what it gets from the damaged archive.
        if (encrypted) {
            kind = &FResult.Damaged;
            rawAt = Next.DataAt;
            rawSize = Next.Room;
        }
    }
    const bool raw = rawAt >= 0;

    const int method = encrypted && !raw ? static_cast<int>(src.ZFEncryptionAlgorithm) : -1;
    // One encryption method per transaction for the items compressed anew; the scratch file is emptied
    // between transactions.
    if (FBatchOpen && ((method >= 0 && FBatchMethod >= 0 && method != FBatchMethod) || FScratch->Size() >= RepairBatchBytes))
        CommitBatch();
    if (FCancelled) return;

    const std::int64_t start = FScratch->Size();
    std::int64_t size = 0;
    if (!folder && !raw && !Salvage(Index, src, start, size)) {
        if (FHost.Cancelled()) return;
        const bool skipped = FHost.Skipped();
        FHost.ClearSkipped();
        // Nothing could be read of data the file holds: they are kept as they stand, damaged.
        if (skipped || kind != &FResult.Salvaged || Next.Room == 0) {
            FResult.LeftOut.push_back(src.Name);
            return;
        }
        kind = &FResult.Damaged;
        rawAt = Next.DataAt;
        rawSize = Next.Room;
    }
    OpenBatch();
    if (method >= 0 && rawAt < 0) {
        FBatchMethod = method;
        FOutput.SetEncryptionMethod(src.ZFEncryptionAlgorithm);
    }
    // The password that opened the item (the password prompt may have changed it) protects it again; data
    // copied as they stand need none.
    FOutput.SetPassword(encrypted && rawAt < 0 ? FHost.Password() : TSecureString());
    EnterItem(src, Next, folder, rawAt, rawSize, start, size);
    kind->push_back(src.Name);
    ++FExpected;
}

std::vector<std::string>* TZFRepairer::CheckWhole(std::int32_t Index, const TDirItem& Src, const TPlan& Next) {
    TZFReadFailure failure = TZFReadFailure::rfNone;
    bool read = true;
    if (Next.Ticket >= 0) {
        const TZFRepairChecks::TOutcome outcome =
            FChecks->Wait(static_cast<std::size_t>(Next.Ticket),
                          [&](std::int64_t bytes) { return FHost.CheckProgress(Src, bytes); });
        if (!outcome.Cancelled && Src.CompressedSize() > 0) FHost.CheckProgress(Src, outcome.Bytes);
        read = !outcome.Thrown;
        failure = outcome.Failure;
    } else {
        TNullStream sink;
        std::string detail;
        read = ReadOrFail([&] { failure = FHost.CheckItem(Index, sink, detail); });
    }
    if (FHost.Cancelled()) return nullptr;
    std::vector<std::string>* kind = &FResult.Copied;
    if (!read || FHost.Skipped() || failure == TZFReadFailure::rfUnsupportedMethod)
        kind = &FResult.Unchecked;  // no password, a refused one, a method or encryption not read here
    else if (failure != TZFReadFailure::rfNone)
        kind = &FResult.Damaged;  // its CRC or authentication code fails: damage, or a wrong password
    FHost.ClearSkipped();
    return kind;
}

bool TZFRepairer::TakeLocalValues(std::int32_t Index, TDirItem& Src, const TPlan& Next) {
    if (Next.LocalCompSize > Next.Room) return false;
    TDirItem& item = *FHost.Directory().CDir.GetItemPtr(Index);
    const TDirItem saved = item;
    item.CentralDir.compMethod = Next.LocalMethod;
    item.CompressionMethod = Next.LocalMethod;
    item.CentralDir.crc32 = Next.LocalCrc;
    item.SetCompressedSize(Next.LocalCompSize, TZip64Form::zfIfNeeded);
    item.SetUncompressedSize(Next.LocalUncompSize, TZip64Form::zfIfNeeded);
    TNullStream sink;
    std::string detail;
    TZFReadFailure failure = TZFReadFailure::rfNone;
    const bool read = ReadOrFail([&] { failure = FHost.CheckItem(Index, sink, detail); });
    const bool sound = read && failure == TZFReadFailure::rfNone && !FHost.Skipped() && !FHost.Cancelled();
    FHost.ClearSkipped();
    if (!sound) {
        item = saved;
        return false;
    }
    Src = item;
    return true;
}

bool TZFRepairer::Salvage(std::int32_t Index, const TDirItem& Src, std::int64_t Start, std::int64_t& Size) {
    FScratch->SetPosition(Start);
    if (!ReadOrFail([&] { FHost.ExtractItem(Index, *FScratch); })) {
        FScratch->SetSize(Start);
        return false;
    }
    if (FHost.Cancelled()) return false;
    Size = FScratch->Size() - Start;
    // Skipped at the password prompt, or nothing of its data could be read.
    if (FHost.Skipped() || (Size == 0 && Src.UncompressedSize() > 0)) {
        FScratch->SetSize(Start);
        return false;
    }
    return true;
}

void TZFRepairer::OpenBatch() {
    if (FBatchOpen) return;
    FOutput.BeginUpdate();
    FBatchOpen = true;
    FExpected = DirManagerOf(FOutput)->CDir.Count();
}

void TZFRepairer::CommitBatch() {
    if (!FBatchOpen) return;
    FBatchOpen = false;
    FOutput.EndUpdate();
    if (FCancelled) return;
    if (DirManagerOf(FOutput)->CDir.Count() != FExpected)
        throw Refused(FTarget, "Not every item read could be written into the copy of \"" + FTarget + "\"");
    FScratch->SetSize(0);
    FBatchMethod = -1;
}

void TZFRepairer::EnterItem(const TDirItem& Src, const TPlan& Next, bool Folder, std::int64_t RawAt,
                            std::int64_t RawSize, std::int64_t Start, std::int64_t Size) {
    TZFDirArray& made = DirManagerOf(FOutput)->CDir;
    // The name is written with the bytes it stands with and its flag bit 11: the output's name is those bytes,
    // which the commit stores as they are under bit 11, and as they are without it where they are ASCII or
    // no UTF-8. UTF-8 stored without the flag (Info-ZIP on Unix) gets it, rather than being recoded.
    std::string name = Src.StoredNameKnown ? std::string(Src.StoredBytes()) : Src.Name;
    bool utf8 = Src.CentralDir.genPurposeFlag & ZipFlagUtf8;
    if (Next.HasLocalName) {
        name = Next.LocalName;
        utf8 = Next.LocalUtf8;
    }
    utf8 = utf8 || (HasNonAscii(name) && IsValidUtf8(name));
    if (Folder && !EndsWithSeparator(name)) name += '/';
    std::uint32_t attr = Src.CentralDir.externalAttr;
    attr = Folder ? attr | faDirectory : attr & ~static_cast<std::uint32_t>(faDirectory);
    const std::int32_t index = made.Count();
    made.SetCount(index + 1);
    made.SetItemName(index, name);
    made.GetItemPtr(index)->OldIndex = -1;
    made.GetItemPtr(index)->Operation = P::poAdd;
    FHost.BuildOutputItem(FOutput, index, name, attr);
    made.SetItemName(index, name);  // a folder keeps its "/", every name its bytes
    TDirItem& item = *made.GetItemPtr(index);
    item.CentralDir.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), ZipMaxField16));
    item.CentralDir.externalAttr = attr;
    item.CentralDir.internalAttr = Src.CentralDir.internalAttr;
    item.CentralDir.lastModTime = Src.CentralDir.lastModTime;
    item.CentralDir.lastModDate = Src.CentralDir.lastModDate;
    item.Comment = Src.Comment;
    item.CentralDir.commentLength = static_cast<std::uint16_t>(std::min<std::size_t>(Src.Comment.size(), ZipMaxField16));
    // The extra fields the entry stands with (time stamps, Unix owners, a Unicode name); its sizes, and its
    // encryption's, are written anew.
    item.ExtraFields.clear();
    for (const auto& block : Src.ExtraFields)
        if (block.headerID != ZipExtraZip64 && block.headerID != ZipExtraAES) item.ExtraFields.push_back(block);
    item.UseOldRijndael = false;
    if (!Folder) {
        if (RawAt >= 0)
            SetRawData(item, Src, RawAt, RawSize);
        else
            SetSalvagedData(item, Start, Size);
    }
    item.CentralDir.genPurposeFlag =
        static_cast<std::uint16_t>((item.CentralDir.genPurposeFlag & ~ZipFlagUtf8) | (utf8 ? ZipFlagUtf8 : 0));
    FKept.push_back({Src.CentralDir.versionMadeBy, attr});
}

// The data as they stand: method, CRC, sizes and encryption from the damaged archive (RawSize bytes of them,
// fewer than it records for an entry cut short). Flag bit 3 stays only where the password check of
// traditional encryption rests on it.
void TZFRepairer::SetRawData(TDirItem& Item, const TDirItem& Src, std::int64_t RawAt, std::int64_t RawSize) {
    const TZFZipCentralDir& from = Src.CentralDir;
    const bool encrypted = from.genPurposeFlag & ZipFlagEncrypted;
    const bool traditional = encrypted && Src.ZFEncryptionAlgorithm == TZFCryptoAlgorithm::caPkzipClassic;
    Item.CentralDir.genPurposeFlag = static_cast<std::uint16_t>(
        (encrypted ? ZipFlagEncrypted : 0) | (traditional ? from.genPurposeFlag & ZipFlagDataDescriptor : 0));
    Item.CentralDir.compMethod = from.compMethod;
    Item.CompressionMethod = Src.CompressionMethod;
    Item.CentralDir.crc32 = from.crc32;
    // The commit chooses their form when it writes them.
    Item.SetCompressedSize(RawSize, TZip64Form::zfKept);
    Item.SetUncompressedSize(Src.UncompressedSize(), TZip64Form::zfKept);
    Item.ZFEncryptionAlgorithm = Src.ZFEncryptionAlgorithm;
    if (encrypted && !traditional)
        for (const auto& block : Src.ExtraFields)
            if (block.headerID == ZipExtraAES) {
                Item.ExtraFields.push_back(block);
                break;
            }
    // The damaged archive's own stream, open until the output is complete.
    Item.Stream = std::shared_ptr<TStream>(&FHost.Stream(), [](TStream*) {});
    Item.Position = RawAt;
    Item.bDestroyStream = false;
    Item.RawData = true;
}

void TZFRepairer::SetSalvagedData(TDirItem& Item, std::int64_t Start, std::int64_t Size) {
    Item.Stream = std::make_shared<TZFScratchWindow>(FScratch, Start, Size);
    Item.Position = 0;
    Item.bDestroyStream = true;
    Item.SetUncompressedSize(Size, TZip64Form::zfIfNeeded);
}

void TZFRepairer::KeepCentralRecords() {
    TZFDirManager& made = *DirManagerOf(FOutput);
    if (made.CDir.Count() != static_cast<std::int32_t>(FKept.size()))
        throw Refused(FTarget, "Not every item read could be written into the copy of \"" + FTarget + "\"");
    for (std::int32_t i = 0; i < made.CDir.Count(); ++i) {
        TZFZipCentralDir& cd = made.CDir.GetItemPtr(i)->CentralDir;
        const TKept& kept = FKept[static_cast<std::size_t>(i)];
        // The host system the attributes are meant for; the version what either record needs.
        const auto version = static_cast<std::uint16_t>(std::max(cd.versionMadeBy & 0xFF, kept.VersionMadeBy & 0xFF));
        cd.versionMadeBy = static_cast<std::uint16_t>((kept.VersionMadeBy & 0xFF00) | version);
        cd.externalAttr = kept.ExternalAttr;
    }
    made.ArchiveComment = FArchiveComment;
    made.SaveDir(false);
}

}  // namespace pandrel
