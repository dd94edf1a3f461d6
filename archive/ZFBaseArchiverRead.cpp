// Reading one entry's data out of the open archive: the local header, the password, decryption, inflating,
// windows, the size and CRC checks, and the block writer with the disk-full retry that writing shares.
#include <algorithm>
#include <limits>
#include <memory>

#include "archive/DirItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCryptoItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZFReadAhead.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/SecureBytes.h"
#include "crypto/AESCryptoTransform.h"
#include "crypto/PkzipClassic.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

namespace {

// Flag bit 6: PKWARE's strong encryption, which this engine cannot decrypt.
constexpr std::uint16_t ZipFlagStrongEncryption = 0x0040;

// The method recorded in an entry's AES extra field (version, vendor, strength, method); -1 when there is none.
int AESActualMethod(const TDirItem& Item) {
    TZFAESExtraField aes;
    return FindAESExtraField(Item.ExtraFields, aes) ? aes.actualMethod : -1;
}

}  // namespace

// Connects the decoding loop to the component: volumes, decryption, the block writer and the progress events.
class TZFReadHost final : public IZFItemDecoderHost {
public:
    TZFReadHost(TZFBaseArchiver& Archiver, const TDirItem& Item, TPkzipClassicKeys* Keys,
                TZFCryptoTransform* Transform)
        : A(Archiver), FItem(Item), FKeys(Keys), FTransform(Transform) {}

    bool ReadSpannedBlock(std::uint8_t* Buffer, std::int32_t n) override { return A.ReadSpannedBlock(Buffer, n); }

    void DecryptBlock(std::uint8_t* Buffer, std::int32_t n) override {
        if (FKeys)
            PkzipClassicDecryptBuffer(Buffer, n, *FKeys);
        else if (FTransform)
            FTransform->DecryptBuffer(Buffer, 0, n, Buffer, 0);
    }

    bool WriteBlockWithRetry(TStream& Stream, const std::uint8_t* Buffer, std::int32_t Count) override {
        return A.WriteBlockWithRetry(Stream, Buffer, Count);
    }

    void ItemProgress(std::int64_t Progress) override {
        A.FProgress = Progress;
        double part = static_cast<double>(A.FProgress) / static_cast<double>(A.FProgressMax);
        A.DoFileProgress(FItem.Name, part * 100, FItem.Operation, TZFProgressPhase::ppProcess, A.FProgressCancel);
        if (A.FProgressCancel) return;
        double files = std::max<std::int32_t>(A.FProcessedFileCount, 1);
        A.DoOverallProgress((part + A.FProcessedFileNo) / files * 100, FItem.Operation, TZFProgressPhase::ppProcess,
                            A.FProgressCancel);
    }

    bool ProgressCancelled() override { return A.FProgressCancel; }

private:
    TZFBaseArchiver& A;
    const TDirItem& FItem;
    TPkzipClassicKeys* FKeys;
    TZFCryptoTransform* FTransform;
};

std::string ZFReadFailureText(TZFReadFailure failure, const std::string& name, int method,
                              const std::string& zlibMessage) {
    using F = TZFReadFailure;
    switch (failure) {
    case F::rfNone: return std::string();
    case F::rfLocalHeaderShort: return "The local header of \"" + name + "\" is cut off";
    case F::rfLocalHeaderSignature: return "No local header where the directory places \"" + name + "\"";
    case F::rfStrongEncryption: return "\"" + name + "\" uses PKWARE strong encryption, which cannot be read";
    case F::rfNoAESField: return "\"" + name + "\" is marked AES-encrypted but has no AES extra field";
    case F::rfNoTransform: return "No decryption is available for \"" + name + "\"";
    case F::rfUnsupportedMethod:
        return "Unsupported compression method " + std::to_string(method) + " in \"" + name + "\"";
    case F::rfEncryptionOverhead: return "The data of \"" + name + "\" are too short for its encryption header";
    case F::rfDataShort: return "The data of \"" + name + "\" end before their recorded size";
    case F::rfDeflateData: return "Damaged Deflate data in \"" + name + "\": " + zlibMessage;
    case F::rfTooLarge: return "\"" + name + "\" inflates to more than its recorded size";
    case F::rfSizeMismatch: return "\"" + name + "\" inflates to less than its recorded size";
    case F::rfCrcMismatch: return "CRC mismatch in \"" + name + "\"";
    case F::rfAuthentication: return "Authentication code mismatch in \"" + name + "\" (damaged or wrong password)";
    }
    return std::string();
}

void TZFBaseArchiver::ExtractItemToStream(std::int32_t ItemNo, TStream& Stream, std::int32_t Count,
                                          std::int64_t StartPosition) {
    std::string detail;
    if (ReadItemToStream(ItemNo, Stream, Count, StartPosition, detail) != TZFReadFailure::rfNone && !FProgressCancel &&
        !FExtractCorruptedFiles && !FSkipFile)
        throw EZFException(TZFNativeError::neItemCorrupt, this).WithDetail(detail);
}

TZFReadFailure TZFBaseArchiver::ReadItemToStream(std::int32_t ItemNo, TStream& Stream, std::int32_t Count,
                                                 std::int64_t StartPosition, std::string& Detail, bool WholeStream) {
    if (!DMHandle || ItemNo < 0 || ItemNo >= DMHandle->CDir.Count())
        throw EZFException(TZFNativeError::neReadItemIndex, this);
    // A window that would end past the largest position a stream has is a short read.
    if (Count < 0 || StartPosition < 0 || StartPosition > std::numeric_limits<std::int64_t>::max() - Count)
        throw EReadError();
    // A copy: the item must not move under the extraction if a handler touches the directory.
    const TDirItem Item = DMHandle->CDir[ItemNo];
    // The transform IsFilePasswordValid checked this item with, when it hands one over.
    std::unique_ptr<TZFCryptoTransform> checked;
    if (FCheckedItem == ItemNo) checked = std::move(FCheckedTransform);
    FCheckedTransform.reset();
    FCheckedItem = -1;
    OpenVolume(DMHandle->ItemVolume(Item));
    // Loading refuses negative offsets; an item from elsewhere with one fails rather than read from the start.
    if (Item.LocalHeaderOffset() < 0)
        throw EZFException(TZFNativeError::neItemCorrupt, this)
            .WithDetail(ZFReadFailureText(TZFReadFailure::rfLocalHeaderSignature, Item.Name, Item.CompressionMethod, {}));
    // A one-file archive is read through the read-ahead buffer kept between entries; volumes are read as
    // they come.
    TStream* source = FCompressedStream;
    if (FSpanningMode == TZFSpanningMode::smNone) {
        if (!FReadAhead) FReadAhead = std::make_unique<TZFReadAhead>();
        // A caller's stream may have changed between two calls; a stream of the component's own changes
        // only through the component, which says so.
        if (FIsCustomStream) FReadAhead->Invalidate();
        FReadAhead->Attach(FCompressedStream);
        source = FReadAhead.get();
    }
    struct TReadSource {
        TStream*& Field;
        ~TReadSource() { Field = nullptr; }
    } readSource{FReadSource = source};
    // A memory stream that takes a whole entry gets its room once. The declared size is believed only as far
    // as the data could produce it (Deflate cannot expand more than 1032 to 1), so a forged size reserves
    // nothing beyond that.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&Stream); memory && Count == 0 && FSpanningMode == TZFSpanningMode::smNone) {
        // What the archive can really give for the item, whatever its record claims: up to the next entry, or
        // to the directory, and never past the end of the file.
        const std::int64_t limit = Item.DataLimit >= 0 ? Item.DataLimit : DMHandle->CentralDirOffset;
        const std::int64_t available = std::min(limit, source->Size()) - Item.LocalHeaderOffset();
        const std::int64_t declared = Item.UncompressedSize(), data = std::min(Item.CompressedSize(), available);
        if (declared > 0 && data >= 0 && (Item.CompressionMethod == ZipMethodStored ? declared <= data
                                                                                   : declared / 1032 <= data))
            memory->Reserve(memory->Position() + declared);
    }
    std::string zlibMessage;
    const TZFReadFailure failure =
        ExtractItemData(*source, Stream, Item, Count, StartPosition, zlibMessage, std::move(checked), WholeStream);
    if (failure != TZFReadFailure::rfNone) Detail = ZFReadFailureText(failure, Item.Name, Item.CompressionMethod, zlibMessage);
    return failure;
}

TZFReadFailure TZFBaseArchiver::ExtractItemData(TStream& Archive, TStream& Output, const TDirItem& Item,
                                                std::int32_t Count, std::int64_t StartPosition,
                                                std::string& ZlibMessage,
                                                std::unique_ptr<TZFCryptoTransform> Checked, bool WholeStream) {
    using F = TZFReadFailure;
    const auto& cd = Item.CentralDir;
    const bool encrypted = cd.genPurposeFlag & ZipFlagEncrypted;
    const bool judgedByAESField = cd.extractVersion < ZipVersionNoAESField;
    const bool aes = encrypted && judgedByAESField && Item.ZFEncryptionAlgorithm != TZFCryptoAlgorithm::caPkzipClassic;

    // Entries this engine cannot decrypt fail at once, before any password is asked for: strong encryption,
    // and method 99 without an AES field to say how.
    if (encrypted && (cd.genPurposeFlag & ZipFlagStrongEncryption))
        throw EZFException(TZFNativeError::neItemCorrupt, this)
            .WithDetail(ZFReadFailureText(F::rfStrongEncryption, Item.Name, cd.compMethod, {}));
    if (encrypted && cd.compMethod == ZipMethodAES && !aes)
        throw EZFException(TZFNativeError::neItemCorrupt, this)
            .WithDetail(ZFReadFailureText(F::rfNoAESField, Item.Name, cd.compMethod, {}));
    std::unique_ptr<TZFCryptoTransform> transform;
    const TZFCryptoItem cryptoItem = ZFCryptoItem(Item);
    if (aes) {
        const TSecureString keyed = ZFAESPasswordBytes(FPassword);
        const std::string_view password = keyed.view();
        if (Checked) {
            // Its key for this item's salt is derived already, from either form of the password; it derives
            // again only for another password.
            transform = std::move(Checked);
            const TSecureString held = transform->GetPassword();
            if (!(held == keyed) && !(held == FPassword) && !ZFCheckAESPassword(*transform, FPassword, cryptoItem))
                transform->GenerateKey(password);
        } else {
            transform = CreateDecryptionTransform(Item);
            if (!transform)
                throw EZFException(TZFNativeError::neItemCorrupt, this)
                    .WithDetail(ZFReadFailureText(F::rfNoTransform, Item.Name, cd.compMethod, {}));
            transform->Initialize(TCryptoTransformMode::Decryption, cryptoItem);
            transform->GenerateKey(password);
        }
    }

    TZFLocalFileHeader lh;
    if (const F failure = SeekItemData(Archive, Item, lh); failure != F::rfNone) {
        // A repair that took the header there for the item's own, under a damaged signature, reads on.
        if (failure != F::rfLocalHeaderSignature || Item.LocalHeaderOffset() != FDamagedSignatureAt) return failure;
        Archive.Seek(static_cast<std::int64_t>(lh.nameLength) + lh.extraLength, TSeekOrigin::soCurrent);
    }

    std::int64_t compSize = Item.CompressedSize();
    const std::int64_t uncompSize = Item.UncompressedSize();
    // Data that run into the next entry's local header overlap it (the quoted or shared data of a zip bomb):
    // the item fails outright, also when corrupted files are extracted, as Info-ZIP's unzip refuses it.
    if (Item.DataLimit >= 0 && compSize > Item.DataLimit - Archive.Position())
        throw EZFException(TZFNativeError::neItemCorrupt, this)
            .WithDetail("The data of \"" + Item.Name + "\" overlap another entry's");
    if (FSpanningMode == TZFSpanningMode::smNone) {
        const std::int64_t dirStart = DMHandle->CentralDirOffset;
        if (compSize > dirStart - Archive.Position()) compSize = dirStart - Archive.Position();
    }

    FProgressMax = Count + StartPosition != 0 ? Count + StartPosition : uncompSize;
    if (FProgressMax == 0) FProgressMax = 2;

    FSkipFile = false;
    int method = Item.CompressionMethod;
    if (aes) method = AESActualMethod(Item);
    if (method == ZipMethodDeflate64)
        throw EZFException(TZFNativeError::neDeflate64, this)
            .WithDetail(ZFReadFailureText(F::rfUnsupportedMethod, Item.Name, method, {}));
    if (method != ZipMethodStored && method != ZipMethodDeflate) return F::rfUnsupportedMethod;

    TZFItemReadResult result;
    if (const F failure = InflateItemData(Archive, Output, Item, lh, transform.get(), compSize, Count,
                                          StartPosition, static_cast<std::uint16_t>(method), result, ZlibMessage);
        failure != F::rfNone)
        return failure;
    if (Count == 0 && result.Written != uncompSize && !FProgressCancel && !FSkipFile) return F::rfSizeMismatch;
    if (WholeStream && Count == 0 && !result.Ended && !FProgressCancel && !FSkipFile) {
        ZlibMessage = "the data end before the last block";
        return F::rfDeflateData;
    }
    if (Count == 0 && !FSkipFile && !FProgressCancel && judgedByAESField) {
        if (transform) {
            // The code follows the data, on the volume where they ended; Archive may be a volume left behind.
            if (IsMultiVolume()) {
                std::uint8_t code[32];
                const std::int32_t n = transform->GetFileStorageEndBlockSize();
                TMemoryStream block;
                if (n > 0 && n <= static_cast<std::int32_t>(sizeof code) && ReadSpannedBlock(code, n))
                    block.WriteBuffer(code, n);
                block.SetPosition(0);
                transform->LoadFileStorageEndBlock(block, 0);
            } else {
                transform->LoadFileStorageEndBlock(Archive, 0);
            }
            return transform->IsDirItemCorrupted(cryptoItem, result.Crc32) ? F::rfAuthentication : F::rfNone;
        }
        return result.Crc32 == cd.crc32 ? F::rfNone : F::rfCrcMismatch;
    }
    return F::rfNone;
}

TZFReadFailure TZFBaseArchiver::SeekItemData(TStream& Archive, const TDirItem& Item, TZFLocalFileHeader& LocalHeader) {
    if (Item.LocalHeaderOffset() < 0) return TZFReadFailure::rfLocalHeaderSignature;
    Archive.SetPosition(Item.LocalHeaderOffset());
    // The local header is passed by its own name and extra lengths, which may differ from the central ones;
    // they are believed only once the signature says this is a local header at all.
    std::uint8_t raw[ZipLocalFileHeaderSize];
    if (Archive.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return TZFReadFailure::rfLocalHeaderShort;
    TByteReader reader(raw, sizeof raw);
    LocalHeader.Read(reader);
    if (LocalHeader.signature != ZipLocalFileHeaderSignature) return TZFReadFailure::rfLocalHeaderSignature;
    Archive.Seek(static_cast<std::int64_t>(LocalHeader.nameLength) + LocalHeader.extraLength, TSeekOrigin::soCurrent);
    return TZFReadFailure::rfNone;
}

TZFReadFailure TZFBaseArchiver::InflateItemData(TStream& Archive, TStream& Output, const TDirItem& Item,
                                                const TZFLocalFileHeader& LocalHeader, TZFCryptoTransform* Transform,
                                                std::int64_t CompSize, std::int32_t Count, std::int64_t StartPosition,
                                                std::uint16_t Method, TZFItemReadResult& Result,
                                                std::string& ZlibMessage) {
    FSkipFile = false;
    const bool encrypted = Item.CentralDir.genPurposeFlag & ZipFlagEncrypted;
    TPkzipClassicKeys keys;  // wiped when it goes out of scope
    if (encrypted) {
        const std::int64_t overhead = Transform ? static_cast<std::int64_t>(Transform->GetFileStorageStartBlockSize()) +
                                                      Transform->GetFileStorageEndBlockSize()
                                                : static_cast<std::int64_t>(PkzipClassicHeaderSize);
        CompSize -= overhead;
        // Too short to hold even the encryption overhead: damaged, whatever the password.
        if (CompSize < 0) return TZFReadFailure::rfEncryptionOverhead;
        const std::int64_t mark = Archive.Position();
        for (;;) {
            Archive.SetPosition(mark);
            bool fits;
            if (Transform) {
                Transform->LoadFileStorageStartBlock(Archive, 0);
                fits = ZFCheckAESPassword(*Transform, FPassword, ZFCryptoItem(Item));
            } else {
                // The header is read even for an empty password, so the data always start after it.
                fits = CheckPkzipClassicHeader(Archive, keys, FPassword, LocalHeader.crc32, LocalHeader.lastModTime,
                                               LocalHeader.genPurposeFlag) &&
                       !FPassword.empty();
            }
            if (FSuppressPasswordEvent || fits) break;
            // Ask again. A handler that answers with the password just refused would keep this going for
            // ever (every handler of the program does so on a wrong password), so that ends the item.
            TSecureString answer = FPassword;
            DoPassword(Item.Name, answer, FSkipFile);
            if (FSkipFile) return TZFReadFailure::rfNone;
            if (answer == FPassword)
                throw EZFException(TZFNativeError::neWrongPassword, this)
                    .WithDetail("The password for \"" + Item.Name + "\" was refused");
            SetPassword(answer);
            if (Transform) Transform->GenerateKey(ZFAESPasswordBytes(FPassword).view());
        }
    }

    TZFItemDecodeParams params;
    params.Method = Method;
    params.Encrypted = encrypted;
    params.DataSize = CompSize;
    // A whole entry may not grow past its declared size; a window stops at its own end.
    params.SizeLimit = Count == 0 ? Item.UncompressedSize() : -1;
    params.Count = Count;
    params.StartPosition = StartPosition;
    params.ProgressEnabled = FProgressEnabled && (OnFileProgress || OnOverallProgress);
    TZFReadHost host(*this, Item, encrypted && !Transform ? &keys : nullptr, Transform);
    if (!FReadBuffers) FReadBuffers = std::make_unique<TZFReadBuffers>();
    TZFItemDecoder decoder(host, Output, params, *FReadBuffers);
    const bool ok = decoder.Run();
    Result.Written = decoder.Written();
    Result.Ended = decoder.StreamEnded();
    Result.Crc32 = ~decoder.CrcRegister();
    if (ok) return TZFReadFailure::rfNone;
    ZlibMessage = decoder.ZlibMessage();
    return decoder.Failure();
}

bool TZFBaseArchiver::ReadSpannedBlock(void* Buffer, std::int32_t n) {
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::int64_t got = 0;
    TStream* source = FReadSource ? FReadSource : FCompressedStream;
    for (std::int64_t r; got < n && (r = source->Read(p + got, n - got)) > 0;) got += r;
    if (got == n) return true;
    // A one-file archive has nothing after its end: the entry is short. (Going on from the start of the same
    // file would hand its first bytes to the decoder as the rest of the entry.)
    if (FSpanningMode == TZFSpanningMode::smNone || FIsCustomStream) return false;
    for (;;) {
        // Nothing follows the last volume.
        if (FVolumeNumberInfo.LastVolume()) return false;
        TZFVolumeNumberInfo next = FVolumeNumberInfo;
        next.SetVolumeNumber(FVolumeNumberInfo.VolumeNumber() + 1);
        OpenVolume(next);
        // The item reads on from the new volume; the one it began on is closed.
        if (FReadSource) FReadSource = FCompressedStream;
        FCompressedStream->SetPosition(0);
        std::int64_t before = got;
        for (std::int64_t r; got < n && (r = FCompressedStream->Read(p + got, n - got)) > 0;) got += r;
        if (got == n) return true;
        if (got == before) return false;
    }
}

bool TZFBaseArchiver::CheckPkzipClassicHeader(TStream& Archive, TPkzipClassicKeys& Keys, const TSecureString& Password,
                                              std::uint32_t Crc32, std::uint16_t LastModTime,
                                              std::uint16_t GenPurposeFlag) {
    // The decrypted header beside the file's bytes gives keystream away: it lives in a buffer that wipes itself.
    TSecureBytes header(PkzipClassicHeaderSize);
    if (Archive.Read(header.data(), PkzipClassicHeaderSize) != static_cast<std::int64_t>(PkzipClassicHeaderSize))
        return false;
    PkzipClassicDecryptHeader(std::string_view(Password.data(), Password.size()), Keys, header.data());
    return PkzipClassicHeaderMatches(header.data(), PkzipClassicCheckByte(GenPurposeFlag, LastModTime, Crc32));
}

bool TZFBaseArchiver::WriteBlockWithRetry(TStream& Stream, const void* Buffer, std::int32_t Count) {
    for (;;) {
        const std::int64_t position = Stream.Position();
        if (Stream.Write(Buffer, Count) == Count) return true;
        bool cancel = true;
        DoDiskFull(-1, FFileName, cancel);
        if (cancel) {
            FProgressCancel = true;
            return false;
        }
        Stream.SetPosition(position);
    }
}

std::unique_ptr<TZFCryptoTransform> TZFBaseArchiver::CreateDecryptionTransform(const TDirItem& Item) {
    std::int32_t bits = 0;
    switch (Item.ZFEncryptionAlgorithm) {
    case TZFCryptoAlgorithm::caAES_128: bits = 128; break;
    case TZFCryptoAlgorithm::caAES_192: bits = 192; break;
    case TZFCryptoAlgorithm::caAES_256: bits = 256; break;
    case TZFCryptoAlgorithm::caPkzipClassic: return nullptr;
    }
    TZFAESExtraField aes;
    FindAESExtraField(Item.ExtraFields, aes);
    return std::make_unique<TAESCryptoTransform>(bits, aes.vendorVersion, aes.actualMethod);
}

}  // namespace pandrel
