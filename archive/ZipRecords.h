// The fixed ZIP records (local header, data descriptor, central entry, end records, extra blocks) as packed
// little-endian layouts, read and written field by field through the bounds-checked reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ByteReader.h"
#include "base/Bytes.h"

namespace pandrel {

// Signatures, as 32-bit values (the file holds them little-endian: "PK" first).
constexpr std::uint32_t ZipLocalFileHeaderSignature = 0x04034B50;
constexpr std::uint32_t ZipDataDescriptorSignature = 0x08074B50;
constexpr std::uint32_t ZipCentralDirSignature = 0x02014B50;
constexpr std::uint32_t Zip64CentralDirEndSignature = 0x06064B50;
constexpr std::uint32_t Zip64CentralDirEndLocatorSignature = 0x07064B50;
constexpr std::uint32_t ZipCentralDirEndSignature = 0x06054B50;

// Fixed sizes of the records, without their variable parts.
constexpr std::size_t ZipLocalFileHeaderSize = 30;
constexpr std::size_t ZipDataDescriptorSize = 16;
// The Zip64 form of the data descriptor: signature, CRC-32, then both sizes in 8 bytes.
constexpr std::size_t Zip64DataDescriptorSize = 24;
constexpr std::size_t ZipCentralDirSize = 46;
constexpr std::size_t Zip64CentralDirEndSize = 56;
constexpr std::size_t Zip64CentralDirEndLocatorSize = 20;
constexpr std::size_t ZipCentralDirEndSize = 22;
// centralDirEndSize of a Zip64 end record without extensible data: the 56 bytes less the first 12.
constexpr std::uint64_t Zip64CentralDirEndRestSize = 44;
constexpr std::size_t ZipExtraBlockHeaderSize = 4;
// The data of a central Zip64 block holding every value: three sizes and offsets and the disk number.
constexpr std::size_t Zip64CentralBlockMaxSize = 28;

// A 32-bit (or 16-bit) field holding this value means that the value stands in the Zip64 field or records.
constexpr std::uint32_t Zip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t Zip64Marker16 = 0xFFFF;
// Largest length a 16-bit length field can carry.
constexpr std::size_t ZipMaxField16 = 0xFFFF;

// Extra block identifiers the engine interprets.
constexpr std::uint16_t ZipExtraZip64 = 0x0001;
constexpr std::uint16_t ZipExtraUnicodeName = 0x554E;  // "NU"
constexpr std::uint16_t ZipExtraAES = 0x9901;
constexpr std::size_t ZipExtraAESDataSize = 7;

// General-purpose flag bits.
constexpr std::uint16_t ZipFlagEncrypted = 0x0001;
constexpr std::uint16_t ZipFlagFolder = 0x0002;
constexpr std::uint16_t ZipFlagDataDescriptor = 0x0008;
constexpr std::uint16_t ZipFlagUtf8 = 0x0800;

// Compression methods as stored.
constexpr std::uint16_t ZipMethodStored = 0;
constexpr std::uint16_t ZipMethodDeflate = 8;
constexpr std::uint16_t ZipMethodDeflate64 = 9;
constexpr std::uint16_t ZipMethodAES = 99;

// Version numbers the writers use, and the extractVersion from which encryption is not judged by the AES field.
constexpr std::uint16_t ZipVersionOEM = 20;
constexpr std::uint16_t ZipVersionANSI = 0x0B14;
constexpr std::uint16_t ZipVersionZip64 = 45;
constexpr std::uint16_t ZipVersionAES = 51;  // WinZip AES entries need 5.1
constexpr std::uint16_t ZipVersionNoAESField = 0x4114;
// The host byte (high byte of versionMadeBy) of an entry made on Unix.
constexpr std::uint8_t ZipHostUnix = 3;

// The Windows attribute bits of externalAttr's low byte.
constexpr std::uint32_t ZipAttrReadOnly = 0x01;
constexpr std::uint32_t ZipAttrHidden = 0x02;
constexpr std::uint32_t ZipAttrSystem = 0x04;
constexpr std::uint32_t ZipAttrVolume = 0x08;
constexpr std::uint32_t ZipAttrFolder = 0x10;
constexpr std::uint32_t ZipAttrArchive = 0x20;

// One extra field of a record as kept in memory. In the file: a 2-byte identifier, a 2-byte data size and that
// many data bytes (APPNOTE 4.5). The block owns its data; dataSize equals pData.size() for blocks this code makes.
struct TZFExtraFieldDataBlock {
    std::uint16_t headerID = 0;
    std::uint16_t dataSize = 0;
    std::vector<std::uint8_t> pData;
};

// The local file header; the name and the local extra fields follow it.
struct TZFLocalFileHeader {
    std::uint32_t signature = ZipLocalFileHeaderSignature;
    std::uint16_t extractVersion = 0;
    std::uint16_t genPurposeFlag = 0;
    std::uint16_t compMethod = 0;
    std::uint16_t lastModTime = 0;
    std::uint16_t lastModDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compSize = 0;
    std::uint32_t unCompSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;

    // Reads the 30 fixed bytes; false (and the reader short) when they are not all there.
    bool Read(TByteReader& r);
    void Write(TByteWriter& w) const;
};

// The data descriptor in the form that begins with its signature.
struct TZFDataDescriptor {
    std::uint32_t signature = ZipDataDescriptorSignature;
    std::uint32_t crc32 = 0;
    std::uint32_t compSize = 0;
    std::uint32_t unCompSize = 0;

    bool Read(TByteReader& r);
    void Write(TByteWriter& w) const;
};

// The central-directory file header; the name, the extra fields and the comment follow it.
struct TZFZipCentralDir {
    std::uint32_t signature = ZipCentralDirSignature;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t extractVersion = 0;
    std::uint16_t genPurposeFlag = 0;
    std::uint16_t compMethod = 0;
    std::uint16_t lastModTime = 0;
    std::uint16_t lastModDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compSize = 0;
    std::uint32_t unCompSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskNumberStart = 0;
    std::uint16_t internalAttr = 0;
    std::uint32_t externalAttr = 0;
    std::uint32_t relOffsetLH = 0;

    bool Read(TByteReader& r);
    void Write(TByteWriter& w) const;
};

// The end of central directory record; the archive comment follows it.
struct TZFZipCentralDirEnd {
    std::uint32_t signature = ZipCentralDirEndSignature;
    std::uint16_t diskNumber = 0;
    std::uint16_t startDiskNumber = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t entriesCentralDir = 0;
    std::uint32_t centralDirSize = 0;
    std::uint32_t offsetStartDir = 0;
    std::uint16_t commentLength = 0;

    bool Read(TByteReader& r);
    void Write(TByteWriter& w) const;
};

// The Zip64 end of central directory record, read and written as exactly 56 bytes.
struct TZFZip64CentralDirEnd {
    std::uint32_t signature = Zip64CentralDirEndSignature;
    std::uint64_t centralDirEndSize = Zip64CentralDirEndRestSize;
    std::uint16_t versionMadeBy = ZipVersionZip64;
    std::uint16_t versionNeededToExtract = ZipVersionZip64;
    std::uint32_t diskNumber = 0;
    std::uint32_t startDiskNumber = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t entriesCentralDir = 0;
    std::uint64_t centralDirSize = 0;
    std::uint64_t offsetStartDir = 0;

    bool Read(TByteReader& r);
    void Write(TByteWriter& w) const;
};

// The Zip64 end of central directory locator, directly before the end record.
struct TZFZip64CentralDirEndLocator {
    std::uint32_t signature = Zip64CentralDirEndLocatorSignature;
    std::uint32_t startDiskNumber = 0;
    std::uint64_t offsetStartDirEnd = 0;
    std::uint32_t totalNumberOfDisks = 0;

    bool Read(TByteReader& r);
    void Write(TByteWriter& w) const;
};

// The values of a Zip64 extended information block; a value means something only while its marker
// stands in the record's field.
struct TZFZip64ExtendedInfo {
    std::int64_t uncompSize = 0;
    std::int64_t compSize = 0;
    std::int64_t relOffsetLH = 0;
    std::uint32_t diskNumberStart = 0;
    bool operator==(const TZFZip64ExtendedInfo&) const = default;
};

// Splits an extra area into its blocks: a block whose data size runs past the area is cut to the bytes left,
// and fewer than 4 trailing bytes are dropped. Never reads outside [data, data + size).
std::vector<TZFExtraFieldDataBlock> ParseExtraFields(const std::uint8_t* data, std::size_t size);

// Writes blocks as identifier, data size and data. Raises EZFException when a block's data is longer than
// a 16-bit size can say.
void WriteExtraFields(TByteWriter& w, const std::vector<TZFExtraFieldDataBlock>& blocks);

// Reads the values of a Zip64 block that the central entry's markers call for, in the order uncompressed,
// compressed, offset, disk; a value whose bytes are not all in the block is not read and keeps what info
// held. Returns the number of values read.
int ReadZip64ExtendedInfo(const std::uint8_t* data, std::size_t size, const TZFZipCentralDir& cd,
                          TZFZip64ExtendedInfo& info);

// The data size of the Zip64 block a central entry needs: 8 for each 32-bit marker, 4 for the disk marker.
std::uint16_t Zip64CentralBlockDataSize(const TZFZipCentralDir& cd);

// Writes the central entry's Zip64 block (identifier, size, present values) when it needs one.
void WriteZip64CentralBlock(TByteWriter& w, const TZFZipCentralDir& cd, const TZFZip64ExtendedInfo& info);

// The extra area of a central entry as the engine writes it: a fresh Zip64 block first when the markers need
// one, then every other block in order (Zip64 blocks carried from reading are left out).
std::vector<std::uint8_t> BuildCentralExtraFields(const TZFZipCentralDir& cd, const TZFZip64ExtendedInfo& info,
                                                  const std::vector<TZFExtraFieldDataBlock>& blocks);

// The local header's Zip64 block: identifier 0x0001, data size 16, uncompressed then compressed size.
void WriteZip64LocalBlock(TByteWriter& w, std::uint64_t uncompSize, std::uint64_t compSize);

// Marks a central entry as made on Unix, as Info-ZIP's zip on Linux writes one: host byte 3 and st_mode in the
// upper half of the external attributes (a folder 0755, a file 0644, without write bits when read-only).
void ZFStampUnixHost(TZFZipCentralDir& cd, bool folder);

// Whole records with their variable parts. The length fields are set from the parts; a part longer than its
// 16-bit length field can say raises EZFException (code 61 with the name for a name, else code 0), and nothing
// is written.
void WriteCentralDirEntry(TByteWriter& w, TZFZipCentralDir cd, const TRawByteString& name,
                          const std::vector<std::uint8_t>& extra, const TRawByteString& comment);
void WriteLocalFileHeader(TByteWriter& w, TZFLocalFileHeader lh, const TRawByteString& name,
                          const std::vector<std::uint8_t>& extra);
void WriteCentralDirEnd(TByteWriter& w, TZFZipCentralDirEnd rec, const TRawByteString& comment);

}  // namespace pandrel
