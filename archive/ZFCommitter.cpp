// Committing an update: the archive is rewritten in place from the first changed item on, with the old tail
// kept aside until the new directory stands, and everything put back when anything fails or is cancelled.
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "archive/DirItem.h"
#include "archive/DosDateTime.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCriticalSection.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFExtractPath.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFJournal.h"
#include "archive/ZFNames.h"
#include "archive/ZFReadAhead.h"
#include "archive/ZFTempTail.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"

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

// The plain file an entry name stands for beneath folder, as extraction would write it there (the name
// reduced to a relative path), reached component by component without following a link; empty when there is
// none, or when a component is a link.
std::string FileBeneath(const std::string& folder, const std::string& name) {
    std::string rel;
    if (!ZFSafeRelativePath(name, rel) || rel.empty() || rel.back() == '/') return std::string();
    int at = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return std::string();
    bool found = false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            struct stat st;
            found = ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            break;
        }
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
        if (at < 0) return std::string();
        start = slash + 1;
    }
    ::close(at);
    return found ? ZFIncludeTrailingBackslash(folder) + rel : std::string();
}

}  // namespace

// What a commit must put back when it is abandoned: the end records and the manager's view of the file.
struct TZFBaseArchiver::TZFCommitSnapshot {
    TZFZipCentralDirEnd CentralDirEnd;
    TZFZip64CentralDirEnd Zip64End;
    TZFZip64CentralDirEndLocator Zip64Locator;
    std::int64_t CentralDirOffset = 0;
    // The volume file the commit began on: a new multi-volume archive can be put back only while nothing
    // went beyond it.
    std::string VolumeFile;
};

// An old record as it lies in the tail.
struct TZFBaseArchiver::TZFOldRecord {
    std::int64_t At = 0;      // its local header, at this tail offset
    std::int64_t DataAt = 0;  // its data
    std::int64_t Length = 0;  // header, name, extra area, data and data descriptor
    TZFLocalFileHeader Header;
};

std::int32_t TZFBaseArchiver::FindFirstChangedItem() {
    const TZFDirArray& dir = DMHandle->CDir;
    const std::int32_t n = std::min(DMHandle->RBCDir.Count(), dir.Count());
    for (std::int32_t i = 0; i < n; ++i) {
        const TDirItem& item = dir[i];
        // Old items are known by identity, not by name: duplicates and renames onto deleted names stay apart.
        if (item.OldIndex != i || (item.Modified && !DirectoryOnly(item))) return i;
    }
    return n;
}

std::int64_t TZFBaseArchiver::CommitWriteOffset(std::int32_t& First) {
    const TZFDirArray& old = DMHandle->RBCDir;
    // The lowest offset among the old items from First on; items kept before First that lie after it (a
    // directory not in file order) are moved into the tail too, until none does.
    std::int64_t offset = DMHandle->DirectoryStart();
    for (;;) {
        for (std::int32_t j = First; j < old.Count(); ++j) offset = std::min(offset, old[j].LocalHeaderOffset());
        std::int32_t lower = First;
        std::int32_t last = -1;
        for (std::int32_t k = 0; k < First; ++k) {
            if (old[k].LocalHeaderOffset() >= offset) lower = std::min(lower, k);
            if (last < 0 || old[k].LocalHeaderOffset() > old[last].LocalHeaderOffset()) last = k;
        }
        // The record that lies last among the kept ones must end before the cut.
        if (lower == First && last >= 0 && DMHandle->RecordEnd(old[last]) > offset) lower = last;
        if (lower == First) return offset;
        First = lower;
    }
}

void TZFBaseArchiver::CommitUpdate() {
    if (FUpdateCount <= 0) return;
    FUpdateCount = 0;
    if (!DMHandle || !FCompressedStream) return;
    TZFDirArray& dir = DMHandle->CDir;
    TZFDirArray& old = DMHandle->RBCDir;

    FProcessedFileNo = 0;
    FProcessedFileCount = 0;
    FProgressCancel = false;
    FProgressEnabled = true;
    FProcessedFilesTotalSize = 0;
    FProcessedFilesSize = 0;
    TZFProcessOperation operation = P::poDelete;
    bool anyModified = false;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir[i];
        if (!item.Modified) continue;
        if (!anyModified) operation = item.Operation;
        anyModified = true;
        FProcessedFilesTotalSize += item.UncompressedSize();
        ++FProcessedFileCount;
    }
    std::int32_t first = FindFirstChangedItem();
    const bool changed = anyModified || dir.Count() != old.Count() || first < dir.Count() ||
                         DMHandle->ArchiveComment != FRollbackComment || FCompressedStream->Size() == DMHandle->StubSize;
    if (!changed) return;

    RefuseOverlappingItems();
    DoOverallProgress(0, operation, TZFProgressPhase::ppStart, FProgressCancel);
    if (FProgressCancel) {
        // Nothing was written; the directory in memory goes back to what the file holds.
        RestoreDirectory();
        return;
    }

    TStream& archive = *FCompressedStream;
    if (FReadAhead) FReadAhead->Invalidate();  // the archive's bytes change from here on
    FWriteOffset = CommitWriteOffset(first);
    FCommitAction = TZFAction::fxaIgnore;
    FCommitFailure = nullptr;
    TZFCommitSnapshot snapshot{DMHandle->CentralDirEnd, DMHandle->Zip64CentralDirEnd,
                               DMHandle->Zip64CentralDirEndLocator, DMHandle->CentralDirOffset, FVolumeFileName};
    FVolumeNumberInfo.Init();
    FVolumeNumberInfo.SetFirstVolume(true);

    // The old bytes from the write offset on are kept aside before anything is cut: for an archive file in a
    // journal beside it (holding them itself when they are only the old directory and end records, else
    // naming the temporary file that does), which becomes valid only once everything it names is complete.
    auto tail = std::make_unique<TZFTempTail>();
    bool holdsRecords = false;
    for (std::int32_t j = 0; j < old.Count() && !holdsRecords; ++j) holdsRecords = old[j].LocalHeaderOffset() >= FWriteOffset;
    // Only a one-file archive has a journal: the volumes of a new multi-volume archive are written once.
    const bool onDisk = !FInMemory && !FIsCustomStream && !IsMultiVolume();
    try {
        tail->Save(archive, FWriteOffset, !holdsRecords, FTempDir, onDisk ? FFileName : std::string(),
                   FOptions.FlushBuffers);
    } catch (...) {
        RestoreDirectory();
        throw;
    }
    FTail = std::move(tail);

    try {
        archive.SetSize(FWriteOffset);
        archive.SetPosition(FWriteOffset);
        ZFCommitPoint(TZFCommitStep::csCut);
        for (std::int32_t i = first; i < dir.Count() && !FProgressCancel;) {
            // The archive stream is the volume being written; an item of a multi-volume archive fails only
            // before it reaches the volumes, so a failed attempt never left the volume it began on.
            const std::int64_t attemptStart = FCompressedStream->Position();
            auto cutAttempt = [&] {
                FCompressedStream->SetSize(attemptStart);
                FCompressedStream->SetPosition(attemptStart);
            };
            if (!dir[i].Modified || DirectoryOnly(dir[i])) {
                // Records copied as they stand: those that follow each other in the tail go in one copy.
                std::int64_t position = attemptStart, runAt = 0, runLength = 0;
                for (; i < dir.Count() && (!dir[i].Modified || DirectoryOnly(dir[i])); ++i, ++FProcessedFileNo) {
                    TZFOldRecord record;
                    PlaceUnchangedItem(i, position, record);
                    if (runLength > 0 && record.At != runAt + runLength) {
                        FTail->CopyTo(*FCompressedStream, runAt, runLength, FCopyScratch);
                        runLength = 0;
                    }
                    if (runLength == 0) runAt = record.At;
                    runLength += record.Length;
                    position += record.Length;
                }
                if (runLength > 0) FTail->CopyTo(*FCompressedStream, runAt, runLength, FCopyScratch);
                continue;
            }
            bool written;
            do {
                FCommitAction = TZFAction::fxaIgnore;
                written = true;
                if (KeepsItsData(dir[i]))
                    CopyUnchangedItem(i);
                else if (dir[i].RawData)
                    written = CopyRawItem(i);
                else
                    written = WriteItemFromSource(i);
                // A retry starts where the failed attempt did, with nothing of it left.
                if (!written && FCommitAction == TZFAction::fxaRetry) cutAttempt();
            } while (!written && FCommitAction == TZFAction::fxaRetry);
            if (FCommitAction == TZFAction::fxaAbort || FProgressCancel) break;
            if (written) {
                ++FProcessedFileNo;
                ++i;
                continue;
            }
            // A failure answered with fxaIgnore: what the attempt wrote goes, a new item is dropped, and a
            // replaced one keeps its old version (and a moved file its place on the disk).
            cutAttempt();
            TDirItem& item = *dir.GetItemPtr(i);
            if (item.OldIndex < 0) {
                dir.DeleteItem(i);
            } else {
                dir.SetItem(i, old[item.OldIndex]);
                CopyUnchangedItem(i);
                ++i;
            }
        }
        if (!FProgressCancel && FCommitAction != TZFAction::fxaAbort) {
            DMHandle->SaveDir(true, FCompressedStream);
            // The new directory reaches the disk before the journal goes: its removal is the commit point.
            if (FOptions.FlushBuffers) FlushArchive();
            ZFCommitPoint(TZFCommitStep::csDirectorySaved);
            FTail.reset();
            ZFCommitPoint(TZFCommitStep::csJournalRemoved);
        }
    } catch (...) {
        RollbackUpdate(snapshot);
        throw;
    }
    if (FProgressCancel || FCommitAction == TZFAction::fxaAbort) {
        const std::exception_ptr failure = std::exchange(FCommitFailure, nullptr);
        RollbackUpdate(snapshot);
        if (failure) std::rethrow_exception(failure);
        return;
    }

    // The records moved: each entry's data now end where the next record in the file begins.
    DMHandle->FindDataLimits();
    DeleteMovedSources();
    bool cancel = false;
    DoOverallProgress(100, operation, TZFProgressPhase::ppEnd, cancel);
}

void TZFBaseArchiver::RefuseOverlappingItems() {
    const TZFDirArray& dir = DMHandle->CDir;
    const TZFDirArray& old = DMHandle->RBCDir;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const std::int32_t k = dir[i].OldIndex;
        if (k < 0 || k >= old.Count()) continue;
        const TDirItem& item = old[k];
        if (item.DataLimit < 0) continue;
        const std::int64_t room =
            item.DataLimit - item.LocalHeaderOffset() - static_cast<std::int64_t>(ZipLocalFileHeaderSize);
        if (room >= 0 && item.CompressedSize() <= room) continue;
        std::string other;
        for (std::int32_t j = 0; j < old.Count() && other.empty(); ++j)
            if (j != k && old[j].LocalHeaderOffset() == item.DataLimit) other = old[j].Name;
        RestoreDirectory();
        throw EZFException(TZFNativeError::neOverlappingItems, {item.Name, other}, this)
            .WithDetail("The data of \"" + item.Name + "\" reach into the entry \"" + other +
                        "\"; the archive was left as it is. Repair it to give each entry data of its own, then "
                        "change it.");
    }
}

void TZFBaseArchiver::DeleteMovedSources() {
    // Files first, then folders: a folder goes only once the files in it are gone. The archive holding the
    // moved items has been saved (and flushed when asked) before the first source is deleted.
    TZFDirArray& dir = DMHandle->CDir;
    for (bool folders : {false, true}) {
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& item = dir[i];
            if (!item.Modified || item.Operation != P::poMove) continue;
            if (static_cast<bool>(item.CentralDir.externalAttr & faDirectory) != folders) continue;
            const std::string source = item.SrcFileName;
            TZFAction action;
            do {
                action = TZFAction::fxaIgnore;
                try {
                    if (!folders) {
                        if (!ZFDeleteFile(source)) {
                            ZFFileSetAttr(source, 0);
                            if (!ZFDeleteFile(source)) throw EZFException(TZFNativeError::neDeleteMovedFile, {source}, this);
                        }
                    } else if (!RemoveFolderTree(source)) {
                        throw EZFException(TZFNativeError::neDeleteMovedFolder, {source}, this);
                    }
                } catch (const EZFException& e) {
                    DoProcessFileFailure(source, P::poMove, e.NativeError(), e.ErrorCode(), e.Message(), action);
                    // The archive is complete and consistent whatever follows; stopping leaves the remaining
                    // sources where they are.
                    if (action == TZFAction::fxaAbort) throw;
                }
            } while (action == TZFAction::fxaRetry);
        }
    }
}

void TZFBaseArchiver::RestoreDirectory() {
    DMHandle->CDir.Assign(DMHandle->RBCDir);
    DMHandle->ArchiveComment = FRollbackComment;
}

void TZFBaseArchiver::RollbackUpdate(const TZFCommitSnapshot& Snapshot) {
    RestoreDirectory();
    DMHandle->CentralDirEnd = Snapshot.CentralDirEnd;
    DMHandle->Zip64CentralDirEnd = Snapshot.Zip64End;
    DMHandle->Zip64CentralDirEndLocator = Snapshot.Zip64Locator;
    DMHandle->CentralDirOffset = Snapshot.CentralDirOffset;
    if (IsMultiVolume() && (FVolumeFileName != Snapshot.VolumeFile || !FCompressedStream)) {
        // A new multi-volume archive that went on to further volumes cannot be put back: what it wrote goes,
        // as far as it can be reached, and nothing is left open.
        FTail.reset();
        AbandonVolumes();
        return;
    }
    DMHandle->SetCompressedStream(FCompressedStream);
    if (!FTail || !FCompressedStream) return;
    try {
        FTail->Restore(*FCompressedStream, FCopyScratch);
        if (FOptions.FlushBuffers) FlushArchive();
    } catch (const std::exception& e) {
        // The only copy of the old bytes is aside: it stays, with the journal that leads the next open to it.
        FTail->Keep();
        const std::string journal = FTail->JournalName();
        FTail.reset();
        throw EZFException(TZFNativeError::neArchiveDamaged, this)
            .WithDetail(std::string("The archive could not be put back (") + e.what() + ")" +
                        (journal.empty() ? std::string()
                                         : "; the journal \"" + journal +
                                               "\" keeps its old bytes, and the next open with write access puts "
                                               "them back"));
    }
    FTail.reset();
}

void TZFBaseArchiver::CopyUnchangedItem(std::int32_t Index) {
    TStream& archive = *FCompressedStream;
    TZFOldRecord record;
    PlaceUnchangedItem(Index, archive.Position(), record);
    const TDirItem& item = DMHandle->CDir[Index];
    if (!(item.Modified && item.Operation == P::poRename)) {
        FTail->CopyTo(archive, record.At, record.Length, FCopyScratch);
        return;
    }
    // A renamed item: a new header and name in front of its data as they are.
    // Whether the new header needs a Zip64 block is read from the header it replaces: other tools put one
    // there (with 0xFFFFFFFF sizes) for entries whose central sizes fit 32 bits.
    const TDirItem& before = DMHandle->RBCDir[item.OldIndex];
    const TZFLocalFileHeader& lh = record.Header;
    const bool zip64 = lh.compSize == Zip64Marker32 || lh.unCompSize == Zip64Marker32;
    WriteFreshLocalHeader(*DMHandle->CDir.GetItemPtr(Index), lh, zip64,
                          static_cast<std::uint64_t>(before.UncompressedSize()),
                          static_cast<std::uint64_t>(before.CompressedSize()));
    ZFCommitPoint(TZFCommitStep::csItemWriting);
    FTail->CopyTo(archive, record.DataAt, record.At + record.Length - record.DataAt, FCopyScratch);
}

void TZFBaseArchiver::PlaceUnchangedItem(std::int32_t Index, std::int64_t Offset, TZFOldRecord& Record) {
    TZFDirArray& dir = DMHandle->CDir;
    TDirItem& item = *dir.GetItemPtr(Index);
    const TZFDirArray& old = DMHandle->RBCDir;
    if (item.OldIndex < 0 || item.OldIndex >= old.Count()) throw EZFException(TZFNativeError::neCopyItemIndex, this);
    const TDirItem& before = old[item.OldIndex];

    const std::int64_t at = before.LocalHeaderOffset() - FWriteOffset;
    std::uint8_t raw[ZipLocalFileHeaderSize];
    if (!FTail->ReadAt(raw, sizeof raw, at))
        throw EZFException(TZFNativeError::neCopyItemIndex, this)
            .WithDetail("The local header of \"" + before.Name + "\" is not where the directory places it");
    TByteReader r(raw, sizeof raw);
    TZFLocalFileHeader lh;
    lh.Read(r);
    if (lh.signature != ZipLocalFileHeaderSignature)
        throw EZFException(TZFNativeError::neCopyItemIndex, this)
            .WithDetail("No local header where the directory places \"" + before.Name + "\"");
    // The record's length from its own header: the local name and extra area may differ from the central ones.
    const std::int64_t compSize = before.CompressedSize();
    const std::int64_t dataAt = at + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength;
    std::int64_t descriptor = 0;
    if (before.CentralDir.genPurposeFlag & ZipFlagDataDescriptor) {
        // The descriptor after the data goes with them (12 or 16 bytes, 20 or 24 with Zip64 sizes).
        std::uint8_t d[24] = {};
        const std::int64_t got = std::clamp<std::int64_t>(FTail->Size() - (dataAt + compSize), 0, sizeof d);
        if (!FTail->ReadAt(d, got, dataAt + compSize))
            throw EZFException(TZFNativeError::neCopyItemIndex, this)
                .WithDetail("The data of \"" + before.Name + "\" are cut off");
        const bool signature = got >= 4 && GetLE32(d) == ZipDataDescriptorSignature;
        const std::uint8_t* p = d + (signature ? 4 : 0);
        const std::int64_t have = got - (signature ? 4 : 0);
        const auto uncomp = static_cast<std::uint64_t>(before.UncompressedSize());
        const bool wide = have >= 20 && GetLE32(p) == before.CentralDir.crc32 &&
                          GetLE64(p + 4) == static_cast<std::uint64_t>(compSize) && GetLE64(p + 12) == uncomp;
        descriptor = (wide ? 20 : 12) + (signature ? 4 : 0);
        if (have < descriptor - (signature ? 4 : 0))
            throw EZFException(TZFNativeError::neCopyItemIndex, this)
                .WithDetail("The data descriptor of \"" + before.Name + "\" is cut off");
    }

    const std::int64_t offset = Offset;
    if (offset < static_cast<std::int64_t>(Zip64Marker32) && before.CentralDir.unCompSize != Zip64Marker32) {
        item.CentralDir.relOffsetLH = static_cast<std::uint32_t>(offset);
    } else {
        if (offset >= static_cast<std::int64_t>(Zip64Marker32)) item.bHugeFile = true;
        item.CentralDir.relOffsetLH = Zip64Marker32;
        item.Zip64ExtInfo.relOffsetLH = offset;
    }
    Record.At = at;
    Record.DataAt = dataAt;
    Record.Length = dataAt - at + compSize + descriptor;
    Record.Header = lh;
}

void TZFBaseArchiver::WriteFreshLocalHeader(TDirItem& Item, TZFLocalFileHeader Header, bool Zip64,
                                            std::uint64_t UncompSize, std::uint64_t CompSize) {
    TRawByteString name;
    const bool utf8 = (Item.CentralDir.genPurposeFlag & ZipFlagUtf8) || UnixUtf8Item(Item) ? (name = Item.Name, true)
                                                                     : ZFToStoredName(Item.Name, name, FOptions.OEMFileNames);
    if (utf8) Item.CentralDir.genPurposeFlag |= ZipFlagUtf8;
    Item.SetStoredBytes(name);
    Item.StoredNameUtf8 = utf8;
    Header.genPurposeFlag = static_cast<std::uint16_t>((Header.genPurposeFlag & ~ZipFlagUtf8) | (utf8 ? ZipFlagUtf8 : 0));
    std::vector<std::uint8_t> extra;
    {
        TByteWriter w(extra);
        if (Zip64) WriteZip64LocalBlock(w, UncompSize, CompSize);
        std::vector<TZFExtraFieldDataBlock> others;
        for (const auto& b : Item.ExtraFields)
            if (b.headerID != ZipExtraZip64) others.push_back(b);
        WriteExtraFields(w, others);
    }
    std::vector<std::uint8_t> header;
    TByteWriter w(header);
    WriteLocalFileHeader(w, Header, name, extra);
    FCompressedStream->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
}

bool TZFBaseArchiver::CopyRawItem(std::int32_t Index) {
    TDirItem& item = *DMHandle->CDir.GetItemPtr(Index);
    if (!item.Stream || IsMultiVolume())
        throw EZFException(TZFNativeError::neCopyItemIndex, this)
            .WithDetail("The data of \"" + item.Name + "\" cannot be copied as they stand");
    TZFZipCentralDir& cd = item.CentralDir;
    TStream& archive = *FCompressedStream;
    const std::int64_t offset = archive.Position();
    const std::int64_t compSize = item.CompressedSize(), uncompSize = item.UncompressedSize();
    // Zip64 fields where a value needs them, or everywhere when the mode says so.
    const bool always = FZip64Mode == TZip64Mode::zmAlways;
    const bool sizes64 = always || compSize >= static_cast<std::int64_t>(Zip64Marker32) ||
                         uncompSize >= static_cast<std::int64_t>(Zip64Marker32);
    const bool offset64 = always || offset >= static_cast<std::int64_t>(Zip64Marker32);
    item.bHugeFile = sizes64 || offset64;
    if (item.bHugeFile && FZip64Mode == TZip64Mode::zmDisabled)
        throw EZFException(TZFNativeError::neAddNeedsZip64, {item.Name}, this)
            .WithDetail("\"" + item.Name + "\" needs Zip64 records, which are not enabled");
    item.Zip64ExtInfo.compSize = compSize;
    item.Zip64ExtInfo.uncompSize = uncompSize;
    item.Zip64ExtInfo.relOffsetLH = offset;
    cd.compSize = sizes64 ? Zip64Marker32 : static_cast<std::uint32_t>(compSize);
    cd.unCompSize = sizes64 ? Zip64Marker32 : static_cast<std::uint32_t>(uncompSize);
    cd.relOffsetLH = offset64 ? Zip64Marker32 : static_cast<std::uint32_t>(offset);
    cd.extractVersion = cd.versionMadeBy = cd.compMethod == ZipMethodAES ? ZipVersionAES
                                           : item.bHugeFile              ? ZipVersionZip64
                                           : FOptions.OEMFileNames       ? ZipVersionOEM
                                                                         : ZipVersionANSI;
    StampUnixHost(item);

    // Under flag bit 3 the header holds no CRC or sizes; the descriptor after the data has them.
    const bool descriptor = cd.genPurposeFlag & ZipFlagDataDescriptor;
    TZFLocalFileHeader lh;
    lh.extractVersion = cd.extractVersion;
    lh.genPurposeFlag = cd.genPurposeFlag;
    lh.compMethod = cd.compMethod;
    lh.lastModTime = cd.lastModTime;
    lh.lastModDate = cd.lastModDate;
    lh.crc32 = descriptor ? 0 : cd.crc32;
    lh.compSize = sizes64 ? Zip64Marker32 : descriptor ? 0 : cd.compSize;
    lh.unCompSize = sizes64 ? Zip64Marker32 : descriptor ? 0 : cd.unCompSize;
    WriteFreshLocalHeader(item, lh, sizes64, descriptor ? 0 : static_cast<std::uint64_t>(uncompSize),
                          descriptor ? 0 : static_cast<std::uint64_t>(compSize));
    if (!CopyArchiveData(*item.Stream, item.Position, compSize, item.Name, item.Operation, uncompSize)) return false;
    if (descriptor) {
        std::vector<std::uint8_t> record;
        TByteWriter w(record);
        w.U32(ZipDataDescriptorSignature);
        w.U32(cd.crc32);
        if (sizes64) {
            w.U64(static_cast<std::uint64_t>(compSize));
            w.U64(static_cast<std::uint64_t>(uncompSize));
        } else {
            w.U32(static_cast<std::uint32_t>(compSize));
            w.U32(static_cast<std::uint32_t>(uncompSize));
        }
        archive.WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
    }
    FProcessedFilesSize += uncompSize;
    item.Stream.reset();
    item.RawData = false;
    DoFileProgress(item.Name, 100, item.Operation, TZFProgressPhase::ppEnd, FProgressCancel);
    return true;
}

void TZFBaseArchiver::DeleteItemAt(std::int32_t Index) {
    if (!DMHandle || Index < 0 || Index >= DMHandle->CDir.Count())
        throw EZFException(TZFNativeError::neDeleteTaggedIndex, this);
    if (!InUpdate()) throw EZFException(TZFNativeError::neDeleteNotInUpdate, this);
    if (FBatchDeletions && static_cast<std::size_t>(Index) < FBatchDeletions->size())
        (*FBatchDeletions)[static_cast<std::size_t>(Index)] = true;
    else
        DMHandle->CDir.DeleteItem(Index);
}

void TZFBaseArchiver::DeleteTaggedItem(std::int32_t index, const std::string&, const std::string&) {
    DeleteItemAt(index);
}

void TZFBaseArchiver::UpdateItemFromFile(std::int32_t Index, const std::string& FileName) {
    if (!DMHandle || Index < 0 || Index >= DMHandle->CDir.Count())
        throw EZFException(TZFNativeError::neUpdateTaggedIndex, this);
    if (!InUpdate()) throw EZFException(TZFNativeError::neUpdateNotInUpdate, this);
    BuildDirItem(Index, FileName, 0, 0, true);
    TDirItem& item = *DMHandle->CDir.GetItemPtr(Index);
    item.ExtraFields.clear();
    item.Operation = item.OldIndex < 0 ? P::poAdd : P::poUpdate;
    // The size is known now; the commit reads the file as it is then.
    const std::int64_t size = ZFFileSize(FileName);
    if (size >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == TZip64Mode::zmAlways) {
        item.bHugeFile = true;
        item.CentralDir.unCompSize = Zip64Marker32;
        item.Zip64ExtInfo.uncompSize = size;
    } else {
        item.CentralDir.unCompSize = static_cast<std::uint32_t>(std::max<std::int64_t>(size, 0));
    }
}

void TZFBaseArchiver::UpdateTaggedItem(std::int32_t index, const std::string& name, const std::string& folder) {
    const TDirItem& item = DMHandle->CDir[index];
    if (item.CentralDir.externalAttr & faDirectory) return;
    const std::string file = FileBeneath(ZFExpandPath(folder, "", FCurrentDir), name);
    if (file.empty()) return;
    if (!FOptions.ReplaceReadOnly && (item.CentralDir.externalAttr & faReadOnly)) return;
    const std::uint32_t stored = MakeDosDateTime(item.CentralDir.lastModDate, item.CentralDir.lastModTime);
    const auto onDisk = static_cast<std::uint32_t>(ZFFileAge(file));
    switch (FOptions.OverwriteMode) {
    case TZFOverwriteMode::omPrompt: {
        bool confirm = true;
        std::string dest = name;  // a name the handler gives back is not used
        DoConfirmOverwrite(file, dest, confirm);
        if (!confirm) return;
        break;
    }
    case TZFOverwriteMode::omAlways: break;
    case TZFOverwriteMode::omNever: return;
    case TZFOverwriteMode::omIfNewer:
        if (!(stored < onDisk)) return;
        break;
    case TZFOverwriteMode::omIfOlder:
        if (!(stored > onDisk)) return;
        break;
    }
    const std::string saved = FCurrentDir;
    FCurrentDir = ZFExpandPath(FBaseDir, "", saved);
    try {
        UpdateItemFromFile(index, file);
    } catch (...) {
        FCurrentDir = saved;
        throw;
    }
    FCurrentDir = saved;
}

}  // namespace pandrel
