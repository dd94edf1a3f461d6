// Writing one entered item into the archive: its local header, its data compressed and encrypted from its
// source (or copied as they stand), and the header completed once the sizes and the CRC are known. The
// archiver supplies its settings, the archive stream and volumes, the events and progress through
// IZFItemWriterHost.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "archive/ZFCryptoAlgorithm.h"
#include "archive/ZFEvents.h"
#include "archive/ZFOptions.h"
#include "base/Bytes.h"

namespace pandrel {

class TComponent;
class TStream;
class TZFCryptoTransform;
class EZFException;
struct TDirItem;
struct TPkzipClassicKeys;
struct TZFLocalFileHeader;
struct TZFWriteBuffers;

// What writing an item needs from the archiver. Any call may raise.
class IZFItemWriterHost {
public:
    // The component named in the errors raised.
    virtual const TComponent* Owner() const = 0;

    // The settings an item is written with.
    virtual const TZFOptions& Options() const = 0;
    virtual TZip64Mode Zip64Mode() const = 0;
    virtual TZFCryptoAlgorithm CryptoAlgorithm() const = 0;
    virtual bool UnicodeFilenames() const = 0;  // a Unicode-name record follows each name
    virtual const std::string& TempDir() const = 0;
    virtual void UpdateCompressionMethod() = 0;
    // The keyed transform of an AES item, with a fresh salt; null under traditional encryption.
    virtual std::unique_ptr<TZFCryptoTransform> CreateEncryptionTransform(const TDirItem& Item) = 0;

    // The archive stream being written; null once a failed volume left none.
    virtual TStream* ArchiveStream() = 0;
    virtual bool MultiVolume() const = 0;
    virtual std::int32_t CurrentVolumeNumber() const = 0;
    // As TZFBaseArchiver::CopyToVolumes, without a cache.
    virtual void CopyToVolumes(TStream& Source, TStream*& Volume, bool& Cancel, std::int64_t Count,
                               std::int64_t KeepTogether, bool ShowProgress) = 0;
    // Writes a block; on a short write offers OnDiskFull, then retries, or cancels the operation (false).
    virtual bool WriteBlockWithRetry(TStream& Stream, const void* Buffer, std::int32_t Count) = 0;
    // As TZFBaseArchiver::CopyArchiveData; false when cancelled.
    virtual bool CopyArchiveData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name,
                                 TZFProcessOperation Operation, std::int64_t Weight) = 0;

    // True once the operation was cancelled (by a progress or disk-full handler).
    virtual bool Cancelled() const = 0;
    // OnFileProgress, whose cancel cancels the operation.
    virtual void FileProgress(const std::string& Name, double Percent, TZFProcessOperation Operation,
                              TZFProgressPhase Phase) = 0;
    // Done of Size source bytes of an item are written; false when that cancelled the operation.
    virtual bool DataProgress(const std::string& Name, TZFProcessOperation Operation, std::int64_t Done,
                              std::int64_t Size) = 0;
    // Size source bytes of an item are through (they count towards the operation's total).
    virtual void DataDone(std::int64_t Size) = 0;
    // OnProcessFileFailure: how to go on after Failure.
    virtual TZFAction ProcessFileFailure(const std::string& Name, TZFProcessOperation Operation,
                                         const EZFException& Failure) = 0;

protected:
    ~IZFItemWriterHost() = default;
};

// Writes the items of one operation, one at a time, at the archive stream's position. Not shared between
// threads.
class TZFItemWriter {
public:
    TZFItemWriter(IZFItemWriterHost& Host, TZFWriteBuffers& Buffers) : FHost(Host), FBuffers(Buffers) {}
    TZFItemWriter(const TZFItemWriter&) = delete;
    TZFItemWriter& operator=(const TZFItemWriter&) = delete;

    // The block an item is compressed in for a compression mode: 512 KiB for 1 to 3, 1.5 MiB for 7 to 9,
    // else 1 MiB.
    static std::int32_t WorkBufferSize(std::uint8_t Mode);

    // Writes an entered item from its disk file or stream. False when it was cancelled or failed: the failure
    // was offered to OnProcessFileFailure, whose answer Action() gives (fxaAbort also when the item could not
    // be written at all), and an abort keeps the failure for TakeFailure.
    bool WriteFromSource(TDirItem& Item);
    // Writes an entered item whose data are raw (TDirItem::RawData): a new local header, the bytes as they
    // stand and, under flag bit 3, a data descriptor. False when cancelled; a source that gives fewer bytes
    // raises. One-file archives only.
    bool CopyRaw(TDirItem& Item);
    // Writes a local header for Item: Header's fields, the name made anew from Item.Name (flag bit 11 set in
    // both when it needs UTF-8), a Zip64 block with the given sizes when Zip64 is set, then the item's other
    // extra blocks.
    void WriteFreshLocalHeader(TDirItem& Item, TZFLocalFileHeader Header, bool Zip64, std::uint64_t UncompSize,
                               std::uint64_t CompSize);

    // The answer to the last failure, fxaIgnore when there was none.
    TZFAction Action() const { return FAction; }
    std::exception_ptr TakeFailure() { return std::exchange(FFailure, nullptr); }

private:
    struct TItemJob;
    struct TDataResult {
        std::int64_t Read = 0;                  // source bytes taken
        std::int64_t Written = 0;               // bytes written, encryption overhead included
        std::uint32_t Crc = 0xFFFFFFFFu;        // CRC register over the source as compressed
        std::uint32_t HeaderCrc = 0xFFFFFFFFu;  // the register of the pass made for a traditional header
    };

    // The steps of WriteFromSource.
    std::string EventName(const TDirItem& Item) const;
    void PrepareName(TItemJob& Job);
    void OpenSource(TItemJob& Job);
    void ReleaseSource(TItemJob& Job, bool Done);
    void PlaceHeader(TItemJob& Job);
    void BuildHeader(TItemJob& Job);
    void WriteHeader(TItemJob& Job);
    void WriteData(TItemJob& Job);
    void CompleteHeader(TItemJob& Job);
    bool CopyToVolumes(TItemJob& Job);
    // The steps of CopyRaw.
    void PlaceRawItem(TDirItem& Item, std::int64_t Offset, bool& Sizes64);
    void WriteDataDescriptor(const TDirItem& Item, bool Sizes64);
    void Failed(TItemJob& Job, const EZFException& Failure);

    // Compresses (and encrypts, when the item has a password) SourceSize bytes of Source from its position
    // into Out at its position, and completes the item's record (method, CRC, sizes, bHugeFile). False when
    // it was cancelled; EZFException 34 when the source gives fewer bytes, 41 for sizes that need Zip64 under
    // zmDisabled. Transform: the keyed transform of an AES item.
    bool CompressItem(TStream& Source, std::int64_t SourceSize, TStream& Out, TDirItem& Item,
                      TZFCryptoTransform* Transform);
    void CompressData(TStream& Source, std::int64_t SourceSize, TStream& Out, TDirItem& Item,
                      TZFCryptoTransform* Transform, TDataResult& Result);
    struct TDataSink;
    bool DeflateBlock(TDataSink& Sink, std::int64_t n, bool Last);
    void WriteEncryptionHeader(TStream& Source, std::int64_t SourceStart, std::int64_t SourceSize, TStream& Out,
                               TDirItem& Item, TZFCryptoTransform* Transform, TPkzipClassicKeys& Keys,
                               TDataResult& Result);

    // The name bytes: the code page when the name survives it, else UTF-8 (then flag bit 11 is set).
    TRawByteString StoredName(TDirItem& Item) const;
    // Whether Options().UnixUtf8Names applies to the item: its name holds a byte of 0x80 or above.
    bool UnixUtf8Item(const TDirItem& Item) const;
    // For such an item: host 3 in versionMadeBy, the version needed without a host byte, and Unix mode bits
    // (regular file 0644 or folder 0755, without the write bits when read-only) above the DOS attributes.
    void StampUnixHost(TDirItem& Item) const;
    [[noreturn]] void RaiseNeedsZip64(const TDirItem& Item, const std::string& Why) const;

    IZFItemWriterHost& FHost;
    TZFWriteBuffers& FBuffers;
    TZFAction FAction = TZFAction::fxaIgnore;
    std::exception_ptr FFailure;
};

}  // namespace pandrel
