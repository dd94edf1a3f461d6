// Writing the central directory, the Zip64 end records and the end record of an archive.
#include <algorithm>

#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFNames.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"

namespace pandrel {

namespace {

// The data descriptor that may follow an item's data (flag bit 3): 12 or 16 bytes, or 20 or 24 with Zip64
// sizes; the form is the one whose sizes agree with the item.
std::int64_t DescriptorSize(TStream& s, std::int64_t at, const TDirItem& item) {
    std::uint8_t raw[24];
    s.SetPosition(at);
    std::int64_t got = 0;
    for (std::int64_t r; got < 24 && (r = s.Read(raw + got, 24 - got)) > 0;) got += r;
    const std::uint32_t crc = item.CentralDir.crc32;
    const auto comp = static_cast<std::uint64_t>(item.CompressedSize());
    const auto uncomp = static_cast<std::uint64_t>(item.UncompressedSize());
    const bool signature = got >= 4 && GetLE32(raw) == ZipDataDescriptorSignature;
    const std::uint8_t* p = raw + (signature ? 4 : 0);
    const std::int64_t have = got - (signature ? 4 : 0);
    // The Zip64 form first, as readers that know both do.
    if (have >= 20 && GetLE32(p) == crc && GetLE64(p + 4) == comp && GetLE64(p + 12) == uncomp)
        return signature ? 24 : 20;
    if (have >= 12 && GetLE32(p) == crc && GetLE32(p + 4) == static_cast<std::uint32_t>(comp) &&
        GetLE32(p + 8) == static_cast<std::uint32_t>(uncomp))
        return signature ? 16 : 12;
    return signature ? 16 : 12;  // what a writer of bit 3 must have put there
}

}  // namespace

std::int64_t TZFDirManager::RecordEnd(const TDirItem& item) {
    TStream& s = *FCompressedStream;
    const std::int64_t offset = item.LocalHeaderOffset();
    std::uint8_t raw[ZipLocalFileHeaderSize];
    s.SetPosition(offset);
    if (offset < 0 || s.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return -1;
    TByteReader r(raw, sizeof raw);
    TZFLocalFileHeader lh;
    if (!lh.Read(r) || lh.signature != ZipLocalFileHeaderSignature) return -1;
    std::int64_t end = offset + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength +
                       item.CompressedSize();
    if (item.CentralDir.genPurposeFlag & ZipFlagDataDescriptor) end += DescriptorSize(s, end, item);
    return end;
}

std::int64_t TZFDirManager::DirectoryStart() {
    std::int64_t start = FRebuilt ? StubSize : CentralDirOffset;
    // The record that lies last must stay whole: a directory start read from a damaged file, or the end of
    // a rebuilt archive's data, is never allowed to cut into it.
    std::int32_t last = -1;
    for (std::int32_t i = 0; i < CDir.Count(); ++i)
        if (last < 0 || CDir[i].LocalHeaderOffset() > CDir[last].LocalHeaderOffset()) last = i;
    if (last >= 0) {
        const std::int64_t end = RecordEnd(CDir[last]);
        if (FRebuilt && end > 0) start = end;
        start = std::max(start, end);
    }
    return std::min(start, FCompressedStream->Size());
}

void TZFDirManager::SaveDir(bool recreateCDirEnd, TStream* stream) {
    if (stream) FCompressedStream = stream;
    TStream* s = FCompressedStream;
    const bool oem = FArc ? FArc->OEMFileNames() : true;
    const std::int32_t count = CDir.Count();
    const bool volumes = FArc && FArc->IsSpanned() && !FIsCustomStream;

    // Every entry is built first: a name, extra area or comment too long for its field is refused before
    // the stream is touched.
    std::vector<std::uint8_t> dir;
    TByteWriter w(dir);
    struct TLengths {
        std::uint16_t Name, Extra, Comment;
        bool Utf8;
        TRawByteString Bytes;
        std::size_t End;  // where the entry ends in dir
    };
    std::vector<TLengths> lengths(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const TDirItem& item = CDir[i];
        TZFZipCentralDir cd = item.CentralDir;
        TLengths& l = lengths[static_cast<std::size_t>(i)];
        if (item.StoredNameKnown || item.Name.empty()) {
            // An item that was not renamed keeps exactly the bytes (and flag bit 11) it was loaded with.
            l.Bytes = item.StoredBytes();
            l.Utf8 = cd.genPurposeFlag & ZipFlagUtf8;
        } else if (cd.genPurposeFlag & ZipFlagUtf8) {
            l.Bytes = item.Name;  // under bit 11 the bytes are the name's UTF-8
            l.Utf8 = true;
        } else {
            l.Utf8 = ZFToStoredName(item.Name, l.Bytes, oem);
        }
        if (l.Utf8) cd.genPurposeFlag |= ZipFlagUtf8;
        const std::vector<std::uint8_t> extra = BuildCentralExtraFields(cd, item.Zip64ExtInfo, item.ExtraFields);
        WriteCentralDirEntry(w, cd, l.Bytes, extra, item.Comment);
        l.Name = static_cast<std::uint16_t>(l.Bytes.size());
        l.Extra = static_cast<std::uint16_t>(extra.size());
        l.Comment = static_cast<std::uint16_t>(item.Comment.size());
        l.End = dir.size();
    }
    if (ArchiveComment.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neUnknown)
            .WithDetail("The archive comment is longer than 65535 bytes (" + std::to_string(ArchiveComment.size()) + ")");

    // Where the directory lands: its first entry's volume and offset, its size (the bytes written, wherever
    // they went), the volume and position of its end, and how many entries that last volume holds.
    const std::int64_t size = static_cast<std::int64_t>(dir.size());
    std::int64_t start, end;
    std::int32_t startVolume, volume;
    std::int64_t onLastVolume = count;
    if (!volumes) {
        start = recreateCDirEnd ? s->Size() : DirectoryStart();
        s->SetSize(start);
        s->SetPosition(start);
        startVolume = FArc ? FArc->CurrentVolumeNumber() : 0;
        if (FArc)
            FArc->WriteToVolumesChecked(s, dir.data(), size, -1, nullptr);
        else
            s->WriteBuffer(dir.data(), size);
        end = s->Position();
        volume = FArc ? FArc->CurrentVolumeNumber() : 0;
    } else {
        // Each entry goes whole onto one volume, its comment included, and the last one only where the end
        // records fit after it, so that no reader meets a record cut in two. What belongs to the current volume
        // gathers in memory and is written when the volume is full.
        s->SetPosition(s->Size());
        TMemoryStream cache;
        const std::int64_t endRecords = static_cast<std::int64_t>(Zip64CentralDirEndSize + Zip64CentralDirEndLocatorSize +
                                                                  ZipCentralDirEndSize + ArchiveComment.size());
        start = s->Size();
        startVolume = FArc->CurrentVolumeNumber();
        std::size_t from = 0;
        std::int32_t entriesVolume = startVolume;
        onLastVolume = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t to = lengths[static_cast<std::size_t>(i)].End;
            const auto len = static_cast<std::int64_t>(to - from);
            FArc->WriteToVolumesChecked(s, dir.data() + from, len, i == count - 1 ? endRecords : 0, &cache);
            const std::int32_t v = FArc->CurrentVolumeNumber();
            if (i == 0) {
                startVolume = v;
                start = s->Size() + cache.Size() - len;
            }
            if (v != entriesVolume) onLastVolume = 0;
            entriesVolume = v;
            ++onLastVolume;
            from = to;
        }
        FArc->WriteToVolumesChecked(s, cache.Memory(), cache.Size(), -1, nullptr);
        end = s->Size();
        volume = FArc->CurrentVolumeNumber();
        if (count == 0) {
            start = end;
            startVolume = volume;
        }
    }
    FCompressedStream = s;

    // The in-memory records now say what the file holds.
    for (std::int32_t i = 0; i < count; ++i) {
        TDirItem& item = *CDir.GetItemPtr(i);
        TLengths& l = lengths[static_cast<std::size_t>(i)];
        item.CentralDir.nameLength = l.Name;
        item.CentralDir.extraLength = l.Extra;
        item.CentralDir.commentLength = l.Comment;
        if (l.Utf8) item.CentralDir.genPurposeFlag |= ZipFlagUtf8;
        item.SetStoredBytes(l.Bytes);
        item.StoredNameUtf8 = l.Utf8;
    }

    auto clip16 = [](std::int64_t v) { return static_cast<std::uint16_t>(std::min<std::int64_t>(v, Zip64Marker16)); };
    auto clip32 = [](std::int64_t v) { return static_cast<std::uint32_t>(std::min<std::int64_t>(v, Zip64Marker32)); };
    TZFZipCentralDirEnd rec;  // the signature always stands first, also where none was found on loading
    // The end records for a directory that ends at position at of volume last.
    auto endRecordsAt = [&](std::int32_t last, std::int64_t at, std::int64_t onDisk) {
        rec = TZFZipCentralDirEnd{};
        rec.diskNumber = clip16(last);
        rec.startDiskNumber = clip16(startVolume);
        rec.entriesOnDisk = clip16(onDisk);
        rec.entriesCentralDir = clip16(count);
        rec.centralDirSize = clip32(size);
        rec.offsetStartDir = clip32(start);
        rec.commentLength = static_cast<std::uint16_t>(ArchiveComment.size());
        std::vector<std::uint8_t> tail;
        TByteWriter t(tail);
        const auto marker32 = static_cast<std::int64_t>(Zip64Marker32);
        FZip64 = at >= marker32 || count >= static_cast<std::int32_t>(Zip64Marker16) ||
                 (volumes && (start >= marker32 || size >= marker32 || last >= static_cast<std::int32_t>(Zip64Marker16)));
        if (FZip64) {
            Zip64CentralDirEnd = TZFZip64CentralDirEnd{};
            Zip64CentralDirEnd.diskNumber = static_cast<std::uint32_t>(last);
            Zip64CentralDirEnd.startDiskNumber = static_cast<std::uint32_t>(startVolume);
            Zip64CentralDirEnd.entriesOnDisk = static_cast<std::uint64_t>(onDisk);
            Zip64CentralDirEnd.entriesCentralDir = static_cast<std::uint64_t>(count);
            Zip64CentralDirEnd.centralDirSize = static_cast<std::uint64_t>(size);
            Zip64CentralDirEnd.offsetStartDir = static_cast<std::uint64_t>(start);
            Zip64CentralDirEndLocator = TZFZip64CentralDirEndLocator{};
            Zip64CentralDirEndLocator.startDiskNumber = static_cast<std::uint32_t>(last);
            Zip64CentralDirEndLocator.totalNumberOfDisks = static_cast<std::uint32_t>(last) + 1;
            Zip64CentralDirEndLocator.offsetStartDirEnd = static_cast<std::uint64_t>(at);
            Zip64CentralDirEnd.Write(t);
            Zip64CentralDirEndLocator.Write(t);
        }
        WriteCentralDirEnd(t, rec, ArchiveComment);
        return tail;
    };
    std::vector<std::uint8_t> tail = endRecordsAt(volume, end, onLastVolume);
    if (!volumes) {
        s->WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
    } else {
        FArc->WriteToVolumesChecked(s, tail.data(), static_cast<std::int64_t>(tail.size()), 0, nullptr);
        if (FArc->CurrentVolumeNumber() != volume) {
            // The end records did not fit after the directory (the drive's room shrank meanwhile, or there is
            // no entry to keep them with): they stand alone at the start of a new volume and say so.
            volume = FArc->CurrentVolumeNumber();
            end = s->Size() - static_cast<std::int64_t>(tail.size());
            if (count == 0) {
                start = end;
                startVolume = volume;
            }
            tail = endRecordsAt(volume, end, 0);
            s->SetSize(end);
            s->SetPosition(end);
            s->WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
        }
        s = FArc->FinishVolumes(s);
        FCompressedStream = s;
    }

    CentralDirEnd = rec;
    CentralDirOffset = start;
    FRebuilt = false;
}

}  // namespace pandrel
