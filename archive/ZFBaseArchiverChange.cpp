// The public operations that change an archive: adding and moving disk files, deleting and updating items,
// renaming them and changing their attributes and comments. Each runs in an update transaction of its own.
#include <set>

#include "archive/DirItem.h"
#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"
#include "archive/ZipRecords.h"
#include "base/Utf.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

std::string Slashed(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

void TZFBaseArchiver::RunInTransaction(const std::function<void()>& Work) {
    BeginUpdate();
    try {
        Work();
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

std::vector<std::string> TZFBaseArchiver::OwnFileExclusions(std::vector<std::string> Exclusions) const {
    // The archive never adds (or, moving, deletes) its own file; the walk also knows it by its inode.
    Exclusions.push_back(ZFExpandPath("", FFileName, FCurrentDir));
    if (!FVolumeFileName.empty() && FVolumeFileName != FFileName)
        Exclusions.push_back(ZFExpandPath("", FVolumeFileName, FCurrentDir));
    return Exclusions;
}

void TZFBaseArchiver::AddFromDisk(std::vector<std::string> FileMasks, std::int32_t SearchAttr,
                                  std::vector<std::string> ExclusionMasks, bool Move) {
    StartOperation();
    CheckActive();
    // Checked for moves too: a move that went ahead into a set that cannot be rewritten would delete its sources.
    CheckMultiVolumeUpdate();
    const TZFDiskSearch search{std::move(FileMasks), SearchAttr, OwnFileExclusions(std::move(ExclusionMasks)), Move,
                               FOptions.Recurse};
    RunInTransaction([&] { SearchDiskFiles(search); });
}

namespace {

std::vector<std::string> OneMaskOrNone(const std::string& Mask) {
    return Mask.empty() ? std::vector<std::string>() : std::vector<std::string>{Mask};
}

}  // namespace

void TZFBaseArchiver::AddFiles() { AddFromDisk(FFileMasks, FOptions.SearchAttr, FExclusionMasks, false); }

void TZFBaseArchiver::AddFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask) {
    AddFromDisk({FileMask}, SearchAttr, OneMaskOrNone(ExclusionMask), false);
}

void TZFBaseArchiver::MoveFiles() { AddFromDisk(FFileMasks, FOptions.SearchAttr, FExclusionMasks, true); }

void TZFBaseArchiver::MoveFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask) {
    AddFromDisk({FileMask}, SearchAttr, OneMaskOrNone(ExclusionMask), true);
}

void TZFBaseArchiver::DeleteFiles() {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    TagItemsByMaskLists();
    RunInTransaction([&] { ProcessFiles(P::poDelete, -1); });
}

void TZFBaseArchiver::DeleteFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    TagItemsByMask(FileMask, SearchAttr, ExclusionMask);
    RunInTransaction([&] { ProcessFiles(P::poDelete, -1); });
}

void TZFBaseArchiver::DeleteItem(std::int32_t Index) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    if (Index < 0 || Index >= DMHandle->CDir.Count()) throw EZFException(TZFNativeError::neDeleteTaggedIndex, this);
    RunInTransaction([&] {
        DMHandle->CDir.ClearTags();
        DMHandle->CDir.GetItemPtr(Index)->Tagged = true;
        ProcessFiles(P::poDelete, Index);
    });
}

void TZFBaseArchiver::UpdateFiles() {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    TagItemsByMaskLists();
    RunInTransaction([&] { ProcessFiles(P::poUpdate, -1); });
}

void TZFBaseArchiver::UpdateFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    TagItemsByMask(FileMask, SearchAttr, ExclusionMask);
    RunInTransaction([&] { ProcessFiles(P::poUpdate, -1); });
}

void TZFBaseArchiver::RenameFile(const std::string& OldName, const std::string& NewName) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    TZFDirArray& dir = DMHandle->CDir;
    const std::string oldName = Slashed(OldName), newName = Slashed(NewName);
    // The item the old name stands for: that exact name, a folder named without its "/", or else the first
    // item the name matches as a mask.
    // An empty name stands for no item (and as a mask, for any).
    if (oldName.empty()) throw EZFException(TZFNativeError::neRenameNotFound, {OldName}, this);
    std::int32_t index = -1;
    if (!dir.FileExists(oldName, index) && !(oldName.back() != '/' && dir.FileExists(oldName + "/", index))) {
        TZFArchiveItem f;
        if (!FindFirst(OldName, f, TZFSearchAttr::EveryItem, std::string()))
            throw EZFException(TZFNativeError::neRenameNotFound, {OldName}, this);
        index = f.Handle.ItemNo;
    }
    // A folder takes its whole subtree along, whatever Options.Recurse says.
    std::vector<std::int32_t> items{index};
    const TDirItem& found = dir[index];
    const bool folder = (found.CentralDir.externalAttr & faDirectory) || (!found.Name.empty() && found.Name.back() == '/');
    if (folder) {
        const std::string prefix = ZFLowerCase(ZFIncludeTrailingBackslash(Slashed(found.Name)));
        for (std::int32_t i = 0; i < dir.Count(); ++i)
            if (i != index && ZFLowerCase(Slashed(dir[i].Name)).rfind(prefix, 0) == 0) items.push_back(i);
    }
    // Only the leading old name is replaced; an item whose name does not begin with it keeps its name.
    std::vector<std::string> renamed;
    const std::set<std::int32_t> moving(items.begin(), items.end());
    for (std::int32_t i : items) {
        const std::string name = Slashed(dir[i].Name);
        std::string to = name;
        if (ZFLowerCase(name).rfind(ZFLowerCase(oldName), 0) == 0) to = newName + name.substr(oldName.size());
        // Two items must not end up under one name.
        std::int32_t other;
        if (to != name && dir.FileExists(to, other) && !moving.count(other) && Slashed(dir[other].Name) == to)
            throw EZFException(TZFNativeError::neRenameRefused, {name, to}, this)
                .WithDetail("An item named \"" + to + "\" exists already");
        renamed.push_back(std::move(to));
    }
    RunInTransaction([&] {
        for (std::size_t k = 0; k < items.size(); ++k) RenameItem(items[k], renamed[k]);
    });
}

void TZFBaseArchiver::RenameItem(std::int32_t Index, const std::string& NewName) {
    TZFDirArray& dir = DMHandle->CDir;
    TDirItem& item = *dir.GetItemPtr(Index);
    if (!(item.Modified && item.Operation == P::poRename)) item.OldName = item.Name;
    if (NewName != item.Name) {
        // A name that was read as UTF-8 (flag bit 11, or the well-formed bytes of an entry made on Unix) is
        // written as UTF-8 again, marked so: in a code page, Linux tools would show the new name's bytes raw.
        // An entry made on Unix keeps that host byte, and with it the mode bits of its attributes (an executable
        // stays one), so its new name is UTF-8 whatever its old bytes were: under host 3 zip tools read no code
        // page.
        const std::string_view stored = item.StoredBytes();
        const bool unix = (item.CentralDir.versionMadeBy >> 8) == ZipHostUnix;
        if (unix || (item.StoredNameKnown && IsValidUtf8(stored) && !FOptions.OEMFileNames && HasNonAscii(stored)))
            item.CentralDir.genPurposeFlag |= ZipFlagUtf8;
        dir.SetItemName(Index, NewName);
        item.ForgetStoredBytes();  // new bytes are made from the new name
        item.CentralDir.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(NewName.size(), 0xFFFF));
    }
    if (!item.Modified || item.Operation == P::poChangeAttr || item.Operation == P::poChangeComment) {
        item.Modified = true;
        item.Operation = P::poRename;
    }
    for (TZFExtraFieldDataBlock& block : item.ExtraFields) {
        if (block.headerID != ZipExtraUnicodeName) continue;
        TUnicodeExtendedInfo unicode;
        unicode.SetName(Utf8ToUtf16(NewName));
        block.pData = unicode.Data();
        block.dataSize = static_cast<std::uint16_t>(block.pData.size());
    }
}

void TZFBaseArchiver::ChangeItems(const std::string& FileMask, TZFNativeError NotFound, TZFProcessOperation Operation,
                                  const std::function<void(TDirItem&)>& Change) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    TZFArchiveItem f;
    if (!FindFirst(FileMask, f, TZFSearchAttr::EveryItem, std::string())) throw EZFException(NotFound, {FileMask}, this);
    RunInTransaction([&] {
        for (bool found = true; found; found = FindNext(f)) {
            TDirItem& item = *DMHandle->CDir.GetItemPtr(f.Handle.ItemNo);
            Change(item);
            if (!item.Modified) {
                item.Modified = true;
                item.Operation = Operation;
            }
        }
    });
}

void TZFBaseArchiver::ChangeFilesAttr(const std::string& FileMask, std::uint32_t NewAttr) {
    ChangeItems(FileMask, TZFNativeError::neChangeNotFound, P::poChangeAttr, [&](TDirItem& item) {
        // A folder stays a folder.
        item.CentralDir.externalAttr = NewAttr | (item.CentralDir.externalAttr & faDirectory);
    });
}

void TZFBaseArchiver::ChangeFilesIntAttr(const std::string& FileMask, std::uint32_t NewAttr) {
    ChangeItems(FileMask, TZFNativeError::neIntAttrNotFound, P::poChangeAttr, [&](TDirItem& item) {
        item.CentralDir.internalAttr = static_cast<std::uint16_t>(NewAttr & 0xFFFF);
    });
}

void TZFBaseArchiver::ChangeFilesComment(const std::string& FileMask, const TRawByteString& NewComment) {
    if (NewComment.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neFieldTooLong, this)
            .WithDetail("An item comment is longer than 65535 bytes (" + std::to_string(NewComment.size()) + ")");
    ChangeItems(FileMask, TZFNativeError::neChangeNotFound, P::poChangeComment, [&](TDirItem& item) {
        ZFCheckItemComment(NewComment, item.Name, this);
        item.Comment = NewComment;
        item.CentralDir.commentLength = static_cast<std::uint16_t>(NewComment.size());
    });
}

}  // namespace pandrel
