// Committing an update: the old tail kept aside, unchanged records copied from it, changed items written,
// the directory saved, and everything put back when anything fails or is cancelled.
#include "archive/ZFCommitter.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "archive/DirItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileAttr.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFItemWriter.h"
#include "archive/ZFJournal.h"
#include "archive/ZFTempTail.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

// Items whose data do not move: their record is copied as it is (a rename writes a new header).
bool KeepsItsData(const TDirItem& item) {
    return !item.Modified || item.Operation == P::poRename || item.Operation == P::poChangeAttr ||
           item.Operation == P::poChangeComment;
}

// Changes that reach only the central directory.
bool DirectoryOnly(const TDirItem& item) {
    return item.Modified && (item.Operation == P::poChangeAttr || item.Operation == P::poChangeComment);
}

// Items whose records are copied as they stand.
bool CopiedAsTheyStand(const TDirItem& item) { return !item.Modified || DirectoryOnly(item); }

}  // namespace

// What a commit must put back when it is abandoned: the end records and the manager's view of the file.
struct TZFCommitter::TSnapshot {
    TZFZipCentralDirEnd CentralDirEnd;
    TZFZip64CentralDirEnd Zip64End;
    TZFZip64CentralDirEndLocator Zip64Locator;
    std::int64_t CentralDirOffset = 0;
    // The volume file the commit began on: a new multi-volume archive can be put back only while nothing
    // went beyond it.
    std::string VolumeFile;
};

// An old record as it lies in the tail.
struct TZFCommitter::TOldRecord {
    std::int64_t At = 0;      // its local header, at this tail offset
    std::int64_t DataAt = 0;  // its data
    std::int64_t Length = 0;  // header, name, extra area, data and data descriptor
    TZFLocalFileHeader Header;
};

TZFCommitter::TZFCommitter(IZFCommitHost& Host)
    : FHost(Host), FDir(Host.Directory()),
      FWriter(std::make_unique<TZFItemWriter>(Host.WriterHost(), Host.WriteBuffers())) {}

TZFCommitter::~TZFCommitter() = default;

void TZFCommitter::Run() {
    std::int32_t first = FindFirstChangedItem();
    TZFProcessOperation operation = P::poDelete;
    if (!HasChanges(first, operation)) return;

    RefuseDroppedEntries();
    RefuseOverlappingItems();
    RefuseMisleadingDirectory();
    FHost.OverallProgress(0, operation, TZFProgressPhase::ppStart);
    if (FHost.Cancelled()) {
        // Nothing was written; the directory in memory goes back to what the file holds.
        RestoreDirectory();
        return;
    }

    try {
        FHost.HoldArchive();
    } catch (...) {
        RestoreDirectory();
        throw;
    }
    struct TRelease {
        IZFCommitHost& Host;
        ~TRelease() { Host.ReleaseArchive(); }
    } release{FHost};
    FHost.ArchiveBytesChanging();
    FWriteOffset = WriteOffset(first);
    FSnapshot.reset(new TSnapshot{FDir.CentralDirEnd, FDir.Zip64CentralDirEnd, FDir.Zip64CentralDirEndLocator,
                                  FDir.CentralDirOffset, FHost.VolumeFileName()});
    FHost.StartAtFirstVolume();
    SetTailAside(first);
    try {
        Rewrite(first);
    } catch (...) {
        const bool noRoom = OutOfRoom(std::current_exception());
        Rollback();
        if (noRoom) throw NoRoom();
        throw;
    }
    if (Stopped()) {
        const std::exception_ptr failure = std::exchange(FFailure, nullptr);
        const bool noRoom = failure && OutOfRoom(failure);
        Rollback();
        if (noRoom) throw NoRoom();
        if (failure) std::rethrow_exception(failure);
        return;
    }

    // The records moved: each entry's data now end where the next record in the file begins.
    FDir.FindDataLimits();
    DeleteMovedSources();
    FHost.OverallProgressEnd(operation);
}

std::int32_t TZFCommitter::FindFirstChangedItem() const {
    const TZFDirArray& dir = FDir.CDir;
    const std::int32_t n = std::min(FDir.RBCDir.Count(), dir.Count());
    for (std::int32_t i = 0; i < n; ++i) {
        const TDirItem& item = dir[i];
        // Old items are known by identity, not by name: duplicates and renames onto deleted names stay apart.
        if (item.OldIndex != i || (item.Modified && !DirectoryOnly(item))) return i;
    }
    return n;
}

bool TZFCommitter::HasChanges(std::int32_t First, TZFProcessOperation& Operation) {
    const TZFDirArray& dir = FDir.CDir;
    std::int32_t count = 0;
    std::int64_t size = 0;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir[i];
        if (!item.Modified) continue;
        if (count == 0) Operation = item.Operation;
        // Sizes come from the file (Zip64 values up to 2^63 - 1): their sum stops at the largest value.
        size = std::min(item.UncompressedSize(), std::numeric_limits<std::int64_t>::max() - size) + size;
        ++count;
    }
    FChangedCount = count;
    FChangedSize = size;
    FHost.StartProgress(count, size);
    TStream& archive = *FHost.ArchiveStream();
    return count > 0 || dir.Count() != FDir.RBCDir.Count() || First < dir.Count() ||
           FDir.ArchiveComment != FHost.RollbackComment() || archive.Size() == FDir.StubSize;
}

std::int64_t TZFCommitter::WriteOffset(std::int32_t& First) const {
    const TZFDirArray& old = FDir.RBCDir;
    // The lowest offset among the old items from First on; items kept before First that lie after it (a
    // directory not in file order) are moved into the tail too, until none does.
    std::int64_t offset = FDir.DirectoryStart();
    for (;;) {
        for (std::int32_t j = First; j < old.Count(); ++j) offset = std::min(offset, old[j].LocalHeaderOffset());
        std::int32_t lower = First;
        std::int32_t last = -1;
        for (std::int32_t k = 0; k < First; ++k) {
            if (old[k].LocalHeaderOffset() >= offset) lower = std::min(lower, k);
            if (last < 0 || old[k].LocalHeaderOffset() > old[last].LocalHeaderOffset()) last = k;
        }
        // The record that lies last among the kept ones must end before the cut.
        if (lower == First && last >= 0 && FDir.RecordEnd(old[last]) > offset) lower = last;
        if (lower == First) return offset;
        First = lower;
    }
}

// A directory rebuilt from the local headers lacks the entries the rebuild could not take, though their bytes
// may be in the file: whatever the change, the rewritten archive would be without them.
void TZFCommitter::RefuseDroppedEntries() {
    const std::int32_t dropped = FDir.DroppedEntries();
    if (!FDir.Rebuilt() || dropped == 0) return;
    RestoreDirectory();
    throw EZFException(TZFNativeError::neRebuildLeftOut, {dropped}, FHost.Owner())
        .WithDetail("The directory was rebuilt from the local headers, and " + std::to_string(dropped) +
                    " local header(s) whose entries may be in the file could not be taken; the archive was left "
                    "as it is.");
}

void TZFCommitter::RefuseOverlappingItems() {
    const TZFDirArray& dir = FDir.CDir;
    const TZFDirArray& old = FDir.RBCDir;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const std::int32_t k = dir[i].OldIndex;
        if (k < 0 || k >= old.Count()) continue;
        const TDirItem& item = old[k];
        if (item.DataLimit < 0) {
            RefuseRecordInDirectory(item);
            continue;
        }
        const std::int64_t room =
            item.DataLimit - item.LocalHeaderOffset() - static_cast<std::int64_t>(ZipLocalFileHeaderSize);
        if (room >= 0 && item.CompressedSize() <= room) continue;
        std::string other;
        for (std::int32_t j = 0; j < old.Count() && other.empty(); ++j)
            if (j != k && old[j].LocalHeaderOffset() == item.DataLimit) other = old[j].Name;
        RestoreDirectory();
        throw EZFException(TZFNativeError::neOverlappingItems, {item.Name, other}, FHost.Owner())
            .WithDetail("The data of \"" + item.Name + "\" reach into the entry \"" + other +
                        "\"; the archive was left as it is. Repair it to give each entry data of its own, then "
                        "change it.");
    }
}

// Entries whose directory records cannot be written, or would mislead readers, are refused before anything
// is written: the directory goes back to what the file holds.
void TZFCommitter::RefuseMisleadingDirectory() {
    try {
        FDir.CheckDirectory(true);
    } catch (...) {
        RestoreDirectory();
        throw;
    }
}

// The record that lies last in a one-file archive is read only up to where the directory begins. Copied whole,
// it would carry bytes of the old directory into its data and read otherwise than before; left where it is, the
// new directory would be written over the data it declares, and the next open would refuse the archive. An
// entry whose local header cannot be read declares at least a header's length and its compressed size.
void TZFCommitter::RefuseRecordInDirectory(const TDirItem& Item) {
    if (FHost.MultiVolume()) return;
    const std::int64_t directory = FDir.CentralDirOffset;
    const std::int64_t offset = Item.LocalHeaderOffset();
    if (offset >= directory) return;
    std::int64_t end = FDir.RecordEnd(Item);
    if (end < 0) {
        const std::int64_t least = offset + static_cast<std::int64_t>(ZipLocalFileHeaderSize);
        end = Item.CompressedSize() > directory - least ? directory + 1 : least + Item.CompressedSize();
    }
    if (end <= directory) return;
    RestoreDirectory();
    throw EZFException(TZFNativeError::neDataInDirectory, {Item.Name}, FHost.Owner())
        .WithDetail("The data of \"" + Item.Name + "\" reach into the archive's directory; the archive was left as "
                    "it is. Repair it to give the entry data of its own, then change it.");
}

// A record copied as it stands may carry a local header that does not fit its entry. When such a record comes
// first in the file, the next open would take the archive for one with a stub in front and read every entry
// from elsewhere. Names, extra fields and comments copied from a damaged archive may end the directory where
// readers look for other records. Whatever the next open, or another tool, would read otherwise than it was
// written, the commit is undone instead.
void TZFCommitter::RefuseLayoutReadElsewhere() {
    if (FHost.MultiVolume()) return;
    const std::int32_t first = FDir.FirstItemReadElsewhere();
    if (first >= 0)
        throw EZFException(TZFNativeError::neReadBackDiffers, FHost.Owner())
            .WithDetail("The local header of \"" + FDir.CDir[first].Name + "\" does not fit its entry, so the "
                        "archive would not read back as written; the archive was left as it is. Repair it, then "
                        "change it.");
    const std::string difference = FDir.ReadBackDifference(FDir.ArchiveComment == FHost.RollbackComment());
    if (difference.empty()) return;
    throw EZFException(TZFNativeError::neReadBackDiffers, FHost.Owner())
        .WithDetail("The archive would not read back as written: " + difference +
                    "; the archive was left as it is.");
}

// For an archive file the tail goes into a journal beside it, which appears only once it is complete.
void TZFCommitter::SetTailAside(std::int32_t First) {
    const TZFDirArray& old = FDir.RBCDir;
    bool holdsRecords = false;
    for (std::int32_t j = 0; j < old.Count() && !holdsRecords; ++j)
        holdsRecords = old[j].LocalHeaderOffset() >= FWriteOffset;
    auto tail = std::make_unique<TZFTempTail>();
    TStream& archive = *FHost.ArchiveStream();
    try {
        // The items kept before First are those that lie before the cut.
        tail->Save(archive, FWriteOffset, !holdsRecords, FHost.TempDir(), FHost.JournalArchivePath(),
                   FHost.FlushBuffers(), &old, First, ExpectedSize(archive.Size()));
    } catch (const EZFNoRoom& e) {
        RestoreDirectory();
        throw EZFException(TZFNativeError::neNoRoomForChange, {e.Folder}, FHost.Owner())
            .WithDetail("A change of \"" + FHost.JournalArchivePath() + "\" first keeps the " + std::to_string(e.Needed) +
                        " bytes it rewrites in a journal beside it, and the disk of that folder has " +
                        std::to_string(e.Free) + " bytes free; nothing was changed. Make room on that disk, or copy "
                        "the archive to another one, to change it.");
    } catch (...) {
        RestoreDirectory();
        throw;
    }
    FTailBytes = tail->JournalBytes();
    FFreeBefore = tail->FreeBefore();
    FTail = std::move(tail);
}

// What the file may reach: the old size and what the changed items may add, with room for their headers
// and directory records. Only a first guess: the journal learns of more before the file passes it.
std::int64_t TZFCommitter::ExpectedSize(std::int64_t OldSize) const {
    constexpr std::int64_t Most = std::numeric_limits<std::int64_t>::max() / 4;
    const std::int64_t data = std::min(FChangedSize, Most);
    return std::min(OldSize, Most) + data + data / 256 + 1024 * static_cast<std::int64_t>(FChangedCount) + 65536 +
           static_cast<std::int64_t>(FDir.ArchiveComment.size());
}

// A disk that ran out: the archive's stream or its journal said so, or the writing of an item did.
bool TZFCommitter::OutOfRoom(const std::exception_ptr& Failure) const {
    // Only an archive file has a folder whose disk can be named; a caller's stream reports its own failures.
    if (FHost.JournalArchivePath().empty()) return false;
    try {
        std::rethrow_exception(Failure);
    } catch (const EZFNoRoom&) {
        return true;
    } catch (const EZFException& e) {
        if (e.Code() == TZFNativeError::neDiskFull) return true;
    } catch (...) {
    }
    const auto* file = dynamic_cast<const TFileStream*>(FHost.ArchiveStream());
    return file && (file->LastError() == ENOSPC || file->LastError() == EDQUOT);
}

// After a disk ran out and the archive was put back.
EZFException TZFCommitter::NoRoom() const {
    const std::string archive = FHost.JournalArchivePath();
    const std::string folder = ZFExcludeTrailingBackslash(ZFExtractFilePath(archive));
    std::string kept;
    if (FTailBytes > 0)
        kept = " (its journal kept " + std::to_string(FTailBytes) + " bytes aside" +
               (FFreeBefore >= 0 ? ", and " + std::to_string(FFreeBefore) + " bytes were free before)" : std::string(")"));
    return std::move(EZFException(TZFNativeError::neNoRoomForChange, {folder}, FHost.Owner())
                         .WithDetail("The disk of that folder ran out of room while \"" + archive + "\" was changed" +
                                     kept + "; the archive was put back as it was, and nothing was changed. Make room "
                                     "on that disk, or copy the archive to another one, to change it."));
}

void TZFCommitter::Rewrite(std::int32_t First) {
    TStream& archive = *FHost.ArchiveStream();
    archive.SetSize(FWriteOffset);
    archive.SetPosition(FWriteOffset);
    ZFCommitPoint(TZFCommitStep::csCut);
    const TZFDirArray& dir = FDir.CDir;
    for (std::int32_t i = First; i < dir.Count() && !FHost.Cancelled();) {
        if (CopiedAsTheyStand(dir[i])) {
            i = CopyUnchangedRun(i);
            continue;
        }
        // The archive stream is the volume being written; an item of a multi-volume archive fails only
        // before it reaches the volumes, so a failed attempt never left the volume it began on.
        const std::int64_t start = FHost.ArchiveStream()->Position();
        const bool written = WriteChangedItem(i, start);
        if (Stopped()) return;
        if (written) {
            FHost.NextFile();
            ++i;
        } else {
            i = DropFailedItem(i, start);
        }
    }
    if (FHost.Cancelled()) return;
    FDir.SaveDir(true, FHost.ArchiveStream());
    RefuseLayoutReadElsewhere();
    // The new directory reaches the disk before the journal goes: its removal is the commit point.
    if (FHost.FlushBuffers()) FHost.FlushArchive();
    ZFCommitPoint(TZFCommitStep::csDirectorySaved);
    FTail.reset();
    ZFCommitPoint(TZFCommitStep::csJournalRemoved);
}

// Records that follow each other in the tail go in one copy.
std::int32_t TZFCommitter::CopyUnchangedRun(std::int32_t Index) {
    const TZFDirArray& dir = FDir.CDir;
    TStream& archive = *FHost.ArchiveStream();
    std::int64_t position = archive.Position(), runAt = 0, runLength = 0;
    for (; Index < dir.Count() && CopiedAsTheyStand(dir[Index]); ++Index) {
        const TOldRecord record = PlaceUnchangedItem(Index, position);
        if (runLength > 0 && record.At != runAt + runLength) {
            FTail->CopyTo(archive, runAt, runLength, FHost.CopyScratch());
            runLength = 0;
        }
        if (runLength == 0) runAt = record.At;
        runLength += record.Length;
        position += record.Length;
        FHost.NextFile();
    }
    if (runLength > 0) FTail->CopyTo(archive, runAt, runLength, FHost.CopyScratch());
    return Index;
}

bool TZFCommitter::WriteChangedItem(std::int32_t Index, std::int64_t Start) {
    bool written;
    do {
        TDirItem& item = *FDir.CDir.GetItemPtr(Index);
        FAction = TZFAction::fxaIgnore;
        if (KeepsItsData(item)) {
            CopyUnchangedItem(Index);
            written = true;
        } else {
            written = item.RawData ? FWriter->CopyRaw(item) : FWriter->WriteFromSource(item);
            FAction = FWriter->Action();
            FFailure = FWriter->TakeFailure();
        }
        // A retry starts where the failed attempt did, with nothing of it left.
        if (!written && FAction == TZFAction::fxaRetry) CutAttempt(Start);
    } while (!written && FAction == TZFAction::fxaRetry);
    return written;
}

// A failure answered with fxaIgnore: what the attempt wrote goes, a new item is dropped, and a replaced
// one keeps its old version (and a moved file its place on the disk).
std::int32_t TZFCommitter::DropFailedItem(std::int32_t Index, std::int64_t Start) {
    CutAttempt(Start);
    TZFDirArray& dir = FDir.CDir;
    const TDirItem& item = dir[Index];
    if (item.OldIndex < 0) {
        dir.DeleteItem(Index);
        return Index;
    }
    dir.SetItem(Index, FDir.RBCDir[item.OldIndex]);
    CopyUnchangedItem(Index);
    return Index + 1;
}

bool TZFCommitter::Stopped() const { return FHost.Cancelled() || FAction == TZFAction::fxaAbort; }

void TZFCommitter::CutAttempt(std::int64_t Start) {
    TStream& archive = *FHost.ArchiveStream();
    archive.SetSize(Start);
    archive.SetPosition(Start);
}

void TZFCommitter::CopyUnchangedItem(std::int32_t Index) {
    TStream& archive = *FHost.ArchiveStream();
    const TOldRecord record = PlaceUnchangedItem(Index, archive.Position());
    TDirItem& item = *FDir.CDir.GetItemPtr(Index);
    if (!(item.Modified && item.Operation == P::poRename)) {
        FTail->CopyTo(archive, record.At, record.Length, FHost.CopyScratch());
        return;
    }
    // A renamed item: a new header and name in front of its data as they are.
    // Whether the new header needs a Zip64 block is read from the header it replaces: other tools put one
    // there (with 0xFFFFFFFF sizes) for entries whose central sizes fit 32 bits.
    const TDirItem& before = FDir.RBCDir[item.OldIndex];
    const TZFLocalFileHeader& lh = record.Header;
    const bool zip64 = lh.compSize == Zip64Marker32 || lh.unCompSize == Zip64Marker32;
    FWriter->WriteFreshLocalHeader(item, lh, zip64, static_cast<std::uint64_t>(before.UncompressedSize()),
                                   static_cast<std::uint64_t>(before.CompressedSize()));
    ZFCommitPoint(TZFCommitStep::csItemWriting);
    FTail->CopyTo(archive, record.DataAt, record.At + record.Length - record.DataAt, FHost.CopyScratch());
}

TZFCommitter::TOldRecord TZFCommitter::PlaceUnchangedItem(std::int32_t Index, std::int64_t Offset) {
    TDirItem& item = *FDir.CDir.GetItemPtr(Index);
    const TZFDirArray& old = FDir.RBCDir;
    if (item.OldIndex < 0 || item.OldIndex >= old.Count())
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner());
    const TDirItem& before = old[item.OldIndex];

    TOldRecord record;
    record.At = before.LocalHeaderOffset() - FWriteOffset;
    std::uint8_t raw[ZipLocalFileHeaderSize];
    if (!FTail->ReadAt(raw, sizeof raw, record.At))
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner())
            .WithDetail("The local header of \"" + before.Name + "\" is not where the directory places it");
    TByteReader r(raw, sizeof raw);
    record.Header.Read(r);
    const TZFLocalFileHeader& lh = record.Header;
    if (lh.signature != ZipLocalFileHeaderSignature)
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner())
            .WithDetail("No local header where the directory places \"" + before.Name + "\"");
    // The record's length from its own header: the local name and extra area may differ from the central ones.
    const std::int64_t compSize = before.CompressedSize();
    record.DataAt = record.At + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength;
    if (compSize > FTail->Size() - record.DataAt)
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner())
            .WithDetail("The data of \"" + before.Name + "\" are cut off");
    const std::int64_t descriptor = DescriptorLength(before, record.DataAt + compSize);
    record.Length = record.DataAt - record.At + compSize + descriptor;

    item.SetLocalHeaderOffset(Offset, before.CentralDir.unCompSize == Zip64Marker32 ? TZip64Form::zfKept
                                                                                    : TZip64Form::zfIfNeeded);
    return record;
}

// The descriptor after the data goes with them (12 or 16 bytes, 20 or 24 with Zip64 sizes).
std::int64_t TZFCommitter::DescriptorLength(const TDirItem& Before, std::int64_t At) {
    if (!(Before.CentralDir.genPurposeFlag & ZipFlagDataDescriptor)) return 0;
    std::uint8_t d[24] = {};
    const std::int64_t got = std::clamp<std::int64_t>(FTail->Size() - At, 0, sizeof d);
    if (!FTail->ReadAt(d, got, At))
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner())
            .WithDetail("The data of \"" + Before.Name + "\" are cut off");
    const bool signature = got >= 4 && GetLE32(d) == ZipDataDescriptorSignature;
    const std::uint8_t* p = d + (signature ? 4 : 0);
    const std::int64_t have = got - (signature ? 4 : 0);
    const bool wide = have >= 20 && GetLE32(p) == Before.CentralDir.crc32 &&
                      GetLE64(p + 4) == static_cast<std::uint64_t>(Before.CompressedSize()) &&
                      GetLE64(p + 12) == static_cast<std::uint64_t>(Before.UncompressedSize());
    const std::int64_t length = (wide ? 20 : 12) + (signature ? 4 : 0);
    if (have < length - (signature ? 4 : 0))
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner())
            .WithDetail("The data descriptor of \"" + Before.Name + "\" is cut off");
    return length;
}

void TZFCommitter::RestoreDirectory() {
    FDir.CDir.Assign(FDir.RBCDir);
    FDir.ArchiveComment = FHost.RollbackComment();
}

void TZFCommitter::Rollback() {
    RestoreDirectory();
    FDir.CentralDirEnd = FSnapshot->CentralDirEnd;
    FDir.Zip64CentralDirEnd = FSnapshot->Zip64End;
    FDir.Zip64CentralDirEndLocator = FSnapshot->Zip64Locator;
    FDir.CentralDirOffset = FSnapshot->CentralDirOffset;
    TStream* archive = FHost.ArchiveStream();
    if (FHost.MultiVolume() && (FHost.VolumeFileName() != FSnapshot->VolumeFile || !archive)) {
        // A new multi-volume archive that went on to further volumes cannot be put back: what it wrote goes,
        // as far as it can be reached, and nothing is left open.
        FTail.reset();
        FHost.AbandonVolumes();
        return;
    }
    FDir.SetCompressedStream(archive);
    if (!FTail || !archive) return;
    try {
        FTail->Restore(*archive, FHost.CopyScratch());
        if (FHost.FlushBuffers()) FHost.FlushArchive();
    } catch (const std::exception& e) {
        // The only copy of the old bytes is aside: it stays, with the journal that leads the next open to it.
        FTail->Keep();
        const std::string journal = FTail->JournalName();
        FTail.reset();
        throw EZFException(TZFNativeError::neArchiveDamaged, FHost.Owner())
            .WithDetail(std::string("The archive could not be put back (") + e.what() + ")" +
                        (journal.empty() ? std::string()
                                         : "; the journal \"" + journal +
                                               "\" keeps its old bytes, and the next open with write access puts "
                                               "them back"));
    }
    FTail.reset();
}

// Files first, then folders: a folder goes only once the files in it are gone. The archive holding the moved
// items has been saved (and flushed when asked) before the first source is deleted.
void TZFCommitter::DeleteMovedSources() {
    const TZFDirArray& dir = FDir.CDir;
    for (bool folders : {false, true}) {
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& item = dir[i];
            if (!item.Modified || item.Operation != P::poMove) continue;
            if (static_cast<bool>(item.CentralDir.externalAttr & faDirectory) != folders) continue;
            DeleteMovedSource(item.SrcFileName, folders);
        }
    }
}

void TZFCommitter::DeleteMovedSource(const std::string& Source, bool Folder) {
    TZFAction action;
    do {
        action = TZFAction::fxaIgnore;
        try {
            if (!Folder) {
                if (!ZFDeleteFile(Source)) {
                    ZFFileSetAttr(Source, 0);
                    if (!ZFDeleteFile(Source))
                        throw EZFException(TZFNativeError::neDeleteMovedFile, {Source}, FHost.Owner());
                }
            } else if (!ZFRemoveFolderTree(Source)) {
                throw EZFException(TZFNativeError::neDeleteMovedFolder, {Source}, FHost.Owner());
            }
        } catch (const EZFException& e) {
            action = FHost.ProcessFileFailure(Source, P::poMove, e);
            // The archive is complete and consistent whatever follows; stopping leaves the remaining sources
            // where they are.
            if (action == TZFAction::fxaAbort) throw;
        }
    } while (action == TZFAction::fxaRetry);
}

}  // namespace pandrel
