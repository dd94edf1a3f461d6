// The entry description handed to encryption transforms.
#include "archive/ZFCryptoItem.h"

#include "archive/DirItem.h"
#include "archive/ZFCodePage.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Utf.h"
#include "base/Bytes.h"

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

TSecureString ZFAESPasswordBytes(const TSecureString& Password) {
    if (IsValidUtf8(Password.view())) return Password;
    // Encoded straight into the wiping buffer: no other copy of the password is made on the way.
    TSecureString utf8;
    for (const char c : Password) {
        const char32_t cp = ZFCodePageChar(TZFCodePage::cpAnsi, static_cast<unsigned char>(c));
        char out[4];
        std::size_t n;
        if (cp < 0x80) {
            out[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            out[0] = static_cast<char>(0xC0 | (cp >> 6));
            out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        } else {
            out[0] = static_cast<char>(0xE0 | (cp >> 12));
            out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 3;
        }
        utf8.append(out, n);
        SecureWipe(out, sizeof out);
    }
    return utf8;
}

namespace {

// The ANSI bytes of a password: those given, or the ANSI form of a password given as UTF-8 when every
// character has a place in that page.
TSecureString AnsiPasswordBytes(const TSecureString& Password) {
    if (!HasNonAscii(Password.view()) || !IsValidUtf8(Password.view())) return Password;
    TRawByteString ansi;
    TSecureString result = ZFUtf8ToCodePage(Password.view(), TZFCodePage::cpAnsi, ansi)
                               ? TSecureString(ansi.data(), ansi.size())
                               : Password;
    SecureWipe(ansi.data(), ansi.size());
    return result;
}

}  // namespace

bool ZFCheckAESPassword(TZFCryptoTransform& Transform, const TSecureString& Password, const TZFCryptoItem& Item) {
    const TSecureString utf8 = ZFAESPasswordBytes(Password), ansi = AnsiPasswordBytes(Password);
    const TSecureString held = Transform.GetPassword();
    // The form whose keys the transform holds is checked first: it costs no derivation.
    const bool ansiFirst = held == ansi && !(utf8 == ansi);
    const TSecureString* forms[] = {ansiFirst ? &ansi : &utf8, ansiFirst ? &utf8 : &ansi};
    for (const TSecureString* form : forms) {
        if (form == forms[1] && *forms[1] == *forms[0]) break;
        if (!Transform.CheckPassword(form->view(), Item)) continue;
        if (!(held == *form)) Transform.GenerateKey(form->view());
        return true;
    }
    return false;
}

}  // namespace pandrel
