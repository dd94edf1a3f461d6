// The block cipher framework: TCipher with its nine chaining modes and key setup, the cipher class list and
// the cipher exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/SecureBytes.h"
#include "crypto/Hash.h"
#include "crypto/Protection.h"

namespace pandrel {

// Not all are the standard modes of the same names: cmCFB and cmOFB work a byte at a time (CFB-8, OFB-8),
// cmCTS is not ciphertext stealing (see EncodeBuffer), cmCTR counts the low 8 bytes little-endian from 1.
enum class TCipherMode : std::uint8_t {
    cmCTS = 0, cmCBC = 1, cmCFB = 2, cmOFB = 3, cmCTR = 4, cmECB = 5, cmCTSMAC = 6, cmCBCMAC = 7, cmCFBMAC = 8
};

// ErrorCode 2: key longer than the cipher allows (with the key-size check on); 3: coding before key setup;
// 4: ECB data that is not a whole number of blocks.
class ECipherException : public EPandrelError {
public:
    ECipherException(std::string message, std::int32_t code) : EPandrelError(std::move(message)), ErrorCode(code) {}
    std::int32_t ErrorCode;
};
[[noreturn]] void RaiseCipherError(std::int32_t Code, const std::string& Message);

class TCipher;

// A cipher class reference: its block geometry and a way to make an object of it without a key.
struct TCipherClassInfo {
    const char* ClassName;
    std::int32_t BufSize;   // block size in bytes
    std::int32_t KeySize;   // largest key in bytes
    std::int32_t UserSize;  // the cipher's work area in bytes
    TRef<TCipher> (*Create)();

    std::int32_t MaxKeySize() const { return KeySize; }
    // The library's self-test text is not carried: raises "Not implemented 14".
    bool SelfTest() const;
};
using TCipherClass = const TCipherClassInfo*;

struct TCipherClassEntry {
    std::string Text;  // "Name=Description"
    TCipherClass Class;
};
// Adds the class (or replaces its entry). An empty Name gives the class name without the leading "T" and
// everything up to the first "_". False for a null class.
bool AddCipherClass(TCipherClass Class, std::string_view Name = {}, std::string_view Description = {});
// A snapshot of the list; after start-up it holds "Rijndael=" for TCipher_Rijndael.
std::vector<TCipherClassEntry> CipherClassList();

// The key-size check: off unless switched on; with it on, a key longer than the cipher allows raises code 2.
bool CheckCipherKeySize();
void SetCheckCipherKeySize(bool Value);

// A cipher object codes one message at a time; feedback, counter and its position carry over from call to
// call until Done or a new key. Not shared between threads. Key material is wiped when released or re-keyed.
class TCipher : public TProtection {
public:
    ~TCipher() override;

    virtual TCipherClass ClassInfo() const = 0;
    const char* ClassName() const { return ClassInfo()->ClassName; }

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode Value) { FMode = Value; }
    // The hash of the pass-phrase key setup, made on first use from HashClass (the default class when empty).
    TRef<THash> Hash();
    THashClass HashClass() const { return FHashClass; }
    void SetHashClass(THashClass Value);
    std::int32_t KeySize() const { return FKeySize; }
    std::int32_t BufSize() const { return FBufSize; }
    const std::uint8_t* Vector() const { return FVector.data(); }
    const std::uint8_t* Feedback() const { return FFeedback.data(); }
    bool Initialized() const { return FFlags & 2; }
    void SetInitialized(bool Value) { SetStateFlag(1, Value); }
    bool HasHashKey() const { return FFlags & 1; }

    // Key from a pass phrase: its digest, cut to KeySize, is the key.
    void InitKey(std::string_view Key, const void* IVector);
    // Key from bytes (cut to KeySize). The KeyLength bytes at Key are then overwritten with their encryption in
    // the current mode, so the caller's buffer no longer holds the plain key.
    void InitKey(std::uint8_t* Key, std::size_t KeyLength, const void* IVector);
    void InitKey(TSecureBytes& Key, const void* IVector) { InitKey(Key.data(), Key.size(), IVector); }

    // Code DataSize bytes from Source to Dest (which may be the same) in the current mode. The MAC modes write
    // nothing and keep the MAC in Feedback. Raises code 3 before key setup, code 4 for partial ECB blocks.
    void EncodeBuffer(const void* Source, void* Dest, std::int64_t DataSize);
    void DecodeBuffer(const void* Source, void* Dest, std::int64_t DataSize);

    // Ends a message: the feedback starts again from the vector. The counter is left alone.
    void Done();
    // Forgets the key: clears both flags, wipes the work areas and the counter state, vector and feedback FF.
    virtual void Protect();

    virtual void SetStateFlag(int Flag, bool Value);
    virtual void FinishKeySetup(const void* IVector);
    virtual const std::uint8_t* KnownAnswer() const;
    // One block in place. Raise code 3 while the cipher holds no key schedule (before Init, after Protect).
    virtual void EncryptBlock(void* Block) = 0;
    virtual void DecryptBlock(void* Block) = 0;
    // Key setup of the cipher class from Size key bytes; IVector may be null (the vector is then E(FF..FF)).
    virtual void Init(const void* Key, std::int64_t Size, const void* IVector) = 0;

    void StartAction(TPAction Action) override;
    void FinishAction(TPAction Action) override;
    void ApplyAction(void* Buffer, std::int64_t Size, TPAction Action) override;

protected:
    // With the protection constructor (chain, all actions) and the default hash class.
    TCipher(TCipherClass Geometry, TProtection* AProtection);
    // Without it (no chain, no actions) and no hash class: the byte-key form.
    explicit TCipher(TCipherClass Geometry);

    // The start of every Init: clears the ready flag, forgets the old key, and cuts a too long key (or raises
    // code 2 with the key-size check on). Returns the key size to use.
    std::int64_t PrepareKeySetup(std::int64_t Size);
    // For the leaves: the key schedule is in place (Init calls it before FinishKeySetup), and the check that
    // their public block calls make first. Protect forgets the schedule.
    void SetKeyScheduled() { FKeyScheduled = true; }
    void CheckKeyScheduled() const;
    // Encrypts Count whole blocks from In to Out; ciphers with a faster path for many blocks override it.
    virtual void EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count);
    // Counter mode over Count whole blocks of Data, in place: each block is XORed with the encryption of the
    // next counter value (Nonce advanced first, low 8 bytes little-endian); the last keystream block is left in
    // LastBlock. Ciphers with a faster path override it; the result must not differ.
    virtual void CodeCounterBlocks(std::uint8_t* Nonce, std::uint8_t* Data, std::size_t Count, std::uint8_t* LastBlock);
    std::uint8_t* User() { return FUser.data(); }

private:
    // Sizes the buffers for the cipher's key, block and user sizes; both constructors start here.
    void SetUpGeometry(TCipherClass Geometry);
    void Code(const std::uint8_t* s, std::uint8_t* d, std::int64_t n, bool encode);
    void CodeCtr(const std::uint8_t* s, std::uint8_t* d, std::size_t n);
    void CheckReady() const;
    void ScrambleKey(std::uint8_t* Key, std::size_t KeyLength);

    TCipherMode FMode = TCipherMode::cmCTS;
    TRef<THash> FHash;
    THashClass FHashClass = nullptr;
    std::int32_t FKeySize = 0;
    std::int32_t FBufSize = 0;
    std::int32_t FUserSize = 0;
    TSecureBytes FBuffer, FVector, FFeedback, FUser;
    std::int32_t FFlags = 0;
    bool FKeyScheduled = false;
    std::int32_t ctrMode_Position = 0;
    TSecureBytes ctrMode_EncryptionBlock, ctrMode_Nonce;
};

}  // namespace pandrel
