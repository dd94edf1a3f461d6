// Committing an update: the archive is rewritten in place from the first changed item on, with the old tail
// kept aside (and, for an archive file, named by a journal beside it) until the new directory stands, and
// everything put back when anything fails or is cancelled. The archiver supplies the directory, the archive
// stream and volumes, the events and progress through IZFCommitHost.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZFEvents.h"
#include "base/Bytes.h"

namespace pandrel {

class TComponent;
class TStream;
class TZFDirManager;
class TZFItemWriter;
class TZFTempTail;
class IZFItemWriterHost;
class EZFException;
struct TDirItem;
struct TZFWriteBuffers;

// What a commit needs from the archiver. Any call may raise.
class IZFCommitHost {
public:
    // The component named in the errors raised.
    virtual const TComponent* Owner() const = 0;
    // The directory of the open archive: the pending one (CDir) and the one the file holds (RBCDir).
    virtual TZFDirManager& Directory() = 0;
    // The archive comment when the transaction began.
    virtual const TRawByteString& RollbackComment() const = 0;

    // The archive stream being written (the current volume's); null once a failed volume left none.
    virtual TStream* ArchiveStream() = 0;
    // The archive file a journal goes beside; empty when the archive is no one-file archive on disk.
    virtual std::string JournalArchivePath() const = 0;
    virtual const std::string& TempDir() const = 0;
    // Before anything is written: the archive file is locked until ReleaseArchive, and raises when it may not
    // be written (changed or being updated by another process, or a journal not its own in the way).
    virtual void HoldArchive() = 0;
    virtual void ReleaseArchive() = 0;
    // Options().FlushBuffers: written bytes reach the disk before the journal goes.
    virtual bool FlushBuffers() const = 0;
    virtual void FlushArchive() = 0;
    // The archive's bytes change from here on: what was read ahead of them goes.
    virtual void ArchiveBytesChanging() = 0;
    // The buffer copies of the old tail go through.
    virtual std::vector<std::uint8_t>& CopyScratch() = 0;

    virtual bool MultiVolume() const = 0;
    virtual void StartAtFirstVolume() = 0;
    virtual std::string VolumeFileName() const = 0;
    // After a commit of a new multi-volume archive failed: its volume files go, and no archive stays open.
    virtual void AbandonVolumes() = 0;

    // FileCount items of TotalSize bytes are to be written; progress is enabled and nothing is cancelled.
    virtual void StartProgress(std::int32_t FileCount, std::int64_t TotalSize) = 0;
    virtual void NextFile() = 0;
    virtual bool Cancelled() const = 0;
    // OnOverallProgress, whose cancel cancels the commit.
    virtual void OverallProgress(double Percent, TZFProcessOperation Operation, TZFProgressPhase Phase) = 0;
    // The last OnOverallProgress: the commit is through, so a cancel there is not taken.
    virtual void OverallProgressEnd(TZFProcessOperation Operation) = 0;
    // OnProcessFileFailure: how to go on after Failure.
    virtual TZFAction ProcessFileFailure(const std::string& Name, TZFProcessOperation Operation,
                                         const EZFException& Failure) = 0;

    // What the items are written through.
    virtual IZFItemWriterHost& WriterHost() = 0;
    virtual TZFWriteBuffers& WriteBuffers() = 0;

protected:
    ~IZFCommitHost() = default;
};

// One commit of the pending transaction. Used by the thread that commits.
class TZFCommitter {
public:
    explicit TZFCommitter(IZFCommitHost& Host);
    ~TZFCommitter();
    TZFCommitter(const TZFCommitter&) = delete;
    TZFCommitter& operator=(const TZFCommitter&) = delete;

    // Writes the pending changes: unchanged items are copied raw from the old tail, entered ones written from
    // their sources, and the directory saved; then the moved sources are deleted. A failure, a cancel or an
    // abort puts the file back byte for byte and the directory in memory with it; an abort then raises the
    // failure that caused it.
    void Run();

private:
    struct TSnapshot;
    struct TOldRecord;

    std::int32_t FindFirstChangedItem() const;
    // Whether anything is to be written; counts the changed items for progress.
    bool HasChanges(std::int32_t First, TZFProcessOperation& Operation);
    // Where the rewriting starts; lowers First until no kept item lies at or after it.
    std::int64_t WriteOffset(std::int32_t& First) const;
    // Before anything is written: refuses (and undoes) an update of a directory rebuilt without entries whose
    // bytes the file may hold, which the rewritten archive would drop.
    void RefuseDroppedEntries();
    // Before anything is written: refuses (and undoes) an update that would copy an entry whose data reach
    // into another entry's record, which would turn the shared data of a zip bomb into readable entries.
    void RefuseOverlappingItems();
    // The same for the record that lies last when its data reach into the directory.
    void RefuseRecordInDirectory(const TDirItem& Item);
    // Before anything is written: refuses a directory whose records could not be written or would mislead
    // readers (too long a field, a record ending where readers look for a Zip64 locator).
    void RefuseMisleadingDirectory();
    // After the directory is written, before the commit counts: undoes a layout the next open, or another
    // tool, would misread.
    void RefuseLayoutReadElsewhere();
    // The old bytes from the write offset on are kept aside before anything is cut.
    void SetTailAside(std::int32_t First);
    std::int64_t ExpectedSize(std::int64_t OldSize) const;
    // Whether Failure says the disk ran out; NoRoom is then what the caller is told, once all is put back.
    bool OutOfRoom(const std::exception_ptr& Failure) const;
    EZFException NoRoom() const;
    void Rewrite(std::int32_t First);
    // Copies the run of unchanged items from Index on; the index after them.
    std::int32_t CopyUnchangedRun(std::int32_t Index);
    // Writes item Index from archive offset Start, again while its failure is answered with a retry; false
    // when it failed or was cancelled.
    bool WriteChangedItem(std::int32_t Index, std::int64_t Start);
    // After a failure answered with fxaIgnore; the index to go on from.
    std::int32_t DropFailedItem(std::int32_t Index, std::int64_t Start);
    bool Stopped() const;
    void CopyUnchangedItem(std::int32_t Index);
    // Finds the old record of item Index in the tail and gives the item the new offset Offset.
    TOldRecord PlaceUnchangedItem(std::int32_t Index, std::int64_t Offset);
    // The length of the data descriptor after Before's data at tail offset At (0 when it has none).
    std::int64_t DescriptorLength(const TDirItem& Before, std::int64_t At);
    void CutAttempt(std::int64_t Start);
    void Rollback();
    void RestoreDirectory();
    void DeleteMovedSources();
    void DeleteMovedSource(const std::string& Source, bool Folder);

    IZFCommitHost& FHost;
    TZFDirManager& FDir;
    std::unique_ptr<TZFItemWriter> FWriter;
    std::unique_ptr<TSnapshot> FSnapshot;
    std::int64_t FWriteOffset = 0;
    std::unique_ptr<TZFTempTail> FTail;
    std::int32_t FChangedCount = 0;  // the items to be written and their size
    std::int64_t FChangedSize = 0;
    std::int64_t FTailBytes = 0;    // what the journal took of the disk
    std::int64_t FFreeBefore = -1;  // what the disk had free before
    // The answer to the last failure and, when that answer stopped the commit, the failure itself.
    TZFAction FAction = TZFAction::fxaIgnore;
    std::exception_ptr FFailure;
};

}  // namespace pandrel
