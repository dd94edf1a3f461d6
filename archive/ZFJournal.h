// The rollback journal of an update: a file beside the archive that, while it exists and passes its checks,
// holds the bytes an interrupted update may have overwritten and says where they go back. It names no path and
// keeps every byte in the archive's own folder, readable by exactly whom the archive is; it is followed only
// when it belongs to the archive as that is found now, and only onto the file its update left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace pandrel {

class TZFDirArray;

// Points of a commit where a test may stop the process (see ZFCommitHook). Production code pays one load and
// compare per point.
enum class TZFCommitStep : std::uint8_t {
    csTailCopying,     // part of the old tail is copied aside; nothing is valid yet
    csJournalWritten,  // the journal is complete and flushed but has no name yet (a named stand-in has its own)
    csJournalReady,    // the journal is complete, flushed and under its name; the archive is not cut yet
    csCut,             // the archive is cut at the write offset
    csItemWriting,     // part of a record is written
    csDirectorySaved,  // the new directory and end record are written and flushed
    csJournalEnded,    // the journal is marked as ended (the update counts as done) but still on the disk
    csJournalRemoved,  // the update counts as committed; moved sources are still on the disk
    csCopyNamed,       // a new file that replaces another (repair, self-extracting file) has a name beside it
    csPuttingBack,     // an open puts an interrupted update back: the file is cut, part of the old bytes are back
};
using TZFCommitHook = void (*)(TZFCommitStep);
// Null outside tests.
inline TZFCommitHook ZFCommitHook = nullptr;
inline void ZFCommitPoint(TZFCommitStep step) {
    if (ZFCommitHook) ZFCommitHook(step);
}
// Set by tests to behave as on a file system that makes no nameless files (FAT, NFS): the files of a commit
// and of a replacement are then named while they are written.
inline bool ZFUnnamedFilesRefused = false;
// Set by tests to behave as on a file system that keeps no extended attributes (FAT): an archive then cannot
// be marked with the journal of its update.
inline bool ZFFileMarksRefused = false;

// What tells one file from another that later takes its device and inode number: the birth time statx gives,
// else the inode's generation (FS_IOC_GETVERSION). Kind 0: the file system offers neither; then device, inode,
// owner and the bytes an update never touches stand alone.
struct TZFFileStamp {
    std::uint8_t Kind = 0;  // 0 none, 1 birth time (A seconds, B nanoseconds), 2 generation (A)
    std::int64_t A = 0;
    std::uint32_t B = 0;
    bool operator==(const TZFFileStamp&) const = default;
};
TZFFileStamp ZFFileStampOf(int fd);

// The first bytes a journal knows at its update's cut: at most this many.
constexpr std::size_t ZFCutWindow = 32;

// What a journal holds. Before the update the archive (device Dev, inode Ino, stamp Stamp, owner Uid) was
// OldSize bytes long and its bytes from From on were the TailSize bytes that follow the record in the journal
// (from InlineAt on), whose CRC-32 is TailCrc. HeadCrc and CutCrc are the CRC-32s of the bytes the update never
// touches nearest the file's start and the cut (see ZFArchiveWindowCrcs). After the kept bytes come Headers
// entries (ZFKeptHeaders) of the local headers that lie before the cut, whose CRC-32 is HeadersCrc.
// While the update runs the file is at most Limit bytes long (exactly, once Finished: the update's directory
// is being written), and its bytes from From on begin with CutBefore or CutAfter (as far as the file
// reaches): the journal learns both before the update writes there.
struct TZFJournalRecord {
    std::int64_t OldSize = 0;
    std::int64_t From = 0;
    std::int64_t TailSize = 0;
    std::uint32_t TailCrc = 0;
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
    std::uint32_t Uid = 0;
    TZFFileStamp Stamp;
    std::uint32_t HeadCrc = 0;
    std::uint32_t CutCrc = 0;
    std::int64_t Headers = 0;
    std::uint32_t HeadersCrc = 0;
    std::int64_t Limit = 0;
    bool Finished = false;
    std::string CutBefore;
    std::string CutAfter;
    std::int64_t InlineAt = 0;
};

// The local headers of those of the first count items of old that lie before from, as a journal keeps them:
// where each lies and what makes it that item's (its name, or its method, CRC-32 and size), so that the next
// open can tell they are still there.
std::vector<std::uint8_t> ZFKeptHeaders(const TZFDirArray& old, std::int32_t count, std::int64_t from);
constexpr std::size_t ZFKeptHeaderSize = 24;

// The journal that belongs to the archive at archivePath (the archive's own name, links resolved):
// "<name>.pandrel-journal" beside it, or, where that would be longer than a name may be, a shorter name made
// from the archive's alike for every open.
std::string ZFJournalFileName(const std::string& archivePath);
// The archive's name resolved to the file itself (every link followed, also in its folders), so that every
// name that reaches one file gives one journal; for a name that does not exist yet, its folder resolved.
std::string ZFResolvedArchivePath(const std::string& name);
// The CRC-32s of the bytes before from that an update starting at from never touches: the first ones of the
// file and the last ones before from, at most 64 KiB each, whatever the archive's size. False when they cannot
// be read.
bool ZFArchiveWindowCrcs(int archiveFd, std::int64_t from, std::uint32_t& headCrc, std::uint32_t& cutCrc);

// Record bytes of a journal: the fixed part and the record's own CRC-32. The kept bytes follow them. A pending
// journal (not valid) is never followed: it is written before its bytes are complete, and a journal becomes
// pending again before it is removed. Its first bytes are the mark by which the engine knows a file it made.
std::string ZFJournalHeader(const TZFJournalRecord& record, bool valid);
// Turns the valid journal open as fd into a pending one (one write), flushed with flush; false on failure.
bool ZFMarkJournalPending(int fd, bool flush);

// The mark an archive carries while its update runs: the journal's full name, so that an open through any
// name of the file (hard links) finds it. False when the file system keeps no such mark.
bool ZFMarkArchive(int archiveFd, const std::string& journalName);
void ZFUnmarkArchive(int archiveFd);
// The journal named by the archive's mark; empty when it has none.
std::string ZFArchiveMark(int archiveFd);
// Gives the file to the access ACL of from (none when from has none), replacing what it inherited from its
// folder; false when that cannot be done.
bool ZFCopyAccessAcl(int from, int to);

// jsBusy: an update of the archive is running (its process holds the archive's lock, which it loses when it
// ends, however it ends). jsForeign: the journal is not this archive's own as it is now, or cannot be read;
// it is kept and never followed. jsChanged: the archive's own journal, but the file is no longer the one its
// update left (another program wrote it since); it is kept and not followed. jsPending: the archive's own
// journal, not to follow; it goes.
enum class TZFJournalState : std::uint8_t { jsNone, jsValid, jsForeign, jsBusy, jsPending, jsChanged };

// The journal of one archive, checked before anything of it is believed. Every file is opened without
// following a link and without blocking, and looked at through its descriptor before a byte is read. While
// the object lives it holds the archive's lock (shared to look, exclusive to write), so a rollback runs whole
// under it. Used by one thread.
class TZFJournal {
public:
    // archivePath: resolved (ZFResolvedArchivePath). lockedArchive: a descriptor of the archive that the
    // caller already holds locked for writing, or -1.
    explicit TZFJournal(std::string archivePath, int lockedArchive = -1);
    ~TZFJournal();
    TZFJournal(const TZFJournal&) = delete;
    TZFJournal& operator=(const TZFJournal&) = delete;

    // Looks for the journal (beside the archive, else where the archive's mark names it) and checks it
    // whole; forWriting opens the archive to be written. jsForeign and jsChanged give the reason in Reason().
    TZFJournalState Check(bool forWriting);
    const std::string& Reason() const { return FReason; }
    const std::string& FileName() const { return FJournalName; }
    const TZFJournalRecord& Record() const { return FRecord; }
    // Whether the last Check opened (and locked) the archive.
    bool HoldsArchive() const { return FArchive >= 0; }
    // The owner of the journal found (also of one found foreign).
    std::uint32_t JournalOwner() const { return FJournalUid; }
    // Puts the archive back from a journal found jsValid (checked for writing): the file cut at From, the kept
    // bytes written there and flushed, then the journal dropped. Safe to repeat after a crash in the middle.
    // Raises EPandrelError with the reason when the archive cannot be written; false when the archive was put
    // back but the journal stays (see Drop).
    bool RollBack();
    // Removes the journal found jsValid or jsPending, made pending first. False (with the reason in Reason())
    // when it stays on the disk (a folder whose sticky bit keeps another user's file).
    bool Drop();

private:
    TZFJournalState Foreign(std::string why);
    TZFJournalState Changed(std::string why);
    TZFJournalState CheckNamed(bool forWriting);
    // Whether the archive is still the file the update left (see the record); the reason when not.
    std::string NotLeftByTheUpdate();
    std::string HeadersMoved();
    bool OpenArchive(bool forWriting, TZFJournalState& state);
    bool OwnedAsTheArchive(const struct stat& st) const;
    void Close();

    std::string FArchivePath;
    std::string FJournalName;
    int FLockedArchive = -1;
    int FArchive = -1;
    int FFolder = -1;         // the archive's folder
    int FJournalFolder = -1;  // the journal's (another folder when it was found through the archive's mark)
    int FJournal = -1;
    std::uint64_t FArchiveDev = 0, FArchiveIno = 0;
    std::uint32_t FArchiveUid = 0;
    std::int64_t FArchiveSize = 0;
    TZFFileStamp FArchiveStamp;
    std::uint32_t FJournalUid = 0;
    std::int64_t FJournalSize = 0;
    std::string FReason;
    TZFJournalRecord FRecord;
};

// Files that appear only when complete: made without a name in folder (O_TMPFILE) and linked in by
// ZFLinkFile, or, where the file system does not allow it, made (and locked) at once under a name derived from
// archivePath, "<archive>.pandrel-xxxxxx.tmp" (TempName receives it). Either way mark, a journal's record, is
// its first bytes before the caller writes anything else. Raises EFCreateError.
int ZFCreateUnnamedFile(const std::string& folder, const std::string& archivePath, std::string& TempName,
                        std::string_view mark);
// A scratch file in folder that never has a name for longer than it takes to remove it. Raises EFCreateError.
int ZFCreateScratchFile(const std::string& folder);
// A fresh name "<file>.pandrel-xxxxxx.tmp" beside file, for a named stand-in of the file's own (the part
// before ".pandrel-" shortened as for the journal where the whole would be too long).
std::string ZFLeftoverName(const std::string& file);
// Removes what a killed process left beside file, when the engine can tell it made it and nobody holds it:
// named stand-ins of journals (files whose names ZFLeftoverName(file) makes that begin with a journal's
// record, or that are empty because the process died before their first byte), and the copies that
// TZFReplaceFile claimed. Owned by the caller or the file's owner; never removed by name alone, never through
// a link.
void ZFRemoveLeftovers(const std::string& file);
// Removes path when it still is the file open as fd; false when it is not, or cannot be removed.
bool ZFUnlinkIfSame(const std::string& path, int fd);
// Gives the unnamed file fd the name path; false when path exists already. Raises EFCreateError on other
// failures.
bool ZFLinkFile(int fd, const std::string& path);
// Flushes a folder's entries (a link or an unlink made in it) to the disk; failures are ignored.
void ZFSyncFolderOf(const std::string& path);

// A claim beside target for a new file that is to replace it: made with its mark as its first bytes and held
// locked while it stands, it names (by the letters in its name) the copy "<target>.pandrel-xxxxxx.tmp" that
// ZFRemoveLeftovers may remove once no process holds the claim. Used by one thread.
class TZFClaim {
public:
    // Raises EFCreateError.
    explicit TZFClaim(const std::string& target);
    ~TZFClaim();
    TZFClaim(const TZFClaim&) = delete;
    TZFClaim& operator=(const TZFClaim&) = delete;
    // The name of the copy it claims.
    const std::string& CopyName() const { return FCopyName; }

private:
    std::string FName;
    std::string FCopyName;
    int FFd = -1;
};

}  // namespace pandrel
