// Adding and replacing items: entering them into the directory inside an update (the item writer writes
// them when the update is committed); the adds from memory.
#include <algorithm>
#include <ctime>

#include "archive/DirItem.h"
#include "archive/DosDateTime.h"
#include "archive/HackMemoryStream.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCodePage.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"
#include "archive/ZipRecords.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

// The name an item is stored under when it comes from memory: "/" between folders, and one trailing "/"
// exactly when the attributes say folder, as for a folder added from disk (readers take a name without it for
// a file, and then cannot make the folder for what lies inside).
std::string MemoryStoredName(const std::string& fileName, std::int32_t attr) {
    std::string name = fileName;
    if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    for (char& c : name)
        if (c == '\\') c = '/';
    if (!name.empty() && (attr & faDirectory)) name += '/';
    return name;
}

// The overwrite rule for FileName (of DOS date-time DateTime) and the item Index already stored under Stored:
// false when that item stays. Replace: Index (perhaps another item, under a name the handler chose instead)
// is to be replaced; otherwise the item is new.
bool MayReplace(TZFBaseArchiver& zip, TZFDirArray& dir, const std::string& FileName, std::uint32_t DateTime,
                std::string& Stored, std::int32_t& Index, bool& Replace) {
    const TDirItem& existing = dir[Index];
    const std::uint32_t old = MakeDosDateTime(existing.CentralDir.lastModDate, existing.CentralDir.lastModTime);
    switch (zip.Options().OverwriteMode) {
    case TZFOverwriteMode::omPrompt: {
        bool confirm = true;
        const std::string asked = Stored;
        zip.DoConfirmOverwrite(FileName, Stored, confirm);
        if (!confirm) return false;
        // A name the handler chose instead is a new item beside the one that stays (or replaces an item of
        // that name, when there is one).
        Replace = Stored == asked || dir.FileExistsExact(Stored, Index);
        return true;
    }
    case TZFOverwriteMode::omAlways: break;
    case TZFOverwriteMode::omNever: return false;
    case TZFOverwriteMode::omIfNewer:
        if (!(old < DateTime)) return false;
        break;
    case TZFOverwriteMode::omIfOlder:
        if (!(old > DateTime)) return false;
        break;
    }
    Replace = true;
    return true;
}

}  // namespace

void TZFBaseArchiver::BuildDirItem(std::int32_t Index, const std::string& FileName, std::time_t DateTime,
                                   std::int32_t Attr, bool FromDisk) {
    TZFDirArray& dir = DMHandle->CDir;
    std::string stored;
    bool folder;
    TZFDiskFileInfo disk;
    if (FromDisk) {
        stored = ZFGetStoredPath(FileName, FCurrentDir, FOptions.StorePath, FCurrentDir);
        disk = DiskFileInfo(FileName);
        folder = disk.Folder;
    } else {
        stored = MemoryStoredName(FileName, Attr);
        folder = Attr & faDirectory;
    }
    if (stored.empty()) return;

    std::uint32_t dosDateTime;
    std::int32_t attr;
    if (FromDisk) {
        dosDateTime = disk.Age != -1 ? static_cast<std::uint32_t>(disk.Age) : UnixTimeToDosDateTime(std::time(nullptr));
        attr = disk.Exists || folder ? disk.Attr : faArchive;
        if (folder && stored.back() != '/') stored += '/';
    } else {
        dosDateTime = UnixTimeToDosDateTime(DateTime != 0 ? DateTime : std::time(nullptr));
        attr = Attr;
    }

    dir.SetItemName(Index, stored);
    TDirItem& item = *dir.GetItemPtr(Index);
    item.Modified = true;
    // A folder has no data to encrypt, whatever the password: it is stored without one.
    if (folder)
        item.Password.clear();
    else
        item.Password = FPassword;
    item.SrcFileName = FromDisk ? FileName : std::string();
    item.CompressionMode = folder ? 0 : FCompressionMode;
    item.CompressionMethod = FCompressionMethod;
    item.ForgetStoredBytes();
    item.StoredNameUtf8 = false;
    item.bHugeFile = false;
    item.Zip64ExtInfo = TZFZip64ExtendedInfo{};
    item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
    if (FromDisk) {
        item.Stream.reset();
        item.bDestroyStream = false;
        item.Position = 0;
    }

    TZFZipCentralDir& cd = item.CentralDir;
    cd = TZFZipCentralDir{};
    cd.compMethod = FCompressionMethod;
    cd.extractVersion = cd.versionMadeBy = FOptions.OEMFileNames ? ZipVersionOEM : ZipVersionANSI;
    if (!FPassword.empty()) cd.genPurposeFlag |= ZipFlagEncrypted;
    cd.lastModTime = static_cast<std::uint16_t>(dosDateTime & 0xFFFF);
    cd.lastModDate = static_cast<std::uint16_t>(dosDateTime >> 16);
    cd.crc32 = 0xFFFFFFFFu;
    cd.externalAttr = static_cast<std::uint32_t>(attr);
    if (folder) {
        cd.compMethod = ZipMethodStored;
        item.CompressionMethod = ZipMethodStored;
        cd.crc32 = 0;
        cd.genPurposeFlag = ZipFlagFolder;
    }
}

std::int32_t TZFBaseArchiver::AddOrReplaceItem(const std::string& FileName, const std::string& BaseFolder,
                                               bool FromDisk, std::int32_t Attr, std::time_t DateTime) {
    TZFDirArray& dir = DMHandle->CDir;
    std::string stored;
    std::int32_t attr;
    TZFDiskFileInfo disk;
    if (FromDisk) {
        stored = ZFGetStoredPath(FileName, BaseFolder, FOptions.StorePath, FCurrentDir);
        disk = DiskFileInfo(FileName);
        if (disk.Folder && !stored.empty() && stored.back() != '/') stored += '/';
        attr = disk.Exists || disk.Folder ? disk.Attr : faArchive;
        // Hidden on this system is only a name that starts with "."; it is not a property of the file that
        // another system should see.
        attr &= ~faHidden;
    } else {
        stored = MemoryStoredName(FileName, Attr);
        attr = Attr;
    }
    TRawByteString comment;
    DoStoreFile(stored, attr, comment, FileName);

    std::int32_t index = -1;
    bool replace = false;
    if (dir.FileExistsExact(stored, index)) {
        const std::uint32_t now = FromDisk ? static_cast<std::uint32_t>(disk.Age)
                                           : UnixTimeToDosDateTime(DateTime != 0 ? DateTime : std::time(nullptr));
        if (!MayReplace(*this, dir, FileName, now, stored, index, replace)) return -1;
    }
    if (replace) {
        TDirItem& item = *dir.GetItemPtr(index);
        // An item entered in this update and replaced again is still an addition: there is no old version.
        const bool pendingAdd = item.OldIndex < 0;
        item.Modified = true;
        item.SrcFileName = FileName;
        item.Operation = pendingAdd ? P::poAdd : P::poUpdate;
    } else {
        index = dir.Count();
        dir.SetCount(index + 1);
        dir.SetItemName(index, stored);
        TDirItem& item = *dir.GetItemPtr(index);
        item.OldIndex = -1;
        item.Operation = P::poAdd;
    }

    BuildDirItem(index, FileName, DateTime, Attr, FromDisk);
    dir.SetItemName(index, stored);
    TDirItem& item = *dir.GetItemPtr(index);
    item.CentralDir.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(stored.size(), 0xFFFF));
    item.CentralDir.externalAttr = static_cast<std::uint32_t>(attr);
    item.Comment = comment;
    item.CentralDir.commentLength = static_cast<std::uint16_t>(std::min<std::size_t>(comment.size(), 0xFFFF));
    item.UseOldRijndael = false;
    item.ExtraFields.clear();
    return index;
}

void TZFBaseArchiver::InternalAddFromStream(const std::string& FileName, std::shared_ptr<TStream> Stream,
                                            bool Owned, bool CopyToBuffer, std::int64_t Position,
                                            std::int64_t Count, std::int32_t Attr, std::time_t DateTime) {
    CheckActive();
    CheckMultiVolumeUpdate();
    FProgressEnabled = false;
    BeginUpdate();
    try {
        const std::int32_t index = AddOrReplaceItem(FileName, FBaseDir, false, Attr, DateTime);
        if (index >= 0) {
            TDirItem& item = *DMHandle->CDir.GetItemPtr(index);
            item.CentralDir.externalAttr = static_cast<std::uint32_t>(Attr);
            const std::uint32_t dos = UnixTimeToDosDateTime(DateTime != 0 ? DateTime : std::time(nullptr));
            item.CentralDir.lastModTime = static_cast<std::uint16_t>(dos & 0xFFFF);
            item.CentralDir.lastModDate = static_cast<std::uint16_t>(dos >> 16);
            if (!CopyToBuffer) {
                item.Stream = std::move(Stream);
                item.Position = Position;
                item.bDestroyStream = Owned;
            } else {
                // A private copy of Count bytes from Position (the whole stream when Count is 0); the caller's
                // stream is left where it was.
                const std::int64_t saved = Stream->Position();
                auto copy = std::make_shared<THackMemoryStream>();
                try {
                    if (Count != 0) Stream->SetPosition(Position);
                    copy->CopyFrom(*Stream, Count);
                } catch (...) {
                    Stream->SetPosition(saved);
                    throw;
                }
                Stream->SetPosition(saved);
                item.Stream = std::move(copy);
                item.Position = 0;
                item.bDestroyStream = true;
            }
            const bool folder = Attr & faDirectory;
            const std::int64_t size = folder ? 0 : std::max<std::int64_t>(0, item.Stream->Size() - item.Position);
            item.SetUncompressedSize(size, FZip64Mode == TZip64Mode::zmAlways ? TZip64Form::zfAsked
                                                                              : TZip64Form::zfIfNeeded);
        }
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

void TZFBaseArchiver::AddFromStream(const std::string& FileName, TStream& Stream, bool CopyToBuffer,
                                    std::int64_t Position, std::int64_t Count, std::int32_t Attr,
                                    std::time_t DateTime) {
    StartOperation();
    // The caller's stream stays the caller's: it must live until the update is committed.
    std::shared_ptr<TStream> borrowed(&Stream, [](TStream*) {});
    InternalAddFromStream(FileName, std::move(borrowed), false, CopyToBuffer, Position, Count, Attr, DateTime);
}

void TZFBaseArchiver::AddFromBuffer(const std::string& FileName, const void* Buffer, std::int64_t Count,
                                    std::int32_t Attr, std::time_t DateTime) {
    StartOperation();
    auto stream = std::make_shared<TMemoryStream>();
    stream->Reserve(Count);
    if (Count > 0) stream->WriteBuffer(Buffer, Count);
    InternalAddFromStream(FileName, std::move(stream), true, false, 0, Count, Attr, DateTime);
}

void TZFBaseArchiver::AddFromString(const std::string& FileName, const std::string& Text, std::int32_t Attr,
                                    std::time_t DateTime) {
    StartOperation();
    // The text's bytes in the ANSI code page; a character that has none there is stored as "?".
    TRawByteString bytes;
    ZFUtf8ToCodePage(Text, TZFCodePage::cpAnsi, bytes);
    auto stream = std::make_shared<TMemoryStream>();
    stream->Reserve(static_cast<std::int64_t>(bytes.size()));
    stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    InternalAddFromStream(FileName, std::move(stream), true, false, 0, static_cast<std::int64_t>(bytes.size()), Attr,
                          DateTime);
}

}  // namespace pandrel
