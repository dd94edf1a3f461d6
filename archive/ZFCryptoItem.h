// What the engine tells an entry's encryption transform about the entry, and the AES field of its records.
#pragma once

#include <cstdint>
#include <vector>

#include "base/SecureBytes.h"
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

// The bytes an AES entry is keyed with: the password's UTF-8 form, as 7-Zip keys AES. The engine's passwords
// are bytes in the ANSI code page; bytes that are well-formed UTF-8 already (ASCII, or a password typed with
// characters the ANSI page lacks) are that form themselves. Traditional encryption keeps the bytes as given.
TSecureString ZFAESPasswordBytes(const TSecureString& Password);
// Checks an AES entry's password against the loaded start block in its UTF-8 and its ANSI form (UTF-8 first,
// unless the transform holds the other already), so that entries keyed either way open; the transform is left
// keyed with the form that fits. False when neither does.
bool ZFCheckAESPassword(TZFCryptoTransform& Transform, const TSecureString& Password, const TZFCryptoItem& Item);

// The block the engine keeps with an entry's extra fields for a transform's field.
TZFExtraFieldDataBlock ZFExtraFieldBlock(const TZFCryptoExtraField& Field);

}  // namespace pandrel
