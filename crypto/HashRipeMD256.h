// RIPEMD-256: two lines of RIPEMD-128 rounds that exchange a word after each round; the library's default hash.
#pragma once

#include "crypto/HashMD4.h"

namespace pandrel {

class THash_RipeMD256 final : public THash_MD4 {
public:
    explicit THash_RipeMD256(TProtection* AProtection = nullptr) : THash_MD4(AProtection) {}

    static THashClass Class();
    THashClass ClassInfo() const override { return Class(); }

    const std::uint8_t* KnownAnswer() const override;
    void Init() override;

protected:
    void CompressBlock(const std::uint8_t* Block) override;
};

}  // namespace pandrel
