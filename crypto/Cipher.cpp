// The block cipher framework: chaining modes, key setup and the cipher class list.
#include "crypto/Cipher.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/ScopeGuard.h"
#include "crypto/CipherRijndael.h"
#include "crypto/DecConst.h"
#include "crypto/DecUtil.h"

namespace pandrel {

namespace {

// Process-wide switch read by PrepareKeySetup; it starts off, and being atomic it can be flipped
// from one thread while another cipher reads it.
std::atomic<bool> KeySizeCheck{false};

// The registered cipher classes and the mutex that AddCipherClass and CipherClassList take before
// touching Entries.
struct TClassList {
    std::mutex Lock;
    std::vector<TCipherClassEntry> Entries;
};

TClassList& ClassList() {
    // Built once on first call and seeded with the Rijndael entry; the heap object is never
    // deleted, so the list stays usable even during static destruction.
    static TClassList* list = [] {
        auto* l = new TClassList;
        l->Entries.push_back({"Rijndael=", TCipher_Rijndael::Class()});
        return l;
    }();
    return *list;
}

// Strips spaces, tabs, CR and LF from both ends: "  AES \n" gives "AES"; an empty or all-blank
// input gives an empty string.
std::string Trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Adds one to the low 8 bytes of the counter block, read as a little-endian number.
void IncrementCounter(std::uint8_t* nonce) {
    // Carry loop: a byte that wraps to 0 carries into the next one, for at most 8 bytes. For
    // example, FF FF 00 … becomes 00 00 01 …; all eight bytes at FF wrap to zero, and bytes 8 and
    // up are never touched.
    for (int i = 0; i < 8 && ++nonce[i] == 0; ++i) {
    }
}

}  // namespace

void RaiseCipherError(std::int32_t Code, const std::string& Message) { throw ECipherException(Message, Code); }

bool CheckCipherKeySize() { return KeySizeCheck; }
void SetCheckCipherKeySize(bool Value) { KeySizeCheck = Value; }

bool AddCipherClass(TCipherClass Class, std::string_view Name, std::string_view Description) {
    if (!Class) return false;
    std::string name = Trim(Name);
    // Name derivation example: class name "TCipher_Rijndael" loses the leading T, giving
    // "Cipher_Rijndael", then everything through the first underscore, giving "Rijndael".
    if (name.empty()) {
        name = Class->ClassName;
        if (!name.empty() && name[0] == 'T') name.erase(0, 1);
        auto pos = name.find('_');
        if (pos != std::string::npos) name.erase(0, pos + 1);
    }
    std::string text = name + "=" + std::string(Description);
    auto& list = ClassList();
    std::lock_guard lock(list.Lock);
    // Entries are matched by class pointer, not by name, so two classes may share a name, while
    // re-adding the same class only rewrites its text.
    for (auto& e : list.Entries)
        if (e.Class == Class) {
            e.Text = text;
            return true;
        }
    list.Entries.push_back({text, Class});
    return true;
}

std::vector<TCipherClassEntry> CipherClassList() {
    auto& list = ClassList();
    std::lock_guard lock(list.Lock);
    // Returns a copy taken under the lock, so callers can walk it without holding the mutex while
    // others add classes.
    return list.Entries;
}

bool TCipherClassInfo::SelfTest() const {
    // The guard puts back the caller's key-size setting on every exit, including the exception
    // raised below.
    TScopeGuard restore([Saved = CheckCipherKeySize()] { SetCheckCipherKeySize(Saved); });
    SetCheckCipherKeySize(false);
    TRef<TCipher> cipher = Create();
    cipher->SetMode(TCipherMode::cmCTS);
    cipher->InitKey(std::string_view(ClassName), nullptr);
    // The 32-byte test text and the known answers are not carried by this library.
    RaiseNotImplemented("Not implemented 14");
}

TCipher::TCipher(TCipherClass Geometry, TProtection* AProtection)
    : TProtection(AProtection), FHashClass(DefaultHashClass()) {
    SetUpGeometry(Geometry);
}

// FHashClass stays null here; Hash() falls back to the default class if a pass-phrase key is ever
// set.
TCipher::TCipher(TCipherClass Geometry) : TProtection(TNoChain{}) { SetUpGeometry(Geometry); }

// Every block-sized buffer gets BufSize bytes, and Protect then puts them in the no-key state
// (vector and feedback FF, everything else wiped).
void TCipher::SetUpGeometry(TCipherClass Geometry) {
    FKeySize = Geometry->KeySize;
    FBufSize = Geometry->BufSize;
    FUserSize = Geometry->UserSize;
    const auto b = static_cast<std::size_t>(FBufSize);
    FBuffer.resize(b);
    FVector.resize(b);
    FFeedback.resize(b);
    ctrMode_EncryptionBlock.resize(b);
    ctrMode_Nonce.resize(b);
    FUser.resize(static_cast<std::size_t>(FUserSize));
    Protect();
    ctrMode_Position = FBufSize;
}

// Wipes the key material before the buffers are released.
TCipher::~TCipher() { Protect(); }

// Created lazily and cached; SetHashClass drops the cached object only when the class really
// changes.
TRef<THash> TCipher::Hash() {
    if (!FHash) {
        if (!FHashClass) FHashClass = DefaultHashClass();
        FHash = FHashClass->Create(nullptr);
    }
    return FHash;
}

void TCipher::SetHashClass(THashClass Value) {
    if (Value != FHashClass) FHash = nullptr;
    FHashClass = Value;
}

// Bit 0 is HasHashKey and bit 1 is Initialized, as read by the public accessors.
void TCipher::SetStateFlag(int Flag, bool Value) {
    if (Value)
        FFlags |= 1 << Flag;
    else
        FFlags &= ~(1 << Flag);
}

void TCipher::Protect() {
    // Clearing this makes the leaf ciphers' block calls raise code 3 until a new key schedule is
    // set.
    FKeyScheduled = false;
    SetStateFlag(0, false);
    SetStateFlag(1, false);
    SecureWipe(FBuffer.data(), FBuffer.size());
    SecureWipe(FUser.data(), FUser.size());
    std::fill(FVector.begin(), FVector.end(), 0xFF);
    std::fill(FFeedback.begin(), FFeedback.end(), 0xFF);
    SecureWipe(ctrMode_Nonce.data(), ctrMode_Nonce.size());
    // A new key starts a new keystream: the old block is wiped and the counter starts again from 1.
    SecureWipe(ctrMode_EncryptionBlock.data(), ctrMode_EncryptionBlock.size());
    ctrMode_Position = FBufSize;
}

// Negative sizes become 0. With KeySize 32 and Size 40: check off gives 32; check on raises code
// 2.
std::int64_t TCipher::PrepareKeySetup(std::int64_t Size) {
    SetStateFlag(1, false);
    Protect();
    if (Size < 0) Size = 0;
    if (Size > FKeySize) {
        if (CheckCipherKeySize()) RaiseCipherError(2, FormatMessage(sInvalidKeySize, ClassName(), 0, FKeySize));
        Size = FKeySize;
    }
    return Size;
}

void TCipher::FinishKeySetup(const void* IVector) {
    // Without an IV the vector is E(FF..FF), because Protect filled it with FF; this needs the key
    // schedule already in place.
    if (IVector)
        std::memcpy(FVector.data(), IVector, FVector.size());
    else
        EncryptBlock(FVector.data());
    // Feedback starts equal to the vector, and only then is the ready flag set, so coding before
    // this point raises code 3.
    std::copy(FVector.begin(), FVector.end(), FFeedback.begin());
    SetStateFlag(1, true);
}

const std::uint8_t* TCipher::KnownAnswer() const { RaiseNotImplemented("Not implemented 14"); }

void TCipher::InitKey(std::string_view Key, const void* IVector) {
    TRef<THash> h = Hash();
    h->Init();
    h->Calc(Key.data(), static_cast<std::int64_t>(Key.size()));
    h->Done();
    TSecureBytes digest(h->DigestKey(), h->DigestKey() + h->DigestKeySize());
    h->Init();  // the hash object no longer holds the key either
    // The digest is cut to KeySize: for example, a 20-byte digest with a 32-byte key size gives a
    // 20-byte key.
    Init(digest.data(), std::min<std::int64_t>(static_cast<std::int64_t>(digest.size()), FKeySize), IVector);
    // Scrambling changes the feedback; Done then restores it from the vector.
    ScrambleKey(digest.data(), digest.size());
    Done();
    SetStateFlag(0, true);
    WipeStackBelow();
}

void TCipher::InitKey(std::uint8_t* Key, std::size_t KeyLength, const void* IVector) {
    Init(Key, std::min<std::int64_t>(static_cast<std::int64_t>(KeyLength), FKeySize), IVector);
    // A null or empty key still runs Init with size 0 but skips scrambling.
    if (Key && KeyLength) ScrambleKey(Key, KeyLength);
    Done();
    SetStateFlag(0, true);
    WipeStackBelow();
}

void TCipher::ScrambleKey(std::uint8_t* Key, std::size_t KeyLength) {
    // The key is encrypted in the current mode so it no longer holds the key material. ECB takes whole
    // blocks only; a key of another length is then scrambled in CTS, which takes any length.
    const TCipherMode mode = FMode;
    // With a 16-byte block, a 20-byte key (20 % 16 = 4) is scrambled in CTS, while a 32-byte key
    // stays in ECB; the caller's mode is put back after.
    if (mode == TCipherMode::cmECB && KeyLength % static_cast<std::size_t>(FBufSize)) FMode = TCipherMode::cmCTS;
    EncodeBuffer(Key, Key, static_cast<std::int64_t>(KeyLength));
    FMode = mode;
}

void TCipher::Done() {
    // The old feedback (the MAC after a MAC mode) is moved into FBuffer before feedback restarts
    // from the vector; nothing happens when they are already equal.
    if (FFeedback != FVector) {
        std::copy(FFeedback.begin(), FFeedback.end(), FBuffer.begin());
        std::copy(FVector.begin(), FVector.end(), FFeedback.begin());
    }
}

void TCipher::CheckReady() const {
    // Checks the Initialized flag, which FinishKeySetup sets; CheckKeyScheduled instead checks the
    // schedule flag the leaves set.
    if (!Initialized()) RaiseCipherError(3, FormatMessage(sNotInitialized, ClassName()));
}

void TCipher::CheckKeyScheduled() const {
    if (!FKeyScheduled) RaiseCipherError(3, FormatMessage(sNotInitialized, ClassName()));
}

void TCipher::EncodeBuffer(const void* Source, void* Dest, std::int64_t DataSize) {
    CheckReady();
    Code(static_cast<const std::uint8_t*>(Source), static_cast<std::uint8_t*>(Dest), DataSize, true);
    WipeStackBelow();
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, std::int64_t DataSize) {
    CheckReady();
    Code(static_cast<const std::uint8_t*>(Source), static_cast<std::uint8_t*>(Dest), DataSize, false);
    WipeStackBelow();
}

void TCipher::EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
    const auto b = static_cast<std::size_t>(FBufSize);
    for (std::size_t i = 0; i < Count; ++i) {
        // Out-of-place calls copy each block first, because EncryptBlock only works in place.
        if (Out != In) std::memcpy(Out + i * b, In + i * b, b);
        EncryptBlock(Out + i * b);
    }
}

void TCipher::CodeCounterBlocks(std::uint8_t* Nonce, std::uint8_t* Data, std::size_t Count, std::uint8_t* LastBlock) {
    const auto b = static_cast<std::size_t>(FBufSize);
    // Many counter blocks at once, so that EncryptBlocks can pipeline them.
    constexpr std::size_t Batch = 32;
    std::uint8_t stream[Batch * 32];
    // The stream buffer holds 1024 bytes, so a 16-byte block gives 64 blocks per batch; the max
    // keeps at least one for larger blocks. For example, Count 100 runs as a batch of 64, then one
    // of 36.
    const std::size_t perBatch = std::max<std::size_t>(1, sizeof(stream) / b);
    while (Count > 0) {
        const std::size_t count = std::min(perBatch, Count);
        for (std::size_t k = 0; k < count; ++k) {
            IncrementCounter(Nonce);
            std::memcpy(stream + k * b, Nonce, b);
        }
        EncryptBlocks(stream, stream, count);
        XorBytes(Data, stream, static_cast<std::int64_t>(count * b), Data);
        // Only the keystream of the final block survives into LastBlock, which CodeCtr keeps as
        // its current block.
        std::memcpy(LastBlock, stream + (count - 1) * b, b);
        Data += count * b;
        Count -= count;
    }
    // The keystream on the stack is wiped before returning.
    SecureWipe(stream, sizeof(stream));
}

void TCipher::CodeCtr(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    const auto b = static_cast<std::size_t>(FBufSize);
    // Data is copied first and then XORed in place; memmove allows overlapping buffers.
    if (d != s) std::memmove(d, s, n);
    auto pos = static_cast<std::size_t>(ctrMode_Position);
    std::uint8_t* block = ctrMode_EncryptionBlock.data();
    std::size_t i = 0;
    while (i < n && pos < b) d[i++] ^= block[pos++];
    if (b <= 32 && n - i >= b) {
        const std::size_t count = (n - i) / b;
        CodeCounterBlocks(ctrMode_Nonce.data(), d + i, count, block);
        i += count * b;
        // The bulk step leaves its last keystream block fully used, so the next byte needs a new
        // counter value.
        pos = b;
    }
    while (i < n) {
        if (pos == b) {
            IncrementCounter(ctrMode_Nonce.data());
            std::memcpy(block, ctrMode_Nonce.data(), b);
            EncryptBlock(block);
            pos = 0;
        }
        d[i++] ^= block[pos++];
    }
    // Saving the position lets a message split across calls give the same bytes as one call;
    // encoding and decoding are the same operation.
    ctrMode_Position = static_cast<std::int32_t>(pos);
}

void TCipher::Code(const std::uint8_t* s, std::uint8_t* d, std::int64_t size, bool encode) {
    // Zero or negative sizes code nothing and leave all state unchanged.
    if (size <= 0) return;
    const auto b = static_cast<std::size_t>(FBufSize);
    const auto n = static_cast<std::size_t>(size);
    if (b == 0) return;
    std::uint8_t* f = FFeedback.data();
    std::uint8_t* t = FBuffer.data();
    // For example, n = 37 with 16-byte blocks gives full = 32 and rest = 5.
    const std::size_t full = n / b * b, rest = n - full;

    // The partial last block of the block modes: T := E(F); out = in xor T; F := T xor F.
    auto partial = [&](const std::uint8_t* in, std::uint8_t* out) {
        std::memcpy(t, f, b);
        EncryptBlock(t);
        if (out) XorBytes(in, t, static_cast<std::int64_t>(rest), out);
        // The partial block XORs with E(F) whatever the direction, so it decodes with the same
        // step.
        XorBytes(t, f, static_cast<std::int64_t>(b), f);
    };
    // CFB and OFB, one byte at a time.
    auto shiftIn = [&](std::uint8_t c) {
        std::memmove(f, f + 1, b - 1);
        f[b - 1] = c;
    };

    switch (FMode) {
        case TCipherMode::cmCTS:
        case TCipherMode::cmCBC: {
            // CTS differs from CBC only in the next feedback: C xor F instead of C.
            const bool cts = FMode == TCipherMode::cmCTS;
            for (std::size_t i = 0; i < full; i += b) {
                if (encode) {
                    XorBytes(s + i, f, static_cast<std::int64_t>(b), t);
                    EncryptBlock(t);
                    if (cts)
                        XorBytes(t, f, static_cast<std::int64_t>(b), f);
                    else
                        std::memcpy(f, t, b);
                    std::memcpy(d + i, t, b);
                } else {
                    // Working in t and writing d last lets Dest equal Source, since the feedback
                    // update below still reads the ciphertext at s + i.
                    std::memcpy(t, s + i, b);
                    DecryptBlock(t);
                    XorBytes(t, f, static_cast<std::int64_t>(b), t);
                    if (cts)
                        XorBytes(s + i, f, static_cast<std::int64_t>(b), f);
                    else
                        std::memcpy(f, s + i, b);
                    std::memcpy(d + i, t, b);
                }
            }
            if (rest) partial(s + full, d + full);
            break;
        }
        case TCipherMode::cmCFB:
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(t, f, b);
                EncryptBlock(t);
                // The input byte is saved because d may be s; decoding shifts in this ciphertext
                // byte, encoding shifts in the output.
                const std::uint8_t in = s[i];
                d[i] = in ^ t[0];
                shiftIn(encode ? d[i] : in);
            }
            break;
        case TCipherMode::cmOFB:
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(t, f, b);
                EncryptBlock(t);
                d[i] = s[i] ^ t[0];
                // OFB shifts in the keystream byte, so the data never affects it and both
                // directions match.
                shiftIn(t[0]);
            }
            break;
        case TCipherMode::cmCTR:
            CodeCtr(s, d, n);
            break;
        case TCipherMode::cmECB:
            // A partial block cannot be coded so that it decodes again; refuse it before touching anything.
            if (rest)
                RaiseCipherError(4, FormatMessage(sInvalidBlockDataSize, ClassName(), static_cast<long long>(n),
                                                  FBufSize));
            // Copies once, then codes each block in place.
            if (d != s) std::memmove(d, s, n);
            for (std::size_t i = 0; i < n; i += b)
                if (encode)
                    EncryptBlock(d + i);
                else
                    DecryptBlock(d + i);
            break;
        case TCipherMode::cmCTSMAC:
        case TCipherMode::cmCBCMAC: {
            const bool cts = FMode == TCipherMode::cmCTSMAC;
            for (std::size_t i = 0; i < full; i += b) {
                XorBytes(s + i, f, static_cast<std::int64_t>(b), t);
                EncryptBlock(t);
                if (cts)
                    XorBytes(t, f, static_cast<std::int64_t>(b), f);
                else
                    std::memcpy(f, t, b);
            }
            // The MAC modes write nothing; only the feedback advances, and it holds the MAC.
            if (rest) partial(nullptr, nullptr);
            break;
        }
        case TCipherMode::cmCFBMAC:
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(t, f, b);
                EncryptBlock(t);
                // Shifts in the byte encryption would output, whatever the encode flag says.
                shiftIn(static_cast<std::uint8_t>(s[i] ^ t[0]));
            }
            break;
    }
}

void TCipher::StartAction(TPAction Action) {
    CheckReady();
    if (Action == TPAction::paWipe) RaiseNotImplemented("Not implemented 11");
    // Every action other than Calc restarts the message from the vector, before and after.
    if (Action != TPAction::paCalc) Done();
    TProtection::StartAction(Action);
}

void TCipher::FinishAction(TPAction Action) {
    TProtection::FinishAction(Action);
    if (Action == TPAction::paWipe) RaiseNotImplemented("Not implemented 11");
    if (Action != TPAction::paCalc) Done();
}

void TCipher::ApplyAction(void* Buffer, std::int64_t Size, TPAction Action) {
    // Decoding runs this cipher before the base, while other actions run the base first, so each
    // direction is the mirror of the other.
    if (Action == TPAction::paDecode) {
        if (Actions().Contains(TPAction::paDecode)) DecodeBuffer(Buffer, Buffer, Size);
        TProtection::ApplyAction(Buffer, Size, Action);
    } else {
        TProtection::ApplyAction(Buffer, Size, Action);
        if (Actions().Contains(Action)) EncodeBuffer(Buffer, Buffer, Size);
    }
}

}  // namespace pandrel
