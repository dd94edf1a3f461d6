// Writing across volumes.
#include "archive/ZFVolumeWriter.h"

#include <algorithm>
#include <limits>

#include "archive/ZFException.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

// Copy moves the data of an item in pieces of this size (a decimal million, not 1 MiB).
constexpr std::int64_t VolumeCopyPiece = 1000000;

}  // namespace

std::int64_t TZFVolumeWriter::Write(const void* Buffer, std::int64_t Count, TStream*& Stream,
                                    std::int64_t KeepTogether, TMemoryStream* Cache) {
    // A single-volume archive takes a plain write: KeepTogether and Cache are ignored, and the
    // count is what Stream's Write reports.
    if (!FHost.IsMultiVolume()) return Stream->Write(Buffer, Count);
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t written = 0;
    while (written < Count) {
        // Bytes held in Cache count against the volume as if already written, because NextVolume
        // appends them to this volume before it switches.
        const std::int64_t cached = Cache ? Cache->Size() : 0;
        const std::int64_t limit = FHost.VolumeSize(FHost.VolumeNumberInfo());
        const std::int64_t room = Room(*Stream, cached, limit);
        if (room < 0) break;
        const std::int64_t rest = Count - written;
        std::int64_t n = 0;
        // With KeepTogether other than -1, the rest goes here only if KeepTogether more bytes
        // still fit behind it; otherwise nothing is written and the next volume is opened. With
        // room 100 and KeepTogether 30, a rest of 80 waits for the next volume, while a rest of 60
        // is written. KeepTogether 0 writes only a rest that fits whole.
        if (KeepTogether == -1 || rest <= room - KeepTogether) n = std::min(room, rest);
        if (n > 0) {
            (Cache ? static_cast<TStream*>(Cache) : Stream)->WriteBuffer(p + written, n);
            written += n;
        }
        if (written == Count) break;
        // The writing stops here instead of making empty volumes.
        if (n == 0 && Stream->Size() == 0 && cached == 0 && !NextMayTakeMore(limit)) break;
        NextVolume(Stream, Cache);
    }
    return written;
}

std::int64_t TZFVolumeWriter::Room(TStream& Stream, std::int64_t Cached, std::int64_t Limit) {
    const std::int64_t free = FHost.DiskFreeBytes(FHost.VolumeFileName());
    // An unknown free space (negative) counts as no limit from the disk.
    std::int64_t room = free < 0 ? std::numeric_limits<std::int64_t>::max() : free - Cached;
    // Limit -1 means volumes have no size limit.
    if (Limit != -1) room = std::min(room, Limit - Stream.Size() - Cached);
    return room;
}

bool TZFVolumeWriter::NextMayTakeMore(std::int64_t Limit) const {
    TZFVolumeNumberInfo next = FHost.VolumeNumberInfo();
    next.SetVolumeNumber(next.VolumeNumber() + 1);
    const std::int64_t nextLimit = FHost.VolumeSize(next);
    // Only a finite limit followed by a larger or unlimited one counts, such as a small first
    // volume before bigger ones.
    return Limit != -1 && (nextLimit == -1 || nextLimit > Limit);
}

void TZFVolumeWriter::NextVolume(TStream*& Stream, TMemoryStream* Cache) {
    if (Cache && Cache->Size() > 0) {
        Stream->SetPosition(Stream->Size());
        Stream->WriteBuffer(Cache->Memory(), Cache->Size());
        Cache->Clear();
    }
    // The caller's pointer now refers to the new volume, so later writes go there.
    Stream = FHost.OpenNextVolume(*Stream);
}

void TZFVolumeWriter::WriteChecked(TStream*& Stream, const void* Data, std::int64_t Count, std::int64_t KeepTogether,
                                   TMemoryStream* Cache) {
    const std::int64_t written = Write(Data, Count, Stream, KeepTogether, Cache);
    // The volume number is shown counting from 1, with an unknown number shown as 1.
    if (written != Count)
        throw EZFException(TZFNativeError::neVolumeWrite, FHost.Component())
            .WithDetail("Only " + std::to_string(written) + " of " + std::to_string(Count) + " bytes" +
                        (KeepTogether > 0 ? " (to be kept with " + std::to_string(KeepTogether) + " more)" : "") +
                        " fit on volume #" + std::to_string(std::max(FHost.VolumeNumberInfo().VolumeNumber(), 0) + 1) +
                        " (\"" + FHost.VolumeFileName() + "\")");
}

void TZFVolumeWriter::Copy(TStream& Source, TStream*& Stream, bool& Cancel, std::int64_t Count,
                           std::int64_t KeepTogether, TMemoryStream* Cache, bool ShowProgress) {
    // Count -1 copies from Source's position to its end; a negative remainder becomes 0, so
    // nothing is copied.
    const std::int64_t total = Count == -1 ? std::max<std::int64_t>(0, Source.Size() - Source.Position()) : Count;
    if (ShowProgress) {
        FHost.CopyProgress(0, TZFProgressPhase::ppStart, Cancel);
        if (Cancel) return;
    }
    std::uint8_t* buffer = FHost.CopyBuffer(static_cast<std::size_t>(VolumeCopyPiece));
    for (std::int64_t copied = 0; copied < total;) {
        const std::int64_t n = std::min(VolumeCopyPiece, total - copied);
        std::int64_t got = 0;
        // Short reads are repeated until the piece is full or a read returns nothing.
        for (std::int64_t r; got < n && (r = Source.Read(buffer + got, n - got)) > 0;) got += r;
        if (got != n)
            throw EZFException(TZFNativeError::neVolumeWrite, FHost.Component())
                .WithDetail("The item's temporary file ended " + std::to_string(total - copied - got) + " bytes early");
        // KeepTogether applies to each piece separately, and a piece that does not fit raises an
        // exception.
        WriteChecked(Stream, buffer, n, KeepTogether, Cache);
        copied += n;
        if (ShowProgress) {
            // With 2,500,000 bytes the pieces report 40, 80 and then 100 percent.
            FHost.CopyProgress(100.0 * static_cast<double>(copied) / static_cast<double>(total),
                               TZFProgressPhase::ppProcess, Cancel);
            // A cancel leaves the pieces already written in place.
            if (Cancel) break;
        }
    }
    if (ShowProgress) {
        // The end is reported also after a cancel, which it cannot take back.
        bool endCancel = false;
        FHost.CopyProgress(100, TZFProgressPhase::ppEnd, endCancel);
        Cancel = Cancel || endCancel;
    }
}

}  // namespace pandrel
