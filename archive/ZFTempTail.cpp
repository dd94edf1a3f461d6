// The old tail of an archive during a commit, and the journal that makes a crash in the middle harmless.
#include "archive/ZFTempTail.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "archive/ZFCrc32.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFJournal.h"
#include "archive/ZFTempFileName.h"
#include "base/Error.h"

namespace pandrel {

namespace {

// Copies count bytes of source from sourcePos to dest at its position, with the CRC-32 of what passed; a
// test may stop the process once the first block is across.
std::uint32_t CopyWithCrc(TStream& source, std::int64_t sourcePos, TStream& dest, std::int64_t count,
                          std::vector<std::uint8_t>& scratch) {
    // Under a test's hook even a small tail is copied in two blocks, so that there is a middle to stop in.
    const std::int64_t Block = ZFCommitHook && count > 1 ? (count + 1) / 2 : std::int64_t{1} << 20;
    scratch.resize(static_cast<std::size_t>(std::min(count, Block)) + 1);
    std::uint32_t crc = ZFCrc32Init;
    source.SetPosition(sourcePos);
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(count - done, Block);
        if (source.Read(scratch.data(), n) != n) throw EReadError();
        UpdateCrc32(scratch.data(), static_cast<std::int32_t>(n), crc);
        dest.WriteBuffer(scratch.data(), n);
        done += n;
        if (done < count) ZFCommitPoint(TZFCommitStep::csTailCopying);
    }
    return ~crc;
}

}  // namespace

std::int64_t ZFFreeBytes(const std::string& folder) {
    struct statvfs vfs;
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return -1;
    // Root may take the blocks a file system keeps back for it.
    const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(vfs.f_frsize);
}

TZFTempTail::~TZFTempTail() { Discard(); }

void TZFTempTail::Save(TStream& archive, std::int64_t from, bool small, const std::string& tempDir,
                       const std::string& archivePath, bool flush, const TZFDirArray* old,
                       std::int32_t before, std::int64_t expectedSize) {
    Discard();
    FWindowAt = -1;
    FKeep = false;
    FFlush = flush;
    FFrom = from;
    FBase = 0;
    FSize = std::max<std::int64_t>(0, archive.Size() - from);
    FJournalBytes = 0;
    FFreeBefore = -1;
    std::vector<std::uint8_t> scratch;

    if (archivePath.empty()) {
        const std::string tempFolder = tempDir.empty() ? ZFSystemTempDir() : tempDir;
        if (small) {
            auto memory = std::make_unique<TMemoryStream>();
            memory->Reserve(FSize);
            FStream = std::move(memory);
        } else {
            // Nobody but this commit needs the file: without a name, nothing of it outlives a crash.
            FStream = std::make_unique<TFileStream>(ZFCreateScratchFile(tempFolder), tempFolder);
        }
        CopyWithCrc(archive, from, *FStream, FSize, scratch);
        return;
    }

    // What makes the journal this archive's own: the file's identity and the bytes the update never touches.
    auto* file = dynamic_cast<TFileStream*>(&archive);
    struct stat as;
    if (!file || ::fstat(file->Handle(), &as) != 0) throw EFCreateError(archivePath, "the archive is no file on disk");
    TZFJournalRecord record;
    record.OldSize = from + FSize;
    record.From = from;
    record.TailSize = FSize;
    record.Dev = static_cast<std::uint64_t>(as.st_dev);
    record.Ino = static_cast<std::uint64_t>(as.st_ino);
    record.Uid = static_cast<std::uint32_t>(as.st_uid);
    record.Stamp = ZFFileStampOf(file->Handle());
    record.Limit = std::max(record.OldSize, expectedSize);
    if (!ZFArchiveWindowCrcs(file->Handle(), from, record.HeadCrc, record.CutCrc)) throw EReadError();
    const std::vector<std::uint8_t> headers = old ? ZFKeptHeaders(*old, before, from) : std::vector<std::uint8_t>();
    record.Headers = static_cast<std::int64_t>(headers.size() / ZFKeptHeaderSize);
    record.HeadersCrc = ~CalcCrc32(ZFCrc32Init, headers.data(), static_cast<std::int32_t>(headers.size()));
    const std::string pending = ZFJournalHeader(record, false);

    // The disk must hold the journal before the archive is touched: refused here, the change writes nothing.
    const std::string journalName = ZFJournalFileName(archivePath);
    const std::string folder = ZFExtractFilePath(journalName);
    FJournalBytes = static_cast<std::int64_t>(pending.size() + headers.size()) + FSize;
    FFreeBefore = ZFFreeBytes(folder);
    if (FFreeBefore >= 0 && FJournalBytes > FFreeBefore) throw EZFNoRoom(folder, FJournalBytes, FFreeBefore);

    // The kept bytes are the archive's: they stay in its folder, readable by exactly whom the archive is (its
    // ACL, not the one the folder hands down, set before any of its bytes is in) and writable by whoever may
    // write it (and so put it back).
    mode_t mode = as.st_mode & 0666;
    std::string journalTemp;
    // The pending record is its first bytes: it marks a named stand-in as the engine's own.
    const int journalFd = ZFCreateUnnamedFile(folder, archivePath, journalTemp, pending);
    // Kept from here on, so that a failure below leaves it to Discard.
    FJournal = std::make_unique<TFileStream>(journalFd, journalName);
    // A named stand-in (no unnamed files here) goes whatever happens before it is linked into place.
    struct TDropTemp {
        std::string& Name;
        int Fd;
        ~TDropTemp() {
            if (!Name.empty()) ZFUnlinkIfSame(Name, Fd);
        }
    } dropJournalTemp{journalTemp, journalFd};
    if (!ZFCopyAccessAcl(file->Handle(), journalFd))
        throw EFCreateError(journalName, std::string("it cannot be given the archive's access ACL: ") + std::strerror(errno));
    // The archive's group too; where this user may not give it, no group gets what the archive's may not.
    if (::fchown(journalFd, static_cast<uid_t>(-1), as.st_gid) != 0) mode &= ~static_cast<mode_t>(S_IRWXG);
    ::fchmod(journalFd, mode);
    FBase = static_cast<std::int64_t>(pending.size());
    FJournal->SetPosition(FBase);
    try {
        record.TailCrc = CopyWithCrc(archive, from, *FJournal, FSize, scratch);
        FJournal->WriteBuffer(headers.data(), static_cast<std::int64_t>(headers.size()));
    } catch (const EStreamError&) {
        if (FJournal->LastError() == ENOSPC || FJournal->LastError() == EDQUOT)
            throw EZFNoRoom(folder, FJournalBytes, FFreeBefore);
        throw;
    }
    const std::string header = ZFJournalHeader(record, true);
    FJournal->SetPosition(0);
    FJournal->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    if (flush) FJournal->Flush();
    ZFCommitPoint(TZFCommitStep::csJournalWritten);
    // Every name of the file leads to the journal: the file says where it is. Where it cannot, a file with
    // other names cannot be changed (the caller refuses that before it comes here).
    if (ZFMarkArchive(file->Handle(), journalName))
        FMarked = file->Handle();
    else if (as.st_nlink > 1)
        throw EFCreateError(journalName, "the archive has other names and cannot be marked with its journal");
    // The journal appears complete, or not at all.
    const bool linked = journalTemp.empty() ? ZFLinkFile(journalFd, journalName)
                                            : ::link(journalTemp.c_str(), journalName.c_str()) == 0;
    if (!linked)
        throw EFCreateError(journalName, errno == EEXIST ? "a file of that name appeared beside \"" + archivePath +
                                                               "\" while its update was being prepared"
                                                         : std::string(std::strerror(errno)));
    FJournalName = journalName;
    if (flush) ZFSyncFolderOf(journalName);
    // From here on the journal learns what the update does at its cut, and how long it makes the file, before
    // it happens: the next open can then tell the file the update left from one another program wrote.
    FRecord = record;
    FCut.assign(static_cast<std::size_t>(std::min<std::int64_t>(FSize, ZFCutWindow)), '\0');
    const auto cut = static_cast<std::int64_t>(FCut.size());
    if (ReadFullyAt(journalFd, FCut.data(), cut, FBase) != cut) throw EReadError();
    FWatched = file;
    file->SetWatch(this);
    ZFCommitPoint(TZFCommitStep::csJournalReady);
}

void TZFTempTail::Announce() {
    const std::string header = ZFJournalHeader(FRecord, true);
    if (WriteFullyAt(FJournal->Handle(), header.data(), static_cast<std::int64_t>(header.size()), 0) !=
            static_cast<std::int64_t>(header.size()) ||
        (FFlush && ::fdatasync(FJournal->Handle()) != 0))
        throw EStreamError("The journal \"" + FJournalName + "\" cannot be written: " + std::strerror(errno));
}

void TZFTempTail::Writing(std::int64_t at, const void* data, std::int64_t count) {
    const std::int64_t end = at + count;
    bool changed = false;
    if (end > FRecord.Limit) {
        // Raised ahead, so that a commit that grows the file by little steps writes the record a few times.
        FRecord.Limit = end + std::max<std::int64_t>(std::int64_t{1} << 20, (end - FFrom) / 4);
        changed = true;
    }
    // Only a write that reaches the first bytes at the cut changes what the journal knows of them; the others
    // (nearly all of a commit's) cost a comparison.
    const std::int64_t cutEnd = FFrom + static_cast<std::int64_t>(ZFCutWindow);
    const bool atCut = data && at < cutEnd && end > FFrom;
    std::string after;
    if (atCut) {
        after = FCut;
        const std::int64_t first = std::max(at, FFrom), last = std::min(end, cutEnd);
        if (static_cast<std::int64_t>(after.size()) < last - FFrom) after.resize(static_cast<std::size_t>(last - FFrom), '\0');
        std::memcpy(after.data() + (first - FFrom), static_cast<const char*>(data) + (first - at),
                    static_cast<std::size_t>(last - first));
        if (after != FCut) {
            FRecord.CutBefore = FCut;
            FRecord.CutAfter = after;
            changed = true;
        }
    }
    if (changed) Announce();
    if (atCut) FCut = std::move(after);
}

void TZFTempTail::Resizing(std::int64_t size) {
    bool changed = false;
    if (size > FRecord.Limit) {
        FRecord.Limit = size;
        changed = true;
    }
    const std::int64_t held = FFrom + static_cast<std::int64_t>(FCut.size());
    std::string after = FCut;
    // A cut leaves a beginning of what the journal knows, which it takes as well.
    if (size < held) after.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size - FFrom)));
    if (size > held && FCut.size() < ZFCutWindow) {
        after.resize(static_cast<std::size_t>(std::min<std::int64_t>(size - FFrom, ZFCutWindow)), '\0');
        FRecord.CutBefore = FCut;
        FRecord.CutAfter = after;
        changed = true;
    }
    if (changed) Announce();
    FCut = std::move(after);
}

void TZFTempTail::Reaching(std::int64_t size) {
    // Exactly: another program's bytes after the finished archive are not taken for the update's.
    FRecord.Limit = size;
    FRecord.Finished = true;
    Announce();
}

std::int64_t TZFTempTail::WantsData(std::int64_t at, std::int64_t count) const {
    const std::int64_t cutEnd = FFrom + static_cast<std::int64_t>(ZFCutWindow);
    return at < cutEnd && at + count > FFrom ? std::min(count, cutEnd - at) : 0;
}

void TZFTempTail::Unwatch() {
    if (FWatched) FWatched->SetWatch(nullptr);
    FWatched = nullptr;
}

TStream& TZFTempTail::Source() { return FStream ? *FStream : *FJournal; }

bool TZFTempTail::ReadAt(void* buffer, std::int64_t count, std::int64_t at) {
    if (at < 0 || count < 0 || at > FSize || count > FSize - at) return false;
    constexpr std::int64_t Window = 1 << 20;
    if (count > Window) {
        Source().SetPosition(FBase + at);
        return Source().Read(buffer, count) == count;
    }
    // The headers of a commit are read in file order: one read serves the many small records of a window.
    const auto held = static_cast<std::int64_t>(FWindow.size());
    if (FWindowAt < 0 || at < FWindowAt || at + count > FWindowAt + held) {
        const std::int64_t n = std::min(Window, FSize - at);
        FWindow.resize(static_cast<std::size_t>(n));
        FWindowAt = -1;
        Source().SetPosition(FBase + at);
        if (Source().Read(FWindow.data(), n) != n) return false;
        FWindowAt = at;
    }
    std::memcpy(buffer, FWindow.data() + (at - FWindowAt), static_cast<std::size_t>(count));
    return true;
}

void TZFTempTail::CopyTo(TStream& dest, std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& scratch) {
    if (at < 0 || count < 0 || at > FSize || count > FSize - at) throw EReadError();
    if (ZFCommitHook && count > 1) {
        // A record half written, for tests that stop the process there.
        const std::int64_t half = count / 2;
        if (CopyStreamRange(Source(), FBase + at, dest, half, scratch) != half) throw EReadError();
        ZFCommitPoint(TZFCommitStep::csItemWriting);
        at += half;
        count -= half;
    }
    if (CopyStreamRange(Source(), FBase + at, dest, count, scratch) != count) throw EReadError();
}

void TZFTempTail::Restore(TStream& archive, std::vector<std::uint8_t>& scratch) {
    // What the journal holds is what goes back: the next open takes every beginning of it for this update's.
    Unwatch();
    archive.SetSize(FFrom);
    archive.SetPosition(FFrom);
    if (CopyStreamRange(Source(), FBase, archive, FSize, scratch) != FSize) throw EWriteError();
}

void TZFTempTail::Keep() {
    FKeep = true;
    Unwatch();
}

void TZFTempTail::Discard() {
    Unwatch();
    if (FKeep) {
        FStream.reset();
        FJournal.reset();
        FMarked = -1;
        return;
    }
    // The journal stops counting first (the commit point, or the end of a rollback), while still locked:
    // unlocked and valid, another open could take it for an interrupted update and undo what just counted
    // as done. A crash before it is gone leaves a pending journal, which the next open clears.
    if (!FJournalName.empty() && FJournal) {
        ZFMarkJournalPending(FJournal->Handle(), FFlush);
        ZFCommitPoint(TZFCommitStep::csJournalEnded);
        ZFUnlinkIfSame(FJournalName, FJournal->Handle());
    }
    if (FMarked >= 0) ZFUnmarkArchive(FMarked);
    FMarked = -1;
    FStream.reset();
    FJournal.reset();
    FJournalName.clear();
}

}  // namespace pandrel
