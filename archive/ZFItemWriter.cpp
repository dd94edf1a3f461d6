// Writing one item's data into the archive: the work buffers, raw Deflate through zlib, the CRC-32, the
// traditional encryption header or the AES start and end blocks, progress and cancel.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "archive/DirItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCrc32.h"
#include "archive/ZFException.h"
#include "archive/ZFWriteBuffers.h"
#include "archive/ZipRecords.h"
#include "archive/ZlibCheck.h"
#include "base/SecureBytes.h"
#include "archive/ZFCryptoItem.h"
#include "crypto/AESCryptoTransform.h"
#include "crypto/PkzipClassic.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

std::int32_t TZFBaseArchiver::GetWorkBufferSize(std::uint8_t Mode) {
    if (Mode >= 1 && Mode <= 3) return 0x80000;
    if (Mode >= 7 && Mode <= 9) return 0x180000;
    return 0x100000;
}

bool TZFBaseArchiver::CompressItem(TStream& Source, std::int64_t SourceSize, TStream& Archive, TDirItem& Item,
                                   TZFCryptoTransform* Transform) {
    TZFZipCentralDir cd = Item.CentralDir;
    const bool encrypted = !Item.Password.empty();
    const bool aes = Transform != nullptr;
    if (aes) {
        cd.compMethod = ZipMethodAES;
        Item.ZFEncryptionAlgorithm = FZFCryptoAlgorithm;
    }

    TZFItemWriteResult result;
    CompressItemData(Source, SourceSize, Archive, Item, Transform, result);

    if (result.Read != SourceSize) {
        if (FProgressCancel) return false;
        throw EZFException(TZFNativeError::neCompressedSize, {SourceSize, result.Read}, this)
            .WithDetail("\"" + ItemSourceName(Item) + "\" gave " + std::to_string(result.Read) + " of " +
                        std::to_string(SourceSize) + " bytes");
    }
    // The CRC the traditional header carries was taken in a pass before the data; a source that changed
    // between the two passes would leave an entry that no password opens.
    if (encrypted && !aes && result.Crc != result.HeaderCrc)
        throw EZFException(TZFNativeError::neCompressedSize, {SourceSize, result.Read}, this)
            .WithDetail("\"" + ItemSourceName(Item) + "\" changed while it was written");

    const bool always = FZip64Mode == TZip64Mode::zmAlways;
    if (result.Written >= static_cast<std::int64_t>(Zip64Marker32) || always) {
        Item.bHugeFile = true;
        cd.compSize = Zip64Marker32;
        Item.Zip64ExtInfo.compSize = result.Written;
    } else {
        cd.compSize = static_cast<std::uint32_t>(result.Written);
    }
    if (SourceSize >= static_cast<std::int64_t>(Zip64Marker32) || always) {
        Item.bHugeFile = true;
        cd.unCompSize = Zip64Marker32;
        Item.Zip64ExtInfo.uncompSize = SourceSize;
    } else {
        cd.unCompSize = static_cast<std::uint32_t>(SourceSize);
    }
    // AE-2 entries carry no CRC: the CRC of the plain data would tell about it through the encryption.
    cd.crc32 = aes ? 0 : ~result.Crc;
    if (Item.bHugeFile && FZip64Mode == TZip64Mode::zmDisabled)
        throw EZFException(TZFNativeError::neCompressNeedsZip64, {ItemSourceName(Item)}, this);
    if (SourceSize == 0) {
        // Nothing to compress: stored. An AES entry keeps method 99 (its AES field then says stored), so that
        // every reader still knows how it is encrypted.
        Item.CompressionMethod = ZipMethodStored;
        if (!aes) cd.compMethod = ZipMethodStored;
    }
    Item.CentralDir = cd;
    return true;
}

void TZFBaseArchiver::CompressItemData(TStream& Source, std::int64_t SourceSize, TStream& Archive, TDirItem& Item,
                                       TZFCryptoTransform* Transform, TZFItemWriteResult& Result) {
    if (!FWriteBuffers) FWriteBuffers = std::make_unique<TZFWriteBuffers>();
    TZFWriteBuffers& b = *FWriteBuffers;
    const bool encrypted = !Item.Password.empty();
    const bool deflating = Item.CompressionMethod == ZipMethodDeflate && Item.CompressionMode > 0;
    const std::int64_t work = GetWorkBufferSize(Item.CompressionMode);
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

    const std::int64_t sourceStart = Source.Position();
    TPkzipClassicKeys keys;
    if (encrypted) WriteEncryptionHeader(Source, sourceStart, SourceSize, Archive, Item, Transform, keys, Result);

    auto readFully = [&](std::uint8_t* p, std::int64_t n) {
        std::int64_t got = 0;
        for (std::int64_t r; got < n && (r = Source.Read(p + got, n - got)) > 0;) got += r;
        return got;
    };
    // Encrypts and writes one piece of output; false when the write was given up (the item is cancelled).
    auto emit = [&](std::uint8_t* p, std::int64_t n) {
        if (n <= 0) return true;
        if (Transform)
            Transform->EncryptBuffer(p, 0, static_cast<std::int32_t>(n), p, 0);
        else if (encrypted)
            PkzipClassicEncryptBuffer(n, 0, p, keys);
        if (!WriteBlockWithRetry(Archive, p, static_cast<std::int32_t>(n))) return false;
        Result.Written += n;
        return true;
    };

    FProgressMax = SourceSize;
    while (Result.Read < SourceSize) {
        FProgress = Result.Read;
        if (FProgressEnabled) {
            const std::string name = ItemSourceName(Item);
            DoFileProgress(name, FProgressMax ? 100.0 * FProgress / FProgressMax : 0, Item.Operation,
                           TZFProgressPhase::ppProcess, FProgressCancel);
            if (!FProgressCancel) {
                const double overall = FProcessedFilesTotalSize > 0
                                           ? 100.0 * (FProcessedFilesSize + FProgress) / FProcessedFilesTotalSize
                                           : 50;
                DoOverallProgress(std::clamp(overall, 0.0, 100.0), Item.Operation, TZFProgressPhase::ppProcess,
                                  FProgressCancel);
            }
            if (FProgressCancel) break;
        }
        const std::int64_t n = std::min<std::int64_t>(work, SourceSize - Result.Read);
        if (readFully(b.In.get(), n) != n) break;  // the source ended early: 34 from CompressItem
        UpdateCrc32(b.In.get(), static_cast<std::int32_t>(n), Result.Crc);
        const bool last = Result.Read + n == SourceSize;
        bool written = true;
        if (!deflating) {
            written = emit(b.In.get(), n);
        } else {
            b.Z.next_in = b.In.get();
            b.Z.avail_in = static_cast<uInt>(n);
            // One call fills the buffer in all but pathological cases; a full buffer calls again, as zlib asks.
            do {
                b.Z.next_out = b.Out.get();
                b.Z.avail_out = static_cast<uInt>(b.OutSize);
                CompressionCheck(deflate(&b.Z, last ? Z_FINISH : Z_SYNC_FLUSH));
                written = emit(b.Out.get(), static_cast<std::int64_t>(b.OutSize - b.Z.avail_out));
            } while (written && b.Z.avail_out == 0);
        }
        if (!written) break;  // a cancelled disk-full offer
        Result.Read += n;
    }
    FProcessedFilesSize += SourceSize;
    if (Transform && Result.Read == SourceSize && !FProgressCancel) {
        const std::vector<std::uint8_t> code = Transform->GetFileStorageEndBlock();
        if (!code.empty() && !WriteBlockWithRetry(Archive, code.data(), static_cast<std::int32_t>(code.size()))) return;
        Result.Written += static_cast<std::int64_t>(code.size());
    }
}

void TZFBaseArchiver::WriteEncryptionHeader(TStream& Source, std::int64_t SourceStart, std::int64_t SourceSize,
                                            TStream& Archive, TDirItem& Item, TZFCryptoTransform* Transform,
                                            TPkzipClassicKeys& Keys, TZFItemWriteResult& Result) {
    const std::string_view password(Item.Password.data(), Item.Password.size());
    if (Transform) {
        // AE-2: no CRC is stored, so the source is read once. The transform came keyed, with a fresh salt.
        const std::vector<std::uint8_t> start = Transform->GetFileStorageStartBlock();
        Archive.WriteBuffer(start.data(), static_cast<std::int64_t>(start.size()));
        Result.Written += static_cast<std::int64_t>(start.size());
        return;
    }
    // The traditional header carries the CRC's top bytes, so the whole source is read for it first.
    TZFWriteBuffers& b = *FWriteBuffers;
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
    Archive.WriteBuffer(header, sizeof header);
    Result.Written += static_cast<std::int64_t>(sizeof header);
}

std::string TZFBaseArchiver::ItemSourceName(const TDirItem& Item) const {
    return Item.SrcFileName.empty() ? Item.Name : Item.SrcFileName.str();
}

bool TZFBaseArchiver::UnixUtf8Item(const TDirItem& Item) const {
    if (!FOptions.UnixUtf8Names) return false;
    const std::string& name = Item.Name;
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

void TZFBaseArchiver::StampUnixHost(TDirItem& Item) const {
    if (!UnixUtf8Item(Item)) return;
    TZFZipCentralDir& cd = Item.CentralDir;
    cd.extractVersion &= 0xFF;
    cd.versionMadeBy = static_cast<std::uint16_t>(ZipHostUnix << 8 | cd.extractVersion);
    // st_mode as Info-ZIP's zip stores it in the upper half.
    const bool folder = (cd.externalAttr & faDirectory) || (!Item.Name.empty() && Item.Name.back() == '/');
    std::uint32_t mode = folder ? 0040755u : 0100644u;
    if (cd.externalAttr & faReadOnly) mode &= ~0222u;
    cd.externalAttr = (mode << 16) | (cd.externalAttr & 0xFFFFu);
}

std::unique_ptr<TZFCryptoTransform> TZFBaseArchiver::CreateEncryptionTransform(const TDirItem& Item) {
    std::int32_t bits = 0;
    switch (FZFCryptoAlgorithm) {
    case TZFCryptoAlgorithm::caAES_128: bits = 128; break;
    case TZFCryptoAlgorithm::caAES_192: bits = 192; break;
    case TZFCryptoAlgorithm::caAES_256: bits = 256; break;
    case TZFCryptoAlgorithm::caPkzipClassic: return nullptr;
    }
    // AE-2 with the item's own method (stored for an item with no data); one key derivation, with a new salt.
    auto transform = std::make_unique<TAESCryptoTransform>(bits, 2, Item.CompressionMethod);
    transform->Initialize(TCryptoTransformMode::Encryption, ZFCryptoItem(Item));
    transform->GenerateKey(ZFAESPasswordBytes(Item.Password).view());
    return transform;
}

void TZFBaseArchiver::ReleaseWriteBuffers() { FWriteBuffers.reset(); }

}  // namespace pandrel
