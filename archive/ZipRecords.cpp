// Reading and writing the fixed ZIP records and their extra blocks.
#include "archive/ZipRecords.h"

#include "archive/ZFException.h"
#include "archive/ZFFileAttr.h"
#include "archive/ZFNames.h"

namespace pandrel {

// Reads the 30 fixed bytes in file order (4 + five 2-byte fields + three 4-byte fields + two
// 2-byte lengths). A short reader yields zeros for the missing fields. The result is false then,
// and also when the reader was already short before the call.
bool TZFLocalFileHeader::Read(TByteReader& r) {
    signature = r.U32();
    extractVersion = r.U16();
    genPurposeFlag = r.U16();
    compMethod = r.U16();
    lastModTime = r.U16();
    lastModDate = r.U16();
    crc32 = r.U32();
    compSize = r.U32();
    unCompSize = r.U32();
    nameLength = r.U16();
    extraLength = r.U16();
    return !r.Short();
}

// Appends the same 30 bytes in the order Read takes them. No length or signature is checked here,
// so the caller must set nameLength and extraLength to match what follows.
void TZFLocalFileHeader::Write(TByteWriter& w) const {
    w.U32(signature);
    w.U16(extractVersion);
    w.U16(genPurposeFlag);
    w.U16(compMethod);
    w.U16(lastModTime);
    w.U16(lastModDate);
    w.U32(crc32);
    w.U32(compSize);
    w.U32(unCompSize);
    w.U16(nameLength);
    w.U16(extraLength);
}

// Reads 16 bytes: the signature, the CRC-32 and both sizes as 32-bit values. The Zip64 form is not
// handled here.
bool TZFDataDescriptor::Read(TByteReader& r) {
    signature = r.U32();
    crc32 = r.U32();
    compSize = r.U32();
    unCompSize = r.U32();
    return !r.Short();
}

void TZFDataDescriptor::Write(TByteWriter& w) const {
    w.U32(signature);
    w.U32(crc32);
    w.U32(compSize);
    w.U32(unCompSize);
}

// Reads the 46 fixed bytes: signature, six 2-byte fields, three 4-byte fields, five 2-byte fields,
// then the external attributes and the local header offset.
bool TZFZipCentralDir::Read(TByteReader& r) {
    signature = r.U32();
    versionMadeBy = r.U16();
    extractVersion = r.U16();
    genPurposeFlag = r.U16();
    compMethod = r.U16();
    lastModTime = r.U16();
    lastModDate = r.U16();
    crc32 = r.U32();
    compSize = r.U32();
    unCompSize = r.U32();
    nameLength = r.U16();
    extraLength = r.U16();
    commentLength = r.U16();
    diskNumberStart = r.U16();
    internalAttr = r.U16();
    externalAttr = r.U32();
    relOffsetLH = r.U32();
    return !r.Short();
}

// Writes the 46 bytes in Read's order. The name, extra area and comment are not written here.
void TZFZipCentralDir::Write(TByteWriter& w) const {
    w.U32(signature);
    w.U16(versionMadeBy);
    w.U16(extractVersion);
    w.U16(genPurposeFlag);
    w.U16(compMethod);
    w.U16(lastModTime);
    w.U16(lastModDate);
    w.U32(crc32);
    w.U32(compSize);
    w.U32(unCompSize);
    w.U16(nameLength);
    w.U16(extraLength);
    w.U16(commentLength);
    w.U16(diskNumberStart);
    w.U16(internalAttr);
    w.U32(externalAttr);
    w.U32(relOffsetLH);
}

// Reads the 22 fixed bytes of the end record. The archive comment, commentLength bytes, is left
// for the caller.
bool TZFZipCentralDirEnd::Read(TByteReader& r) {
    signature = r.U32();
    diskNumber = r.U16();
    startDiskNumber = r.U16();
    entriesOnDisk = r.U16();
    entriesCentralDir = r.U16();
    centralDirSize = r.U32();
    offsetStartDir = r.U32();
    commentLength = r.U16();
    return !r.Short();
}

void TZFZipCentralDirEnd::Write(TByteWriter& w) const {
    w.U32(signature);
    w.U16(diskNumber);
    w.U16(startDiskNumber);
    w.U16(entriesOnDisk);
    w.U16(entriesCentralDir);
    w.U32(centralDirSize);
    w.U32(offsetStartDir);
    w.U16(commentLength);
}

// Reads exactly 56 bytes (4 + 8 + 2 + 2 + 4 + 4 + 4×8). Any extensible data that centralDirEndSize
// may announce beyond 44 is not consumed.
bool TZFZip64CentralDirEnd::Read(TByteReader& r) {
    signature = r.U32();
    centralDirEndSize = r.U64();
    versionMadeBy = r.U16();
    versionNeededToExtract = r.U16();
    diskNumber = r.U32();
    startDiskNumber = r.U32();
    entriesOnDisk = r.U64();
    entriesCentralDir = r.U64();
    centralDirSize = r.U64();
    offsetStartDir = r.U64();
    return !r.Short();
}

void TZFZip64CentralDirEnd::Write(TByteWriter& w) const {
    w.U32(signature);
    w.U64(centralDirEndSize);
    w.U16(versionMadeBy);
    w.U16(versionNeededToExtract);
    w.U32(diskNumber);
    w.U32(startDiskNumber);
    w.U64(entriesOnDisk);
    w.U64(entriesCentralDir);
    w.U64(centralDirSize);
    w.U64(offsetStartDir);
}

// Reads the 20-byte locator: signature, disk, 8-byte offset of the Zip64 end record, and the disk
// count.
bool TZFZip64CentralDirEndLocator::Read(TByteReader& r) {
    signature = r.U32();
    startDiskNumber = r.U32();
    offsetStartDirEnd = r.U64();
    totalNumberOfDisks = r.U32();
    return !r.Short();
}

void TZFZip64CentralDirEndLocator::Write(TByteWriter& w) const {
    w.U32(signature);
    w.U32(startDiskNumber);
    w.U64(offsetStartDirEnd);
    w.U32(totalNumberOfDisks);
}

// Two passes over the same bytes: the first only counts blocks, the second copies them.
std::vector<TZFExtraFieldDataBlock> ParseExtraFields(const std::uint8_t* data, std::size_t size) {
    std::vector<TZFExtraFieldDataBlock> blocks;
    // Counted first: one allocation for the list, whatever number of blocks an entry carries.
    std::size_t count = 0;
    // Each step jumps over a 4-byte header plus the block's stated size. For example, 12 bytes
    // holding two blocks of 2 data bytes give at = 6, then 12, so count = 2. GetLE16 is read only
    // while at least 4 bytes remain.
    for (std::size_t at = 0; at < size && size - at >= ZipExtraBlockHeaderSize; ++count)
        at += ZipExtraBlockHeaderSize + GetLE16(data + at + 2);
    blocks.reserve(count);
    TByteReader r(data, size);
    // A tail of fewer than 4 bytes cannot hold a header and is dropped.
    while (r.Remaining() >= ZipExtraBlockHeaderSize) {
        TZFExtraFieldDataBlock b;
        b.headerID = r.U16();
        std::size_t n = r.U16();
        if (n > r.Remaining()) n = r.Remaining();  // a block running past the area is cut to what is there
        // After the clamp, Peek cannot fail.
        const std::uint8_t* p = r.Peek(n);
        // Taken from the clamped size, so dataSize matches pData.size() even for a cut block.
        b.dataSize = static_cast<std::uint16_t>(n);
        b.pData.assign(p, p + n);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

void WriteExtraFields(TByteWriter& w, const std::vector<TZFExtraFieldDataBlock>& blocks) {
    // Every block is checked before any byte is written, so a throw leaves the writer unchanged.
    for (const auto& b : blocks)
        if (b.pData.size() > ZipMaxField16)
            throw EZFException(TZFNativeError::neFieldTooLong)
                .WithDetail("An extra field block is longer than 65535 bytes (" + std::to_string(b.pData.size()) + ")");
    for (const auto& b : blocks) {
        w.U16(b.headerID);
        // The size is taken from pData.size(), not from dataSize, so a stale dataSize cannot
        // produce a record that disagrees with its data.
        w.U16(static_cast<std::uint16_t>(b.pData.size()));
        w.Bytes(b.pData.data(), b.pData.size());
    }
}

int ReadZip64ExtendedInfo(const std::uint8_t* data, std::size_t size, const TZFZipCentralDir& cd,
                          TZFZip64ExtendedInfo& info) {
    // Each value is taken only when all its bytes are in the block; the first one missing ends the walk,
    // since the later ones would stand behind it.
    TByteReader r(data, size);
    int read = 0;
    // The order (uncompressed, compressed, offset, disk) must match WriteZip64CentralBlock. For
    // example, markers in unCompSize and relOffsetLH with a 12-byte block: the uncompressed size
    // is read, the offset needs 8 bytes but finds 4, so 1 is returned.
    if (cd.unCompSize == Zip64Marker32) {
        if (r.Remaining() < 8) return read;
        info.uncompSize = static_cast<std::int64_t>(r.U64());
        ++read;
    }
    if (cd.compSize == Zip64Marker32) {
        if (r.Remaining() < 8) return read;
        info.compSize = static_cast<std::int64_t>(r.U64());
        ++read;
    }
    if (cd.relOffsetLH == Zip64Marker32) {
        if (r.Remaining() < 8) return read;
        info.relOffsetLH = static_cast<std::int64_t>(r.U64());
        ++read;
    }
    if (cd.diskNumberStart == Zip64Marker16) {
        if (r.Remaining() < 4) return read;
        info.diskNumberStart = r.U32();
        ++read;
    }
    return read;
}

// At most 8 + 8 + 8 + 4 = 28, so the sum fits in 16 bits. Zero means no block is needed.
std::uint16_t Zip64CentralBlockDataSize(const TZFZipCentralDir& cd) {
    std::uint16_t n = 0;
    if (cd.unCompSize == Zip64Marker32) n += 8;
    if (cd.compSize == Zip64Marker32) n += 8;
    if (cd.relOffsetLH == Zip64Marker32) n += 8;
    if (cd.diskNumberStart == Zip64Marker16) n += 4;
    return n;
}

void WriteZip64CentralBlock(TByteWriter& w, const TZFZipCentralDir& cd, const TZFZip64ExtendedInfo& info) {
    std::uint16_t n = Zip64CentralBlockDataSize(cd);
    // When no field carries a marker, nothing is written, not even an empty block.
    if (n == 0) return;
    w.U16(ZipExtraZip64);
    w.U16(n);
    // Only the values whose marker stands in cd are written, so the block's size matches the n
    // computed above.
    if (cd.unCompSize == Zip64Marker32) w.U64(static_cast<std::uint64_t>(info.uncompSize));
    if (cd.compSize == Zip64Marker32) w.U64(static_cast<std::uint64_t>(info.compSize));
    if (cd.relOffsetLH == Zip64Marker32) w.U64(static_cast<std::uint64_t>(info.relOffsetLH));
    if (cd.diskNumberStart == Zip64Marker16) w.U32(info.diskNumberStart);
}

std::vector<std::uint8_t> BuildCentralExtraFields(const TZFZipCentralDir& cd, const TZFZip64ExtendedInfo& info,
                                                  const std::vector<TZFExtraFieldDataBlock>& blocks) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    // The fresh Zip64 block goes first. Any Zip64 block from the input is left out below, so the
    // entry carries only one. If WriteExtraFields throws, only the local buffer is lost.
    WriteZip64CentralBlock(w, cd, info);
    std::vector<TZFExtraFieldDataBlock> others;
    for (const auto& b : blocks)
        if (b.headerID != ZipExtraZip64) others.push_back(b);
    WriteExtraFields(w, others);
    return out;
}

// Always writes both sizes: a 4-byte header plus 16 bytes, 20 bytes in all, whatever the values.
void WriteZip64LocalBlock(TByteWriter& w, std::uint64_t uncompSize, std::uint64_t compSize) {
    w.U16(ZipExtraZip64);
    w.U16(16);
    w.U64(uncompSize);
    w.U64(compSize);
}

namespace {

// A name, extra area or comment that a 16-bit length cannot describe would make a record whose later
// fields are read from the wrong place; refuse it before anything is written.
void CheckLengths(const TRawByteString& name, std::size_t extraSize, std::size_t commentSize) {
    // Only the name error passes the name along, through ZFShortName. The other two share a code
    // and differ in their detail text.
    if (name.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neNameTooLong, {ZFShortName(name)})
            .WithDetail("The stored name is longer than 65535 bytes (" + std::to_string(name.size()) + ")");
    if (extraSize > ZipMaxField16)
        throw EZFException(TZFNativeError::neFieldTooLong)
            .WithDetail("The extra field area is longer than 65535 bytes (" + std::to_string(extraSize) + ")");
    if (commentSize > ZipMaxField16)
        throw EZFException(TZFNativeError::neFieldTooLong)
            .WithDetail("The comment is longer than 65535 bytes (" + std::to_string(commentSize) + ")");
}

}  // namespace

void ZFStampUnixHost(TZFZipCentralDir& cd, bool folder) {
    // Only the low byte of the version is kept. For example, 0x0B14 becomes 0x14 (20), and
    // versionMadeBy becomes 0x0314.
    cd.extractVersion &= 0xFF;
    cd.versionMadeBy = static_cast<std::uint16_t>(ZipHostUnix << 8 | cd.extractVersion);
    // Octal st_mode values: type bits plus permissions, 040000|0755 for a folder and 0100000|0644
    // for a file.
    std::uint32_t mode = folder ? 0040755u : 0100644u;
    // When faReadOnly is set in the attributes, the three write bits are cleared, for example
    // 0100644 becomes 0100444.
    if (cd.externalAttr & faReadOnly) mode &= ~0222u;
    // The mode replaces the upper 16 bits and the low half is kept. For a writable folder, 0040755
    // (0x41ED) gives 0x41ED0000 | low half.
    cd.externalAttr = (mode << 16) | (cd.externalAttr & 0xFFFFu);
}

// cd is taken by value, so setting the lengths does not change the caller's record.
void WriteCentralDirEntry(TByteWriter& w, TZFZipCentralDir cd, const TRawByteString& name,
                          const std::vector<std::uint8_t>& extra, const TRawByteString& comment) {
    // The lengths are checked before the record is written, so a throw writes nothing.
    CheckLengths(name, extra.size(), comment.size());
    cd.nameLength = static_cast<std::uint16_t>(name.size());
    cd.extraLength = static_cast<std::uint16_t>(extra.size());
    cd.commentLength = static_cast<std::uint16_t>(comment.size());
    // The parts follow in the order of their length fields: name, extra area, comment.
    cd.Write(w);
    w.Str(name);
    w.Bytes(extra.data(), extra.size());
    w.Str(comment);
}

void WriteLocalFileHeader(TByteWriter& w, TZFLocalFileHeader lh, const TRawByteString& name,
                          const std::vector<std::uint8_t>& extra) {
    // A local header has no comment, so a comment size of 0 is passed.
    CheckLengths(name, extra.size(), 0);
    lh.nameLength = static_cast<std::uint16_t>(name.size());
    lh.extraLength = static_cast<std::uint16_t>(extra.size());
    lh.Write(w);
    w.Str(name);
    w.Bytes(extra.data(), extra.size());
}

void WriteCentralDirEnd(TByteWriter& w, TZFZipCentralDirEnd rec, const TRawByteString& comment) {
    // Only the comment is checked. The empty name and zero extra size always pass.
    CheckLengths({}, 0, comment.size());
    rec.commentLength = static_cast<std::uint16_t>(comment.size());
    rec.Write(w);
    w.Str(comment);
}

}  // namespace pandrel
