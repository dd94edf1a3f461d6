// Writing across volumes: bytes go onto the volume being written while it has room (its drive's free space
// and what is left of its size limit) and onto the next one, asked for, once it is full. The archive component
// supplies the volumes through IZFVolumeWriterHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/ZFEvents.h"
#include "archive/ZFVolumeNumberInfo.h"

namespace pandrel {

class TComponent;
class TMemoryStream;
class TStream;

// What writing across volumes needs from the component that owns them.
class IZFVolumeWriterHost {
public:
    // The component, named in the errors the writer raises.
    virtual const TComponent* Component() const = 0;
    // The archive is written across volumes (not one file, not in memory or in a caller's stream).
    virtual bool IsMultiVolume() const = 0;
    // The volume being written, and its number.
    virtual const std::string& VolumeFileName() const = 0;
    virtual const TZFVolumeNumberInfo& VolumeNumberInfo() const = 0;
    // The size limit of the volume Info names; -1 for none.
    virtual std::int64_t VolumeSize(const TZFVolumeNumberInfo& Info) const = 0;
    // The free bytes of the drive that holds FileName; -1 when unknown.
    virtual std::int64_t DiskFreeBytes(const std::string& FileName) = 0;
    // Closes Full, the volume written last, and makes the next one current (asked for as a blank volume);
    // returns its stream.
    virtual TStream* OpenNextVolume(TStream& Full) = 0;
    virtual void CopyProgress(double Progress, TZFProgressPhase Phase, bool& Cancel) = 0;
    // Scratch memory of at least Size bytes, kept by the component from copy to copy.
    virtual std::uint8_t* CopyBuffer(std::size_t Size) = 0;

protected:
    ~IZFVolumeWriterHost() = default;
};

// Made for one write or copy; holds nothing of its own.
class TZFVolumeWriter final {
public:
    explicit TZFVolumeWriter(IZFVolumeWriterHost& Host) : FHost(Host) {}

    // See TZFBaseArchiver::WriteToVolumes, WriteToVolumesChecked and CopyToVolumes.
    std::int64_t Write(const void* Buffer, std::int64_t Count, TStream*& Stream, std::int64_t KeepTogether,
                       TMemoryStream* Cache);
    void WriteChecked(TStream*& Stream, const void* Data, std::int64_t Count, std::int64_t KeepTogether,
                      TMemoryStream* Cache);
    void Copy(TStream& Source, TStream*& Stream, bool& Cancel, std::int64_t Count, std::int64_t KeepTogether,
              TMemoryStream* Cache, bool ShowProgress);

private:
    // The bytes the current volume can still take beyond what Cache holds for it; negative when it has less
    // than no room.
    std::int64_t Room(TStream& Stream, std::int64_t Cached, std::int64_t Limit);
    // A volume that holds nothing yet and took nothing would be followed by more of the same, unless the next
    // one may be larger.
    bool NextMayTakeMore(std::int64_t Limit) const;
    // What Cache gathered goes to the end of the full volume, and the next one becomes Stream.
    void NextVolume(TStream*& Stream, TMemoryStream* Cache);

    IZFVolumeWriterHost& FHost;
};

}  // namespace pandrel
