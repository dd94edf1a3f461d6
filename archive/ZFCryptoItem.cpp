// The entry description handed to encryption transforms.
#include "archive/ZFCryptoItem.h"

#include "archive/DirItem.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"

namespace pandrel {

bool FindAESExtraField(const std::vector<TZFExtraFieldDataBlock>& Blocks, TZFAESExtraField& Field) {
    for (const auto& block : Blocks) {
        if (block.headerID != ZipExtraAES || block.pData.size() < ZipExtraAESDataSize) continue;
        const std::uint8_t* p = block.pData.data();
        Field.vendorVersion = GetLE16(p);
        Field.vendorID = GetLE16(p + 2);
        Field.strength = p[4];
        Field.actualMethod = GetLE16(p + 5);
        return true;
    }
    return false;
}

TZFCryptoItem ZFCryptoItem(const TDirItem& Item) {
    TZFCryptoItem info;
    info.Crc32 = Item.CentralDir.crc32;
    TZFAESExtraField aes;
    if (FindAESExtraField(Item.ExtraFields, aes)) info.VendorVersion = aes.vendorVersion;
    return info;
}

TZFExtraFieldDataBlock ZFExtraFieldBlock(const TZFCryptoExtraField& Field) {
    // A block too long for its 16-bit size is refused where blocks are written (WriteExtraFields).
    return TZFExtraFieldDataBlock{Field.HeaderID, static_cast<std::uint16_t>(Field.Data.size()), Field.Data};
}

}  // namespace pandrel
