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
    const std::int32_t volume = FArc ? FArc->CurrentVolumeNumber() : 0;
    const std::int32_t count = CDir.Count();

    // Every entry is built first: a name, extra area or comment too long for its field is refused before
    // the stream is touched.
    std::vector<std::uint8_t> dir;
    TByteWriter w(dir);
    struct TLengths {
        std::uint16_t Name, Extra, Comment;
        bool Utf8;
        TRawByteString Bytes;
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
    }
    if (ArchiveComment.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neUnknown)
            .WithDetail("The archive comment is longer than 65535 bytes (" + std::to_string(ArchiveComment.size()) + ")");

    const std::int64_t start = recreateCDirEnd ? s->Size() : DirectoryStart();
    s->SetSize(start);
    s->SetPosition(start);
    const std::int32_t startVolume = volume;
    if (FArc)
        FArc->WriteToVolumes(s, dir.data(), static_cast<std::int64_t>(dir.size()), -1);
    else
        s->WriteBuffer(dir.data(), static_cast<std::int64_t>(dir.size()));
    FCompressedStream = s;
    const std::int64_t end = s->Position();
    const std::int64_t size = end - start;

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
    rec.diskNumber = clip16(FArc ? FArc->CurrentVolumeNumber() : 0);
    rec.startDiskNumber = clip16(startVolume);
    rec.entriesOnDisk = clip16(count);
    rec.entriesCentralDir = clip16(count);
    rec.centralDirSize = clip32(size);
    rec.offsetStartDir = clip32(start);
    rec.commentLength = static_cast<std::uint16_t>(ArchiveComment.size());

    std::vector<std::uint8_t> tail;
    TByteWriter t(tail);
    FZip64 = end >= static_cast<std::int64_t>(Zip64Marker32) || count >= static_cast<std::int32_t>(Zip64Marker16);
    if (FZip64) {
        Zip64CentralDirEnd = TZFZip64CentralDirEnd{};
        Zip64CentralDirEnd.diskNumber = static_cast<std::uint32_t>(rec.diskNumber);
        Zip64CentralDirEnd.startDiskNumber = static_cast<std::uint32_t>(startVolume);
        Zip64CentralDirEnd.entriesOnDisk = static_cast<std::uint64_t>(count);
        Zip64CentralDirEnd.entriesCentralDir = static_cast<std::uint64_t>(count);
        Zip64CentralDirEnd.centralDirSize = static_cast<std::uint64_t>(size);
        Zip64CentralDirEnd.offsetStartDir = static_cast<std::uint64_t>(start);
        Zip64CentralDirEndLocator = TZFZip64CentralDirEndLocator{};
        Zip64CentralDirEndLocator.startDiskNumber = static_cast<std::uint32_t>(rec.diskNumber);
        Zip64CentralDirEndLocator.totalNumberOfDisks = static_cast<std::uint32_t>(rec.diskNumber) + 1;
        Zip64CentralDirEndLocator.offsetStartDirEnd = static_cast<std::uint64_t>(end);
        Zip64CentralDirEnd.Write(t);
        Zip64CentralDirEndLocator.Write(t);
    }
    WriteCentralDirEnd(t, rec, ArchiveComment);
    s->WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));

    CentralDirEnd = rec;
    CentralDirOffset = start;
    FRebuilt = false;
}

}  // namespace pandrel
