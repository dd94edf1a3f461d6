// The hash class family of the cipher library: the abstract THash and its class references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "crypto/Protection.h"

namespace pandrel {

class THash;

// A class reference: what the library knows of a hash class without an object, and the class operations,
// each of which works on a temporary object of the class linked to Protection.
struct THashClassInfo {
    const char* ClassName;
    std::int32_t DigestKeySize;
    TRef<THash> (*Create)(TProtection* AProtection);

    TRawByteString CalcBuffer(const void* Buffer, std::int64_t BufferSize, TProtection* Protection = nullptr,
                              std::int32_t Format = -1) const;
    TRawByteString CalcString(std::string_view Data, TProtection* Protection = nullptr, std::int32_t Format = -1) const;
    // StreamSize < 0: the whole stream from position 0; otherwise that many bytes from the current position.
    TRawByteString CalcStream(TStream& Stream, std::int64_t StreamSize, TProtection* Protection = nullptr,
                              std::int32_t Format = -1) const;
    TRawByteString CalcFile(const std::string& FileName, TProtection* Protection = nullptr, std::int32_t Format = -1) const;
    // The known answers are not carried by this library: raises "Not implemented 14".
    bool SelfTest() const;
};
using THashClass = const THashClassInfo*;

// A hash takes data in pieces (Init, Calc..., Done) and then shows its digest. In a protection chain it
// hashes, scrambles or stream-codes the buffers that pass. Not shared between threads.
class THash : public TProtection {
public:
    explicit THash(TProtection* AProtection = nullptr) : TProtection(AProtection) {}

    // The abstract class: digest size 0, and its Create raises, as there is nothing to make.
    static THashClass Class();
    virtual THashClass ClassInfo() const { return Class(); }
    const char* ClassName() const { return ClassInfo()->ClassName; }

    virtual const std::uint8_t* KnownAnswer() const;
    virtual void Init() { Protect(true); }
    virtual void Calc(const void* Data, std::int64_t DataSize) = 0;
    virtual void Done() { Protect(false); }
    virtual const std::uint8_t* DigestKey() const;
    // The digest length of the object's class; ClassInfo()->DigestKeySize gives it without an object.
    std::int32_t DigestKeySize() const { return ClassInfo()->DigestKeySize; }
    // The digest as text in the string format Format.
    TRawByteString DigestStr(std::int32_t Format = -1) const;

    void StartAction(TPAction Action) override;
    void FinishAction(TPAction Action) override;
    void ApplyAction(void* Buffer, std::int64_t Size, TPAction Action) override;

protected:
    // Called with true by Init and false by Done, for descendants that guard their state.
    virtual void Protect([[maybe_unused]] bool Starting) {}
};

// The hash class a cipher uses when none is set: RIPEMD-256.
THashClass DefaultHashClass();

}  // namespace pandrel
