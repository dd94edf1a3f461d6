// Loading the central directory: the end-record search, the Zip64 records, the entries, the stub in front of
// the archive and the rebuild of a damaged directory from the local headers.
#include "archive/ZFDirManager.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <vector>

#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFCodePage.h"
#include "archive/ZFException.h"
#include "archive/ZFNames.h"
#include "base/Error.h"
#include "base/Utf.h"

namespace pandrel {

namespace {

// The end-record search looks at most this far back: the 22-byte record, a 65535-byte comment and room.
constexpr std::int64_t EndSearchWindow = 65600;
// Chunks of the signature scans of the rebuild and of the stub detection.
constexpr std::size_t RebuildChunk = 65535;
constexpr std::size_t StubChunk = 10000;
// The directory is read in blocks of this size, not record by record.
constexpr std::size_t DirReadBlock = 1 << 20;
// A local header with a longer extra area is not taken as an entry by the rebuild.
constexpr std::uint16_t RebuildMaxExtra = 260;
constexpr std::uint8_t HostUnix = 3;

// Raised inside the loader when the directory is not what the end record promised; leads to the rebuild
// or to error 57, like a failed read.
struct EDirectoryCorrupt {};

// Reads the directory through one large buffer. Take(n) hands out the next n bytes or raises the stream's
// read error when the stream ends first; nothing is ever sized from the file beyond n (at most 64 KiB).
class TDirReader {
public:
    TDirReader(TStream* stream, std::int64_t pos) : FStream(stream), FBufPos(pos) {}

    const std::uint8_t* Take(std::size_t n) {
        if (FEnd - FCur < n) Fill(n);
        const std::uint8_t* p = FBuf.get() + FCur;
        FCur += n;
        return p;
    }
    std::int64_t Position() const { return FBufPos + static_cast<std::int64_t>(FCur); }
    void Restart(TStream* stream, std::int64_t pos) {
        FStream = stream;
        FBufPos = pos;
        FCur = FEnd = 0;
    }

private:
    void Fill(std::size_t n) {
        std::size_t left = FEnd - FCur;
        if (left && FCur) std::memmove(FBuf.get(), FBuf.get() + FCur, left);
        FBufPos += static_cast<std::int64_t>(FCur);
        FCur = 0;
        FEnd = left;
        // One block at a time, but no more than the stream still holds: a small directory gets a small buffer.
        const std::int64_t pos = FBufPos + static_cast<std::int64_t>(FEnd);
        const std::int64_t rest = std::max<std::int64_t>(FStream->Size() - pos, 0);
        const std::size_t want = std::max(n, FEnd + static_cast<std::size_t>(std::min<std::int64_t>(rest, DirReadBlock)));
        if (FCap < want) {
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(want);
            if (FEnd) std::memcpy(bigger.get(), FBuf.get(), FEnd);
            FBuf = std::move(bigger);
            FCap = want;
        }
        FStream->SetPosition(pos);
        while (FEnd < n) {
            std::int64_t got = FStream->Read(FBuf.get() + FEnd, static_cast<std::int64_t>(FCap - FEnd));
            if (got <= 0) throw EReadError();
            FEnd += static_cast<std::size_t>(got);
        }
    }

    TStream* FStream;
    std::int64_t FBufPos;
    std::unique_ptr<std::uint8_t[]> FBuf;
    std::size_t FCap = 0, FCur = 0, FEnd = 0;
};

// Reads exactly n bytes at pos; false when the stream does not hold them all.
bool ReadAt(TStream& s, std::int64_t pos, void* buf, std::size_t n) {
    if (pos < 0) return false;
    s.SetPosition(pos);
    std::size_t done = 0;
    while (done < n) {
        std::int64_t got = s.Read(static_cast<std::uint8_t*>(buf) + done, static_cast<std::int64_t>(n - done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

// The name for stored bytes. Bit 11 means UTF-8. Without it the bytes are in the OEM code page when the
// archive uses OEM names, else in the ANSI one; bytes that are well-formed UTF-8 are read as UTF-8 where a
// peer tool would write them that way (a Unix entry, or any entry when names are not OEM). A name decoded
// from OEM is final: its text is never taken for UTF-8 again.
std::string DecodeStoredName(const TRawByteString& bytes, std::uint16_t flags, std::uint16_t versionMadeBy,
                             bool oemFileNames) {
    std::string name;
    if ((flags & ZipFlagUtf8) || !oemFileNames) {
        ZFFromStoredName(bytes, name, false);
        return name;
    }
    if ((versionMadeBy >> 8) == HostUnix && HasNonAscii(bytes) && IsValidUtf8(bytes)) return bytes;
    // The OEM conversion of the platform stops at a zero byte.
    std::string_view v(bytes);
    v = v.substr(0, v.find('\0'));
    return ZFCodePageToUtf8(v, TZFCodePage::cpOem);
}

// Takes the extra area of an entry into the item: every block is kept; the Zip64 values, the Unicode name
// and the AES strength and method are interpreted. Returns true when a Unicode-name record gave the name.
bool ApplyExtraFields(TDirItem& item, const std::uint8_t* data, std::size_t size, std::string& unicodeName) {
    item.bHugeFile = false;
    bool named = false;
    item.ExtraFields = ParseExtraFields(data, size);
    for (const auto& b : item.ExtraFields) {
        switch (b.headerID) {
        case ZipExtraZip64:
            ReadZip64ExtendedInfo(b.pData.data(), b.pData.size(), item.CentralDir, item.Zip64ExtInfo);
            item.bHugeFile = true;
            break;
        case ZipExtraUnicodeName: {
            TUnicodeExtendedInfo u;
            if (u.Load(b.pData.data(), static_cast<std::int32_t>(b.pData.size()))) {
                unicodeName = Utf16ToUtf8(u.Name());
                named = true;
            }
            break;
        }
        case ZipExtraAES:
            // Strength at data offset 4, the actual method at 5; a shorter field is not taken.
            if (item.CentralDir.extractVersion < ZipVersionNoAESField && b.pData.size() >= ZipExtraAESDataSize) {
                switch (b.pData[4]) {
                case 1: item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caAES_128; break;
                case 2: item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caAES_192; break;
                case 3: item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caAES_256; break;
                default: break;
                }
                item.CompressionMethod = GetLE16(b.pData.data() + 5);
            }
            break;
        default:
            break;
        }
    }
    return named;
}

}  // namespace

TZFDirManager::TZFDirManager(TStream* stream, bool bCreate, TZFDirManagerHost* arc)
    : FCompressedStream(stream), FCreate(bCreate), FIsCustomStream(!arc || stream != arc->ArchiveStream()),
      FArc(arc) {
    ResetCentralDirEnd();
    if (!bCreate || !arc) return;
    arc->SetFirstVolume();
    const std::string stub = arc->SFXStub();
    if (stub.empty()) return;
    TFileStream in(stub, O_RDONLY);
    std::int64_t stubSize = in.Size();
    std::int64_t limit = arc->FirstVolumeSize();
    if (arc->IsSpanned() && limit > 0 && stubSize > limit) throw EZFException(TZFNativeError::neStubTooLarge, arc->Component());
    FCompressedStream->SetSize(0);
    FCompressedStream->SetPosition(0);
    if (stubSize > 0) FCompressedStream->CopyFrom(in, stubSize);
    StubSize = stubSize;
}

bool TZFDirManager::IsEncrypted() const {
    return CDir.Count() > 0 && (CDir[0].CentralDir.genPurposeFlag & ZipFlagEncrypted) != 0;
}

bool TZFDirManager::IsSFXArchive() const {
    // The item whose local header comes first decides: a directory need not be in file order.
    if (CDir.Count() == 0) return false;
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t i = 0; i < CDir.Count(); ++i) lowest = std::min(lowest, EffectiveOffset(CDir[i]));
    return lowest != 0;
}

void TZFDirManager::ResetCentralDirEnd() {
    CDir.SetCount(0);
    CentralDirEnd = TZFZipCentralDirEnd{};
}

bool TZFDirManager::HasCentralDirEnd() {
    std::int64_t pos;
    bool found = FindCentralDirEnd(CentralDirEnd, pos, ZipCentralDirEndSignature);
    return found || (FArc && FArc->OpenCorruptedArchives());
}

bool TZFDirManager::FindCentralDirEnd(TZFZipCentralDirEnd& rec, std::int64_t& position, std::uint32_t signature) {
    position = -1;
    ArchiveComment.clear();
    rec = TZFZipCentralDirEnd{};
    rec.signature = 0;  // 22 zero bytes
    TStream& s = *FCompressedStream;
    const std::int64_t size = s.Size();
    const std::int64_t window = std::min(EndSearchWindow, size);
    if (window < static_cast<std::int64_t>(ZipCentralDirEndSize)) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(window));
    if (!ReadAt(s, size - window, buf.data(), buf.size())) return false;
    const std::int64_t base = size - window;
    std::uint8_t sig[4];
    PutLE32(sig, signature);
    for (std::int64_t i = window - 4; i >= 0; --i) {
        const std::uint8_t* p = buf.data() + i;
        if (p[3] != sig[3] || p[2] != sig[2] || p[1] != sig[1] || p[0] != sig[0]) continue;
        const std::int64_t pos = base + i;
        if (size - pos < static_cast<std::int64_t>(ZipCentralDirEndSize)) continue;
        TByteReader r(p, static_cast<std::size_t>(window - i));
        TZFZipCentralDirEnd c;
        if (!c.Read(r)) continue;
        const std::int64_t after = pos + static_cast<std::int64_t>(ZipCentralDirEndSize);
        if (c.startDiskNumber > c.diskNumber || c.entriesOnDisk > c.entriesCentralDir) continue;
        // The directory must fit before the record, when it starts on this volume; one that began on an
        // earlier volume has only its tail here.
        if (c.startDiskNumber == c.diskNumber && c.centralDirSize != Zip64Marker32 &&
            static_cast<std::int64_t>(c.centralDirSize) >= after)
            continue;
        if (c.startDiskNumber == c.diskNumber && c.offsetStartDir != Zip64Marker32 &&
            static_cast<std::int64_t>(c.offsetStartDir) >= after - static_cast<std::int64_t>(c.centralDirSize))
            continue;
        if (c.commentLength > size - after) continue;
        rec = c;
        position = pos;
        ArchiveComment = r.Str(c.commentLength);
        return true;
    }
    return false;
}

void TZFDirManager::CorruptDirectory() { throw EDirectoryCorrupt{}; }

void TZFDirManager::LoadDir() {
    ResetCentralDirEnd();
    StubSize = 0;
    FZip64 = false;
    Zip64CentralDirEndLocator = TZFZip64CentralDirEndLocator{};
    Zip64CentralDirEnd = TZFZip64CentralDirEnd{};
    TStream& s = *FCompressedStream;
    const bool spanned = FArc && FArc->IsSpanned();
    const bool openCorrupted = FArc && FArc->OpenCorruptedArchives();

    TZFZipCentralDirEnd rec;
    std::int64_t e;
    if (!FindCentralDirEnd(rec, e, ZipCentralDirEndSignature)) {
        RebuildDir();
        return;
    }
    CentralDirEnd = rec;

    std::uint8_t buf[Zip64CentralDirEndSize];
    if (e > static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize) &&
        ReadAt(s, e - static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize), buf, Zip64CentralDirEndLocatorSize) &&
        GetLE32(buf) == Zip64CentralDirEndLocatorSignature) {
        TByteReader r(buf, Zip64CentralDirEndLocatorSize);
        Zip64CentralDirEndLocator.Read(r);
        FZip64 = true;
        e -= static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize);
    }
    if (FZip64) {
        // The record must stand inside the file; an offset beyond it is no record, never a wild seek.
        const std::uint64_t at = Zip64CentralDirEndLocator.offsetStartDirEnd;
        const std::int64_t size = s.Size();
        bool found = false;
        if (e > static_cast<std::int64_t>(Zip64CentralDirEndSize) &&
            at <= static_cast<std::uint64_t>(size) - std::min<std::uint64_t>(size, Zip64CentralDirEndSize)) {
            if (!ReadAt(s, static_cast<std::int64_t>(at), buf, Zip64CentralDirEndSize)) throw EReadError();
            TByteReader r(buf, Zip64CentralDirEndSize);
            Zip64CentralDirEnd.Read(r);
            found = Zip64CentralDirEnd.signature == Zip64CentralDirEndSignature;
        }
        if (!found) throw EZFException(TZFNativeError::neZip64EndNotFound);
        e -= static_cast<std::int64_t>(Zip64CentralDirEndSize);
    }
    // Without Zip64 records a count of 0xFFFF is no marker but the count itself (an archive of exactly 65535
    // entries); when the directory does not read as such, it is rebuilt from the local headers.
    const bool countIsMarker = !FZip64 && rec.entriesCentralDir == Zip64Marker16;

    std::int32_t firstVolume = rec.startDiskNumber != Zip64Marker16
                                   ? rec.startDiskNumber
                                   : (FZip64 ? static_cast<std::int32_t>(Zip64CentralDirEnd.startDiskNumber) : 0);
    std::int32_t lastVolume = rec.diskNumber != Zip64Marker16
                                  ? rec.diskNumber
                                  : (FZip64 ? static_cast<std::int32_t>(Zip64CentralDirEndLocator.totalNumberOfDisks) - 1 : 0);

    // A volume that cannot be had fails the load as it is; only reading the entries leads to a rebuild.
    if (spanned && !FIsCustomStream) FCompressedStream = FArc->OpenVolume(firstVolume, lastVolume);
    try {
        std::int64_t start;
        std::uint64_t count;
        if (FZip64) {
            std::uint64_t dirSize = Zip64CentralDirEnd.centralDirSize;
            if (spanned)
                start = Zip64CentralDirEnd.offsetStartDir > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? -1
                            : static_cast<std::int64_t>(Zip64CentralDirEnd.offsetStartDir);
            else
                start = dirSize > static_cast<std::uint64_t>(e) ? -1 : e - static_cast<std::int64_t>(dirSize);
            count = Zip64CentralDirEnd.entriesCentralDir & 0xFFFFFFFFu;
        } else {
            start = spanned ? static_cast<std::int64_t>(rec.offsetStartDir) : e - static_cast<std::int64_t>(rec.centralDirSize);
            count = rec.entriesCentralDir;
        }
        ReadEntries(start, count, e, firstVolume, lastVolume);
    } catch (...) {
        if (!openCorrupted && !countIsMarker) {
            try {
                throw;
            } catch (const EDirectoryCorrupt&) {
                throw EZFException(TZFNativeError::neDirectoryDamaged);
            }
        }
        RebuildDir();
        return;
    }

    if (!openCorrupted && !spanned) {
        // Sizes from the file are added without overflow: a sum past the stream's size is damage.
        const std::uint64_t limit = static_cast<std::uint64_t>(FCompressedStream->Size());
        std::uint64_t sum = 0;
        for (std::int32_t i = 0; i < CDir.Count(); ++i) {
            std::int64_t v = EffectiveCompSize(CDir[i]);
            std::uint64_t u = v < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
            if (u > limit - sum) throw EZFException(TZFNativeError::neDirectoryDamaged);
            sum += u;
        }
    }
    if (lastVolume == 0) DetectStub(e);
    if (StubSize > 0 && !OffsetsIncludeStub()) ApplyStubOffset();
}

void TZFDirManager::ReadEntries(std::int64_t start, std::uint64_t count, std::int64_t dirEnd, std::int32_t volume,
                                std::int32_t lastVolume) {
    const bool spanned = FArc && FArc->IsSpanned();
    const bool switchVolumes = spanned && !FIsCustomStream;
    const bool oem = FArc ? FArc->OEMFileNames() : true;
    // The count sizes nothing: it must fit the bytes the directory can hold, and items are added one by one.
    if (start < 0 || start > FCompressedStream->Size()) CorruptDirectory();
    if (!spanned && count > static_cast<std::uint64_t>(dirEnd - start) / ZipCentralDirSize) CorruptDirectory();

    TDirReader reader(FCompressedStream, start);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (switchVolumes && FCompressedStream->Size() - reader.Position() < static_cast<std::int64_t>(ZipCentralDirSize)) {
            FCompressedStream = FArc->OpenVolume(++volume, lastVolume);
            reader.Restart(FCompressedStream, 0);
        }
        if (i == 0) CentralDirOffset = reader.Position();
        TByteReader r(reader.Take(ZipCentralDirSize), ZipCentralDirSize);
        const std::int32_t index = CDir.Count();
        CDir.SetCount(index + 1);
        TDirItem& item = *CDir.GetItemPtr(index);
        item.CentralDir.Read(r);
        if (item.CentralDir.signature != ZipCentralDirSignature) CorruptDirectory();
        item.CompressionMethod = item.CentralDir.compMethod;
        item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
        const std::uint8_t* p = reader.Take(item.CentralDir.nameLength);
        item.StoredName.assign(reinterpret_cast<const char*>(p), item.CentralDir.nameLength);
        item.StoredNameUtf8 = (item.CentralDir.genPurposeFlag & ZipFlagUtf8) != 0;
        std::string unicodeName;
        bool named = false;
        if (item.CentralDir.extraLength > 0) {
            p = reader.Take(item.CentralDir.extraLength);
            named = ApplyExtraFields(item, p, item.CentralDir.extraLength, unicodeName);
        }
        if (item.CentralDir.commentLength > 0) {
            p = reader.Take(item.CentralDir.commentLength);
            item.Comment.assign(reinterpret_cast<const char*>(p), item.CentralDir.commentLength);
        }
        CDir.SetItemName(index, named ? unicodeName
                                      : DecodeStoredName(item.StoredName, item.CentralDir.genPurposeFlag,
                                                         item.CentralDir.versionMadeBy, oem));
    }
}

void TZFDirManager::RebuildDir() {
    CDir.Clear();
    if (FArc && FArc->IsSpanned()) throw EZFException(TZFNativeError::neOpenAborted);
    BuildFromLocalHeaders();
    CentralDirOffset = FCompressedStream->Size();
    StubSize = 0;
}

std::int64_t TZFDirManager::SearchSignature(std::int64_t from, std::int64_t limit, std::uint32_t signature,
                                            std::size_t chunk) {
    TStream& s = *FCompressedStream;
    limit = std::min(limit, s.Size());
    std::uint8_t sig[4];
    PutLE32(sig, signature);
    std::vector<std::uint8_t> buf;
    for (std::int64_t pos = std::max<std::int64_t>(from, 0); pos + 4 <= limit;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), limit - pos));
        buf.resize(n);
        if (!ReadAt(s, pos, buf.data(), n)) return -1;
        const std::uint8_t* hit = buf.data();
        const std::uint8_t* end = buf.data() + n;
        while ((hit = static_cast<const std::uint8_t*>(std::memchr(hit, sig[0], static_cast<std::size_t>(end - hit)))) &&
               hit + 4 <= end) {
            if (hit[1] == sig[1] && hit[2] == sig[2] && hit[3] == sig[3]) return pos + (hit - buf.data());
            ++hit;
        }
        if (pos + static_cast<std::int64_t>(n) >= limit) break;
        pos += static_cast<std::int64_t>(n) - 3;  // chunks overlap so a signature across their border is found
    }
    return -1;
}

void TZFDirManager::BuildFromLocalHeaders() {
    TStream& s = *FCompressedStream;
    const std::int64_t size = s.Size();
    const bool oem = FArc ? FArc->OEMFileNames() : true;
    auto nextHeader = [&](std::int64_t from) {
        std::int64_t p = SearchSignature(from, size, ZipLocalFileHeaderSignature, RebuildChunk);
        return p >= 0 && size - p >= static_cast<std::int64_t>(ZipLocalFileHeaderSize) ? p : -1;
    };
    std::int64_t p = nextHeader(0);
    if (p < 0) throw EZFException(TZFNativeError::neInvalidArchive);
    // Data descriptors are searched forward; a search that found nothing from some point on needs no repeat.
    std::int64_t noDescriptorFrom = std::numeric_limits<std::int64_t>::max();

    for (; p >= 0;) {
        std::uint8_t hb[ZipLocalFileHeaderSize];
        if (!ReadAt(s, p, hb, sizeof hb)) break;
        TByteReader hr(hb, sizeof hb);
        TZFLocalFileHeader lh;
        lh.Read(hr);
        const std::int64_t varStart = p + static_cast<std::int64_t>(ZipLocalFileHeaderSize);
        const std::int64_t dataStart = varStart + lh.nameLength + lh.extraLength;
        if ((lh.compSize != Zip64Marker32 && static_cast<std::int64_t>(lh.compSize) >= size) ||
            lh.extraLength > RebuildMaxExtra) {
            p = nextHeader(p + 4);
            continue;
        }
        // A header whose name or extra area runs past the end is the cut-off last one: the rebuild ends with
        // the items found so far.
        if (dataStart > size) break;
        std::vector<std::uint8_t> var(static_cast<std::size_t>(lh.nameLength + lh.extraLength));
        if (!var.empty() && !ReadAt(s, varStart, var.data(), var.size())) break;

        const std::int32_t index = CDir.Count();
        CDir.SetCount(index + 1);
        TDirItem& item = *CDir.GetItemPtr(index);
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
        item.StoredName.assign(reinterpret_cast<const char*>(var.data()), lh.nameLength);
        item.StoredNameUtf8 = (lh.genPurposeFlag & ZipFlagUtf8) != 0;
        std::string unicodeName;
        bool named = ApplyExtraFields(item, var.data() + lh.nameLength, lh.extraLength, unicodeName);
        const std::string name =
            named ? unicodeName : DecodeStoredName(item.StoredName, lh.genPurposeFlag, lh.extractVersion, oem);
        // Only a name ending in "/" is a folder; an empty file stays a file.
        cd.externalAttr = !item.StoredName.empty() && item.StoredName.back() == '/' ? ZipAttrFolder : ZipAttrArchive;
        if (p >= static_cast<std::int64_t>(Zip64Marker32)) {
            cd.relOffsetLH = Zip64Marker32;
            item.Zip64ExtInfo.relOffsetLH = p;
            item.bHugeFile = true;
        } else {
            cd.relOffsetLH = static_cast<std::uint32_t>(p);
        }

        std::int64_t next = p + 4;
        if (lh.genPurposeFlag & ZipFlagDataDescriptor) {
            // The descriptor is the first one whose compressed size is its distance from the data.
            for (std::int64_t from = dataStart; from < noDescriptorFrom;) {
                std::int64_t d = SearchSignature(from, size, ZipDataDescriptorSignature, RebuildChunk);
                if (d < 0) {
                    noDescriptorFrom = from;
                    break;
                }
                std::uint8_t db[24];
                const std::int64_t distance = d - dataStart;
                if (size - d >= 16 && ReadAt(s, d, db, 16) && GetLE32(db + 8) == static_cast<std::uint64_t>(distance)) {
                    TByteReader dr(db, 16);
                    TZFDataDescriptor dd;
                    dd.Read(dr);
                    cd.crc32 = dd.crc32;
                    cd.compSize = dd.compSize;
                    cd.unCompSize = dd.unCompSize;
                    next = d + 16;
                    break;
                }
                if (size - d >= 24 && ReadAt(s, d, db, 24) && GetLE64(db + 8) == static_cast<std::uint64_t>(distance)) {
                    // The Zip64 form: 8-byte sizes.
                    cd.crc32 = GetLE32(db + 4);
                    cd.compSize = cd.unCompSize = Zip64Marker32;
                    item.Zip64ExtInfo.compSize = static_cast<std::int64_t>(GetLE64(db + 8));
                    item.Zip64ExtInfo.uncompSize = static_cast<std::int64_t>(GetLE64(db + 16));
                    item.bHugeFile = true;
                    next = d + 24;
                    break;
                }
                from = d + 1;
            }
        } else {
            // Known sizes: the data is skipped, so an archive stored inside this one adds no entries. Data
            // running past the end makes this the cut-off last entry.
            std::int64_t comp = EffectiveCompSize(item);
            if (comp >= 0) next = SaturatingAdd(dataStart, comp);
        }
        CDir.SetItemName(index, name);
        p = nextHeader(std::max(next, p + 4));
    }
}

bool TZFDirManager::LocalHeaderFits(std::int64_t pos, const TDirItem& first) {
    TStream& s = *FCompressedStream;
    if (s.Size() - pos < static_cast<std::int64_t>(ZipLocalFileHeaderSize)) return false;
    std::uint8_t hb[ZipLocalFileHeaderSize];
    if (!ReadAt(s, pos, hb, sizeof hb)) return false;
    TByteReader r(hb, sizeof hb);
    TZFLocalFileHeader lh;
    lh.Read(r);
    if (lh.signature != ZipLocalFileHeaderSignature) return false;
    if (s.Size() - pos - static_cast<std::int64_t>(ZipLocalFileHeaderSize) < lh.nameLength) return false;
    if (pos == 0) return true;
    const TZFZipCentralDir& cd = first.CentralDir;
    if (lh.extractVersion != cd.extractVersion || lh.compMethod != cd.compMethod || lh.lastModTime != cd.lastModTime ||
        lh.lastModDate != cd.lastModDate)
        return false;
    // With a data descriptor the header's CRC and sizes may be zeros; Zip64 markers hold no value to compare.
    if (lh.genPurposeFlag & ZipFlagDataDescriptor) return true;
    if (lh.crc32 != cd.crc32) return false;
    if (lh.compSize != Zip64Marker32 && cd.compSize != Zip64Marker32 && lh.compSize != cd.compSize) return false;
    if (lh.unCompSize != Zip64Marker32 && cd.unCompSize != Zip64Marker32 && lh.unCompSize != cd.unCompSize) return false;
    return true;
}

void TZFDirManager::DetectStub(std::int64_t endPos) {
    if (CDir.Count() == 0) {
        StubSize = endPos;
        return;
    }
    // Start from the item whose local header comes first in the file.
    std::int32_t lowest = 0;
    for (std::int32_t i = 1; i < CDir.Count(); ++i)
        if (EffectiveOffset(CDir[i]) < EffectiveOffset(CDir[lowest])) lowest = i;
    const TDirItem& first = CDir[lowest];
    std::int64_t start = EffectiveOffset(first);
    // Local headers stand before the directory; the search does not run into it.
    const std::int64_t limit = std::min<std::int64_t>(CentralDirOffset, FCompressedStream->Size());
    while (start >= 0 && start < limit) {
        std::int64_t h = SearchSignature(start, limit, ZipLocalFileHeaderSignature, StubChunk);
        if (h < 0) return;
        if (LocalHeaderFits(h, first)) {
            StubSize = h;
            return;
        }
        start = h + 1;
    }
}

bool TZFDirManager::OffsetsIncludeStub() const {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t i = 0; i < CDir.Count(); ++i) lowest = std::min(lowest, EffectiveOffset(CDir[i]));
    return CDir.Count() == 0 || lowest >= StubSize;
}

void TZFDirManager::ApplyStubOffset() {
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        TDirItem& item = *CDir.GetItemPtr(i);
        std::int64_t offset = SaturatingAdd(EffectiveOffset(item), StubSize);
        if (item.CentralDir.relOffsetLH == Zip64Marker32 || offset >= static_cast<std::int64_t>(Zip64Marker32)) {
            item.CentralDir.relOffsetLH = Zip64Marker32;
            item.Zip64ExtInfo.relOffsetLH = offset;
            item.bHugeFile = true;
        } else {
            item.CentralDir.relOffsetLH = static_cast<std::uint32_t>(offset);
        }
    }
}

}  // namespace pandrel
