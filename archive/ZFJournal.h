// The rollback journal of an update: a small file beside the archive that, while it exists and passes its
// checks, says how to put back the bytes an interrupted update may have overwritten.
#pragma once

#include <cstdint>
#include <string>

namespace pandrel {

// Points of a commit where a test may stop the process (see ZFCommitHook). Production code pays one load and
// compare per point.
enum class TZFCommitStep : std::uint8_t {
    csTailCopying,     // part of the old tail is copied aside; nothing is valid yet
    csJournalReady,    // the journal and its tail are complete and flushed; the archive is not cut yet
    csCut,             // the archive is cut at the write offset
    csItemWriting,     // part of a record is written
    csDirectorySaved,  // the new directory and end record are written and flushed
    csJournalRemoved,  // the update counts as committed; moved sources are still on the disk
};
using TZFCommitHook = void (*)(TZFCommitStep);
// Null outside tests.
inline TZFCommitHook ZFCommitHook = nullptr;
inline void ZFCommitPoint(TZFCommitStep step) {
    if (ZFCommitHook) ZFCommitHook(step);
}

// What a journal holds. Before the update the archive was OldSize bytes long and its bytes from From on were
// the TailSize bytes of the tail, whose CRC-32 is TailCrc; the tail lies in the journal itself from InlineAt
// on when TailFile is empty, else in the file TailFile names.
struct TZFJournalRecord {
    std::int64_t OldSize = 0;
    std::int64_t From = 0;
    std::int64_t TailSize = 0;
    std::uint32_t TailCrc = 0;
    std::string TailFile;
    std::int64_t InlineAt = 0;
};

// The journal that belongs to the archive at archivePath.
std::string ZFJournalFileName(const std::string& archivePath);

// Record bytes of a journal: the fixed part, the tail file's name and the record's own CRC-32. Inline tail
// bytes follow them. A pending journal (not valid) is never followed: it is written before its tail is
// complete, and a journal becomes pending again before its update's files are removed.
std::string ZFJournalHeader(const TZFJournalRecord& record, bool valid);
// Turns the valid journal open as fd into a pending one (one write), flushed with flush; false on failure.
bool ZFMarkJournalPending(int fd, bool flush);

// jsBusy: the commit that wrote the journal is still running (it holds a lock on the journal, which its
// process loses when it ends, however it ends). jsPending: a journal not to follow, whose files go (Record
// names the tail).
enum class TZFJournalState : std::uint8_t { jsNone, jsValid, jsInvalid, jsBusy, jsPending };
// Looks for the journal of archivePath and checks it whole: its record, and the tail's presence, size and
// CRC-32. jsInvalid gives the reason in Reason.
TZFJournalState ZFCheckJournal(const std::string& archivePath, TZFJournalRecord& Record, std::string& Reason);
// Puts the archive back from a journal that passed ZFCheckJournal: the tail's bytes written at From, the file
// cut to OldSize and flushed, then the journal removed and its tail file deleted. Safe to repeat after a crash
// in the middle. Raises EPandrelError with the reason when the archive cannot be written.
void ZFRollBackArchive(const std::string& archivePath, const TZFJournalRecord& Record);
// Removes the journal of archivePath (and, when the record names one, its tail file): an archive created anew
// over the old one must never be "put back".
void ZFDropJournal(const std::string& archivePath, const TZFJournalRecord* Record);

// Files that appear only when complete: made without a name in folder (O_TMPFILE) and linked in by
// ZFLinkFile, or, where the file system does not allow it, made under a unique name "FCxxxxxx.tmp" at once
// (TempName receives it). Raises EFCreateError.
int ZFCreateUnnamedFile(const std::string& folder, std::string& TempName);
// Gives the unnamed file fd the name path; false when path exists already. Raises EFCreateError on other
// failures.
bool ZFLinkFile(int fd, const std::string& path);
// Flushes a folder's entries (a link or an unlink made in it) to the disk; failures are ignored.
void ZFSyncFolderOf(const std::string& path);

}  // namespace pandrel
