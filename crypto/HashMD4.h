// MD4 (RFC 1320), the base of the block-buffered hash classes.
#pragma once

#include <cstdint>

#include "crypto/Hash.h"

namespace pandrel {

class THash_MD4 : public THash {
public:
    explicit THash_MD4(TProtection* AProtection = nullptr) : THash(AProtection) {}
    ~THash_MD4() override;

    static THashClass Class();
    THashClass ClassInfo() const override { return Class(); }

    const std::uint8_t* KnownAnswer() const override;
    void Init() override;
    void Calc(const void* Data, std::int64_t DataSize) override;
    void Done() override;
    const std::uint8_t* DigestKey() const override;

protected:
    virtual void CompressBlock(const std::uint8_t* Block);
    void SetInitialState(const std::uint32_t* Words, int Count);

    std::uint64_t FCount = 0;  // bytes added since Init; 64-bit so long messages pad as the standards say
    std::uint8_t FBuffer[64] = {};
    std::uint32_t FDigest[10] = {};  // the digest bytes are these words in little-endian order
};

}  // namespace pandrel
