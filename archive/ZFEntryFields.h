// How the directory loader turns an entry's stored name and extra area into item fields; shared by the reading
// of central entries and the rebuild from local headers, so both read an entry alike. Private to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/DirItem.h"
#include "base/Bytes.h"

namespace pandrel {

// The name for stored bytes. Bit 11 means UTF-8. Without it the bytes are in the OEM code page when the
// archive uses OEM names, else in the ANSI one; bytes that are well-formed UTF-8 are read as UTF-8 where a
// peer tool would write them that way (a Unix entry, or any entry when names are not OEM).
std::string ZFDecodeStoredName(const TRawByteString& bytes, std::uint16_t flags, std::uint16_t versionMadeBy,
                               bool oemFileNames);

// Takes the extra area of an entry into the item: every block is kept; the Zip64 values, the Unicode name
// and the AES strength and method are interpreted. Returns true when a Unicode-name record gave the name.
bool ZFApplyExtraFields(TDirItem& item, const std::uint8_t* data, std::size_t size, std::string& unicodeName);

}  // namespace pandrel
