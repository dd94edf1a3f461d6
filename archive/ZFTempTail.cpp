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
    const std::string tempFolder = tempDir.empty() ? ZFSystemTempDir() : tempDir;

    if (archivePath.empty()) {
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
    if (!ZFArchiveWindowCrcs(file->Handle(), from, record.HeadCrc, record.CutCrc)) throw EReadError();
    // Whoever may write the archive may put it back: its files take the archive's permission bits.
    const mode_t mode = as.st_mode & 0666;
    const std::string journalName = ZFJournalFileName(archivePath);
    std::string journalTemp;
    const int journalFd = ZFCreateUnnamedFile(ZFExtractFilePath(journalName), archivePath, journalTemp);
    // Kept from here on, so that a failure below leaves it to Discard.
    FJournal = std::make_unique<TFileStream>(journalFd, journalName);
    ::fchmod(journalFd, mode);
    // A named stand-in (no unnamed files here) goes whatever happens before it is linked into place.
    struct TDropTemp {
        std::string& Name;
        ~TDropTemp() {
            if (!Name.empty()) ::unlink(Name.c_str());
        }
    } dropJournalTemp{journalTemp};
    auto linkJournal = [&] {
        const bool linked = journalTemp.empty() ? ZFLinkFile(journalFd, journalName)
                                                : ::link(journalTemp.c_str(), journalName.c_str()) == 0;
        if (!linked)
            throw EFCreateError(journalName, errno == EEXIST ? "\"" + archivePath + "\" is being updated by another process"
                                                             : std::string(std::strerror(errno)));
        FJournalName = journalName;
        if (flush) ZFSyncFolderOf(journalName);
    };

    if (small) {
        // The old directory and end records travel in the journal, after its record, which is written last:
        // until then the journal has no name.
        const std::string placeholder = ZFJournalHeader(record, false);
        FJournal->WriteBuffer(placeholder.data(), static_cast<std::int64_t>(placeholder.size()));
        FBase = static_cast<std::int64_t>(placeholder.size());
        record.TailCrc = CopyWithCrc(archive, from, *FJournal, FSize, scratch);
        const std::string header = ZFJournalHeader(record, true);
        FJournal->SetPosition(0);
        FJournal->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
        if (flush) FJournal->Flush();
        linkJournal();
    } else {
        // The tail lives in the temporary folder under a name made of a random identity the journal records.
        // It gets that name only after a pending journal names it, so that whatever moment a crash picks, the
        // next open finds every file this commit made; the journal turns valid, in place, once the tail is
        // complete.
        record.Identity = ZFNewJournalIdentity();
        const std::string tailName = ZFIncludeTrailingBackslash(tempFolder) + ZFJournalTailName(record.Identity);
        int tailFd = ZFUnnamedFilesRefused ? -1 : ::open(tempFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        std::unique_ptr<TFileStream> tail;
        if (tailFd >= 0) tail = std::make_unique<TFileStream>(tailFd, tempFolder);
        const std::string pending = ZFJournalHeader(record, false);
        FJournal->WriteBuffer(pending.data(), static_cast<std::int64_t>(pending.size()));
        linkJournal();
        if (!tail) {
            tailFd = ::open(tailName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (tailFd < 0) throw EFCreateError(tailName, std::strerror(errno));
            FFileName = tailName;
            tail = std::make_unique<TFileStream>(tailFd, tailName);
        }
        ::fchmod(tailFd, mode);
        record.TailCrc = CopyWithCrc(archive, from, *tail, FSize, scratch);
        if (flush) tail->Flush();
        if (FFileName.empty()) {
            if (!ZFLinkFile(tailFd, tailName)) throw EFCreateError(tailName, std::strerror(EEXIST));
            FFileName = tailName;
        }
        if (flush) ZFSyncFolderOf(FFileName);
        FStream = std::move(tail);
        const std::string header = ZFJournalHeader(record, true);
        FJournal->SetPosition(0);
        FJournal->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
        if (flush) FJournal->Flush();
    }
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
    // as done. Then the tail goes and the journal last, so a crash in between leaves only a pending journal,
    // which the next open clears.
    if (!FJournalName.empty() && FJournal) ZFMarkJournalPending(FJournal->Handle(), FFlush);
    FStream.reset();
    if (!FFileName.empty()) ::unlink(FFileName.c_str());
    if (!FJournalName.empty()) ::unlink(FJournalName.c_str());
    FJournal.reset();
    FFileName.clear();
    FJournalName.clear();
}

}  // namespace pandrel
