// Adding and replacing items: entering them into the directory inside an update, and writing each entered
// item with its local header when the update is committed; the adds from memory.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/DirItem.h"
#include "archive/DosDateTime.h"
#include "archive/HackMemoryStream.h"
#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCodePage.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFJournal.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Utf.h"
#include "archive/ZFCryptoItem.h"
#include "crypto/PkzipClassic.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

// The name an item is stored under when it comes from memory: no trailing separator, "/" between folders.
std::string MemoryStoredName(const std::string& fileName) {
    std::string name = fileName;
    if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The most bytes that size source bytes can take in the archive: Deflate adds 5 bytes to each stored block
// of at most 64 KiB and a few to each flush; encryption adds its header and code.
std::int64_t WorstCaseStoredSize(std::int64_t size, bool deflate) {
    return size + (deflate ? size / 1000 + 1024 : 0) + 64;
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
        stored = MemoryStoredName(FileName);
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
        stored = MemoryStoredName(FileName);
        attr = Attr;
    }
    TRawByteString comment;
    DoStoreFile(stored, attr, comment, FileName);

    std::int32_t index = -1;
    bool replace = false;
    if (dir.FileExistsExact(stored, index)) {
        const TDirItem& existing = dir[index];
        const std::uint32_t old = MakeDosDateTime(existing.CentralDir.lastModDate, existing.CentralDir.lastModTime);
        const std::uint32_t now = FromDisk ? static_cast<std::uint32_t>(disk.Age)
                                           : UnixTimeToDosDateTime(DateTime != 0 ? DateTime : std::time(nullptr));
        switch (FOptions.OverwriteMode) {
        case TZFOverwriteMode::omPrompt: {
            bool confirm = true;
            const std::string asked = stored;
            DoConfirmOverwrite(FileName, stored, confirm);
            if (!confirm) return -1;
            // A name the handler chose instead is a new item beside the one that stays (or replaces an item
            // of that name, when there is one).
            if (stored != asked) replace = dir.FileExistsExact(stored, index);
            else replace = true;
            break;
        }
        case TZFOverwriteMode::omAlways: replace = true; break;
        case TZFOverwriteMode::omNever: return -1;
        case TZFOverwriteMode::omIfNewer:
            if (!(old < now)) return -1;
            replace = true;
            break;
        case TZFOverwriteMode::omIfOlder:
            if (!(old > now)) return -1;
            replace = true;
            break;
        }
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

// The source of the item being written, and how to give it back.
struct TZFBaseArchiver::TZFItemSource {
    std::unique_ptr<TFileStream> File;  // a disk file, opened here
    TStream* Stream = nullptr;          // what CompressItem reads
    std::int64_t Start = 0;             // where the data start in Stream
    std::int64_t Size = 0;
};

void TZFBaseArchiver::OpenItemSource(TDirItem& Item, TZFItemSource& Source) {
    if (Item.Stream) {
        Source.Stream = Item.Stream.get();
        Source.Start = Item.Position;
        Source.Size = std::max<std::int64_t>(0, Item.Stream->Size() - Item.Position);
        return;
    }
    if (Item.CentralDir.externalAttr & faDirectory) return;  // a folder has no data
    if (Item.SrcFileName.size() >= PATH_MAX)
        throw EZFException(TZFNativeError::neNameTooLong, {Item.SrcFileName.view()}, this);
    // Opened without waiting (a FIFO would block for ever), then taken only when it is a regular file.
    int fd = ::open(Item.SrcFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string reason = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0) ::close(fd);
        throw EZFException(TZFNativeError::neOpenSourceFile, {Item.SrcFileName.view()}, this)
            .WithDetail("Cannot open \"" + Item.SrcFileName + "\": " + reason);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Source.File = std::make_unique<TFileStream>(fd, Item.SrcFileName);
    Source.Stream = Source.File.get();
    Source.Size = st.st_size;
}

void TZFBaseArchiver::ReleaseItemSource(TDirItem& Item, TZFItemSource& Source, bool Done) {
    Source.File.reset();
    if (!Item.Stream) return;
    if (Item.bDestroyStream) {
        // An owned stream goes once the item is written; a failed item keeps it for a retry.
        if (Done) Item.Stream.reset();
    } else {
        Item.Stream->SetPosition(Source.Start);
    }
}

// The file an item of a multi-volume archive is written into before it is copied onto the volumes; removed
// when the item is done, whatever happened.
class TZFBaseArchiver::TZFItemTempFile {
public:
    TZFItemTempFile() = default;
    ~TZFItemTempFile() { Remove(); }
    TZFItemTempFile(const TZFItemTempFile&) = delete;
    TZFItemTempFile& operator=(const TZFItemTempFile&) = delete;

    void Create(const std::string& tempDir) {
        int fd = -1;
        FName = ZFCreateTempFile(tempDir, fd);
        FStream = std::make_unique<TFileStream>(fd, FName);
    }
    TStream& Stream() { return *FStream; }
    void Remove() {
        FStream.reset();
        if (!FName.empty()) ZFDeleteFile(FName);
        FName.clear();
    }

private:
    std::string FName;
    std::unique_ptr<TFileStream> FStream;
};

void TZFBaseArchiver::CopyItemToVolumes(TDirItem& Item, TStream& Temp, std::int64_t HeaderSize,
                                        std::int64_t EncryptionHeader, bool& Cancel) {
    Temp.SetPosition(0);
    TStream* volume = FCompressedStream;
    // The header part never splits, and the encryption header stays with it.
    CopyToVolumes(Temp, volume, Cancel, HeaderSize, EncryptionHeader, nullptr, false);
    const std::int32_t disk = CurrentVolumeNumber();
    const std::int64_t at = volume->Position() - HeaderSize;
    if (disk >= static_cast<std::int32_t>(Zip64Marker16)) {
        if (FZip64Mode == TZip64Mode::zmDisabled)
            throw EZFException(TZFNativeError::neAddNeedsZip64, {ItemSourceName(Item)}, this)
                .WithDetail("\"" + ItemSourceName(Item) + "\" lands on volume #" + std::to_string(disk + 1) +
                            ", which needs Zip64 records, which are not enabled");
        Item.bHugeFile = true;
        Item.CentralDir.diskNumberStart = Zip64Marker16;
        Item.Zip64ExtInfo.diskNumberStart = static_cast<std::uint32_t>(disk);
    } else {
        Item.CentralDir.diskNumberStart = static_cast<std::uint16_t>(disk);
    }
    // The offset was judged for the end of the volume then current; the header landed there or at the start of
    // a later volume, so the form chosen then still holds.
    if (Item.CentralDir.relOffsetLH == Zip64Marker32)
        Item.Zip64ExtInfo.relOffsetLH = at;
    else
        Item.CentralDir.relOffsetLH = static_cast<std::uint32_t>(at);
    CopyToVolumes(Temp, volume, Cancel, -1, -1, nullptr, true);
}

bool TZFBaseArchiver::WriteItemFromSource(std::int32_t Index) {
    TZFDirArray& dir = DMHandle->CDir;
    UpdateCompressionMethod();
    const std::string eventName = [&] {
        const TDirItem& item = dir[Index];
        return (item.Operation == P::poAdd || item.Operation == P::poMove) && !item.SrcFileName.empty()
                   ? item.SrcFileName.str()
                   : item.Name;
    }();
    DoFileProgress(eventName, 0, dir[Index].Operation, TZFProgressPhase::ppStart, FProgressCancel);
    if (FProgressCancel) return false;

    TDirItem& item = *dir.GetItemPtr(Index);
    TZFItemSource source;
    TStream& archive = *FCompressedStream;
    // On a multi-volume archive the item is written whole into a file of its own first and then copied onto
    // the volumes: its local header is completed before any of it reaches a volume. A failure while copying
    // is the commit's, never the item's alone: by then the item has reached volumes no retry can rewind.
    const bool volumes = IsMultiVolume();
    TZFItemTempFile temp;
    bool copying = false;
    try {
        // The name bytes: the code page when the name survives it, else UTF-8 under flag bit 11.
        TRawByteString name;
        const bool utf8 = (item.CentralDir.genPurposeFlag & ZipFlagUtf8) || UnixUtf8Item(item)
                              ? (name = item.Name, true)
                              : ZFToStoredName(item.Name, name, FOptions.OEMFileNames);
        if (utf8) item.CentralDir.genPurposeFlag |= ZipFlagUtf8;
        item.SetStoredBytes(name);
        item.StoredNameUtf8 = utf8;
        item.bHugeFile = false;
        // Blocks a failed attempt appended are made anew, so that each stands once.
        std::erase_if(item.ExtraFields, [](const TZFExtraFieldDataBlock& b) {
            return b.headerID == ZipExtraUnicodeName || b.headerID == ZipExtraAES;
        });

        OpenItemSource(item, source);
        const bool hasSource = source.Stream != nullptr;
        // An item without data is stored (an AES one records that in its field).
        if (hasSource && source.Size == 0) {
            item.CompressionMethod = ZipMethodStored;
            item.CentralDir.compMethod = ZipMethodStored;
        }
        const bool encrypted = item.CentralDir.genPurposeFlag & ZipFlagEncrypted;
        const bool aes = encrypted && FZFCryptoAlgorithm != TZFCryptoAlgorithm::caPkzipClassic;

        // Volumes: the header lands where the current volume ends, or at the start of the next one.
        const std::int64_t offset = volumes ? archive.Size() : archive.Position();
        if (offset >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == TZip64Mode::zmAlways) {
            item.bHugeFile = true;
            item.CentralDir.relOffsetLH = Zip64Marker32;
            item.Zip64ExtInfo.relOffsetLH = offset;
        } else {
            item.CentralDir.relOffsetLH = static_cast<std::uint32_t>(offset);
        }
        // The local Zip64 record is reserved when the sizes could pass 32 bits, judged before anything is
        // read: a local header cannot grow once the data follow it.
        const bool deflate = item.CompressionMethod == ZipMethodDeflate && item.CompressionMode > 0;
        const bool localZip64 = hasSource && (FZip64Mode == TZip64Mode::zmAlways ||
                                              WorstCaseStoredSize(source.Size, deflate) >= static_cast<std::int64_t>(Zip64Marker32));
        if (localZip64) item.bHugeFile = true;
        if (item.bHugeFile && FZip64Mode == TZip64Mode::zmDisabled)
            throw EZFException(TZFNativeError::neAddNeedsZip64, {ItemSourceName(item)}, this)
                .WithDetail("\"" + ItemSourceName(item) + "\" needs Zip64 records, which are not enabled");

        TZFLocalFileHeader lh;
        lh.extractVersion = encrypted && aes ? ZipVersionAES
                            : item.bHugeFile ? ZipVersionZip64
                            : FOptions.OEMFileNames ? ZipVersionOEM
                                                    : ZipVersionANSI;
        item.CentralDir.extractVersion = item.CentralDir.versionMadeBy = lh.extractVersion;
        StampUnixHost(item);
        lh.extractVersion = item.CentralDir.extractVersion;
        lh.genPurposeFlag = item.CentralDir.genPurposeFlag;
        lh.compMethod = encrypted && aes ? ZipMethodAES : item.CentralDir.compMethod;
        lh.lastModTime = item.CentralDir.lastModTime;
        lh.lastModDate = item.CentralDir.lastModDate;
        lh.crc32 = item.CentralDir.crc32;
        lh.unCompSize = !hasSource ? 0
                        : localZip64 ? Zip64Marker32
                                     : static_cast<std::uint32_t>(source.Size);

        // The extra records after the name: the reserved Zip64 record, the Unicode name, the AES field.
        std::vector<TZFExtraFieldDataBlock> appended;
        if (FUnicodeFilenames) {
            TUnicodeExtendedInfo unicode;
            unicode.SetName(Utf8ToUtf16(item.Name));
            std::vector<std::uint8_t> data = unicode.Data();
            appended.push_back({ZipExtraUnicodeName, static_cast<std::uint16_t>(data.size()), std::move(data)});
        }
        std::unique_ptr<TZFCryptoTransform> transform;
        if (encrypted && aes) {
            transform = CreateEncryptionTransform(item);
            appended.push_back(ZFExtraFieldBlock(transform->GetExtraFieldData()));
        }
        std::vector<std::uint8_t> extra;
        {
            TByteWriter w(extra);
            if (localZip64) WriteZip64LocalBlock(w, 0, 0);
            WriteExtraFields(w, appended);
        }
        std::vector<std::uint8_t> header;
        {
            TByteWriter w(header);
            WriteLocalFileHeader(w, lh, name, extra);
        }
        // The bytes of encryption that follow the header and must stay on its volume: the reader checks the
        // password from them before it reads any data.
        const std::int64_t encryptionHeader =
            !hasSource || !encrypted ? 0
            : transform              ? transform->GetFileStorageStartBlockSize()
                                     : static_cast<std::int64_t>(PkzipClassicHeaderSize);
        if (volumes) temp.Create(FTempDir);
        TStream& out = volumes ? temp.Stream() : archive;
        const std::int64_t headerAt = volumes ? 0 : offset;
        out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
        ZFCommitPoint(TZFCommitStep::csItemWriting);
        for (auto& block : appended) item.ExtraFields.push_back(std::move(block));

        if (hasSource) {
            source.Stream->SetPosition(source.Start);
            if (CompressItem(*source.Stream, source.Size, out, item, transform.get())) {
                // The header is completed where it stands, now that the sizes and the CRC are known.
                const TZFZipCentralDir& cd = item.CentralDir;
                lh.crc32 = cd.crc32;
                lh.compSize = cd.compSize == Zip64Marker32 || FZip64Mode == TZip64Mode::zmAlways || localZip64
                                  ? Zip64Marker32
                                  : cd.compSize;
                if (source.Size == 0) lh.compMethod = cd.compMethod;
                const std::int64_t compSize = item.CompressedSize();
                std::vector<std::uint8_t> final;
                TByteWriter w(final);
                WriteLocalFileHeader(w, lh, name, extra);
                if (localZip64) {
                    // The reserved record, right after the name.
                    std::vector<std::uint8_t> record;
                    TByteWriter r(record);
                    WriteZip64LocalBlock(r, static_cast<std::uint64_t>(source.Size), static_cast<std::uint64_t>(compSize));
                    std::copy(record.begin(), record.end(), final.begin() + static_cast<std::ptrdiff_t>(ZipLocalFileHeaderSize + name.size()));
                }
                const std::int64_t end = out.Position();
                out.SetPosition(headerAt);
                out.WriteBuffer(final.data(), static_cast<std::int64_t>(ZipLocalFileHeaderSize + name.size() + (localZip64 ? 20 : 0)));
                out.SetPosition(end);
            }
        }
        if (FProgressCancel) {
            ReleaseItemSource(item, source, false);
            return false;
        }
        bool copyCancelled = false;
        if (volumes) {
            copying = true;
            CopyItemToVolumes(item, temp.Stream(), static_cast<std::int64_t>(header.size()), encryptionHeader,
                              copyCancelled);
            temp.Remove();
        }
        ReleaseItemSource(item, source, true);
        DoFileProgress(eventName, 100, item.Operation, TZFProgressPhase::ppEnd, FProgressCancel);
        if (copyCancelled) {
            FCommitAction = TZFAction::fxaAbort;
            return false;
        }
        return true;
    } catch (const EZFException& e) {
        ReleaseItemSource(item, source, false);
        if (copying) throw;
        if (!FCompressedStream) {
            FCommitAction = TZFAction::fxaAbort;
        } else {
            const std::string failed = item.Operation == P::poUpdate ? item.Name : ItemSourceName(item);
            DoProcessFileFailure(failed, item.Operation, e.NativeError(), e.ErrorCode(), e.Message(), FCommitAction);
        }
        if (FCommitAction == TZFAction::fxaAbort) FCommitFailure = std::current_exception();
        return false;
    } catch (...) {
        ReleaseItemSource(item, source, false);
        throw;
    }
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
            const std::int64_t size = std::max<std::int64_t>(0, item.Stream->Size() - item.Position);
            if (size >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == TZip64Mode::zmAlways) {
                item.bHugeFile = true;
                item.CentralDir.unCompSize = Zip64Marker32;
                item.Zip64ExtInfo.uncompSize = size;
            } else {
                item.CentralDir.unCompSize = static_cast<std::uint32_t>(size);
            }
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
