// Writing the central directory, the Zip64 end records and the end record of an archive.
#include <algorithm>
#include <limits>

#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFNames.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

// The directory is written in blocks of about this size.
constexpr std::size_t DirWriteBlock = 1 << 20;

// Whether a directory of count entries that ends at end needs the Zip64 end records, whatever its volumes.
bool Zip64EndNeeded(std::int64_t end, std::int32_t count) {
    return end >= static_cast<std::int64_t>(Zip64Marker32) || count >= static_cast<std::int32_t>(Zip64Marker16);
}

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

// The bytes an entry's name is written with, and whether they are UTF-8 (flag bit 11 then set in cd).
bool EntryName(const TDirItem& item, TZFZipCentralDir& cd, TRawByteString& bytes, bool oem) {
    bool utf8;
    if (item.StoredNameKnown || item.Name.empty()) {
        // An item that was not renamed keeps exactly the bytes (and flag bit 11) it was loaded with.
        bytes = item.StoredBytes();
        utf8 = cd.genPurposeFlag & ZipFlagUtf8;
    } else if (cd.genPurposeFlag & ZipFlagUtf8) {
        bytes = item.Name;  // under bit 11 the bytes are the name's UTF-8
        utf8 = true;
    } else {
        utf8 = ZFToStoredName(item.Name, bytes, oem);
    }
    if (utf8) cd.genPurposeFlag |= ZipFlagUtf8;
    return utf8;
}

bool ReadBytes(TStream& s, std::int64_t at, std::uint8_t* p, std::int64_t n) {
    if (at < 0) return false;
    s.SetPosition(at);
    std::int64_t got = 0;
    for (std::int64_t r; got < n && (r = s.Read(p + got, n - got)) > 0;) got += r;
    return got == n;
}

bool HasSignature(const std::uint8_t* p, std::size_t n, std::uint32_t signature) {
    std::uint8_t sig[4];
    PutLE32(sig, signature);
    return std::search(p, p + n, sig, sig + 4) != p + n;
}

}  // namespace

void ZFCheckItemComment(std::string_view comment, std::string_view itemName, const TComponent* component) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(comment.data());
    // Readers search the end of the file for the end record, and look for the Zip64 locator in the 20 bytes
    // before it: the last entry's comment stands right there.
    if (HasSignature(p, comment.size(), ZipCentralDirEndSignature))
        throw EZFException(TZFNativeError::neEndSignatureWritten, component)
            .WithDetail("The comment of \"" + ZFShortName(itemName) + "\" holds the signature of an end record, "
                        "which zip readers would take for the archive's own");
    if (comment.size() >= Zip64CentralDirEndLocatorSize &&
        GetLE32(p + comment.size() - Zip64CentralDirEndLocatorSize) == Zip64CentralDirEndLocatorSignature)
        throw EZFException(TZFNativeError::neLocatorWritten, component)
            .WithDetail("The comment of \"" + ZFShortName(itemName) + "\" ends in the bytes of a Zip64 locator, "
                        "which zip readers would take for the archive's own");
}

void TZFDirManager::CheckEntryFields(const TDirItem& item, const TZFZipCentralDir& cd, const TRawByteString& name) const {
    // The shortened name is made only for a message: a commit checks every entry of the directory.
    const TComponent* owner = FArc ? FArc->Component() : nullptr;
    if (name.size() > ZipMaxField16) {
        const std::string shown = ZFShortName(item.Name);
        throw EZFException(TZFNativeError::neNameTooLong, {shown}, owner)
            .WithDetail("The stored name of \"" + shown + "\" is " + std::to_string(name.size()) +
                        " bytes long; at most 65535 fit");
    }
    std::size_t extra = 0;
    if (const std::uint16_t zip64 = Zip64CentralBlockDataSize(cd)) extra += ZipExtraBlockHeaderSize + zip64;
    bool unicode = false;
    for (const auto& b : item.ExtraFields) {
        if (b.headerID == ZipExtraZip64) continue;
        extra += ZipExtraBlockHeaderSize + b.pData.size();
        unicode = unicode || b.headerID == ZipExtraUnicodeName;
    }
    if (extra > ZipMaxField16) {
        const std::string shown = ZFShortName(item.Name);
        if (unicode)
            throw EZFException(TZFNativeError::neUnicodeNameTooLong, {shown}, owner)
                .WithDetail("The Unicode name record of \"" + shown + "\" would make its extra area " +
                            std::to_string(extra) + " bytes long; at most 65535 fit");
        throw EZFException(TZFNativeError::neFieldTooLong, owner)
            .WithDetail("The extra fields of \"" + shown + "\" take " + std::to_string(extra) +
                        " bytes; at most 65535 fit");
    }
    if (item.Comment.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neFieldTooLong, owner)
            .WithDetail("The comment of \"" + ZFShortName(item.Name) + "\" is " + std::to_string(item.Comment.size()) +
                        " bytes long; at most 65535 fit");
}

void TZFDirManager::CheckEntryRecord(const TDirItem& item, const std::vector<std::uint8_t>& record,
                                     std::size_t nameLength, bool last) const {
    const TComponent* owner = FArc ? FArc->Component() : nullptr;
    // The record that comes last ends right before the end records: a reader that looks 20 bytes in front of
    // the end record for a Zip64 locator must not find one there.
    if (last && record.size() >= Zip64CentralDirEndLocatorSize &&
        GetLE32(record.data() + record.size() - Zip64CentralDirEndLocatorSize) == Zip64CentralDirEndLocatorSignature)
        throw EZFException(TZFNativeError::neLocatorWritten, owner)
            .WithDetail("The directory record of \"" + ZFShortName(item.Name) + "\" ends in the bytes of a Zip64 "
                        "locator, which zip readers would take for the archive's own");
    // Bytes newly written into a record (a new entry's name, extra fields and comment, a renamed entry's name)
    // must not hold an end record's signature. Bytes an entry was read with stay as they are: they stand in
    // front of the end record, where readers that search the end of the file backwards never take them.
    if (!item.Modified || record.size() <= ZipCentralDirSize) return;
    using P = TZFProcessOperation;
    std::size_t from = ZipCentralDirSize, to = record.size();
    if (item.Operation == P::poRename)
        to = std::min(to, from + nameLength);
    else if (item.Operation == P::poChangeComment)
        from = to - std::min(to - from, item.Comment.size());
    else if (item.Operation == P::poChangeAttr)
        return;
    if (HasSignature(record.data() + from, to - from, ZipCentralDirEndSignature))
        throw EZFException(TZFNativeError::neEndSignatureWritten, owner)
            .WithDetail("The directory record of \"" + ZFShortName(item.Name) + "\" holds the signature of an end "
                        "record, which zip readers would take for the archive's own");
}

void TZFDirManager::WriteEntry(std::int32_t i, TByteWriter& w, TRawByteString& bytes) const {
    const TDirItem& item = CDir[i];
    TZFZipCentralDir cd = item.CentralDir;
    EntryName(item, cd, bytes, FArc ? FArc->OEMFileNames() : true);
    CheckEntryFields(item, cd, bytes);
    const std::vector<std::uint8_t> fields = BuildCentralExtraFields(cd, item.Zip64ExtInfo, item.ExtraFields);
    WriteCentralDirEntry(w, cd, bytes, fields, item.Comment);
}

std::int64_t TZFDirManager::CheckDirectory(bool beforeWriting) const {
    std::vector<std::uint8_t> record;
    TRawByteString bytes;
    std::int64_t size = 0;
    const std::int32_t count = CDir.Count();
    for (std::int32_t i = 0; i < count; ++i) {
        const TDirItem& item = CDir[i];
        using P = TZFProcessOperation;
        if (beforeWriting && item.Modified && item.Operation != P::poRename && item.Operation != P::poChangeAttr &&
            item.Operation != P::poChangeComment) {
            // An item whose data are yet to be written gets its extra fields then, and a name or comment too
            // long fails it alone. What can mislead readers is known now: its name and its comment, which
            // ends the record when it is 20 bytes or more.
            TZFZipCentralDir cd = item.CentralDir;
            EntryName(item, cd, bytes, FArc ? FArc->OEMFileNames() : true);
            if (bytes.size() > ZipMaxField16 || item.Comment.size() > ZipMaxField16) continue;
            record.assign(ZipCentralDirSize, 0);
            record.insert(record.end(), bytes.begin(), bytes.end());
            record.insert(record.end(), item.Comment.view().begin(), item.Comment.view().end());
            CheckEntryRecord(item, record, bytes.size(),
                             i == count - 1 && item.Comment.size() >= Zip64CentralDirEndLocatorSize);
            continue;
        }
        record.clear();
        TByteWriter w(record);
        WriteEntry(i, w, bytes);
        CheckEntryRecord(item, record, bytes.size(), i == count - 1);
        size += static_cast<std::int64_t>(record.size());
    }
    // A new archive comment is checked when it is set; one read from the file is written back as it stands.
    if (ArchiveComment.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neFieldTooLong, FArc ? FArc->Component() : nullptr)
            .WithDetail("The archive comment is longer than 65535 bytes (" + std::to_string(ArchiveComment.size()) + ")");
    return size;
}

std::string TZFDirManager::ReadBackDifference(bool commentKept) {
    TStream& s = *FCompressedStream;
    const std::int64_t position = s.Position();
    std::string difference = DeclaredDataDifference();
    if (difference.empty()) difference = EndSearchDifference(commentKept);
    if (difference.empty()) difference = NextOpenDifference();
    s.SetPosition(position);
    return difference;
}

std::string TZFDirManager::DeclaredDataDifference() const {
    // Every entry's data, as its record declares them, lie before the new directory: the next open refuses
    // sizes that reach past the file, and other readers would take directory bytes for data. Checked in
    // memory: the records were placed by the commit, so the least a record holds (its header and data) must
    // end where the directory begins.
    constexpr auto header = static_cast<std::int64_t>(ZipLocalFileHeaderSize);
    const std::int64_t start = CentralDirOffset;
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        const TDirItem& item = CDir[i];
        const std::int64_t offset = item.LocalHeaderOffset(), data = item.CompressedSize();
        if (offset < 0 || offset > start - header || data > start - header - offset)
            return "the data of \"" + ZFShortName(item.Name) + "\" would reach into the new directory";
    }
    return {};
}

std::string TZFDirManager::EndSearchDifference(bool commentKept) const {
    // Python's zipfile takes the last 22 bytes when they are an end record without a comment, and otherwise the
    // signature nearest the end of the file; Info-ZIP's unzip and 7-Zip the one nearest the end that leaves
    // room for a whole record. Either must be the record written, or, when the archive comment is the one the
    // file held, a signature inside it, which misled them before as it does now.
    TStream& s = *FCompressedStream;
    const std::int64_t size = s.Size();
    const auto record = static_cast<std::int64_t>(ZipCentralDirEndSize);
    const std::int64_t endAt = size - record - static_cast<std::int64_t>(ArchiveComment.size());
    const std::int64_t window = std::min<std::int64_t>(size, record + ZipMaxField16 + 1);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(window));
    if (window < record || !ReadBytes(s, size - window, tail.data(), window))
        return "the end of the archive cannot be read back";
    std::uint8_t sig[4];
    PutLE32(sig, ZipCentralDirEndSignature);
    auto lastSignature = [&](std::int64_t upTo) {
        const auto to = tail.begin() + (upTo - (size - window));
        const auto found = std::find_end(tail.begin(), to, sig, sig + 4);
        return found == to ? std::int64_t(-1) : size - window + (found - tail.begin());
    };
    const bool bare = GetLE32(tail.data() + window - record) == ZipCentralDirEndSignature &&
                      GetLE16(tail.data() + window - 2) == 0;
    const std::int64_t python = bare ? size - record : lastSignature(size);
    const std::int64_t unzip = lastSignature(size - record + 4);
    auto misleads = [&](std::int64_t at) { return at != endAt && !(commentKept && at >= endAt + record); };
    if (misleads(python) || misleads(unzip))
        return "an end record's signature stands where readers look for the archive's own";
    std::uint8_t locator[4];
    if (!FZip64 && endAt >= static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize) &&
        ReadBytes(s, endAt - static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize), locator, 4) &&
        GetLE32(locator) == Zip64CentralDirEndLocatorSignature)
        return LastRecordText() + " ends in the bytes of a Zip64 locator, which readers take for the archive's own";
    return {};
}

std::string TZFDirManager::LastRecordText() const {
    const std::int32_t count = CDir.Count();
    return count > 0 ? "the directory record of \"" + ZFShortName(CDir[count - 1].Name) + "\""
                     : std::string("the bytes before the end record");
}

std::string TZFDirManager::NextOpenDifference() {
    // The engine's own next open, strict, as far as it decides where the directory lies: the end record it
    // takes, and the Zip64 records that one leads to, must place as many entries where they were written.
    // The records in between are the bytes just written, so they read as written; they are not loaded a
    // second time, which would double what a commit of a large directory costs in time and memory.
    TStream& s = *FCompressedStream;
    const std::int64_t endAt = s.Size() - static_cast<std::int64_t>(ZipCentralDirEndSize + ArchiveComment.size());
    TZFPlainDirManagerHost host;
    host.Owner = FArc ? FArc->Component() : nullptr;
    host.bOpenCorruptedArchives = false;
    host.bOEMFileNames = FArc ? FArc->OEMFileNames() : true;
    host.Stream = &s;
    TZFDirManager again(&s, false, &host);
    again.ResetForLoad();
    TZFZipCentralDirEnd rec;
    std::int64_t e = -1;
    try {
        if (!again.FindCentralDirEnd(rec, e, ZipCentralDirEndSignature) || e != endAt)
            return "the next open does not take the end record written for the archive's own";
        again.ReadZip64EndRecords(e, false);
        const TZFZip64CentralDirEnd& z = again.Zip64CentralDirEnd;
        const std::uint64_t entries = again.FZip64 ? z.entriesCentralDir : rec.entriesCentralDir;
        const std::uint64_t dirSize = again.FZip64 ? z.centralDirSize : rec.centralDirSize;
        const std::uint64_t stated = again.FZip64 ? z.offsetStartDir : rec.offsetStartDir;
        const std::uint64_t written = FZip64 ? Zip64CentralDirEnd.offsetStartDir : CentralDirEnd.offsetStartDir;
        if (again.FZip64 != FZip64)
            return FZip64 ? "the next open finds no Zip64 end record"
                          : LastRecordText() + " ends in the bytes of a Zip64 locator, which readers take for the "
                                               "archive's own";
        if (dirSize > static_cast<std::uint64_t>(e) || e - static_cast<std::int64_t>(dirSize) != CentralDirOffset ||
            stated != written)
            return "the next open looks for the directory elsewhere";
        if (entries != static_cast<std::uint64_t>(CDir.Count()))
            return "the next open finds " + std::to_string(entries) + " entries where " +
                   std::to_string(CDir.Count()) + " were written";
        if (again.ArchiveComment != ArchiveComment) return "the next open finds another archive comment";
    } catch (const std::exception& ex) {
        return std::string("the next open fails (") + ex.what() + ")";
    }
    return {};
}

std::int64_t TZFDirManager::RecordEnd(const TDirItem& item) {
    TStream& s = *FCompressedStream;
    const std::int64_t offset = item.LocalHeaderOffset();
    std::uint8_t raw[ZipLocalFileHeaderSize];
    s.SetPosition(offset);
    if (offset < 0 || s.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return -1;
    TByteReader r(raw, sizeof raw);
    TZFLocalFileHeader lh;
    if (!lh.Read(r) || lh.signature != ZipLocalFileHeaderSignature) return -1;
    const std::int64_t data = offset + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength;
    // A size read from a damaged file may reach past anything a file can hold; such a record ends nowhere. The
    // room kept is that of the largest data descriptor (24 bytes), added below.
    constexpr std::int64_t nowhere = std::numeric_limits<std::int64_t>::max();
    if (item.CompressedSize() > nowhere - data - 24) return nowhere;
    std::int64_t end = data + item.CompressedSize();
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
    const bool volumes = FArc && FArc->IsSpanned() && !FIsCustomStream;
    // Every entry is checked first: a name, extra area or comment too long for its field, or one that would
    // mislead readers, is refused before the stream is touched. The records are then made again as they are
    // written, a block at a time, so that a large directory is never held whole in memory beside the items.
    TDirPlacement placed;
    placed.Size = CheckDirectory(false);
    if (volumes)
        WriteEntriesOnVolumes(placed);
    else
        WriteEntries(recreateCDirEnd, placed);
    NoteWrittenEntries();
    WriteEndRecords(placed, volumes);
}

void TZFDirManager::WriteEntries(bool recreateCDirEnd, TDirPlacement& placed) {
    TStream* s = FCompressedStream;
    placed.Start = recreateCDirEnd ? s->Size() : DirectoryStart();
    s->SetSize(placed.Start);
    s->SetPosition(placed.Start);
    if (auto* file = dynamic_cast<TFileStream*>(s); file && file->Watch()) {
        // Whoever watches the file (an update's journal) learns how long the directory leaves it.
        const std::int64_t end = placed.Start + placed.Size;
        file->Watch()->Reaching(end + static_cast<std::int64_t>(
                                          (Zip64EndNeeded(end, CDir.Count())
                                               ? Zip64CentralDirEndSize + Zip64CentralDirEndLocatorSize
                                               : 0) +
                                          ZipCentralDirEndSize + ArchiveComment.size()));
    }
    placed.StartVolume = FArc ? FArc->CurrentVolumeNumber() : 0;
    std::vector<std::uint8_t> dir;
    auto flush = [&] {
        if (dir.empty()) return;
        const auto n = static_cast<std::int64_t>(dir.size());
        if (FArc)
            FArc->WriteToVolumesChecked(s, dir.data(), n, -1, nullptr);
        else
            s->WriteBuffer(dir.data(), n);
        dir.clear();
    };
    TRawByteString bytes;
    const std::int32_t count = CDir.Count();
    for (std::int32_t i = 0; i < count; ++i) {
        TByteWriter w(dir);
        WriteEntry(i, w, bytes);
        if (dir.size() >= DirWriteBlock) flush();
    }
    flush();
    placed.End = s->Position();
    placed.Volume = FArc ? FArc->CurrentVolumeNumber() : 0;
    placed.OnLastVolume = count;
    FCompressedStream = s;
}

void TZFDirManager::WriteEntriesOnVolumes(TDirPlacement& placed) {
    // Each entry goes whole onto one volume, its comment included, and the last one only where the end
    // records fit after it, so that no reader meets a record cut in two. What belongs to the current volume
    // gathers in memory and is written when the volume is full.
    TStream* s = FCompressedStream;
    s->SetPosition(s->Size());
    TMemoryStream cache;
    const std::int64_t endRecords = static_cast<std::int64_t>(Zip64CentralDirEndSize + Zip64CentralDirEndLocatorSize +
                                                              ZipCentralDirEndSize + ArchiveComment.size());
    placed.Start = s->Size();
    placed.StartVolume = FArc->CurrentVolumeNumber();
    std::int32_t entriesVolume = placed.StartVolume;
    placed.OnLastVolume = 0;
    std::vector<std::uint8_t> dir;
    TRawByteString bytes;
    const std::int32_t count = CDir.Count();
    for (std::int32_t i = 0; i < count; ++i) {
        dir.clear();
        TByteWriter w(dir);
        WriteEntry(i, w, bytes);
        const auto len = static_cast<std::int64_t>(dir.size());
        FArc->WriteToVolumesChecked(s, dir.data(), len, i == count - 1 ? endRecords : 0, &cache);
        const std::int32_t v = FArc->CurrentVolumeNumber();
        if (i == 0) {
            placed.StartVolume = v;
            placed.Start = s->Size() + cache.Size() - len;
        }
        if (v != entriesVolume) placed.OnLastVolume = 0;
        entriesVolume = v;
        ++placed.OnLastVolume;
    }
    FArc->WriteToVolumesChecked(s, cache.Memory(), cache.Size(), -1, nullptr);
    placed.End = s->Size();
    placed.Volume = FArc->CurrentVolumeNumber();
    if (count == 0) {
        placed.Start = placed.End;
        placed.StartVolume = placed.Volume;
    }
    FCompressedStream = s;
}

void TZFDirManager::NoteWrittenEntries() {
    const bool oem = FArc ? FArc->OEMFileNames() : true;
    TRawByteString bytes;
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        TDirItem& item = *CDir.GetItemPtr(i);
        TZFZipCentralDir cd = item.CentralDir;
        const bool utf8 = EntryName(item, cd, bytes, oem);
        const std::vector<std::uint8_t> fields = BuildCentralExtraFields(cd, item.Zip64ExtInfo, item.ExtraFields);
        item.CentralDir.nameLength = static_cast<std::uint16_t>(bytes.size());
        item.CentralDir.extraLength = static_cast<std::uint16_t>(fields.size());
        item.CentralDir.commentLength = static_cast<std::uint16_t>(item.Comment.size());
        if (utf8) item.CentralDir.genPurposeFlag |= ZipFlagUtf8;
        item.SetStoredBytes(bytes);
        item.StoredNameUtf8 = utf8;
    }
}

std::vector<std::uint8_t> TZFDirManager::EndRecords(const TDirPlacement& placed, bool volumes,
                                                    TZFZipCentralDirEnd& rec) {
    auto clip16 = [](std::int64_t v) { return static_cast<std::uint16_t>(std::min<std::int64_t>(v, Zip64Marker16)); };
    auto clip32 = [](std::int64_t v) { return static_cast<std::uint32_t>(std::min<std::int64_t>(v, Zip64Marker32)); };
    const std::int32_t count = CDir.Count();
    const std::int32_t last = placed.Volume;
    rec = TZFZipCentralDirEnd{};  // the signature always stands first, also where none was found on loading
    rec.diskNumber = clip16(last);
    rec.startDiskNumber = clip16(placed.StartVolume);
    rec.entriesOnDisk = clip16(placed.OnLastVolume);
    rec.entriesCentralDir = clip16(count);
    rec.centralDirSize = clip32(placed.Size);
    rec.offsetStartDir = clip32(placed.Start);
    rec.commentLength = static_cast<std::uint16_t>(ArchiveComment.size());
    std::vector<std::uint8_t> tail;
    TByteWriter t(tail);
    const auto marker32 = static_cast<std::int64_t>(Zip64Marker32);
    FZip64 = Zip64EndNeeded(placed.End, count) ||
             (volumes && (placed.Start >= marker32 || placed.Size >= marker32 ||
                          last >= static_cast<std::int32_t>(Zip64Marker16)));
    if (FZip64) {
        Zip64CentralDirEnd = TZFZip64CentralDirEnd{};
        Zip64CentralDirEnd.diskNumber = static_cast<std::uint32_t>(last);
        Zip64CentralDirEnd.startDiskNumber = static_cast<std::uint32_t>(placed.StartVolume);
        Zip64CentralDirEnd.entriesOnDisk = static_cast<std::uint64_t>(placed.OnLastVolume);
        Zip64CentralDirEnd.entriesCentralDir = static_cast<std::uint64_t>(count);
        Zip64CentralDirEnd.centralDirSize = static_cast<std::uint64_t>(placed.Size);
        Zip64CentralDirEnd.offsetStartDir = static_cast<std::uint64_t>(placed.Start);
        Zip64CentralDirEndLocator = TZFZip64CentralDirEndLocator{};
        Zip64CentralDirEndLocator.startDiskNumber = static_cast<std::uint32_t>(last);
        Zip64CentralDirEndLocator.totalNumberOfDisks = static_cast<std::uint32_t>(last) + 1;
        Zip64CentralDirEndLocator.offsetStartDirEnd = static_cast<std::uint64_t>(placed.End);
        Zip64CentralDirEnd.Write(t);
        Zip64CentralDirEndLocator.Write(t);
    }
    WriteCentralDirEnd(t, rec, ArchiveComment);
    return tail;
}

void TZFDirManager::WriteEndRecords(TDirPlacement& placed, bool volumes) {
    TStream* s = FCompressedStream;
    TZFZipCentralDirEnd rec;
    std::vector<std::uint8_t> tail = EndRecords(placed, volumes, rec);
    if (!volumes) {
        s->WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
    } else {
        FArc->WriteToVolumesChecked(s, tail.data(), static_cast<std::int64_t>(tail.size()), 0, nullptr);
        if (FArc->CurrentVolumeNumber() != placed.Volume) {
            // The end records did not fit after the directory (the drive's room shrank meanwhile, or there is
            // no entry to keep them with): they stand alone at the start of a new volume and say so.
            placed.Volume = FArc->CurrentVolumeNumber();
            placed.End = s->Size() - static_cast<std::int64_t>(tail.size());
            if (CDir.Count() == 0) {
                placed.Start = placed.End;
                placed.StartVolume = placed.Volume;
            }
            placed.OnLastVolume = 0;
            tail = EndRecords(placed, volumes, rec);
            s->SetSize(placed.End);
            s->SetPosition(placed.End);
            s->WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
        }
        s = FArc->FinishVolumes(s);
    }
    FCompressedStream = s;
    CentralDirEnd = rec;
    CentralDirOffset = placed.Start;
    FRebuilt = false;
    FMended = false;
    FStatedCount = FHeldCount = 0;
    FCommentCut = 0;
}

}  // namespace pandrel
