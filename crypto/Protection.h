// The reference-counted coding object that ciphers and hashes derive from: a chain of objects that code
// buffers, streams, files and strings together.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/Bytes.h"
#include "base/Error.h"

namespace pandrel {

class TStream;

enum class TPAction : std::uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

// A set of actions, bit n for action n.
struct TPActions {
    std::uint8_t Bits = 0;

    static constexpr TPActions All() { return TPActions{0x1F}; }
    static constexpr TPActions None() { return TPActions{0}; }
    constexpr bool Contains(TPAction a) const { return Bits & (1u << static_cast<unsigned>(a)); }
    constexpr TPActions With(TPAction a) const {
        return TPActions{static_cast<std::uint8_t>(Bits | (1u << static_cast<unsigned>(a)))};
    }
    constexpr bool operator==(const TPActions&) const = default;
};

// A setting of the protection chain that would make it circular.
class EProtection : public EPandrelError {
public:
    using EPandrelError::EPandrelError;
};

// An intrusive counted reference to a TProtection or a descendant. The object is freed with its last reference.
template <class T>
class TRef {
public:
    TRef() = default;
    TRef(std::nullptr_t) {}
    TRef(T* p) : FPtr(p) { Acquire(); }
    TRef(const TRef& other) : FPtr(other.FPtr) { Acquire(); }
    TRef(TRef&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    template <class U>
    TRef(const TRef<U>& other) : FPtr(other.Get()) { Acquire(); }
    ~TRef() { Drop(); }
    TRef& operator=(TRef other) noexcept {
        std::swap(FPtr, other.FPtr);
        return *this;
    }

    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    void Acquire() {
        if (FPtr) FPtr->AddRef();
    }
    void Drop() {
        if (FPtr) std::exchange(FPtr, nullptr)->Release();
    }
    T* FPtr = nullptr;
};

// Makes a counted object on the heap. Objects of this family are meant to be held by TRef; one that lives on the
// stack or in another owner must not be linked into a chain, since the chain's last reference frees it.
template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
    return TRef<T>(new T(std::forward<Args>(args)...));
}

// Coding objects are not shared between threads; the reference count alone is thread-safe.
class TProtection {
public:
    explicit TProtection(TProtection* AProtection = nullptr);
    virtual ~TProtection();
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    // The count of references; the last Release frees the object. Both return the new count.
    int AddRef() noexcept { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int Release() noexcept;

    // The next coding object of the chain (may be empty).
    TRef<TProtection> Protection() const { return FProtection; }
    // Raises EProtection when the new object's chain leads back to this object.
    void SetProtection(TProtection* Value);
    TPActions Actions() const { return FActions; }
    void SetActions(TPActions Value) { FActions = Value; }

    // The action hooks pass the call down the chain; ciphers and hashes add their own coding.
    virtual void StartAction(TPAction Action);
    virtual void FinishAction(TPAction Action);
    virtual void ApplyAction(void* Buffer, std::int64_t Size, TPAction Action);

    // Codes DataSize bytes of Source (all of it from position 0 when negative) into Dest, which may be Source
    // itself or null for in place; paCalc only reads.
    virtual void CodeStream(TStream* Source, TStream* Dest, std::int64_t DataSize, TPAction Action);
    // Codes a file into another, or in place when Dest is blank or names the same file (by device and inode).
    virtual void CodeFile(const std::string& Source, const std::string& Dest, TPAction Action);
    // Codes bytes; paDecode takes text in Format and returns bytes, the other actions return text in Format.
    virtual TRawByteString CodeString(std::string_view Source, TPAction Action, std::int32_t Format);
    // Codes the buffer in place; returns BufferSize.
    virtual std::int64_t CodeBuffer(void* Buffer, std::int64_t BufferSize, TPAction Action);

    // The 16-bit identity of a class is built on a CRC this library does not carry ("Not implemented 13").
    static std::uint16_t Identity();

protected:
    struct TNoChain {};
    // For objects made without the protection constructor: no chain and no actions.
    explicit TProtection(TNoChain) : FActions(TPActions::None()) {}

private:
    std::atomic<int> FRefCount{0};
    TRef<TProtection> FProtection;
    TPActions FActions = TPActions::All();
};

}  // namespace pandrel
