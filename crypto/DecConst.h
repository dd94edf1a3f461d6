// The cipher library's messages, shared by the protection base, the string formats, the hashes and ciphers.
#pragma once

namespace pandrel {

inline constexpr const char* sInvalidKeySize = "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes";
inline constexpr const char* sNotInitialized = "%s is not initialized call Init() or InitKey() before.";
inline constexpr const char* sProtectionCircular = "Circular Protection detected, Protection Object is invalid.";
inline constexpr const char* sStringFormatExists = "String Format \"%d\" not exists.";
inline constexpr const char* sInvalidStringFormat = "Input is not an valid %s Format.";
inline constexpr const char* sInvalidFormatString = "Input can not be convert to %s Format.";
inline constexpr const char* sFMT_COPY = "copy Input to Output";
inline constexpr const char* sFMT_HEX = "Hexadecimal";
inline constexpr const char* sFMT_HEXL = "Hexadecimal lowercase";
inline constexpr const char* sFMT_MIME64 = "MIME Base 64";
inline constexpr const char* sFMT_UU = "UU Coding";
inline constexpr const char* sFMT_XX = "XX Coding";
// Not one of the library's historic texts: block modes without padding refuse a partial last block.
inline constexpr const char* sInvalidBlockDataSize = "%s in ECB mode codes whole blocks only: %lld bytes is not a multiple of %d";

}  // namespace pandrel
