// Writing one entered item: its local header, its data through raw Deflate, the CRC-32 and the traditional
// or AES encryption, a multi-volume archive's item through a file of its own, and raw copies.
#include "archive/ZFItemWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "archive/DirItem.h"
#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFCrc32.h"
#include "archive/ZFCryptoItem.h"
#include "archive/ZFException.h"
#include "archive/ZFFileAttr.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFJournal.h"
#include "archive/ZFNames.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZFWriteBuffers.h"
#include "archive/ZipRecords.h"
#include "archive/ZlibCheck.h"
#include "base/ByteReader.h"
#include "base/Stream.h"
#include "base/Utf.h"
#include "crypto/PkzipClassic.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

// The name events report for an item that is being written: its disk file, else its stored name.
std::string ItemSourceName(const TDirItem& Item) {
    return Item.SrcFileName.empty() ? Item.Name : Item.SrcFileName.str();
}

// The most bytes that size source bytes can take in the archive: Deflate adds 5 bytes to each stored block
// of at most 64 KiB and a few to each flush; encryption adds its header and code.
std::int64_t WorstCaseStoredSize(std::int64_t size, bool deflate) {
    return size + (deflate ? size / 1000 + 1024 : 0) + 64;
}

// The file an item of a multi-volume archive is written into before it is copied onto the volumes; removed
// when the item is done, whatever happened.
class TItemTempFile {
public:
    TItemTempFile() = default;
    ~TItemTempFile() { Remove(); }
    TItemTempFile(const TItemTempFile&) = delete;
    TItemTempFile& operator=(const TItemTempFile&) = delete;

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

// Reads n bytes, or fewer only where the source ends.
std::int64_t ReadFully(TStream& source, std::uint8_t* p, std::int64_t n) {
    std::int64_t got = 0;
    for (std::int64_t r; got < n && (r = source.Read(p + got, n - got)) > 0;) got += r;
    return got;
}

}  // namespace

// One item on its way into the archive.
struct TZFItemWriter::TItemJob {
    explicit TItemJob(TDirItem& item) : Item(item) {}

    TDirItem& Item;
    std::string EventName;
    TStream* Archive = nullptr;
    // On a multi-volume archive the item is written whole into a file of its own first and then copied onto
    // the volumes: its local header is completed before any of it reaches a volume.
    bool Volumes = false;
    TItemTempFile Temp;
    TStream* Out = nullptr;  // the archive stream or Temp

    // The source and how to give it back.
    std::unique_ptr<TFileStream> File;  // a disk file, opened here
    TStream* Source = nullptr;          // null for a folder
    std::int64_t SourceStart = 0;
    std::int64_t SourceSize = 0;

    bool Encrypted = false;
    bool Aes = false;
    std::unique_ptr<TZFCryptoTransform> Transform;  // an AES item's
    std::int64_t Offset = 0;                        // where the header lands in the archive
    bool LocalZip64 = false;                        // the header reserves a Zip64 record
    TRawByteString Name;
    TZFLocalFileHeader Header;
    std::vector<TZFExtraFieldDataBlock> Appended;  // the extra blocks made for this write
    std::vector<std::uint8_t> Extra;               // the extra area after the name
    std::vector<std::uint8_t> HeaderBytes;
    // The bytes of encryption that follow the header and must stay on its volume: the reader checks the
    // password from them before it reads any data.
    std::int64_t EncryptionHeader = 0;
};

std::int32_t TZFItemWriter::WorkBufferSize(std::uint8_t Mode) {
    if (Mode >= 1 && Mode <= 3) return 0x80000;
    if (Mode >= 7 && Mode <= 9) return 0x180000;
    return 0x100000;
}

bool TZFItemWriter::WriteFromSource(TDirItem& Item) {
    FAction = TZFAction::fxaIgnore;
    FHost.UpdateCompressionMethod();
    TItemJob job(Item);
    job.EventName = EventName(Item);
    FHost.FileProgress(job.EventName, 0, Item.Operation, TZFProgressPhase::ppStart);
    if (FHost.Cancelled()) return false;

    // A failure while copying onto the volumes is the operation's, never the item's alone: by then the item
    // has reached volumes no retry can rewind.
    bool copying = false;
    try {
        PrepareName(job);
        OpenSource(job);
        PlaceHeader(job);
        BuildHeader(job);
        WriteHeader(job);
        if (job.Source) WriteData(job);
        if (FHost.Cancelled()) {
            ReleaseSource(job, false);
            return false;
        }
        bool copied = true;
        if (job.Volumes) {
            copying = true;
            copied = CopyToVolumes(job);
        }
        ReleaseSource(job, true);
        FHost.FileProgress(job.EventName, 100, Item.Operation, TZFProgressPhase::ppEnd);
        if (!copied) FAction = TZFAction::fxaAbort;
        return copied;
    } catch (const EZFException& e) {
        ReleaseSource(job, false);
        if (copying) throw;
        Failed(job, e);
        return false;
    } catch (...) {
        ReleaseSource(job, false);
        throw;
    }
}

std::string TZFItemWriter::EventName(const TDirItem& Item) const {
    return (Item.Operation == P::poAdd || Item.Operation == P::poMove) && !Item.SrcFileName.empty()
               ? Item.SrcFileName.str()
               : Item.Name;
}

void TZFItemWriter::PrepareName(TItemJob& Job) {
    TDirItem& item = Job.Item;
    Job.Name = StoredName(item);
    item.bHugeFile = false;
    // Blocks a failed attempt appended are made anew, so that each stands once.
    std::erase_if(item.ExtraFields, [](const TZFExtraFieldDataBlock& b) {
        return b.headerID == ZipExtraUnicodeName || b.headerID == ZipExtraAES;
    });
}

void TZFItemWriter::OpenSource(TItemJob& Job) {
    TDirItem& item = Job.Item;
    // A folder has no data, whatever stream it was added from.
    const bool folder = item.CentralDir.externalAttr & faDirectory;
    if (item.Stream && !folder) {
        Job.Source = item.Stream.get();
        Job.SourceStart = item.Position;
        Job.SourceSize = std::max<std::int64_t>(0, item.Stream->Size() - item.Position);
    } else if (!folder) {
        if (item.SrcFileName.size() >= PATH_MAX)
            throw EZFException(TZFNativeError::neNameTooLong, {item.SrcFileName.view()}, FHost.Owner());
        // Opened without waiting (a FIFO would block for ever), then taken only when it is a regular file.
        int fd = ::open(item.SrcFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const std::string reason = fd < 0 ? std::strerror(errno) : "not a regular file";
            if (fd >= 0) ::close(fd);
            throw EZFException(TZFNativeError::neOpenSourceFile, {item.SrcFileName.view()}, FHost.Owner())
                .WithDetail("Cannot open \"" + item.SrcFileName + "\": " + reason);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        Job.File = std::make_unique<TFileStream>(fd, item.SrcFileName);
        Job.Source = Job.File.get();
        Job.SourceSize = st.st_size;
    }
    // An item without data is stored (an AES one records that in its field).
    if (Job.Source && Job.SourceSize == 0) {
        item.CompressionMethod = ZipMethodStored;
        item.CentralDir.compMethod = ZipMethodStored;
    }
}

void TZFItemWriter::ReleaseSource(TItemJob& Job, bool Done) {
    Job.File.reset();
    TDirItem& item = Job.Item;
    if (!item.Stream) return;
    if (item.bDestroyStream) {
        // An owned stream goes once the item is written; a failed item keeps it for a retry.
        if (Done) item.Stream.reset();
    } else {
        item.Stream->SetPosition(Job.SourceStart);
    }
}

void TZFItemWriter::PlaceHeader(TItemJob& Job) {
    TDirItem& item = Job.Item;
    const TZip64Mode zip64 = FHost.Zip64Mode();
    Job.Encrypted = item.CentralDir.genPurposeFlag & ZipFlagEncrypted;
    Job.Aes = Job.Encrypted && FHost.CryptoAlgorithm() != TZFCryptoAlgorithm::caPkzipClassic;
    Job.Archive = FHost.ArchiveStream();
    Job.Volumes = FHost.MultiVolume();

    // Volumes: the header lands where the current volume ends, or at the start of the next one.
    Job.Offset = Job.Volumes ? Job.Archive->Size() : Job.Archive->Position();
    item.SetLocalHeaderOffset(Job.Offset, zip64 == TZip64Mode::zmAlways ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded);
    // The local Zip64 record is reserved when the sizes could pass 32 bits, judged before anything is read:
    // a local header cannot grow once the data follow it.
    const bool deflate = item.CompressionMethod == ZipMethodDeflate && item.CompressionMode > 0;
    Job.LocalZip64 = Job.Source && (zip64 == TZip64Mode::zmAlways ||
                                    WorstCaseStoredSize(Job.SourceSize, deflate) >= static_cast<std::int64_t>(Zip64Marker32));
    if (Job.LocalZip64) item.bHugeFile = true;
    if (item.bHugeFile && zip64 == TZip64Mode::zmDisabled) RaiseNeedsZip64(item, "needs Zip64 records");
}

void TZFItemWriter::BuildHeader(TItemJob& Job) {
    TDirItem& item = Job.Item;
    const bool aes = Job.Encrypted && Job.Aes;
    TZFLocalFileHeader& lh = Job.Header;
    lh.extractVersion = aes                         ? ZipVersionAES
                        : item.bHugeFile            ? ZipVersionZip64
                        : FHost.Options().OEMFileNames ? ZipVersionOEM
                                                       : ZipVersionANSI;
    item.CentralDir.extractVersion = item.CentralDir.versionMadeBy = lh.extractVersion;
    StampUnixHost(item);
    lh.extractVersion = item.CentralDir.extractVersion;
    lh.genPurposeFlag = item.CentralDir.genPurposeFlag;
    lh.compMethod = aes ? ZipMethodAES : item.CentralDir.compMethod;
    lh.lastModTime = item.CentralDir.lastModTime;
    lh.lastModDate = item.CentralDir.lastModDate;
    lh.crc32 = item.CentralDir.crc32;
    lh.unCompSize = !Job.Source     ? 0
                    : Job.LocalZip64 ? Zip64Marker32
                                     : static_cast<std::uint32_t>(Job.SourceSize);

    if (Job.Name.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neNameTooLong, {ZFShortName(item.Name)}, FHost.Owner())
            .WithDetail("The stored name of \"" + ZFShortName(item.Name) + "\" is " + std::to_string(Job.Name.size()) +
                        " bytes long; at most 65535 fit");
    // The extra records after the name: the reserved Zip64 record, the Unicode name, the AES field.
    if (FHost.UnicodeFilenames()) {
        TUnicodeExtendedInfo unicode;
        unicode.SetName(Utf8ToUtf16(item.Name));
        std::vector<std::uint8_t> data = unicode.Data();
        Job.Appended.push_back({ZipExtraUnicodeName, static_cast<std::uint16_t>(data.size()), std::move(data)});
    }
    if (aes) {
        Job.Transform = FHost.CreateEncryptionTransform(item);
        Job.Appended.push_back(ZFExtraFieldBlock(Job.Transform->GetExtraFieldData()));
    }
    if (FHost.UnicodeFilenames()) {
        // The extra area of either header, with room for the larger Zip64 record (the central one), must fit
        // its 16-bit length; the name twice over, in UTF-16, is what can make it pass.
        std::size_t area = ZipExtraBlockHeaderSize + Zip64CentralBlockMaxSize;
        for (const auto& block : Job.Appended) area += ZipExtraBlockHeaderSize + block.pData.size();
        if (area > ZipMaxField16)
            throw EZFException(TZFNativeError::neUnicodeNameTooLong, {ZFShortName(item.Name)}, FHost.Owner())
                .WithDetail("The Unicode name record of \"" + ZFShortName(item.Name) + "\" would make its extra "
                            "area " + std::to_string(area) + " bytes long; at most 65535 fit");
    }
    {
        TByteWriter w(Job.Extra);
        if (Job.LocalZip64) WriteZip64LocalBlock(w, 0, 0);
        WriteExtraFields(w, Job.Appended);
    }
    TByteWriter w(Job.HeaderBytes);
    WriteLocalFileHeader(w, lh, Job.Name, Job.Extra);
    Job.EncryptionHeader = !Job.Source || !Job.Encrypted ? 0
                           : Job.Transform               ? Job.Transform->GetFileStorageStartBlockSize()
                                                         : static_cast<std::int64_t>(PkzipClassicHeaderSize);
}

void TZFItemWriter::WriteHeader(TItemJob& Job) {
    if (Job.Volumes) Job.Temp.Create(FHost.TempDir());
    Job.Out = Job.Volumes ? &Job.Temp.Stream() : Job.Archive;
    Job.Out->WriteBuffer(Job.HeaderBytes.data(), static_cast<std::int64_t>(Job.HeaderBytes.size()));
    ZFCommitPoint(TZFCommitStep::csItemWriting);
    for (auto& block : Job.Appended) Job.Item.ExtraFields.push_back(std::move(block));
}

void TZFItemWriter::WriteData(TItemJob& Job) {
    Job.Source->SetPosition(Job.SourceStart);
    if (CompressItem(*Job.Source, Job.SourceSize, *Job.Out, Job.Item, Job.Transform.get())) CompleteHeader(Job);
}

// The header is completed where it stands, now that the sizes and the CRC are known.
void TZFItemWriter::CompleteHeader(TItemJob& Job) {
    const TZFZipCentralDir& cd = Job.Item.CentralDir;
    TZFLocalFileHeader& lh = Job.Header;
    lh.crc32 = cd.crc32;
    lh.compSize = cd.compSize == Zip64Marker32 || FHost.Zip64Mode() == TZip64Mode::zmAlways || Job.LocalZip64
                      ? Zip64Marker32
                      : cd.compSize;
    if (Job.SourceSize == 0) lh.compMethod = cd.compMethod;
    std::vector<std::uint8_t> final;
    TByteWriter w(final);
    WriteLocalFileHeader(w, lh, Job.Name, Job.Extra);
    const auto nameEnd = static_cast<std::ptrdiff_t>(ZipLocalFileHeaderSize + Job.Name.size());
    if (Job.LocalZip64) {
        // The reserved record, right after the name.
        std::vector<std::uint8_t> record;
        TByteWriter r(record);
        WriteZip64LocalBlock(r, static_cast<std::uint64_t>(Job.SourceSize),
                             static_cast<std::uint64_t>(Job.Item.CompressedSize()));
        std::copy(record.begin(), record.end(), final.begin() + nameEnd);
    }
    TStream& out = *Job.Out;
    const std::int64_t end = out.Position();
    out.SetPosition(Job.Volumes ? 0 : Job.Offset);
    out.WriteBuffer(final.data(), nameEnd + (Job.LocalZip64 ? 20 : 0));
    out.SetPosition(end);
}

// The header part (kept together with the encryption header after it) sets the item's volume and offset;
// then the rest follows. False when the copy was cancelled.
bool TZFItemWriter::CopyToVolumes(TItemJob& Job) {
    TDirItem& item = Job.Item;
    TStream& temp = Job.Temp.Stream();
    const auto headerSize = static_cast<std::int64_t>(Job.HeaderBytes.size());
    bool cancel = false;
    temp.SetPosition(0);
    TStream* volume = Job.Archive;
    FHost.CopyToVolumes(temp, volume, cancel, headerSize, Job.EncryptionHeader, false);
    const std::int32_t disk = FHost.CurrentVolumeNumber();
    const std::int64_t at = volume->Position() - headerSize;
    if (disk >= static_cast<std::int32_t>(Zip64Marker16)) {
        if (FHost.Zip64Mode() == TZip64Mode::zmDisabled)
            RaiseNeedsZip64(item, "lands on volume #" + std::to_string(disk + 1) + ", which needs Zip64 records");
        item.bHugeFile = true;
        item.CentralDir.diskNumberStart = Zip64Marker16;
        item.Zip64ExtInfo.Edit().diskNumberStart = static_cast<std::uint32_t>(disk);
    } else {
        item.CentralDir.diskNumberStart = static_cast<std::uint16_t>(disk);
    }
    // The offset was judged for the end of the volume then current; the header landed there or at the start of
    // a later volume, so the form chosen then still holds.
    item.SetLocalHeaderOffset(at, item.CentralDir.relOffsetLH == Zip64Marker32 ? TZip64Form::zfAsked
                                                                               : TZip64Form::zfIfNeeded);
    FHost.CopyToVolumes(temp, volume, cancel, -1, -1, true);
    Job.Temp.Remove();
    return !cancel;
}

void TZFItemWriter::Failed(TItemJob& Job, const EZFException& Failure) {
    const TDirItem& item = Job.Item;
    if (!FHost.ArchiveStream()) {
        FAction = TZFAction::fxaAbort;
    } else {
        const std::string failed = item.Operation == P::poUpdate ? item.Name : ItemSourceName(item);
        FAction = FHost.ProcessFileFailure(failed, item.Operation, Failure);
    }
    if (FAction == TZFAction::fxaAbort) FFailure = std::current_exception();
}

bool TZFItemWriter::CompressItem(TStream& Source, std::int64_t SourceSize, TStream& Out, TDirItem& Item,
                                 TZFCryptoTransform* Transform) {
    TZFZipCentralDir cd = Item.CentralDir;
    const bool encrypted = !Item.Password.empty();
    const bool aes = Transform != nullptr;
    if (aes) {
        cd.compMethod = ZipMethodAES;
        Item.ZFEncryptionAlgorithm = FHost.CryptoAlgorithm();
    }

    TDataResult result;
    CompressData(Source, SourceSize, Out, Item, Transform, result);

    if (result.Read != SourceSize) {
        if (FHost.Cancelled()) return false;
        throw EZFException(TZFNativeError::neCompressedSize, {SourceSize, result.Read}, FHost.Owner())
            .WithDetail("\"" + ItemSourceName(Item) + "\" gave " + std::to_string(result.Read) + " of " +
                        std::to_string(SourceSize) + " bytes");
    }
    // The CRC the traditional header carries was taken in a pass before the data; a source that changed
    // between the two passes would leave an entry that no password opens.
    if (encrypted && !aes && result.Crc != result.HeaderCrc)
        throw EZFException(TZFNativeError::neCompressedSize, {SourceSize, result.Read}, FHost.Owner())
            .WithDetail("\"" + ItemSourceName(Item) + "\" changed while it was written");

    const TZip64Mode zip64 = FHost.Zip64Mode();
    const TZip64Form form = zip64 == TZip64Mode::zmAlways ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded;
    Item.SetCompressedSize(result.Written, form);
    Item.SetUncompressedSize(SourceSize, form);
    cd.compSize = Item.CentralDir.compSize;
    cd.unCompSize = Item.CentralDir.unCompSize;
    // AE-2 entries carry no CRC: the CRC of the plain data would tell about it through the encryption.
    cd.crc32 = aes ? 0 : ~result.Crc;
    if (Item.bHugeFile && zip64 == TZip64Mode::zmDisabled)
        throw EZFException(TZFNativeError::neCompressNeedsZip64, {ItemSourceName(Item)}, FHost.Owner());
    if (SourceSize == 0) {
        // Nothing to compress: stored. An AES entry keeps method 99 (its AES field then says stored), so that
        // every reader still knows how it is encrypted.
        Item.CompressionMethod = ZipMethodStored;
        if (!aes) cd.compMethod = ZipMethodStored;
    }
    Item.CentralDir = cd;
    return true;
}

// Where an item's compressed bytes go: through its encryption, then written with the disk-full offer.
struct TZFItemWriter::TDataSink {
    IZFItemWriterHost& Host;
    TStream& Out;
    TZFCryptoTransform* Transform;  // an AES item's
    TPkzipClassicKeys* Keys;        // a traditionally encrypted item's
    TDataResult& Result;

    // False when the write was given up (the item is cancelled).
    bool Emit(std::uint8_t* p, std::int64_t n) {
        if (n <= 0) return true;
        if (Transform)
            Transform->EncryptBuffer(p, 0, static_cast<std::int32_t>(n), p, 0);
        else if (Keys)
            PkzipClassicEncryptBuffer(n, 0, p, *Keys);
        if (!Host.WriteBlockWithRetry(Out, p, static_cast<std::int32_t>(n))) return false;
        Result.Written += n;
        return true;
    }
};

void TZFItemWriter::CompressData(TStream& Source, std::int64_t SourceSize, TStream& Out, TDirItem& Item,
                                 TZFCryptoTransform* Transform, TDataResult& Result) {
    TZFWriteBuffers& b = FBuffers;
    const bool encrypted = !Item.Password.empty();
    const bool deflating = Item.CompressionMethod == ZipMethodDeflate && Item.CompressionMode > 0;
    const std::int64_t work = WorkBufferSize(Item.CompressionMode);
    const auto inSize = static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(work, SourceSize)));
    // One deflate call per block fits: stored blocks cost 5 bytes in 16 KiB, a flush a few more.
    const std::size_t outSize = deflating ? (inSize + inSize / 10 + 12 + 255) / 256 * 256 : 0;
    b.Reserve(inSize, outSize);
    if (encrypted) b.HoldsSecret = true;
    if (deflating) b.StartDeflate(Item.CompressionMode);

    struct TCleanUp {
        TZFWriteBuffers& B;
        bool Encrypted;
        ~TCleanUp() {
            B.Wipe();
            // The deflate window of an encrypted item goes, wiped, with its stream.
            if (Encrypted) B.EndDeflate();
        }
    } cleanUp{b, encrypted};

    TPkzipClassicKeys keys;
    if (encrypted) WriteEncryptionHeader(Source, Source.Position(), SourceSize, Out, Item, Transform, keys, Result);
    TDataSink sink{FHost, Out, Transform, encrypted && !Transform ? &keys : nullptr, Result};
    const std::string name = ItemSourceName(Item);
    while (Result.Read < SourceSize) {
        if (!FHost.DataProgress(name, Item.Operation, Result.Read, SourceSize)) break;
        const std::int64_t n = std::min<std::int64_t>(work, SourceSize - Result.Read);
        if (ReadFully(Source, b.In.get(), n) != n) break;  // the source ended early: 34 from CompressItem
        UpdateCrc32(b.In.get(), static_cast<std::int32_t>(n), Result.Crc);
        const bool last = Result.Read + n == SourceSize;
        if (!(deflating ? DeflateBlock(sink, n, last) : sink.Emit(b.In.get(), n))) break;  // a cancelled disk-full offer
        Result.Read += n;
    }
    FHost.DataDone(SourceSize);
    if (Transform && Result.Read == SourceSize && !FHost.Cancelled()) {
        const std::vector<std::uint8_t> code = Transform->GetFileStorageEndBlock();
        if (!code.empty() && !FHost.WriteBlockWithRetry(Out, code.data(), static_cast<std::int32_t>(code.size())))
            return;
        Result.Written += static_cast<std::int64_t>(code.size());
    }
}

// The n bytes in the In buffer through raw Deflate into the sink.
bool TZFItemWriter::DeflateBlock(TDataSink& Sink, std::int64_t n, bool Last) {
    TZFWriteBuffers& b = FBuffers;
    b.Z.next_in = b.In.get();
    b.Z.avail_in = static_cast<uInt>(n);
    // One call fills the buffer in all but pathological cases; a full buffer calls again, as zlib asks.
    bool written;
    do {
        b.Z.next_out = b.Out.get();
        b.Z.avail_out = static_cast<uInt>(b.OutSize);
        CompressionCheck(deflate(&b.Z, Last ? Z_FINISH : Z_SYNC_FLUSH));
        written = Sink.Emit(b.Out.get(), static_cast<std::int64_t>(b.OutSize - b.Z.avail_out));
    } while (written && b.Z.avail_out == 0);
    return written;
}

void TZFItemWriter::WriteEncryptionHeader(TStream& Source, std::int64_t SourceStart, std::int64_t SourceSize,
                                          TStream& Out, TDirItem& Item, TZFCryptoTransform* Transform,
                                          TPkzipClassicKeys& Keys, TDataResult& Result) {
    const std::string_view password(Item.Password.data(), Item.Password.size());
    if (Transform) {
        // AE-2: no CRC is stored, so the source is read once. The transform came keyed, with a fresh salt.
        const std::vector<std::uint8_t> start = Transform->GetFileStorageStartBlock();
        Out.WriteBuffer(start.data(), static_cast<std::int64_t>(start.size()));
        Result.Written += static_cast<std::int64_t>(start.size());
        return;
    }
    // The traditional header carries the CRC's top bytes, so the whole source is read for it first.
    TZFWriteBuffers& b = FBuffers;
    std::uint32_t crc = ZFCrc32Init;
    for (std::int64_t done = 0; done < SourceSize;) {
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(b.InSize), SourceSize - done);
        const std::int64_t got = Source.Read(b.In.get(), n);
        if (got <= 0) break;
        UpdateCrc32(b.In.get(), static_cast<std::int32_t>(got), crc);
        done += got;
    }
    Source.SetPosition(SourceStart);
    Result.HeaderCrc = crc;
    std::uint8_t header[PkzipClassicHeaderSize];
    PkzipClassicEncryptHeader(password, Keys, ~crc, header);
    Out.WriteBuffer(header, sizeof header);
    Result.Written += static_cast<std::int64_t>(sizeof header);
}

bool TZFItemWriter::CopyRaw(TDirItem& Item) {
    FAction = TZFAction::fxaIgnore;
    if (!Item.Stream || FHost.MultiVolume())
        throw EZFException(TZFNativeError::neCopyItemIndex, FHost.Owner())
            .WithDetail("The data of \"" + Item.Name + "\" cannot be copied as they stand");
    const TZFZipCentralDir& cd = Item.CentralDir;
    const std::int64_t compSize = Item.CompressedSize(), uncompSize = Item.UncompressedSize();
    bool sizes64 = false;
    PlaceRawItem(Item, FHost.ArchiveStream()->Position(), sizes64);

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
    WriteFreshLocalHeader(Item, lh, sizes64, descriptor ? 0 : static_cast<std::uint64_t>(uncompSize),
                          descriptor ? 0 : static_cast<std::uint64_t>(compSize));
    if (!FHost.CopyArchiveData(*Item.Stream, Item.Position, compSize, Item.Name, Item.Operation, uncompSize))
        return false;
    if (descriptor) WriteDataDescriptor(Item, sizes64);
    FHost.DataDone(uncompSize);
    Item.Stream.reset();
    Item.RawData = false;
    FHost.FileProgress(Item.Name, 100, Item.Operation, TZFProgressPhase::ppEnd);
    return true;
}

// Zip64 fields where a value needs them, or everywhere when the mode says so.
void TZFItemWriter::PlaceRawItem(TDirItem& Item, std::int64_t Offset, bool& Sizes64) {
    TZFZipCentralDir& cd = Item.CentralDir;
    const std::int64_t compSize = Item.CompressedSize(), uncompSize = Item.UncompressedSize();
    const TZip64Mode zip64 = FHost.Zip64Mode();
    const bool always = zip64 == TZip64Mode::zmAlways;
    Sizes64 = always || compSize >= static_cast<std::int64_t>(Zip64Marker32) ||
              uncompSize >= static_cast<std::int64_t>(Zip64Marker32);
    const bool offset64 = always || Offset >= static_cast<std::int64_t>(Zip64Marker32);
    Item.bHugeFile = Sizes64 || offset64;
    if (Item.bHugeFile && zip64 == TZip64Mode::zmDisabled)
        throw EZFException(TZFNativeError::neAddNeedsZip64, {Item.Name}, FHost.Owner())
            .WithDetail("\"" + Item.Name + "\" needs Zip64 records, which are not enabled");
    // The sizes go together: both in the Zip64 form or neither.
    Item.SetCompressedSize(compSize, Sizes64 ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded);
    Item.SetUncompressedSize(uncompSize, Sizes64 ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded);
    Item.SetLocalHeaderOffset(Offset, offset64 ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded);
    cd.extractVersion = cd.versionMadeBy = cd.compMethod == ZipMethodAES    ? ZipVersionAES
                                           : Item.bHugeFile                 ? ZipVersionZip64
                                           : FHost.Options().OEMFileNames   ? ZipVersionOEM
                                                                            : ZipVersionANSI;
    StampUnixHost(Item);
}

void TZFItemWriter::WriteDataDescriptor(const TDirItem& Item, bool Sizes64) {
    const auto compSize = static_cast<std::uint64_t>(Item.CompressedSize());
    const auto uncompSize = static_cast<std::uint64_t>(Item.UncompressedSize());
    std::vector<std::uint8_t> record;
    TByteWriter w(record);
    w.U32(ZipDataDescriptorSignature);
    w.U32(Item.CentralDir.crc32);
    if (Sizes64) {
        w.U64(compSize);
        w.U64(uncompSize);
    } else {
        w.U32(static_cast<std::uint32_t>(compSize));
        w.U32(static_cast<std::uint32_t>(uncompSize));
    }
    FHost.ArchiveStream()->WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
}

void TZFItemWriter::WriteFreshLocalHeader(TDirItem& Item, TZFLocalFileHeader Header, bool Zip64,
                                          std::uint64_t UncompSize, std::uint64_t CompSize) {
    const TRawByteString name = StoredName(Item);
    Header.genPurposeFlag = static_cast<std::uint16_t>((Header.genPurposeFlag & ~ZipFlagUtf8) |
                                                       (Item.StoredNameUtf8 ? ZipFlagUtf8 : 0));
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
    FHost.ArchiveStream()->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
}

TRawByteString TZFItemWriter::StoredName(TDirItem& Item) const {
    TRawByteString name;
    // An entry made on Unix keeps its host byte and with it the mode bits of its attributes (an executable stays
    // one): under host 3 zip tools read no code page, so its name goes as UTF-8.
    const bool unix = (Item.CentralDir.versionMadeBy >> 8) == ZipHostUnix && HasNonAscii(Item.Name);
    const bool utf8 = (Item.CentralDir.genPurposeFlag & ZipFlagUtf8) || UnixUtf8Item(Item) || unix
                          ? (name = Item.Name, true)
                          : ZFToStoredName(Item.Name, name, FHost.Options().OEMFileNames);
    if (utf8) Item.CentralDir.genPurposeFlag |= ZipFlagUtf8;
    // Bytes in a code page are read by the host byte: an entry made on Unix would have them shown raw. The
    // host byte names the code page written (FAT for code page 437, NTFS for Windows-1252).
    if (!utf8 && HasNonAscii(name)) {
        const bool oem = FHost.Options().OEMFileNames;
        const std::uint16_t host = (oem ? ZipVersionOEM : ZipVersionANSI) & 0xFF00;
        Item.CentralDir.versionMadeBy = static_cast<std::uint16_t>(host | (Item.CentralDir.versionMadeBy & 0xFF));
    }
    Item.SetStoredBytes(name);
    Item.StoredNameUtf8 = utf8;
    return name;
}

bool TZFItemWriter::UnixUtf8Item(const TDirItem& Item) const {
    if (!FHost.Options().UnixUtf8Names) return false;
    const std::string& name = Item.Name;
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

void TZFItemWriter::StampUnixHost(TDirItem& Item) const {
    if (!UnixUtf8Item(Item)) return;
    TZFZipCentralDir& cd = Item.CentralDir;
    ZFStampUnixHost(cd, (cd.externalAttr & faDirectory) || (!Item.Name.empty() && Item.Name.back() == '/'));
}

void TZFItemWriter::RaiseNeedsZip64(const TDirItem& Item, const std::string& Why) const {
    const std::string name = ItemSourceName(Item);
    throw EZFException(TZFNativeError::neAddNeedsZip64, {name}, FHost.Owner())
        .WithDetail("\"" + name + "\" " + Why + ", which are not enabled");
}

}  // namespace pandrel
