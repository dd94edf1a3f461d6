// The WinZip AES transform.
#include "crypto/AESCryptoTransform.h"

#include <cstring>

#include "base/Error.h"
#include "base/Stream.h"
#include "crypto/Pbkdf2.h"

namespace pandrel {

namespace {

std::string_view View(const TSecureString& s) { return std::string_view(s.data(), s.size()); }

// Reads up to n bytes, as many as the stream holds; returns how many arrived.
std::size_t ReadUpTo(TStream& Stream, std::uint8_t* Buffer, std::size_t n) {
    std::size_t got = 0;
    for (std::int64_t r; got < n && (r = Stream.Read(Buffer + got, static_cast<std::int64_t>(n - got))) > 0;)
        got += static_cast<std::size_t>(r);
    return got;
}

// True when the n bytes are equal; the time taken does not depend on where they differ.
bool EqualInConstantTime(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

}  // namespace

std::atomic<std::uint64_t> TAESCryptoTransform::FDerivations{0};

std::int32_t TAESCryptoTransform::StrengthBits(std::uint8_t StrengthByte) {
    return StrengthByte >= 1 && StrengthByte <= 3 ? 64 + 64 * StrengthByte : 0;
}

TAESCryptoTransform::TAESCryptoTransform(std::int32_t Strength, std::uint16_t Crypt_version,
                                         std::uint16_t ActualCompMethod)
    : FPHash(HashDescFindByName("SHA1")),
      FKeyLengthBytes(static_cast<std::uint16_t>(Strength / 8)),
      FVersion(Crypt_version),
      FActualCompressionMethod(ActualCompMethod) {
    if (Strength != 128 && Strength != 192 && Strength != 256)
        throw EPandrelError("Unsupported AES key length of " + std::to_string(Strength) + " bits");
    FSaltValue.assign(SaltLength(), 0);
}

TAESCryptoTransform::~TAESCryptoTransform() { Reset(); }

void TAESCryptoTransform::Initialize(TCryptoTransformMode Mode, const TZFCryptoItem& Item) {
    TZFCryptoTransform::Initialize(Mode, Item);
}

void TAESCryptoTransform::Derive(std::string_view Password, const std::uint8_t* Salt, TSecureBytes& Out) const {
    FDerivations.fetch_add(1, std::memory_order_relaxed);
    TPBKDF2 generator(Password, Salt, SaltLength(), KeyIterations);
    Out.assign(DerivedLength(), 0);
    generator.GetKeyBytes(Out.size(), Out.data());
}

void TAESCryptoTransform::DeriveKeys() {
    if (!FDerived.empty() && View(FDerivedPassword) == View(FPassword) && FDerivedSalt == FSaltValue) return;
    Derive(View(FPassword), FSaltValue.data(), FDerived);
    FDerivedPassword = FPassword;
    FDerivedSalt = FSaltValue;
}

void TAESCryptoTransform::StartData() {
    const std::size_t kl = FKeyLengthBytes;
    // The byte-key constructor overwrites the buffer it is given with the key's encryption.
    FEncryptionKey.assign(FDerived.begin(), FDerived.begin() + static_cast<std::ptrdiff_t>(kl));
    FCryptor = MakeRef<TCipher_Rijndael>(FEncryptionKey);
    FCryptor->SetMode(TCipherMode::cmCTR);
    HmacStart(FHMAC_Context, FPHash, FDerived.data() + kl, kl);
    FHmacFinished = false;
    SecureWipe(FComputedCode, sizeof(FComputedCode));
}

void TAESCryptoTransform::ForgetKeys() {
    FCryptor = nullptr;
    FHMAC_Context = THMAC_Context();
    FHmacFinished = false;
    FEncryptionKey.clear();
    FDerived.clear();
    FDerivedPassword = TSecureString();
    FDerivedSalt.clear();
}

void TAESCryptoTransform::EnsureKeys() {
    if (FCryptor) return;
    if (!FSaltPresent) throw EPandrelError("The AES transform has no key: GenerateKey and the start block come first");
    // A new password after the start block was loaded: its keys, from the loaded salt.
    DeriveKeys();
    StartData();
}

void TAESCryptoTransform::GenerateKey(std::string_view Password) {
    FPassword = TSecureString(Password);
    if (FTransformMode == TCryptoTransformMode::Encryption) {
        // A repeated salt would repeat key and keystream: every entry gets a new one from the kernel.
        RandomBytes(FSaltValue.data(), FSaltValue.size());
        FSaltPresent = true;
        DeriveKeys();
        std::memcpy(FStoredVerifier, FDerived.data() + 2 * FKeyLengthBytes, PasswordVerifierSize);
        StartData();
        return;
    }
    // Reading: the keys come with the start block (derived once it is loaded, or when first needed), so a
    // password that is then checked costs one derivation, not one here and one there.
    if (FCryptor && View(FDerivedPassword) != Password) FCryptor = nullptr;
}

bool TAESCryptoTransform::CheckPassword(std::string_view Password, const TZFCryptoItem&) {
    // A start block cut short never passes, whatever its missing bytes would have been.
    if (!FSaltPresent || !FStartBlockComplete) return false;
    const std::uint8_t* derived;
    TSecureBytes other;
    if (!FDerived.empty() && View(FDerivedPassword) == Password && FDerivedSalt == FSaltValue) {
        derived = FDerived.data();
    } else {
        // Another password: its own derivation, leaving the keys in use alone.
        Derive(Password, FSaltValue.data(), other);
        derived = other.data();
    }
    return EqualInConstantTime(derived + 2 * FKeyLengthBytes, FStoredVerifier, PasswordVerifierSize);
}

const std::uint8_t* TAESCryptoTransform::GetKey() { return FEncryptionKey.empty() ? nullptr : FEncryptionKey.data(); }

TSecureString TAESCryptoTransform::GetPassword() { return FPassword; }

void TAESCryptoTransform::Reset() {
    ForgetKeys();
    FPassword = TSecureString();
    FKeyLengthBytes = 0;
    FSaltValue.clear();
    FSaltPresent = FStartBlockComplete = FEndBlockComplete = false;
    SecureWipe(FStoredVerifier, sizeof(FStoredVerifier));
    SecureWipe(FComputedCode, sizeof(FComputedCode));
    SecureWipe(FAuthenticationCode, sizeof(FAuthenticationCode));
}

std::int32_t TAESCryptoTransform::DecryptBuffer(const std::uint8_t* InputBuffer, std::int32_t InputOffset,
                                                std::int32_t InputCount, std::uint8_t* OutputBuffer,
                                                std::int32_t OutputOffset) {
    if (InputCount <= 0) return 0;
    EnsureKeys();
    const std::uint8_t* in = InputBuffer + InputOffset;
    // The code covers the encrypted bytes: fed before they are decrypted, in place or not.
    HmacFeed(FHMAC_Context, in, static_cast<std::size_t>(InputCount));
    FCryptor->DecodeBuffer(in, OutputBuffer + OutputOffset, InputCount);
    return InputCount;
}

std::int32_t TAESCryptoTransform::EncryptBuffer(const std::uint8_t* InputBuffer, std::int32_t InputOffset,
                                                std::int32_t InputCount, std::uint8_t* OutputBuffer,
                                                std::int32_t OutputOffset) {
    if (InputCount <= 0) return 0;
    EnsureKeys();
    std::uint8_t* out = OutputBuffer + OutputOffset;
    FCryptor->EncodeBuffer(InputBuffer + InputOffset, out, InputCount);
    HmacFeed(FHMAC_Context, out, static_cast<std::size_t>(InputCount));
    return InputCount;
}

std::vector<std::uint8_t> TAESCryptoTransform::GetFileStorageStartBlock() {
    EnsureKeys();
    std::vector<std::uint8_t> block(FSaltValue.begin(), FSaltValue.end());
    block.insert(block.end(), FStoredVerifier, FStoredVerifier + PasswordVerifierSize);
    return block;
}

void TAESCryptoTransform::LoadFileStorageStartBlock(TStream& Stream, std::int64_t Offset) {
    if (Offset) Stream.Seek(Offset, TSeekOrigin::soCurrent);
    // Zeros stand for what a short file lacks; the block then never passes the password check.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(GetFileStorageStartBlockSize()), 0);
    FStartBlockComplete = ReadUpTo(Stream, block.data(), block.size()) == block.size();
    std::memcpy(FSaltValue.data(), block.data(), FSaltValue.size());
    std::memcpy(FStoredVerifier, block.data() + FSaltValue.size(), PasswordVerifierSize);
    FSaltPresent = true;
    FEndBlockComplete = false;
    DeriveKeys();
    StartData();
}

std::int32_t TAESCryptoTransform::GetFileStorageStartBlockSize() {
    return static_cast<std::int32_t>(SaltLength()) + PasswordVerifierSize;
}

std::vector<std::uint8_t> TAESCryptoTransform::GetFileStorageEndBlock() {
    EnsureKeys();
    if (!FHmacFinished) {
        THashDigest mac;
        HmacFinish(FHMAC_Context, mac);
        std::memcpy(FComputedCode, mac.Bytes, AuthenticationCodeSize);
        FHmacFinished = true;
    }
    std::memcpy(FAuthenticationCode, FComputedCode, AuthenticationCodeSize);
    return std::vector<std::uint8_t>(FAuthenticationCode, FAuthenticationCode + AuthenticationCodeSize);
}

void TAESCryptoTransform::LoadFileStorageEndBlock(TStream& Stream, std::int64_t Offset) {
    if (Offset) Stream.Seek(Offset, TSeekOrigin::soCurrent);
    SecureWipe(FAuthenticationCode, sizeof(FAuthenticationCode));
    FEndBlockComplete = ReadUpTo(Stream, FAuthenticationCode, AuthenticationCodeSize) == AuthenticationCodeSize;
}

std::int32_t TAESCryptoTransform::GetFileStorageEndBlockSize() { return AuthenticationCodeSize; }

bool TAESCryptoTransform::IsDirItemCorrupted(const TZFCryptoItem& Item, std::uint32_t Crc32) {
    if (!FCryptor || !FStartBlockComplete || !FEndBlockComplete) return true;
    if (!FHmacFinished) {
        THashDigest mac;
        HmacFinish(FHMAC_Context, mac);
        std::memcpy(FComputedCode, mac.Bytes, AuthenticationCodeSize);
        FHmacFinished = true;
    }
    if (!EqualInConstantTime(FComputedCode, FAuthenticationCode, AuthenticationCodeSize)) return true;
    // AE-1 stores the CRC-32 of the plain data as well; it is checked once the code has passed.
    return Item.VendorVersion == 1 && Crc32 != Item.Crc32;
}

TZFCryptoExtraField TAESCryptoTransform::GetExtraFieldData() {
    TZFCryptoExtraField field;
    field.HeaderID = ExtraFieldID;
    field.Data = {static_cast<std::uint8_t>(FVersion),
                  static_cast<std::uint8_t>(FVersion >> 8),
                  static_cast<std::uint8_t>(VendorID),
                  static_cast<std::uint8_t>(VendorID >> 8),
                  static_cast<std::uint8_t>(FKeyLengthBytes / 8 - 1),
                  static_cast<std::uint8_t>(FActualCompressionMethod),
                  static_cast<std::uint8_t>(FActualCompressionMethod >> 8)};
    return field;
}

}  // namespace pandrel
