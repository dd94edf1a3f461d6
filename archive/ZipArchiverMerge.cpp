// Merging archives: the other archive's local records are copied where this archive's directory began, its
// items join the directory as the overwrite rule decides, and one directory is written after them. Until that
// directory stands, the old one is kept aside and put back byte for byte on any failure or cancel.
#include <algorithm>
#include <limits>

#include "archive/DirItem.h"
#include "archive/DosDateTime.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFReadAhead.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZFJournal.h"
#include "archive/ZFTempTail.h"
#include "archive/ZipArchiver.h"
#include "archive/ZipRecords.h"
#include "base/Error.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;
constexpr std::int64_t CopyBlock = 0x100000;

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

bool TZFBaseArchiver::CopyArchiveData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name,
                                      TZFProcessOperation Operation, std::int64_t Weight) {
    TStream& archive = *FCompressedStream;
    const bool merge = Operation == P::poMerge;
    if (FProgressEnabled) DoFileProgress(Name, 0, Operation, TZFProgressPhase::ppStart, FProgressCancel);
    for (std::int64_t done = 0; done < Count && !FProgressCancel;) {
        if (FProgressEnabled) {
            const double part = static_cast<double>(done) * 100 / static_cast<double>(Count);
            DoFileProgress(Name, part, Operation, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) break;
            const double overall =
                merge ? part
                : FProcessedFilesTotalSize > 0
                    ? (static_cast<double>(FProcessedFilesSize) + part / 100 * static_cast<double>(Weight)) * 100 /
                          static_cast<double>(FProcessedFilesTotalSize)
                    : 50;
            DoOverallProgress(std::clamp(overall, 0.0, 100.0), Operation, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) break;
        }
        const std::int64_t block = std::min(CopyBlock, Count - done);
        if (CopyStreamRange(Source, From + done, archive, block, FCopyScratch) != block)
            throw EZFException(TZFNativeError::neUnknown, this)
                .WithDetail(merge ? "\"" + Name + "\" ends before its directory says"
                                  : "The data of \"" + Name + "\" end before their recorded size");
        done += block;
    }
    return !FProgressCancel;
}

void TZFBaseArchiver::MergeDirItems(const TZFDirArray& Other, std::int64_t Shift, const std::string& ArchiveFileName) {
    TZFDirArray& dir = DMHandle->CDir;
    for (std::int32_t j = 0; j < Other.Count(); ++j) {
        TDirItem item = Other[j];
        SetLocalHeaderOffset(item, item.LocalHeaderOffset() + Shift);
        if (item.DataLimit >= 0) item.DataLimit += Shift;
        item.Tagged = false;
        item.Modified = false;
        item.OldIndex = -1;

        std::int32_t index = -1;
        // Only the same name is the same item; one that differs in case is another.
        const bool known = dir.FileExists(item.Name, index) && SameStoredName(dir[index].Name, item.Name);
        if (!known) {
            // The array grows by the items placed, never by a count made beforehand.
            const std::int32_t n = dir.Count();
            dir.SetCount(n + 1);
            dir.SetItem(n, item);
            continue;
        }
        const TDirItem& existing = dir[index];
        // DOS date in the high half, time in the low half, compared as unsigned numbers: dates after 2043
        // set the top bit.
        const std::uint32_t ours = MakeDosDateTime(existing.CentralDir.lastModDate, existing.CentralDir.lastModTime);
        const std::uint32_t theirs = MakeDosDateTime(item.CentralDir.lastModDate, item.CentralDir.lastModTime);
        bool replace = false;
        switch (FOptions.OverwriteMode) {
        case TZFOverwriteMode::omAlways: replace = true; break;
        case TZFOverwriteMode::omNever: break;
        case TZFOverwriteMode::omIfNewer: replace = theirs > ours; break;
        case TZFOverwriteMode::omIfOlder: replace = theirs < ours; break;
        case TZFOverwriteMode::omPrompt: {
            bool confirm = true;
            std::string dest = FFileName + "/" + existing.Name;
            DoConfirmOverwrite(ArchiveFileName + "/" + item.Name, dest, confirm);
            // Declined: this archive's item stays, and the merge goes on with the next one.
            replace = confirm;
            break;
        }
        }
        if (replace) dir.SetItem(index, item);
    }
}

void TZFBaseArchiver::MergeArchive(const std::string& ArchiveFileName) {
    StartOperation();
    CheckActive();
    CheckNoUpdate();
    if (FSpanningMode != TZFSpanningMode::smNone) throw EZFException(TZFNativeError::neMultiVolumeModify, this);
    if (ZFIsReadOnlyMode(FFileOpenMode) && !FIsCustomStream && !FInMemory) throw EZFException(TZFNativeError::neReadOnly, this);

    // Its local records would be copied over its own directory and read on as they are being written.
    if (!FIsCustomStream && !FInMemory && ZFSameFile(ArchiveFileName, FFileName))
        throw EZFException(TZFNativeError::neUnknown, this)
            .WithDetail("\"" + ArchiveFileName + "\" is this archive; an archive cannot be merged into itself");

    TZipArchiver other;
    other.SetFileName(ArchiveFileName);
    other.Options().OverwriteMode = FOptions.OverwriteMode;
    other.Options().OEMFileNames = FOptions.OEMFileNames;
    auto severalVolumes = [&] {
        return EZFException(TZFNativeError::neMultiVolumeModify, this)
            .WithDetail("\"" + ArchiveFileName + "\" is an archive of several volumes");
    };
    try {
        other.OpenArchive(fmShareDenyNone);
    } catch (...) {
        // Its end record may name volumes that cannot be had here: that is the refusal to report.
        if (other.SpanningMode() != TZFSpanningMode::smNone) throw severalVolumes();
        throw;
    }
    if (other.SpanningMode() != TZFSpanningMode::smNone) throw severalVolumes();
    TZFDirManager& theirs = *other.DirManager();
    // A directory rebuilt from local headers may lack entries, or hold ones that are bytes of other data.
    if (theirs.Rebuilt())
        throw EZFException(TZFNativeError::neDirectoryDamaged, this)
            .WithDetail("\"" + ArchiveFileName + "\" is damaged (its directory had to be rebuilt from its local headers); "
                        "repair it with RepairArchive first and merge the repaired copy");
    // Their records run from the first local header (after any stub) to their directory; the offsets they
    // were loaded with count from the start of their file, stub included.
    const std::int64_t theirEnd = theirs.DirectoryStart();
    std::int64_t theirStart = theirEnd;
    if (theirs.CDir.Count() > 0) {
        theirStart = std::min<std::int64_t>(theirs.StubSize, theirEnd);
        for (std::int32_t j = 0; j < theirs.CDir.Count(); ++j)
            theirStart = std::min(theirStart, theirs.CDir[j].LocalHeaderOffset());
        theirStart = std::max<std::int64_t>(theirStart, 0);
    }

    TZFDirManager& dm = *DMHandle;
    TStream& archive = *FCompressedStream;
    const std::int64_t start = dm.DirectoryStart();
    const std::int64_t shift = start - theirStart;

    // What a failure puts back: the directory in memory, the end records, and the file's bytes from where the
    // merged records go (only the old directory and end records). For an archive file they sit in a journal
    // beside it, so that the next open puts them back should the process die meanwhile.
    TZFDirArray savedDir;
    savedDir.Assign(dm.CDir);
    const TZFZipCentralDirEnd savedEnd = dm.CentralDirEnd;
    const TZFZip64CentralDirEnd savedZip64End = dm.Zip64CentralDirEnd;
    const TZFZip64CentralDirEndLocator savedLocator = dm.Zip64CentralDirEndLocator;
    const std::int64_t savedOffset = dm.CentralDirOffset;
    TZFTempTail tail;
    tail.Save(archive, start, true, FTempDir, FIsCustomStream || FInMemory ? std::string() : FFileName,
              FOptions.FlushBuffers);
    auto restore = [&] {
        dm.CDir.Assign(savedDir);
        dm.CentralDirEnd = savedEnd;
        dm.Zip64CentralDirEnd = savedZip64End;
        dm.Zip64CentralDirEndLocator = savedLocator;
        dm.CentralDirOffset = savedOffset;
        dm.SetCompressedStream(FCompressedStream);
        try {
            tail.Restore(archive, FCopyScratch);
            if (FOptions.FlushBuffers) FlushArchive();
        } catch (const std::exception& e) {
            // The journal holds the only copy of the old bytes: it stays for the next open.
            tail.Keep();
            throw EZFException(TZFNativeError::neArchiveDamaged, this)
                .WithDetail(std::string("The archive could not be put back after a failed merge (") + e.what() + ")");
        }
    };

    FProgressEnabled = true;
    FProgressCancel = false;
    if (FReadAhead) FReadAhead->Invalidate();  // the archive's bytes change from here on
    bool placed = false;
    try {
        archive.SetPosition(start);
        ZFCommitPoint(TZFCommitStep::csCut);
        if (CopyArchiveData(*other.ArchiveStream(), theirStart, std::max<std::int64_t>(0, theirEnd - theirStart),
                            ArchiveFileName)) {
            // Items that ended at the old directory now have the merged records after them.
            if (theirEnd > theirStart)
                for (std::int32_t i = 0; i < dm.CDir.Count(); ++i)
                    if (dm.CDir[i].DataLimit < 0) dm.CDir.GetItemPtr(i)->DataLimit = start;
            MergeDirItems(theirs.CDir, shift, ArchiveFileName);
            // Nothing of the old directory may stay between the merged records and the new one.
            archive.SetSize(archive.Position());
            dm.SaveDir(true, FCompressedStream);
            if (FOptions.FlushBuffers) FlushArchive();
            ZFCommitPoint(TZFCommitStep::csDirectorySaved);
            tail.Discard();  // the commit point
            ZFCommitPoint(TZFCommitStep::csJournalRemoved);
            placed = true;
        }
    } catch (...) {
        restore();
        throw;
    }
    if (!placed) {
        restore();
        return;
    }
    bool cancel = false;
    DoFileProgress(ArchiveFileName, 100, P::poMerge, TZFProgressPhase::ppEnd, cancel);
    DoOverallProgress(100, P::poMerge, TZFProgressPhase::ppEnd, cancel);
}

}  // namespace pandrel
