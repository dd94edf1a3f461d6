// Which volume of a multi-volume archive is meant: the first, the last, a numbered one, or not yet known.
#pragma once

#include <cstdint>

namespace pandrel {

enum class TZFVolumeNumberKind : std::uint8_t { vnkFirst = 0, vnkLast = 1, vnkCustom = 2, vnkUnknown = 3 };

class TZFVolumeNumberInfo {
public:
    TZFVolumeNumberInfo() { Init(); }

    void Init() {
        FVolumeKind = TZFVolumeNumberKind::vnkUnknown;
        FVolumeNumber = -1;
        LastVolumeNumber = -1;
    }

    bool FirstVolume() const { return FVolumeNumber == 0; }
    void SetFirstVolume(bool value) {
        if (!value) return;
        FVolumeNumber = 0;
        FVolumeKind = TZFVolumeNumberKind::vnkFirst;
    }
    // The last volume: its number once that is known, else the kind says so.
    bool LastVolume() const {
        return LastVolumeNumber >= 0 ? FVolumeNumber == LastVolumeNumber : FVolumeKind == TZFVolumeNumberKind::vnkLast;
    }
    void SetLastVolume(bool value) {
        if (!value) return;
        FVolumeNumber = LastVolumeNumber;
        FVolumeKind = TZFVolumeNumberKind::vnkLast;
    }
    std::int32_t VolumeNumber() const { return FVolumeNumber; }
    void SetVolumeNumber(std::int32_t value) {
        FVolumeNumber = value;
        FVolumeKind = TZFVolumeNumberKind::vnkCustom;
    }
    TZFVolumeNumberKind VolumeKind() const { return FVolumeKind; }

    bool IsEqualTo(const TZFVolumeNumberInfo& other) const {
        if (LastVolume()) return other.LastVolume();
        if (FirstVolume()) return other.FirstVolume();
        if (FVolumeNumber < 0) return FVolumeKind == other.FVolumeKind;
        return FVolumeNumber == other.FVolumeNumber;
    }

    std::int32_t LastVolumeNumber = -1;  // -1 while the last volume's number is not read

private:
    TZFVolumeNumberKind FVolumeKind = TZFVolumeNumberKind::vnkUnknown;
    std::int32_t FVolumeNumber = -1;
};

}  // namespace pandrel
