// The old tail of an archive during a commit, and the journal that makes a crash in the middle harmless.
#include "archive/ZFTempTail.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

TZFTempTail::~TZFTempTail() { Discard(); }

void TZFTempTail::Save(TStream& archive, std::int64_t from, bool small, const std::string& tempDir,
                       const std::string& archivePath, bool flush) {
    Discard();
    FWindowAt = -1;
    FKeep = false;
    FFlush = flush;
    FFrom = from;
    FBase = 0;
    FSize = std::max<std::int64_t>(0, archive.Size() - from);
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
    if (!ZFArchiveWindowCrcs(file->Handle(), from, record.HeadCrc, record.CutCrc)) throw EReadError();
    // The kept bytes are the archive's: they stay in its folder, readable by whoever may read the archive and
    // writable by whoever may write it (and so put it back).
    mode_t mode = as.st_mode & 0666;
    const std::string journalName = ZFJournalFileName(archivePath);
    std::string journalTemp;
    const int journalFd = ZFCreateUnnamedFile(ZFExtractFilePath(journalName), archivePath, journalTemp);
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
    // The pending record first: it marks a named stand-in as the engine's own before anything else is in it.
    const std::string pending = ZFJournalHeader(record, false);
    FJournal->WriteBuffer(pending.data(), static_cast<std::int64_t>(pending.size()));
    // The archive's group too; where this user may not give it, no group gets what the archive's may not.
    if (::fchown(journalFd, static_cast<uid_t>(-1), as.st_gid) != 0) mode &= ~static_cast<mode_t>(S_IRWXG);
    ::fchmod(journalFd, mode);
    FBase = static_cast<std::int64_t>(pending.size());
    record.TailCrc = CopyWithCrc(archive, from, *FJournal, FSize, scratch);
    const std::string header = ZFJournalHeader(record, true);
    FJournal->SetPosition(0);
    FJournal->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    if (flush) FJournal->Flush();
    ZFCommitPoint(TZFCommitStep::csJournalWritten);
    // The journal appears complete, or not at all.
    const bool linked = journalTemp.empty() ? ZFLinkFile(journalFd, journalName)
                                            : ::link(journalTemp.c_str(), journalName.c_str()) == 0;
    if (!linked)
        throw EFCreateError(journalName, errno == EEXIST ? "a file of that name appeared beside \"" + archivePath +
                                                               "\" while its update was being prepared"
                                                         : std::string(std::strerror(errno)));
    FJournalName = journalName;
    if (flush) ZFSyncFolderOf(journalName);
    ZFCommitPoint(TZFCommitStep::csJournalReady);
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
    archive.SetSize(FFrom);
    archive.SetPosition(FFrom);
    if (CopyStreamRange(Source(), FBase, archive, FSize, scratch) != FSize) throw EWriteError();
}

void TZFTempTail::Discard() {
    if (FKeep) {
        FStream.reset();
        FJournal.reset();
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
    FStream.reset();
    FJournal.reset();
    FJournalName.clear();
}

}  // namespace pandrel
