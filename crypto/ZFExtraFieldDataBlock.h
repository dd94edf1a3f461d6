// One extra field of a ZIP record as kept in memory; shared by the engine and the encryption transforms.
#pragma once

#include <cstdint>
#include <vector>

namespace pandrel {

// In the file: a 2-byte identifier, a 2-byte data size and that many data bytes (APPNOTE 4.5).
// The block owns its data; dataSize always equals pData.size() for blocks this code makes.
struct TZFExtraFieldDataBlock {
    std::uint16_t headerID = 0;
    std::uint16_t dataSize = 0;
    std::vector<std::uint8_t> pData;
};

}  // namespace pandrel
