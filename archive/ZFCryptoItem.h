// What the engine tells an entry's encryption transform about the entry, and the AES field of its records.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

struct TDirItem;
struct TZFExtraFieldDataBlock;

// The data of the WinZip AES extra field 0x9901: vendor version (1 or 2), vendor "AE", strength (1, 2, 3 for
// 128, 192, 256-bit keys) and the entry's actual compression method.
struct TZFAESExtraField {
    std::uint16_t vendorVersion = 2;
    std::uint16_t vendorID = 0;
    std::uint8_t strength = 0;
    std::uint16_t actualMethod = 0;
};

// The first AES field among the blocks; false when there is none of full length.
bool FindAESExtraField(const std::vector<TZFExtraFieldDataBlock>& Blocks, TZFAESExtraField& Field);

// The entry's CRC-32 and, for an AES entry, the vendor version of its field (AE-2 when it has none).
TZFCryptoItem ZFCryptoItem(const TDirItem& Item);

// The block the engine keeps with an entry's extra fields for a transform's field.
TZFExtraFieldDataBlock ZFExtraFieldBlock(const TZFCryptoExtraField& Field);

}  // namespace pandrel
