// What the directory manager needs of the archive component that owns it, so that it can be driven by the
// component or, in tests and tools, by a plain set of values.
#pragma once

#include <cstdint>
#include <string>

#include "base/Component.h"
#include "base/Stream.h"

namespace pandrel {

// The manager only reads these settings; the one call that acts is OpenVolume. Used from the thread of the
// component that owns the manager.
class TZFDirManagerHost {
public:
    virtual ~TZFDirManagerHost() = default;

    // The component named in front of error texts that carry it (null: no name).
    virtual const TComponent* Component() const = 0;
    // A damaged or missing directory is rebuilt from the local headers instead of failing.
    virtual bool OpenCorruptedArchives() const = 0;
    // Names without flag bit 11 are in the OEM code page (437) rather than the ANSI one (1252).
    virtual bool OEMFileNames() const = 0;
    // The archive is spread over volumes (SpanningMode other than smNone).
    virtual bool IsSpanned() const = 0;
    // The component's own archive stream; a manager made on any other stream never switches volumes.
    virtual TStream* ArchiveStream() const = 0;
    // Makes volume volumeNumber current (0 is the first; lastVolumeNumber is the last one's number as the end
    // records give it) and returns the component's archive stream, now that volume.
    virtual TStream* OpenVolume(std::int32_t volumeNumber, std::int32_t lastVolumeNumber) = 0;
    // Marks the first volume as current in the component's volume-number information (a new archive).
    virtual void SetFirstVolume() = 0;
    // The size limit of the first volume of a new spanned archive; -1 when it is left to detection.
    virtual std::int64_t FirstVolumeSize() const = 0;
    // The file copied in front of a new archive as its self-extracting stub; empty for none.
    virtual std::string SFXStub() const = 0;
    // The number of the volume being written (0 for a single-file archive).
    virtual std::int32_t CurrentVolumeNumber() const = 0;
    // Writes count bytes of the directory to stream, the archive stream of the volume being written; on an
    // archive of several volumes it moves on to the next volume as they fill, never splitting the count bytes
    // and the keepTogether bytes that follow them (-1: no such wish), and stream then names the new volume.
    // cache, when given, gathers what belongs to the current volume until it is full (the caller writes out
    // what is left in it). Raises EZFException 46 when fewer bytes were written.
    virtual void WriteToVolumesChecked(TStream*& stream, const void* data, std::int64_t count,
                                       std::int64_t keepTogether, TMemoryStream* cache) = 0;
    // Called once the end records stand: the volume written last gets the last volume's name and is the
    // archive stream from now on, which is returned (stream itself for an archive without volumes).
    virtual TStream* FinishVolumes(TStream* stream) = 0;
};

// A host made of plain values: for a stream handed in by a caller, for tools and for tests.
class TZFPlainDirManagerHost : public TZFDirManagerHost {
public:
    const TComponent* Component() const override { return Owner; }
    bool OpenCorruptedArchives() const override { return bOpenCorruptedArchives; }
    bool OEMFileNames() const override { return bOEMFileNames; }
    bool IsSpanned() const override { return false; }
    TStream* ArchiveStream() const override { return Stream; }
    TStream* OpenVolume(std::int32_t, std::int32_t) override { return Stream; }
    void SetFirstVolume() override {}
    std::int64_t FirstVolumeSize() const override { return -1; }
    std::string SFXStub() const override { return Stub; }
    std::int32_t CurrentVolumeNumber() const override { return 0; }
    void WriteToVolumesChecked(TStream*& stream, const void* data, std::int64_t count, std::int64_t,
                               TMemoryStream*) override {
        stream->WriteBuffer(data, count);
    }
    TStream* FinishVolumes(TStream* stream) override { return stream; }

    const TComponent* Owner = nullptr;
    bool bOpenCorruptedArchives = true;
    bool bOEMFileNames = true;
    TStream* Stream = nullptr;
    std::string Stub;
};

}  // namespace pandrel
