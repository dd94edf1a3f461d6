// Rebuilding a missing or damaged central directory from the local headers: one buffered pass finds the
// headers and, only when an entry has its sizes in a data descriptor, two more index every descriptor, so the
// cost stays linear in the file's size whatever it holds. An entry whose descriptor is not there is measured
// from its own data.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <zlib.h>

#include "archive/ZFCrc32.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFEntryFields.h"
#include "archive/ZFException.h"
#include "archive/ZFSignatureScanner.h"

namespace pandrel {

namespace {

constexpr auto HeaderSize = static_cast<std::int64_t>(ZipLocalFileHeaderSize);
// A local header with a longer extra area is taken as an entry only where it looks written by a zip tool: most
// chance signatures inside other data have a longer one, and this rules them out before anything else is read.
constexpr std::uint16_t RebuildMaxExtra = 260;

TZFLocalFileHeader HeaderAt(TZFSignatureScanner& scan, std::int64_t pos) {
    TByteReader r(scan.Peek(pos, ZipLocalFileHeaderSize), ZipLocalFileHeaderSize);
    TZFLocalFileHeader lh;
    lh.Read(r);
    return lh;
}

// A method zip tools write: a chance signature inside other data rarely has one.
bool IsWrittenMethod(std::uint16_t method) {
    switch (method) {
    case ZipMethodStored:
    case ZipMethodDeflate:
    case 9:   // Deflate64
    case 12:  // BZIP2
    case 14:  // LZMA
    case 93:  // Zstandard
    case 95:  // XZ
    case 98:  // PPMd
    case ZipMethodAES:
        return true;
    default:
        return false;
    }
}

// The header at pos as a zip tool writes one: a method zip tools write, a name, and its name and extra area
// inside the file. Told from its fields alone, so that a candidate costs the same whatever lengths it claims.
bool LooksWritten(const TZFSignatureScanner& scan, std::int64_t pos, const TZFLocalFileHeader& lh) {
    return IsWrittenMethod(lh.compMethod) && lh.nameLength > 0 &&
           pos + HeaderSize + lh.nameLength + lh.extraLength <= scan.Size();
}

// An extra area the rebuild takes: a short one in any header; a longer one in a header that looks written and
// whose first block lies inside the area, as every writer's does. A chance signature inside other data all but
// never has both (a random block size fits a few hundred bytes once in a hundred or more).
bool ExtraTaken(TZFSignatureScanner& scan, std::int64_t pos, const TZFLocalFileHeader& lh) {
    if (lh.extraLength <= RebuildMaxExtra) return true;
    if (!LooksWritten(scan, pos, lh)) return false;
    const std::uint8_t* first = scan.Peek(pos + HeaderSize + lh.nameLength, 4);
    return first && 4 + GetLE16(first + 2) <= lh.extraLength;
}

// A record signature (or the end of the stream) stands at pos: a descriptor that ends there ends where a
// descriptor should.
bool RecordFollows(TZFSignatureScanner& scan, std::int64_t pos) {
    if (pos == scan.Size()) return true;
    const std::uint8_t* p = scan.Peek(pos, 4);
    if (!p) return false;
    switch (GetLE32(p)) {
    case ZipLocalFileHeaderSignature:
    case ZipCentralDirSignature:
    case ZipDataDescriptorSignature:
    case Zip64CentralDirEndSignature:
    case ZipCentralDirEndSignature:
        return true;
    default:
        return false;
    }
}

// The data descriptor of every local header with flag bit 3 from a given position on: the first descriptor
// signature at or after the entry's data whose compressed size is its distance from the data's start. One
// pass collects the data starts of those headers, a second walks the descriptor signatures once for all of
// them, instead of once per entry, so a file full of either stays cheap. The index holds 16 bytes per header.
class TDescriptorIndex {
public:
    void Build(TStream& stream, std::int64_t from) {
        {
            TZFSignatureScanner scan(stream);
            for (std::int64_t pos = scan.Find(from, scan.Size(), {ZipLocalFileHeaderSignature}); pos >= 0;
                 pos = scan.Find(pos + 4, scan.Size(), {ZipLocalFileHeaderSignature}))
                AddHeader(scan, pos);
        }
        MergeKeys();
        TZFSignatureScanner scan(stream);
        for (std::int64_t pos = scan.Find(from, scan.Size(), {ZipDataDescriptorSignature}); pos >= 0;
             pos = scan.Find(pos + 4, scan.Size(), {ZipDataDescriptorSignature}))
            TakeDescriptor(scan, pos);
    }

    // The descriptor of the entry whose data start at dataStart: its position, and whether it has the Zip64
    // form. False when the entry has none.
    bool Find(std::int64_t dataStart, std::int64_t& pos, bool& zip64Form) const {
        const std::int64_t i = Entry(static_cast<std::uint64_t>(dataStart));
        if (i < 0 || FFound[static_cast<std::size_t>(i)] < 0) return false;
        pos = FFound[static_cast<std::size_t>(i)] >> 1;
        zip64Form = FFound[static_cast<std::size_t>(i)] & 1;
        return true;
    }

private:
    void AddHeader(TZFSignatureScanner& scan, std::int64_t pos) {
        if (!scan.Peek(pos, ZipLocalFileHeaderSize)) return;
        const TZFLocalFileHeader lh = HeaderAt(scan, pos);
        if (!(lh.genPurposeFlag & ZipFlagDataDescriptor) || !ExtraTaken(scan, pos, lh)) return;
        const std::int64_t varStart = pos + HeaderSize;
        const std::uint8_t* extra = scan.Peek(varStart + lh.nameLength, lh.extraLength);
        if (!extra) return;
        bool zip64 = false;
        for (const auto& b : ParseExtraFields(extra, lh.extraLength)) zip64 = zip64 || b.headerID == ZipExtraZip64;
        const auto dataStart = static_cast<std::uint64_t>(varStart + lh.nameLength + lh.extraLength);
        FKeys.push_back(dataStart << 1 | (zip64 ? 1 : 0));
    }

    // Keys are the data start shifted left by one, the low bit telling a Zip64 block in the header; headers
    // whose data start at one place become one key.
    void MergeKeys() {
        std::sort(FKeys.begin(), FKeys.end());
        std::size_t n = 0;
        for (std::size_t i = 0; i < FKeys.size(); ++i) {
            if (n > 0 && (FKeys[n - 1] >> 1) == (FKeys[i] >> 1))
                FKeys[n - 1] |= FKeys[i];
            else
                FKeys[n++] = FKeys[i];
        }
        FKeys.resize(n);
        FKeys.shrink_to_fit();
        FFound.assign(n, -1);
    }

    void TakeDescriptor(TZFSignatureScanner& scan, std::int64_t pos) {
        const std::int64_t left = scan.Size() - pos;
        if (left < static_cast<std::int64_t>(ZipDataDescriptorSize)) return;
        bool fits24 = left >= static_cast<std::int64_t>(Zip64DataDescriptorSize);
        // A 24-byte form is cut short by a record that begins inside its uncompressed size (a file cut there
        // and another appended); no size has a record's signature in its high bytes.
        for (std::size_t k = ZipDataDescriptorSize; fits24 && k + 4 <= Zip64DataDescriptorSize; ++k)
            fits24 = !RecordFollows(scan, pos + static_cast<std::int64_t>(k));
        const std::uint8_t* d = scan.Peek(pos, fits24 ? Zip64DataDescriptorSize : ZipDataDescriptorSize);
        // The entry each form belongs to: the one whose data start lies its compressed size before the descriptor.
        std::int64_t by16 = Waiting(pos, GetLE32(d + 8));
        std::int64_t by24 = -1;
        if (fits24 && GetLE64(d + 16) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            by24 = Waiting(pos, GetLE64(d + 8));
        // A header with a Zip64 block has its sizes in 8 bytes each (APPNOTE 4.3.9.2): its descriptor cut by the
        // end of the file is no 16-byte one, whose uncompressed size would be the high half of the compressed
        // one. Its data are measured instead.
        if (!fits24 && by16 >= 0 && (FKeys[static_cast<std::size_t>(by16)] & 1)) by16 = -1;
        if (by16 >= 0 && by16 == by24) {
            // Both forms fit one entry (a 24-byte descriptor of data under 4 GiB reads as a 16-byte one with an
            // uncompressed size of 0; so does a 16-byte one of an empty entry). The Zip64 form is taken unless
            // the header has no Zip64 block and only the 16-byte form is followed by the next record.
            const bool zip64Header = FKeys[static_cast<std::size_t>(by16)] & 1;
            const bool short16 = !zip64Header &&
                                 RecordFollows(scan, pos + static_cast<std::int64_t>(ZipDataDescriptorSize)) &&
                                 !RecordFollows(scan, pos + static_cast<std::int64_t>(Zip64DataDescriptorSize));
            (short16 ? by24 : by16) = -1;
        }
        if (by24 >= 0) FFound[static_cast<std::size_t>(by24)] = pos << 1 | 1;
        if (by16 >= 0) FFound[static_cast<std::size_t>(by16)] = pos << 1;
    }

    // The entry whose data start lies compSize before pos and that has no descriptor yet; -1 when none.
    std::int64_t Waiting(std::int64_t pos, std::uint64_t compSize) const {
        if (compSize > static_cast<std::uint64_t>(pos)) return -1;
        const std::int64_t i = Entry(static_cast<std::uint64_t>(pos) - compSize);
        return i >= 0 && FFound[static_cast<std::size_t>(i)] < 0 ? i : -1;
    }

    std::int64_t Entry(std::uint64_t dataStart) const {
        auto it = std::lower_bound(FKeys.begin(), FKeys.end(), dataStart << 1);
        return it != FKeys.end() && (*it >> 1) == dataStart ? it - FKeys.begin() : -1;
    }

    std::vector<std::uint64_t> FKeys;  // sorted
    std::vector<std::int64_t> FFound;  // per key: the descriptor's position shifted left by one, the low bit
                                       // telling the Zip64 form; -1 while none is found
};

// What a raw Deflate stream (RFC 1951) gives from a position on, as a reader inflating it gets it: the bytes it
// takes and makes, their CRC, and whether its last block ended it.
struct TMeasured {
    std::int64_t In = 0, Out = 0;
    std::uint32_t Crc = 0;
    bool Ended = false;
};

// Inflates data only to measure them; the output goes a window at a time. One per rebuild, reset per entry.
// What it may read in all is bounded: twice the file, so that streams which run over the headers of other
// entries (a stream cut short goes on inflating what follows it) cost no more than the file however many
// such headers a file holds. What it may make is bounded too, for Deflate makes up to 1032 bytes of one: a
// file of streams of zeros would otherwise cost a thousand times its size. Streams past either bound are not
// measured.
class TDeflateMeasure {
public:
    explicit TDeflateMeasure(std::int64_t size)
        : FBudget(2 * size + (std::int64_t{1} << 20)), FOutBudget(32 * size + (std::int64_t{128} << 20)) {}
    ~TDeflateMeasure() {
        if (FStarted) inflateEnd(&FZ);
    }
    TDeflateMeasure(const TDeflateMeasure&) = delete;
    TDeflateMeasure& operator=(const TDeflateMeasure&) = delete;

    // False when zlib cannot start, or the bound is reached.
    bool Measure(TZFSignatureScanner& scan, std::int64_t from, TMeasured& m) {
        if (!Reset()) return false;
        m = TMeasured{};
        std::uint32_t crc = ZFCrc32Init;
        std::int64_t at = from;
        // Small pieces first: a chance signature inside other data fails within a few bytes.
        std::int64_t piece = 512;
        for (;;) {
            if (FZ.avail_in == 0) {
                const std::int64_t n = std::min(piece, scan.Size() - at);
                const std::uint8_t* in = n > 0 ? scan.Peek(at, static_cast<std::size_t>(n)) : nullptr;
                if (!in) break;  // the data run to the end of the file
                if ((FBudget -= n) < 0) return false;
                FZ.next_in = const_cast<Bytef*>(in);
                FZ.avail_in = static_cast<uInt>(n);
                at += n;
                piece = std::min<std::int64_t>(piece * 2, 1 << 16);
            }
            FZ.next_out = FOut.get();
            FZ.avail_out = OutSize;
            const int r = inflate(&FZ, Z_NO_FLUSH);
            const auto made = static_cast<std::int32_t>(OutSize - FZ.avail_out);
            if ((FOutBudget -= made) < 0) return false;
            crc = CalcCrc32(crc, FOut.get(), made);
            m.Out += made;
            m.Ended = r == Z_STREAM_END;
            // Damaged data are measured as far as they inflate.
            if (m.Ended || (r != Z_OK && r != Z_BUF_ERROR) || (r == Z_BUF_ERROR && FZ.avail_in > 0)) break;
        }
        m.In = static_cast<std::int64_t>(FZ.total_in);
        m.Crc = ~crc;
        return true;
    }

private:
    static constexpr uInt OutSize = 1 << 16;

    bool Reset() {
        FZ.next_in = nullptr;
        FZ.avail_in = 0;  // what the last entry left is no input of this one
        if (FStarted) return inflateReset(&FZ) == Z_OK;
        FZ = z_stream{};
        if (inflateInit2(&FZ, -MAX_WBITS) != Z_OK) return false;
        FStarted = true;
        FOut = std::make_unique_for_overwrite<std::uint8_t[]>(OutSize);
        return true;
    }

    z_stream FZ{};
    bool FStarted = false;
    std::unique_ptr<std::uint8_t[]> FOut;
    std::int64_t FBudget, FOutBudget;  // what may still be read, and made
};

// The data descriptor right after data measured so, in any of its forms (with or without its signature, sizes
// in 4 or 8 bytes): one whose sizes are the data's gives its CRC, whatever it says (data that do not match it
// are damaged); otherwise one whose CRC is theirs, also when the file ends inside it. crc and length: its CRC
// and the bytes it takes; false when none follows.
bool DescriptorAfter(TZFSignatureScanner& scan, std::int64_t at, const TMeasured& m, std::uint32_t& crc,
                     std::int64_t& length) {
    for (const std::size_t head : {4u, 0u}) {
        for (const bool wide : {true, false}) {
            const std::size_t size = head + (wide ? 20 : 12);
            const std::uint8_t* d = scan.Peek(at, size);
            if (!d || (head > 0 && GetLE32(d) != ZipDataDescriptorSignature)) continue;
            const std::uint64_t comp = wide ? GetLE64(d + head + 4) : GetLE32(d + head + 4);
            const std::uint64_t uncomp = wide ? GetLE64(d + head + 12) : GetLE32(d + head + 8);
            if (comp != static_cast<std::uint64_t>(m.In) || uncomp != static_cast<std::uint64_t>(m.Out)) continue;
            crc = GetLE32(d + head);
            length = static_cast<std::int64_t>(size);
            return true;
        }
    }
    for (const std::size_t head : {4u, 0u}) {
        const std::uint8_t* d = scan.Peek(at, head + 4);
        if (!d || (head > 0 && GetLE32(d) != ZipDataDescriptorSignature) || GetLE32(d + head) != m.Crc) continue;
        crc = m.Crc;
        length = static_cast<std::int64_t>(head + 4);
        return true;
    }
    return false;
}

// One rebuild pass over a stream: an item for every local header that can be an entry, in file order.
class TRebuildPass {
public:
    TRebuildPass(TStream& stream, TZFDirArray& dir, std::vector<std::int64_t>& dropped, bool oem)
        : FStream(stream), FScan(stream), FSize(FScan.Size()), FDir(dir), FDropped(dropped), FOem(oem) {}
    void Run();

private:
    std::int64_t NextHeader(std::int64_t from);
    void Drop(std::int64_t at);
    bool CutOffLast(std::int64_t at, const TZFLocalFileHeader& lh);
    bool PassedOver(std::int64_t at, const TZFLocalFileHeader& lh);
    bool ReadHeader(std::int64_t at, const TZFLocalFileHeader& lh, TDirItem& item, std::string& unicodeName,
                    bool& named);
    std::int64_t FindDataEnd(TDirItem& item, std::int64_t dataStart);
    std::int64_t Unsized(TDirItem& item, std::int64_t dataStart);
    std::int64_t FromDescriptor(TDirItem& item, std::int64_t dataStart);
    std::int64_t Measure(TDirItem& item, std::int64_t dataStart);
    void Append(TDirItem& item, std::int64_t at, const TZFLocalFileHeader& lh, bool named,
                const std::string& unicodeName);
    void SizeByNextEntry();
    bool StoredEnd(std::int64_t start, std::int64_t end, std::int64_t& length, std::uint32_t& crc);

    TStream& FStream;
    TZFSignatureScanner FScan;
    const std::int64_t FSize;
    TZFDirArray& FDir;
    std::vector<std::int64_t>& FDropped;  // where the headers it could not take stand
    const bool FOem;
    TDescriptorIndex FDescriptors;
    bool FIndexed = false;
    TDeflateMeasure FMeasure{FSize};
    // Items whose data end at the next entry at the latest: not measured (false), or a stream that did not end
    // (true).
    std::vector<std::pair<std::int32_t, bool>> FToNextEntry;
};

void TRebuildPass::Run() {
    std::int64_t p = NextHeader(0);
    if (p < 0) throw ZFDirDamageError(TZFDirDamage::ddNoLocalHeader);
    while (p >= 0) {
        const TZFLocalFileHeader lh = HeaderAt(FScan, p);
        const std::int64_t dataStart = p + HeaderSize + lh.nameLength + lh.extraLength;
        if (PassedOver(p, lh)) {
            p = NextHeader(p + 4);
            continue;
        }
        // A header whose name or extra area runs past the end is the cut-off last one: the rebuild ends with
        // the items found so far.
        if (dataStart > FSize) {
            Drop(p);
            break;
        }
        TDirItem item;
        std::string unicodeName;
        bool named = false;
        const bool sized = ReadHeader(p, lh, item, unicodeName, named);
        if (!sized && !LooksWritten(FScan, p, lh)) {
            Drop(p);
            p = NextHeader(p + 4);
            continue;
        }
        const std::int64_t next = sized ? FindDataEnd(item, dataStart) : Unsized(item, dataStart);
        Append(item, p, lh, named, unicodeName);
        p = NextHeader(next);
    }
    SizeByNextEntry();
}

// A signature with fewer than 30 bytes after it is a header cut off by the end of the stream.
std::int64_t TRebuildPass::NextHeader(std::int64_t from) {
    const std::int64_t p = FScan.Find(from, FSize, {ZipLocalFileHeaderSignature});
    if (p >= 0 && FSize - p < HeaderSize) {
        Drop(p);
        return -1;
    }
    return p;
}

void TRebuildPass::Drop(std::int64_t at) { FDropped.push_back(at); }

// The last header in the file, with a name and a method zip tools write: the method rules out nearly every
// chance signature inside data.
bool TRebuildPass::CutOffLast(std::int64_t at, const TZFLocalFileHeader& lh) {
    return IsWrittenMethod(lh.compMethod) && lh.nameLength > 0 &&
           FScan.Find(at + 4, FSize, {ZipLocalFileHeaderSignature}) < 0;
}

// A candidate that cannot be an entry here: maybe a signature inside other data, so the search goes on right
// after it. One whose data reach past the end is the cut-off last entry when it looks like one and no header
// follows it: kept, and salvaged as far as its bytes go; one with headers after it is an entry whose sizes
// are damaged where it looks written.
bool TRebuildPass::PassedOver(std::int64_t at, const TZFLocalFileHeader& lh) {
    if (!ExtraTaken(FScan, at, lh)) {
        // One that looks written by a zip tool is an entry left out, which a change must not drop.
        if (LooksWritten(FScan, at, lh)) Drop(at);
        return true;
    }
    if (lh.compSize == Zip64Marker32 || lh.compSize < static_cast<std::uint64_t>(FSize) || CutOffLast(at, lh) ||
        LooksWritten(FScan, at, lh))
        return false;
    Drop(at);
    return true;
}

// The item's record as the header gives it, with its extra area; false when it gives sizes that no file can
// hold here (2^63 or more, or past the end of the file with headers after it).
bool TRebuildPass::ReadHeader(std::int64_t at, const TZFLocalFileHeader& lh, TDirItem& item,
                              std::string& unicodeName, bool& named) {
    TZFZipCentralDir& cd = item.CentralDir;
    cd.versionMadeBy = cd.extractVersion = lh.extractVersion;
    cd.genPurposeFlag = lh.genPurposeFlag;
    cd.compMethod = lh.compMethod;
    cd.lastModTime = lh.lastModTime;
    cd.lastModDate = lh.lastModDate;
    cd.crc32 = lh.crc32;
    cd.compSize = lh.compSize;
    cd.unCompSize = lh.unCompSize;
    cd.nameLength = lh.nameLength;
    cd.extraLength = lh.extraLength;
    item.CompressionMethod = lh.compMethod;
    item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
    item.SetLocalHeaderOffset(at, TZip64Form::zfIfNeeded);
    const std::int64_t extraAt = at + HeaderSize + lh.nameLength;
    named = ZFApplyExtraFields(item, FScan.Peek(extraAt, lh.extraLength), lh.extraLength, unicodeName);
    if (item.CompressedSize() < 0 || item.UncompressedSize() < 0) return false;
    return item.CompressedSize() < FSize || CutOffLast(at, lh);
}

// Where the search goes on after an entry: after its data where their end is known, so that an archive stored
// inside this one adds no entries, and otherwise after its name and extra area: headers found inside those
// would belong to no entry, and every name taken is bytes of its own.
std::int64_t TRebuildPass::FindDataEnd(TDirItem& item, std::int64_t dataStart) {
    if (item.CentralDir.genPurposeFlag & ZipFlagDataDescriptor) return FromDescriptor(item, dataStart);
    // Data running past the end make this the cut-off last entry; it is kept, and fails when read.
    return item.CompressedSize() > FSize - dataStart ? FSize : dataStart + item.CompressedSize();
}

// Sizes that no file can hold, in a header that looks written: they tell nothing, as those left to a data
// descriptor tell nothing. The data are measured as such an entry's are (from its descriptor, or by inflating
// them), and otherwise run to the next entry.
std::int64_t TRebuildPass::Unsized(TDirItem& item, std::int64_t dataStart) {
    item.SetCompressedSize(0, TZip64Form::zfIfNeeded);
    item.SetUncompressedSize(0, TZip64Form::zfIfNeeded);
    if (item.CentralDir.genPurposeFlag & ZipFlagDataDescriptor) return FromDescriptor(item, dataStart);
    return Measure(item, dataStart);
}

std::int64_t TRebuildPass::FromDescriptor(TDirItem& item, std::int64_t dataStart) {
    if (!FIndexed) {
        FDescriptors.Build(FStream, item.LocalHeaderOffset());
        FIndexed = true;
    }
    std::int64_t at;
    bool zip64Form;
    if (!FDescriptors.Find(dataStart, at, zip64Form)) return Measure(item, dataStart);
    const std::size_t length = zip64Form ? Zip64DataDescriptorSize : ZipDataDescriptorSize;
    TByteReader dr(FScan.Peek(at, length), length);
    dr.Skip(4);
    item.CentralDir.crc32 = dr.U32();
    if (zip64Form) {
        item.SetCompressedSize(static_cast<std::int64_t>(dr.U64()), TZip64Form::zfAsked);
        item.SetUncompressedSize(static_cast<std::int64_t>(dr.U64()), TZip64Form::zfAsked);
    } else {
        item.CentralDir.compSize = dr.U32();
        item.CentralDir.unCompSize = dr.U32();
    }
    return at + static_cast<std::int64_t>(length);
}

// An entry whose sizes were left to a descriptor that is not there: the file ends inside the entry or its
// descriptor, or the descriptors were written without signature (as the format allows). A Deflate stream ends
// by itself, so its data are measured by inflating them, and a descriptor right after them gives their CRC;
// without one the header's CRC stays, and reading tells the data unchecked. A stream that does not end (cut
// short, or damaged) is measured as far as it inflates, which may be over the next entry's header: the search
// goes on inside it, and its data end at the next entry. Data that cannot be measured (stored, encrypted,
// another method) run to the next entry where the header gives no size.
std::int64_t TRebuildPass::Measure(TDirItem& item, std::int64_t dataStart) {
    TZFZipCentralDir& cd = item.CentralDir;
    TMeasured m;
    if (cd.compMethod != ZipMethodDeflate || (cd.genPurposeFlag & ZipFlagEncrypted) ||
        !FMeasure.Measure(FScan, dataStart, m)) {
        if (item.CompressedSize() == 0) FToNextEntry.emplace_back(FDir.Count(), false);
        return dataStart;
    }
    item.SetCompressedSize(m.In, TZip64Form::zfIfNeeded);
    item.SetUncompressedSize(m.Out, TZip64Form::zfIfNeeded);
    if (!m.Ended) {
        FToNextEntry.emplace_back(FDir.Count(), true);
        return dataStart;
    }
    const std::int64_t end = dataStart + m.In;
    std::uint32_t crc = 0;
    std::int64_t length = 0;
    if (!DescriptorAfter(FScan, end, m, crc, length)) return end;
    cd.crc32 = crc;
    if (crc == m.Crc) item.Measured = TZFMeasured::mdChecked;
    return end + length;
}

void TRebuildPass::Append(TDirItem& item, std::int64_t at, const TZFLocalFileHeader& lh, bool named,
                          const std::string& unicodeName) {
    const std::uint8_t* name = FScan.Peek(at + HeaderSize, lh.nameLength);
    const std::string stored(reinterpret_cast<const char*>(name), lh.nameLength);
    TZFZipCentralDir& cd = item.CentralDir;
    item.StoredNameUtf8 = (lh.genPurposeFlag & ZipFlagUtf8) != 0;
    // Only a name ending in "/" is a folder; an empty file stays a file.
    cd.externalAttr = !stored.empty() && stored.back() == '/' ? ZipAttrFolder : ZipAttrArchive;
    // A decoded name: the local header has no host byte, and names in local headers are written as the
    // central ones of a Unix entry would be (Info-ZIP on Unix stores UTF-8 without flag bit 11).
    constexpr auto madeOnUnix = static_cast<std::uint16_t>(ZipHostUnix << 8);
    const std::string decoded = named ? unicodeName : ZFDecodeStoredName(stored, lh.genPurposeFlag, madeOnUnix, FOem);
    // A name read as made on Unix gets that host byte (and Unix modes) in the record made here, so that a
    // commit writes it back as readers read it now; under the host byte of the local header's version,
    // every reader would show its UTF-8 bytes in code page 437.
    if (!named && !(lh.genPurposeFlag & ZipFlagUtf8) && decoded == stored &&
        std::any_of(stored.begin(), stored.end(), [](char c) { return (c & 0x80) != 0; }))
        ZFStampUnixHost(cd, !stored.empty() && stored.back() == '/');
    const std::int32_t index = FDir.Count();
    FDir.SetCount(index + 1);
    *FDir.GetItemPtr(index) = std::move(item);
    FDir.SetItemName(index, decoded);
    FDir.GetItemPtr(index)->SetStoredBytes(stored);
}

// Data that could not be measured run from their start to the next entry's local header, or to the end of the
// file: all of that is theirs as far as anyone can tell (stored data read as they stand, and fail their check
// where a descriptor without signature ends them). Plain stored data end earlier where a descriptor signature
// follows them with their own CRC (one cut short by the end of the file, or whose sizes are damaged). A stream
// that did not end stops at the next entry at the latest.
void TRebuildPass::SizeByNextEntry() {
    for (const auto& [i, measured] : FToNextEntry) {
        TDirItem& item = *FDir.GetItemPtr(i);
        TZFZipCentralDir& cd = item.CentralDir;
        const std::int64_t start = item.LocalHeaderOffset() + HeaderSize + cd.nameLength + cd.extraLength;
        const std::int64_t end = i + 1 < FDir.Count() ? FDir[i + 1].LocalHeaderOffset() : FSize;
        if (measured) {
            item.SetCompressedSize(std::min(item.CompressedSize(), end - start), TZip64Form::zfIfNeeded);
            continue;
        }
        std::int64_t length = end - start;
        item.Measured = TZFMeasured::mdEndless;
        if (cd.compMethod == ZipMethodStored && !(cd.genPurposeFlag & ZipFlagEncrypted)) {
            std::uint32_t crc = 0;
            if (StoredEnd(start, end, length, crc)) {
                cd.crc32 = crc;
                item.Measured = TZFMeasured::mdChecked;
            }
            item.SetUncompressedSize(length, TZip64Form::zfIfNeeded);
        }
        item.SetCompressedSize(length, TZip64Form::zfIfNeeded);
    }
}

// The first descriptor signature in [start, end) that the CRC of the bytes before it follows: length is the
// data's, crc their CRC. One pass over the bytes, whatever number of signatures they hold.
bool TRebuildPass::StoredEnd(std::int64_t start, std::int64_t end, std::int64_t& length, std::uint32_t& crc) {
    constexpr std::int64_t Piece = 1 << 16, Tail = 8;  // a signature and the CRC after it
    std::uint32_t running = ZFCrc32Init;  // the CRC of [start, at + done)
    for (std::int64_t at = start; at < end;) {
        const std::int64_t n = std::min(Piece, end - at);
        const std::int64_t held = std::min(n + Tail - 1, FSize - at);
        const std::uint8_t* p = FScan.Peek(at, static_cast<std::size_t>(held));
        if (!p) return false;
        std::int64_t done = 0;
        for (std::int64_t k = 0; k + Tail <= held && k < n; ++k) {
            const void* hit = std::memchr(p + k, 'P', static_cast<std::size_t>(n - k));
            if (!hit) break;
            k = static_cast<const std::uint8_t*>(hit) - p;
            if (k + Tail > held || GetLE32(p + k) != ZipDataDescriptorSignature) continue;
            running = CalcCrc32(running, p + done, static_cast<std::int32_t>(k - done));
            done = k;
            if (GetLE32(p + k + 4) == ~running) {
                length = at + k - start;
                crc = ~running;
                return true;
            }
        }
        running = CalcCrc32(running, p + done, static_cast<std::int32_t>(n - done));
        at += n;
    }
    return false;
}

// The items FindMovedLocalHeaders looks for. A header is looked up by its name's length, its method and at
// most 256 bytes of its name (a longer name by its first and last 128), with its CRC and compressed size where
// it holds them: what a header costs is bounded whatever name length it claims, and only one that fits a
// waiting item that far is looked up by its whole name. Items of one whole name wait in one queue, and an
// item taken leaves its queues lazily, so the cost stays linear however many headers or items share a key.
class TWaitingItems {
public:
    explicit TWaitingItems(const TZFDirArray& dir) : FDir(dir), FFound(static_cast<std::size_t>(dir.Count()), false) {}

    void Add(std::int32_t index) {
        const TDirItem& item = FDir[index];
        const std::string_view name = item.StoredBytes();
        const std::uint16_t method = item.CentralDir.compMethod;
        FByName[Key(name, method)][name].push_back(index);
        FByValues[ExactKey(name, method, item.CentralDir.crc32, item.CompressedSize())][name].push_back(index);
    }
    bool Empty() const { return FByName.empty(); }

    // The first waiting item that the header, followed by name, is the moved local header of; -1 when none.
    // Without a data descriptor the header holds the CRC and size to match; with one, name and method.
    std::int32_t Take(const TZFLocalFileHeader& lh, std::string_view name) {
        const bool byName = (lh.genPurposeFlag & ZipFlagDataDescriptor) || lh.compSize == Zip64Marker32;
        TQueues& queues = byName ? FByName : FByValues;
        auto it = queues.find(byName ? Key(name, lh.compMethod) : ExactKey(name, lh.compMethod, lh.crc32, lh.compSize));
        const std::int32_t index = it != queues.end() ? FirstWaiting(it->second, name) : -1;
        if (index < 0 ||
            (lh.genPurposeFlag & ZipFlagEncrypted) != (FDir[index].CentralDir.genPurposeFlag & ZipFlagEncrypted))
            return -1;
        FFound[static_cast<std::size_t>(index)] = true;
        return index;
    }

private:
    static constexpr std::size_t Sample = 128;
    // Per key, the items of each whole name (their stored bytes) in directory order.
    using TByWholeName = std::unordered_map<std::string_view, std::deque<std::int32_t>>;
    using TQueues = std::unordered_map<std::string, TByWholeName>;

    static std::string Key(std::string_view name, std::uint16_t method) {
        std::string key;
        key.push_back(static_cast<char>(name.size() & 0xFF));
        key.push_back(static_cast<char>(name.size() >> 8));
        key.push_back(static_cast<char>(method & 0xFF));
        key.push_back(static_cast<char>(method >> 8));
        if (name.size() <= 2 * Sample) return key.append(name);
        return key.append(name.substr(0, Sample)).append(name.substr(name.size() - Sample));
    }
    static std::string ExactKey(std::string_view name, std::uint16_t method, std::uint32_t crc, std::int64_t compSize) {
        std::string key = Key(name, method);
        key.append(std::to_string(crc)).push_back(':');
        return key.append(std::to_string(compSize));
    }

    // Items taken through the other queue are dropped on the way.
    std::int32_t FirstWaiting(TByWholeName& byWholeName, std::string_view name) {
        auto it = byWholeName.find(name);
        if (it == byWholeName.end()) return -1;
        std::deque<std::int32_t>& queue = it->second;
        while (!queue.empty() && FFound[static_cast<std::size_t>(queue.front())]) queue.pop_front();
        return queue.empty() ? -1 : queue.front();
    }

    const TZFDirArray& FDir;
    TQueues FByName, FByValues;
    std::vector<bool> FFound;
};

// Every item whose local header stands at its offset takes it; the others wait to be found elsewhere.
void SortOutStandingHeaders(TStream& stream, const TZFDirArray& dir, TWaitingItems& waiting,
                            std::unordered_set<std::int64_t>& taken) {
    TZFSignatureScanner scan(stream);
    const std::int64_t size = scan.Size();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir[i];
        const std::int64_t at = item.LocalHeaderOffset();
        bool own = false;
        if (at >= 0 && at <= size - HeaderSize) {
            const TZFLocalFileHeader lh = HeaderAt(scan, at);
            const std::uint8_t* name = scan.Peek(at + HeaderSize, lh.nameLength);
            own = name && ZFLocalHeaderIsItems(lh, {reinterpret_cast<const char*>(name), lh.nameLength}, item);
        }
        if (own)
            taken.insert(at);
        else if (item.StoredNameKnown)
            waiting.Add(i);
    }
}

// One scan of the file for the headers of the waiting items; returns how many moved.
std::int32_t TakeMovedHeaders(TStream& stream, TZFDirArray& dir, TWaitingItems& waiting,
                              const std::unordered_set<std::int64_t>& taken) {
    std::int32_t moved = 0;
    TZFSignatureScanner scan(stream);
    const std::int64_t size = scan.Size();
    for (std::int64_t pos = scan.Find(0, size, {ZipLocalFileHeaderSignature}); pos >= 0;
         pos = scan.Find(pos + 4, size, {ZipLocalFileHeaderSignature})) {
        if (!scan.Peek(pos, ZipLocalFileHeaderSize) || taken.count(pos)) continue;
        const TZFLocalFileHeader lh = HeaderAt(scan, pos);
        const std::uint8_t* nb = scan.Peek(pos + HeaderSize, lh.nameLength);
        if (!nb) continue;
        const std::int32_t index = waiting.Take(lh, {reinterpret_cast<const char*>(nb), lh.nameLength});
        if (index < 0) continue;
        TDirItem& item = *dir.GetItemPtr(index);
        item.SetLocalHeaderOffset(pos, item.CentralDir.relOffsetLH == Zip64Marker32 ? TZip64Form::zfAsked
                                                                                    : TZip64Form::zfIfNeeded);
        ++moved;
    }
    return moved;
}

// The record of an item in the file: from its header over the name and data. The extra area is not counted,
// so a record's end falls short by it at most.
std::pair<std::int64_t, std::int64_t> RecordSpan(const TDirItem& item) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t at = item.LocalHeaderOffset();
    const std::int64_t length = HeaderSize + item.CentralDir.nameLength;
    const std::int64_t end =
        at > most - length ? most : at + length + std::min(item.CompressedSize(), most - at - length);
    return {at, end};
}

// The records of a directory's items in file order, each ending where the farthest before it ends; pos lies
// inside one.
class TRecordSpans {
public:
    explicit TRecordSpans(const TZFDirArray& dir) {
        FSpans.reserve(static_cast<std::size_t>(dir.Count()));
        for (std::int32_t i = 0; i < dir.Count(); ++i) FSpans.push_back(RecordSpan(dir[i]));
        std::sort(FSpans.begin(), FSpans.end());
        for (std::size_t k = 1; k < FSpans.size(); ++k)
            FSpans[k].second = std::max(FSpans[k].second, FSpans[k - 1].second);
    }
    bool Inside(std::int64_t pos) const {
        const std::pair<std::int64_t, std::int64_t> key{pos, std::numeric_limits<std::int64_t>::max()};
        auto it = std::upper_bound(FSpans.begin(), FSpans.end(), key);
        return it != FSpans.begin() && pos < std::prev(it)->second;
    }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> FSpans;
};

}  // namespace

void TZFDirManager::RebuildDir() {
    CDir.Clear();
    DroppedHeaders.clear();
    if (FArc && FArc->IsSpanned()) throw EZFException(TZFNativeError::neOpenAborted);
    BuildFromLocalHeaders();
    CentralDirOffset = FCompressedStream->Size();
    StubSize = 0;
    FRebuilt = true;
    FindDataLimits();
}

void TZFDirManager::BuildFromLocalHeaders() {
    TRebuildPass(*FCompressedStream, CDir, DroppedHeaders, FArc ? FArc->OEMFileNames() : true).Run();
}

bool ZFLocalHeaderIsItems(const TZFLocalFileHeader& lh, std::string_view name, const TDirItem& item) {
    if (lh.signature != ZipLocalFileHeaderSignature) return false;
    if (item.StoredNameKnown && name == item.StoredBytes()) return true;
    const TZFZipCentralDir& cd = item.CentralDir;
    if ((lh.genPurposeFlag & ZipFlagDataDescriptor) || lh.compMethod != cd.compMethod || lh.crc32 != cd.crc32)
        return false;
    return lh.compSize == Zip64Marker32 || cd.compSize == Zip64Marker32 || lh.compSize == cd.compSize;
}

std::int32_t TZFDirManager::FindLocalHeaders() {
    if (FRebuilt || FHeadersFound) return 0;
    FHeadersFound = true;
    FListedItems = CDir.Count();
    const std::int32_t moved = FindMovedLocalHeaders();
    const std::int32_t found = moved + AddUnlistedLocalHeaders();
    FMended = found > 0;
    return found;
}

// The items to look for are found by their names and values in one scan of the file.
std::int32_t TZFDirManager::FindMovedLocalHeaders() {
    TWaitingItems waiting(CDir);
    std::unordered_set<std::int64_t> taken;
    SortOutStandingHeaders(*FCompressedStream, CDir, waiting, taken);
    if (waiting.Empty()) return 0;
    const std::int32_t moved = TakeMovedHeaders(*FCompressedStream, CDir, waiting, taken);
    if (moved > 0) FindDataLimits();
    return moved;
}

std::int32_t TZFDirManager::AddUnlistedLocalHeaders() {
    TZFDirManager found(FCompressedStream, false, FArc);
    try {
        found.BuildFromLocalHeaders();
    } catch (const EZFException&) {
        return 0;  // no local header at all
    }
    // A header found inside an item's record (an archive stored in an entry, or the item's own) adds nothing.
    const TRecordSpans records(CDir);
    std::int32_t added = 0;
    for (std::int32_t j = 0; j < found.CDir.Count(); ++j) {
        const TDirItem& item = found.CDir[j];
        const std::string stored(item.StoredBytes());
        // What a stub or other bytes in front may hold by chance is no entry: one needs a name and a method.
        if (records.Inside(item.LocalHeaderOffset()) || !IsWrittenMethod(item.CentralDir.compMethod) ||
            stored.empty() || stored.find('\0') != std::string::npos)
            continue;
        const std::int32_t index = CDir.Count();
        CDir.SetCount(index + 1);
        *CDir.GetItemPtr(index) = item;
        CDir.SetItemName(index, item.Name);
        CDir.GetItemPtr(index)->SetStoredBytes(stored);
        ++added;
    }
    if (added > 0) FindDataLimits();
    return added;
}

}  // namespace pandrel
