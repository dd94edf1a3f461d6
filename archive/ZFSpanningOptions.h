// Volume settings of multi-volume archives and the size limit of one volume.
#pragma once

#include <cstdint>

#include "archive/ZFVolumeNumberInfo.h"

namespace pandrel {

enum class TZFVolumeSize : std::uint8_t {
    vsAutoDetect = 0,  // no size limit: only the free disk space counts
    vsCustom = 1,
    vs1_44MB = 2,
    vs100MB = 3,
    vs200MB = 4,
    vs250MB = 5,
    vs600MB = 6,
    vs650MB = 7,
    vs700MB = 8,
    vs4700MB = 9
};

class TZFSpanningOptions {
public:
    bool AdvancedNaming = false;
    std::int64_t FirstVolumeSize = 0;
    TZFVolumeSize VolumeSize = TZFVolumeSize::vsAutoDetect;

    std::int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
    // Values below 64 KiB (negative ones too) are stored as 65536.
    void SetCustomVolumeSize(std::int64_t value) { FCustomVolumeSize = value < 0x10000 ? 0x10000 : value; }

    void Assign(const TZFSpanningOptions& source) { *this = source; }

    // The size limit of one volume in bytes; -1 for no limit.
    std::int64_t GetVolumeSize(const TZFVolumeNumberInfo& info) const {
        if (info.FirstVolume() && FirstVolumeSize > 0) return FirstVolumeSize;
        switch (VolumeSize) {
        case TZFVolumeSize::vsAutoDetect: return -1;
        case TZFVolumeSize::vsCustom: return FCustomVolumeSize;
        case TZFVolumeSize::vs1_44MB: return 1457664;  // the usable space of a formatted floppy, not 1474560
        case TZFVolumeSize::vs100MB: return 104857600;
        case TZFVolumeSize::vs200MB: return 209715200;
        case TZFVolumeSize::vs250MB: return 262144000;
        case TZFVolumeSize::vs600MB: return 629145600;
        case TZFVolumeSize::vs650MB: return 681574400;
        case TZFVolumeSize::vs700MB: return 734003200;
        case TZFVolumeSize::vs4700MB: return 4928307200;
        }
        return -1;
    }

private:
    std::int64_t FCustomVolumeSize = 0;  // starts at 0 although the setter never stores less than 65536
};

}  // namespace pandrel
