// Merging another archive into the open one.
#include "archive/ZFMerger.h"

#include <algorithm>

#include "archive/DirItem.h"
#include "archive/DosDateTime.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFJournal.h"
#include "base/ByteReader.h"
#include "base/NullStream.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

// Stored names are the same when they differ at most in "/" against "\".
bool SameStoredName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return false;
    }
    return true;
}

void SetLocalHeaderOffset(TDirItem& item, std::int64_t offset) {
    item.SetLocalHeaderOffset(offset, item.CentralDir.relOffsetLH == Zip64Marker32 ? TZip64Form::zfAsked
                                                                                   : TZip64Form::zfIfNeeded);
}

}  // namespace

TZFMerger::TZFMerger(IZFMergeHost& Host, const std::string& ArchiveFileName)
    : FHost(Host), FArchiveFileName(ArchiveFileName) {}

void TZFMerger::Run() {
    CheckOurs();
    OpenOther();
    MergeDirItems();
    CheckTheirs();
    SaveOurs();
    FHost.StartWriting();
    bool placed = false;
    try {
        placed = Place();
    } catch (...) {
        PutBack();
        throw;
    }
    if (!placed) {
        PutBack();
        return;
    }
    bool cancel = false;
    FHost.FileProgress(FArchiveFileName, 100, P::poMerge, TZFProgressPhase::ppEnd, cancel);
    FHost.OverallProgress(100, P::poMerge, TZFProgressPhase::ppEnd, cancel);
}

EZFException TZFMerger::SeveralVolumes() const {
    return EZFException(TZFNativeError::neMultiVolumeModify, FHost.Component())
        .WithDetail("\"" + FArchiveFileName + "\" is an archive of several volumes");
}

void TZFMerger::OpenOther() {
    FOther.SetFileName(FArchiveFileName);
    FOther.Options().OverwriteMode = FHost.Options().OverwriteMode;
    FOther.Options().OEMFileNames = FHost.Options().OEMFileNames;
    try {
        FOther.OpenArchive(fmShareDenyNone);
    } catch (...) {
        // Its end record may name volumes that cannot be had here: that is the refusal to report.
        if (FOther.SpanningMode() != TZFSpanningMode::smNone) throw SeveralVolumes();
        throw;
    }
    if (FOther.SpanningMode() != TZFSpanningMode::smNone) throw SeveralVolumes();
    // A directory rebuilt from local headers may lack entries, or hold ones that are bytes of other data.
    if (DirManagerOf(FOther)->Mended())
        throw Mended(*DirManagerOf(FOther), FArchiveFileName, "first and merge the repaired copy");
    CheckEntries(*DirManagerOf(FOther), *FOther.ArchiveStream(), FArchiveFileName,
                 "first and merge the repaired copy");
}

// The merged records go where this archive's directory begins, so every entry it holds must end before that;
// one whose declared size ran over them would make readers refuse the whole archive. A directory rebuilt or
// mended from local headers may lack what the damage took: nothing is written into such an archive.
void TZFMerger::CheckOurs() {
    const TZFDirManager& ours = FHost.Directory();
    if (ours.Mended()) throw Mended(ours, FHost.FileName(), "before merging into it");
    CheckEntries(ours, FHost.Stream(), FHost.FileName(), "before merging into it");
}

// An archive whose directory could not be read as it stands: what was found of it may lack entries, or hold
// bytes of other data.
EZFException TZFMerger::Mended(const TZFDirManager& Dir, const std::string& Name, const std::string& Advice) const {
    return EZFException(TZFNativeError::neDirectoryDamaged, FHost.Component())
        .WithDetail("\"" + Name + "\" is damaged (" +
                    (Dir.Rebuilt() ? "its directory had to be rebuilt from its local headers"
                                   : "entries are not where its directory says") +
                    "); repair it with RepairArchive " + Advice);
}

// Records are copied as they stand, and the merged ones written after this archive's, so each item must find
// its own local header where its directory says (bytes inserted between entries move them) and its data
// before the next entry: what cannot be read there is refused before anything is written.
void TZFMerger::CheckEntries(const TZFDirManager& Dir, TStream& Stream, const std::string& Name,
                             const std::string& Advice) const {
    const std::int64_t size = Stream.Size();
    std::string name;
    for (std::int32_t j = 0; j < Dir.CDir.Count(); ++j) {
        const TDirItem& item = Dir.CDir[j];
        const std::int64_t at = item.LocalHeaderOffset();
        std::uint8_t raw[ZipLocalFileHeaderSize];
        TZFLocalFileHeader lh;
        bool own = false;
        if (at >= 0 && at <= size - static_cast<std::int64_t>(sizeof raw)) {
            Stream.SetPosition(at);
            TByteReader r(raw, sizeof raw);
            if (Stream.Read(raw, sizeof raw) == static_cast<std::int64_t>(sizeof raw) && lh.Read(r)) {
                name.resize(lh.nameLength);
                own = Stream.Read(name.data(), lh.nameLength) == lh.nameLength && ZFLocalHeaderIsItems(lh, name, item);
            }
        }
        const std::int64_t dataStart =
            at + static_cast<std::int64_t>(sizeof raw) + (own ? lh.nameLength + lh.extraLength : 0);
        const std::int64_t limit = item.DataLimit >= 0 ? item.DataLimit : Dir.CentralDirOffset;
        const bool fits = own && dataStart <= limit && item.CompressedSize() <= limit - dataStart;
        if (!fits)
            throw EZFException(TZFNativeError::neDirectoryDamaged, FHost.Component())
                .WithDetail("\"" + Name + "\" is damaged: " +
                            (own ? "the data of \"" + item.Name + "\" run into the next entry"
                                 : "the local header of \"" + item.Name + "\" is not where its directory says") +
                            "; repair it with RepairArchive " + Advice);
    }
}

// Their items whose data can be checked here (neither encrypted nor of a method this engine does not read)
// are read whole before anything is written: one whose data fail their check would come in as a sound entry.
void TZFMerger::CheckTheirs() {
    const TZFDirArray& theirs = DirManagerOf(FOther)->CDir;
    for (const auto& [isTheirs, j] : FOrigin) {
        if (!isTheirs) continue;
        const TDirItem& item = theirs[j];
        const std::uint16_t method = item.CentralDir.compMethod;
        if ((item.CentralDir.genPurposeFlag & ZipFlagEncrypted) ||
            (method != ZipMethodStored && method != ZipMethodDeflate))
            continue;
        TNullStream sink;
        try {
            FOther.ExtractItemToStream(j, sink, 0, 0);
        } catch (const EZFException& e) {
            throw EZFException(TZFNativeError::neMergeItemDamaged, {FArchiveFileName, item.Name}, FHost.Component())
                .WithDetail((e.Detail().empty() ? std::string(e.what()) : e.Detail()) +
                            "; nothing was merged, and the archive was left as it is");
        }
    }
}

// The writing starts where our first record that goes lies, else where our directory begins. The records of
// ours after that point that stay move up, in file order; their ends are read before anything is written.
void TZFMerger::SaveOurs() {
    TZFDirManager& dm = FHost.Directory();
    std::vector<bool> stays(static_cast<std::size_t>(dm.CDir.Count()), false);
    for (const auto& [isTheirs, i] : FOrigin)
        if (!isTheirs) stays[static_cast<std::size_t>(i)] = true;
    FStart = dm.DirectoryStart();
    for (std::int32_t i = 0; i < dm.CDir.Count(); ++i)
        if (!stays[static_cast<std::size_t>(i)]) FStart = std::min(FStart, dm.CDir[i].LocalHeaderOffset());
    for (std::int32_t i = 0; i < dm.CDir.Count(); ++i) {
        const std::int64_t at = dm.CDir[i].LocalHeaderOffset();
        if (!stays[static_cast<std::size_t>(i)] || at < FStart) continue;
        // CheckOurs found each header and data before the next entry: the record ends before the directory.
        FOursMoved.push_back({i, at, dm.RecordEnd(dm.CDir[i]) - at});
    }
    std::sort(FOursMoved.begin(), FOursMoved.end(), [](const TRecord& a, const TRecord& b) { return a.At < b.At; });
    FSavedDir.Assign(dm.CDir);
    FSavedEnd = dm.CentralDirEnd;
    FSavedZip64End = dm.Zip64CentralDirEnd;
    FSavedLocator = dm.Zip64CentralDirEndLocator;
    FSavedOffset = dm.CentralDirOffset;
    FTail.Save(FHost.Stream(), FStart, FOursMoved.empty(), FHost.TempDir(), FHost.JournalTarget(),
               FHost.Options().FlushBuffers, &dm.CDir, dm.CDir.Count());
}

bool TZFMerger::Place() {
    TZFDirManager& dm = FHost.Directory();
    TStream& archive = FHost.Stream();
    // Cut first, as every commit does: until the new directory stands, the file ends with no directory at all,
    // which is how the journal tells the update's own work from another program's.
    archive.SetSize(FStart);
    archive.SetPosition(FStart);
    ZFCommitPoint(TZFCommitStep::csCut);
    // Ours first, each record from the bytes kept aside, as the position of one after the other moved.
    std::vector<std::int64_t> ours(static_cast<std::size_t>(dm.CDir.Count()), -1);
    for (const TRecord& r : FOursMoved) {
        ours[static_cast<std::size_t>(r.Index)] = archive.Position();
        FTail.CopyTo(archive, r.At - FStart, r.Length, FHost.CopyScratch());
    }
    const std::int64_t theirsAt = archive.Position();
    if (!CopyTheirRecords()) return false;
    // The directory to be takes the records where they now stand.
    for (std::int32_t k = 0; k < FMerged.Count(); ++k) {
        const auto& [isTheirs, j] = FOrigin[static_cast<std::size_t>(k)];
        const std::int64_t moved = isTheirs ? FTheirPlace[static_cast<std::size_t>(j)] : ours[static_cast<std::size_t>(j)];
        if (moved >= 0) SetLocalHeaderOffset(*FMerged.GetItemPtr(k), isTheirs ? theirsAt + moved : moved);
    }
    // Nothing of the old directory may stay between the merged records and the new one.
    archive.SetSize(archive.Position());
    dm.CDir.Assign(FMerged);
    dm.SaveDir(true, &archive);
    dm.FindDataLimits();
    FHost.Flush();
    ZFCommitPoint(TZFCommitStep::csDirectorySaved);
    FTail.Discard();  // the commit point
    ZFCommitPoint(TZFCommitStep::csJournalRemoved);
    return true;
}

// Records that follow each other in their file go in one copy, with the progress of the merge.
bool TZFMerger::CopyTheirRecords() {
    TZFDirManager& other = *DirManagerOf(FOther);
    std::vector<TRecord> records;
    for (const auto& [isTheirs, j] : FOrigin) {
        if (!isTheirs) continue;
        const std::int64_t at = other.CDir[j].LocalHeaderOffset();
        records.push_back({j, at, other.RecordEnd(other.CDir[j]) - at});
    }
    std::sort(records.begin(), records.end(), [](const TRecord& a, const TRecord& b) { return a.At < b.At; });
    FTheirPlace.assign(static_cast<std::size_t>(other.CDir.Count()), -1);
    TStream& source = *FOther.ArchiveStream();
    std::int64_t written = 0;
    for (std::size_t k = 0; k < records.size();) {
        const std::int64_t runAt = records[k].At;
        std::int64_t runEnd = runAt;
        for (; k < records.size() && records[k].At == runEnd; ++k) {
            FTheirPlace[static_cast<std::size_t>(records[k].Index)] = written + (records[k].At - runAt);
            runEnd = records[k].At + records[k].Length;
        }
        if (!FHost.CopyData(source, runAt, runEnd - runAt, FArchiveFileName)) return false;
        written += runEnd - runAt;
    }
    return true;
}

void TZFMerger::PutBack() {
    TZFDirManager& dm = FHost.Directory();
    dm.CDir.Assign(FSavedDir);
    dm.CentralDirEnd = FSavedEnd;
    dm.Zip64CentralDirEnd = FSavedZip64End;
    dm.Zip64CentralDirEndLocator = FSavedLocator;
    dm.CentralDirOffset = FSavedOffset;
    try {
        FHost.PutBack(FTail);
    } catch (const std::exception& e) {
        // The journal holds the only copy of the old bytes: it stays for the next open.
        FTail.Keep();
        throw EZFException(TZFNativeError::neArchiveDamaged, FHost.Component())
            .WithDetail(std::string("The archive could not be put back after a failed merge (") + e.what() + ")");
    }
}

// Decided before anything is written, so that a declined prompt or a check that fails leaves the file alone.
void TZFMerger::MergeDirItems() {
    const TZFDirArray& other = DirManagerOf(FOther)->CDir;
    FMerged.Assign(FHost.Directory().CDir);
    FOrigin.clear();
    for (std::int32_t i = 0; i < FMerged.Count(); ++i) FOrigin.emplace_back(false, i);
    for (std::int32_t j = 0; j < other.Count(); ++j) {
        TDirItem item = other[j];
        item.Tagged = false;
        item.Modified = false;
        item.OldIndex = -1;

        std::int32_t index = -1;
        // Only the same name is the same item; one that differs in case is another.
        const bool known = FMerged.FileExists(item.Name, index) && SameStoredName(FMerged[index].Name, item.Name);
        if (!known) {
            // The array grows by the items placed, never by a count made beforehand.
            const std::int32_t n = FMerged.Count();
            FMerged.SetCount(n + 1);
            FMerged.SetItem(n, item);
            FOrigin.emplace_back(true, j);
            continue;
        }
        if (Replaces(FMerged[index], item)) {
            FMerged.SetItem(index, item);
            FOrigin[static_cast<std::size_t>(index)] = {true, j};
        }
    }
}

// Whether their Item takes the place of Existing under the overwrite rule. A declined prompt keeps this
// archive's item, and the merge goes on with the next one.
bool TZFMerger::Replaces(const TDirItem& Existing, const TDirItem& Item) {
    // DOS date in the high half, time in the low half, compared as unsigned numbers: dates after 2043 set the
    // top bit.
    const std::uint32_t ours = MakeDosDateTime(Existing.CentralDir.lastModDate, Existing.CentralDir.lastModTime);
    const std::uint32_t theirs = MakeDosDateTime(Item.CentralDir.lastModDate, Item.CentralDir.lastModTime);
    switch (FHost.Options().OverwriteMode) {
    case TZFOverwriteMode::omAlways: return true;
    case TZFOverwriteMode::omNever: return false;
    case TZFOverwriteMode::omIfNewer: return theirs > ours;
    case TZFOverwriteMode::omIfOlder: return theirs < ours;
    case TZFOverwriteMode::omPrompt: {
        bool confirm = true;
        std::string dest = FHost.FileName() + "/" + Existing.Name;
        FHost.ConfirmOverwrite(FArchiveFileName + "/" + Item.Name, dest, confirm);
        return confirm;
    }
    }
    return false;
}

}  // namespace pandrel
