// The Unicode-name extra record ("NU" block with the signature "NUCX"): a name in UTF-16LE beside the stored one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Stream.h"

namespace pandrel {

// "NUCX" as a 32-bit little-endian value.
constexpr std::int32_t UnicodeNameSignature = 0x5843554E;
// Signature and count in front of the code units.
constexpr std::size_t UnicodeNameHeaderSize = 8;

class TUnicodeExtendedInfo {
public:
    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }
    std::int32_t AdditionalSignature() const { return FAdditionalSignature; }

    // Takes the block's data. True when it begins with "NUCX" and holds all 8 + 2n bytes its count calls for;
    // otherwise false and the name stays as it was. Never reads past size, never reserves beyond it.
    bool Load(const void* data, std::int32_t size);
    // The same from a stream, read from its start.
    bool LoadFromStream(TStream& stream);
    // Writes "NUCX", the count of code units and the code units at the stream's position.
    void SaveToStream(TStream& stream) const;
    // The block data SaveToStream writes.
    std::vector<std::uint8_t> Data() const;

private:
    std::u16string FName;
    std::int32_t FAdditionalSignature = 0;
};

}  // namespace pandrel
