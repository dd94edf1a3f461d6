// Rebuilding a missing or damaged central directory from the local headers: one buffered pass finds the
// headers and, only when an entry has its sizes in a data descriptor, two more index every descriptor, so the
// cost stays linear in the file's size whatever it holds.
#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/ZFDirManager.h"
#include "archive/ZFEntryFields.h"
#include "archive/ZFException.h"
#include "archive/ZFSignatureScanner.h"

namespace pandrel {

namespace {

// A local header with a longer extra area is not taken as an entry.
constexpr std::uint16_t RebuildMaxExtra = 260;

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
        // Keys are the data start shifted left by one, the low bit telling a Zip64 block in the header.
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
        const std::uint8_t* h = scan.Peek(pos, ZipLocalFileHeaderSize);
        if (!h) return;
        TByteReader r(h, ZipLocalFileHeaderSize);
        TZFLocalFileHeader lh;
        lh.Read(r);
        if (!(lh.genPurposeFlag & ZipFlagDataDescriptor) || lh.extraLength > RebuildMaxExtra) return;
        const std::int64_t varStart = pos + static_cast<std::int64_t>(ZipLocalFileHeaderSize);
        const std::uint8_t* extra = scan.Peek(varStart + lh.nameLength, lh.extraLength);
        if (!extra) return;
        bool zip64 = false;
        for (const auto& b : ParseExtraFields(extra, lh.extraLength)) zip64 = zip64 || b.headerID == ZipExtraZip64;
        const auto dataStart = static_cast<std::uint64_t>(varStart + lh.nameLength + lh.extraLength);
        FKeys.push_back(dataStart << 1 | (zip64 ? 1 : 0));
    }

    void TakeDescriptor(TZFSignatureScanner& scan, std::int64_t pos) {
        const std::int64_t left = scan.Size() - pos;
        if (left < static_cast<std::int64_t>(ZipDataDescriptorSize)) return;
        const bool fits24 = left >= static_cast<std::int64_t>(Zip64DataDescriptorSize);
        const std::uint8_t* d = scan.Peek(pos, fits24 ? Zip64DataDescriptorSize : ZipDataDescriptorSize);
        // The entry each form belongs to: the one whose data start lies its compressed size before the descriptor.
        std::int64_t by16 = Waiting(pos, GetLE32(d + 8));
        std::int64_t by24 = -1;
        if (fits24 && GetLE64(d + 16) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            by24 = Waiting(pos, GetLE64(d + 8));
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

}  // namespace

void TZFDirManager::RebuildDir() {
    CDir.Clear();
    DroppedEntries = 0;
    if (FArc && FArc->IsSpanned()) throw EZFException(TZFNativeError::neOpenAborted);
    BuildFromLocalHeaders();
    CentralDirOffset = FCompressedStream->Size();
    StubSize = 0;
    FRebuilt = true;
    FindDataLimits();
}

void TZFDirManager::BuildFromLocalHeaders() {
    TZFSignatureScanner scan(*FCompressedStream);
    const std::int64_t size = scan.Size();
    const bool oem = FArc ? FArc->OEMFileNames() : true;
    const std::int64_t minHeader = static_cast<std::int64_t>(ZipLocalFileHeaderSize);
    // A signature with fewer than 30 bytes after it is a header cut off by the end of the stream.
    auto nextHeader = [&](std::int64_t from) {
        std::int64_t p = scan.Find(from, size, {ZipLocalFileHeaderSignature});
        if (p >= 0 && size - p < minHeader) {
            ++DroppedEntries;
            p = -1;
        }
        return p;
    };
    // The last header in the file, with a name and a method zip tools write: the method rules out nearly
    // every chance signature inside data.
    auto cutOffLast = [&](std::int64_t at, const TZFLocalFileHeader& lh) {
        return IsWrittenMethod(lh.compMethod) && lh.nameLength > 0 &&
               scan.Find(at + 4, size, {ZipLocalFileHeaderSignature}) < 0;
    };
    std::int64_t p = nextHeader(0);
    if (p < 0) throw ZFDirDamageError(TZFDirDamage::ddNoLocalHeader);
    TDescriptorIndex descriptors;
    bool indexed = false;

    for (; p >= 0;) {
        TByteReader hr(scan.Peek(p, ZipLocalFileHeaderSize), ZipLocalFileHeaderSize);
        TZFLocalFileHeader lh;
        lh.Read(hr);
        const std::int64_t varStart = p + minHeader;
        const std::int64_t dataStart = varStart + lh.nameLength + lh.extraLength;
        // A candidate that cannot be an entry here: maybe a signature inside other data, so the search goes on
        // right after it. One whose data reach past the end is the cut-off last entry when it looks like one
        // and no header follows it: kept, and salvaged as far as its bytes go.
        if ((lh.compSize != Zip64Marker32 && lh.compSize >= static_cast<std::uint64_t>(size) && !cutOffLast(p, lh)) ||
            lh.extraLength > RebuildMaxExtra) {
            if (lh.extraLength <= RebuildMaxExtra) ++DroppedEntries;
            p = nextHeader(p + 4);
            continue;
        }
        // A header whose name or extra area runs past the end is the cut-off last one: the rebuild ends with
        // the items found so far.
        if (dataStart > size) {
            ++DroppedEntries;
            break;
        }
        // The extra area first: its Zip64 sizes may still rule the candidate out, and its name is read only
        // once it is taken.
        TDirItem item;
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
        std::string unicodeName;
        const bool named = ZFApplyExtraFields(item, scan.Peek(varStart + lh.nameLength, lh.extraLength), lh.extraLength,
                                              unicodeName);
        if (item.CompressedSize() < 0 || item.UncompressedSize() < 0 ||
            (item.CompressedSize() >= size && !cutOffLast(p, lh))) {
            ++DroppedEntries;
            p = nextHeader(p + 4);
            continue;
        }
        const std::uint8_t* name = scan.Peek(varStart, lh.nameLength);
        const std::string stored(reinterpret_cast<const char*>(name), lh.nameLength);
        item.StoredNameUtf8 = (lh.genPurposeFlag & ZipFlagUtf8) != 0;
        // Only a name ending in "/" is a folder; an empty file stays a file.
        cd.externalAttr = !stored.empty() && stored.back() == '/' ? ZipAttrFolder : ZipAttrArchive;
        item.SetLocalHeaderOffset(p, TZip64Form::zfIfNeeded);

        // The search goes on after the entry's data where their end is known, so that an archive stored
        // inside this one adds no entries, and otherwise after its name and extra area: headers found inside
        // those would belong to no entry, and every name taken is bytes of its own.
        std::int64_t next = dataStart;
        if (lh.genPurposeFlag & ZipFlagDataDescriptor) {
            if (!indexed) {
                descriptors.Build(*FCompressedStream, p);
                indexed = true;
            }
            std::int64_t at;
            bool zip64Form;
            if (descriptors.Find(dataStart, at, zip64Form)) {
                const std::size_t length = zip64Form ? Zip64DataDescriptorSize : ZipDataDescriptorSize;
                TByteReader dr(scan.Peek(at, length), length);
                dr.Skip(4);
                cd.crc32 = dr.U32();
                if (zip64Form) {
                    item.SetCompressedSize(static_cast<std::int64_t>(dr.U64()), TZip64Form::zfAsked);
                    item.SetUncompressedSize(static_cast<std::int64_t>(dr.U64()), TZip64Form::zfAsked);
                } else {
                    cd.compSize = dr.U32();
                    cd.unCompSize = dr.U32();
                }
                next = at + static_cast<std::int64_t>(length);
            }
        } else {
            // Data running past the end make this the cut-off last entry; it is kept, and fails when read.
            next = item.CompressedSize() > size - dataStart ? size : dataStart + item.CompressedSize();
        }

        // A decoded name: the local header has no host byte, and names in local headers are written as the
        // central ones of a Unix entry would be (Info-ZIP on Unix stores UTF-8 without flag bit 11).
        constexpr auto madeOnUnix = static_cast<std::uint16_t>(ZipHostUnix << 8);
        const std::string decoded =
            named ? unicodeName : ZFDecodeStoredName(stored, lh.genPurposeFlag, madeOnUnix, oem);
        // A name read as made on Unix gets that host byte (and Unix modes) in the record made here, so that a
        // commit writes it back as readers read it now; under the host byte of the local header's version,
        // every reader would show its UTF-8 bytes in code page 437.
        if (!named && !(lh.genPurposeFlag & ZipFlagUtf8) && decoded == stored &&
            std::any_of(stored.begin(), stored.end(), [](char c) { return (c & 0x80) != 0; }))
            ZFStampUnixHost(cd, !stored.empty() && stored.back() == '/');
        const std::int32_t index = CDir.Count();
        CDir.SetCount(index + 1);
        *CDir.GetItemPtr(index) = std::move(item);
        CDir.SetItemName(index, decoded);
        CDir.GetItemPtr(index)->SetStoredBytes(stored);
        p = nextHeader(next);
    }
}

bool ZFLocalHeaderIsItems(const TZFLocalFileHeader& lh, std::string_view name, const TDirItem& item) {
    if (lh.signature != ZipLocalFileHeaderSignature) return false;
    if (item.StoredNameKnown && name == item.StoredBytes()) return true;
    const TZFZipCentralDir& cd = item.CentralDir;
    if ((lh.genPurposeFlag & ZipFlagDataDescriptor) || lh.compMethod != cd.compMethod || lh.crc32 != cd.crc32)
        return false;
    return lh.compSize == Zip64Marker32 || cd.compSize == Zip64Marker32 || lh.compSize == cd.compSize;
}

std::int32_t TZFDirManager::FindMovedLocalHeaders() {
    const std::int64_t size = FCompressedStream->Size();
    const auto headerSize = static_cast<std::int64_t>(ZipLocalFileHeaderSize);
    // The items to look for, each under its name and method, and once more with its CRC and compressed size
    // for headers that hold them: every header found is matched in constant time, and an item taken leaves
    // its queues lazily, so the cost stays linear however many headers or items share a name.
    auto keyOf = [](std::string_view name, std::uint16_t method) {
        std::string key(name);
        key.push_back('\0');
        key.push_back(static_cast<char>(method & 0xFF));
        key.push_back(static_cast<char>(method >> 8));
        return key;
    };
    auto exactKeyOf = [&](std::string_view name, std::uint16_t method, std::uint32_t crc, std::int64_t compSize) {
        std::string key = keyOf(name, method);
        key.append(std::to_string(crc)).push_back(':');
        key.append(std::to_string(compSize));
        return key;
    };
    std::unordered_map<std::string, std::deque<std::int32_t>> byName, byValues;
    std::unordered_set<std::int64_t> taken;
    std::vector<bool> found(static_cast<std::size_t>(CDir.Count()), false);
    {
        TZFSignatureScanner scan(*FCompressedStream);
        for (std::int32_t i = 0; i < CDir.Count(); ++i) {
            const TDirItem& item = CDir[i];
            const std::int64_t at = item.LocalHeaderOffset();
            bool own = false;
            if (at >= 0 && at <= size - headerSize) {
                TByteReader r(scan.Peek(at, ZipLocalFileHeaderSize), ZipLocalFileHeaderSize);
                TZFLocalFileHeader lh;
                lh.Read(r);
                const std::uint8_t* name = scan.Peek(at + headerSize, lh.nameLength);
                own = name && ZFLocalHeaderIsItems(lh, {reinterpret_cast<const char*>(name), lh.nameLength}, item);
            }
            if (own) {
                taken.insert(at);
                found[static_cast<std::size_t>(i)] = true;
            } else if (item.StoredNameKnown) {
                byName[keyOf(item.StoredBytes(), item.CentralDir.compMethod)].push_back(i);
                byValues[exactKeyOf(item.StoredBytes(), item.CentralDir.compMethod, item.CentralDir.crc32,
                                    item.CompressedSize())]
                    .push_back(i);
            }
        }
    }
    if (byName.empty()) return 0;

    // The first waiting item of a queue; items taken through the other queue are dropped on the way.
    auto firstWaiting = [&](std::deque<std::int32_t>& queue) {
        while (!queue.empty() && found[static_cast<std::size_t>(queue.front())]) queue.pop_front();
        return queue.empty() ? -1 : queue.front();
    };
    std::int32_t moved = 0;
    TZFSignatureScanner scan(*FCompressedStream);
    for (std::int64_t pos = scan.Find(0, size, {ZipLocalFileHeaderSignature}); pos >= 0;
         pos = scan.Find(pos + 4, size, {ZipLocalFileHeaderSignature})) {
        const std::uint8_t* hb = scan.Peek(pos, ZipLocalFileHeaderSize);
        if (!hb || taken.count(pos)) continue;
        TByteReader r(hb, ZipLocalFileHeaderSize);
        TZFLocalFileHeader lh;
        lh.Read(r);
        const std::uint8_t* nb = scan.Peek(pos + headerSize, lh.nameLength);
        if (!nb) continue;
        const std::string_view name(reinterpret_cast<const char*>(nb), lh.nameLength);
        // Without a data descriptor the header holds the CRC and size to match; with one, name and method.
        std::int32_t index = -1;
        std::deque<std::int32_t>* queue = nullptr;
        if ((lh.genPurposeFlag & ZipFlagDataDescriptor) || lh.compSize == Zip64Marker32) {
            auto it = byName.find(keyOf(name, lh.compMethod));
            if (it != byName.end()) queue = &it->second;
        } else {
            auto it = byValues.find(exactKeyOf(name, lh.compMethod, lh.crc32, lh.compSize));
            if (it != byValues.end()) queue = &it->second;
        }
        if (!queue || (index = firstWaiting(*queue)) < 0) continue;
        TDirItem& item = *CDir.GetItemPtr(index);
        if ((lh.genPurposeFlag & ZipFlagEncrypted) != (item.CentralDir.genPurposeFlag & ZipFlagEncrypted)) continue;
        found[static_cast<std::size_t>(index)] = true;
        taken.insert(pos);
        item.SetLocalHeaderOffset(pos, item.CentralDir.relOffsetLH == Zip64Marker32 ? TZip64Form::zfAsked
                                                                                    : TZip64Form::zfIfNeeded);
        ++moved;
    }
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
    // The records of the directory's items, in file order: a header found inside one (an archive stored in an
    // entry, or the item's own) adds nothing. Each runs from its header over the name and data; the extra
    // area is not counted, so a record's end falls short by it at most.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    spans.reserve(static_cast<std::size_t>(CDir.Count()));
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        const TDirItem& item = CDir[i];
        const std::int64_t at = item.LocalHeaderOffset();
        const std::int64_t length = static_cast<std::int64_t>(ZipLocalFileHeaderSize) + item.CentralDir.nameLength;
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        const std::int64_t end =
            at > most - length ? most : at + length + std::min(item.CompressedSize(), most - at - length);
        spans.emplace_back(at, end);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t k = 1; k < spans.size(); ++k) spans[k].second = std::max(spans[k].second, spans[k - 1].second);
    auto inside = [&](std::int64_t pos) {
        const std::pair<std::int64_t, std::int64_t> key{pos, std::numeric_limits<std::int64_t>::max()};
        auto it = std::upper_bound(spans.begin(), spans.end(), key);
        return it != spans.begin() && pos < std::prev(it)->second;
    };
    std::int32_t added = 0;
    for (std::int32_t j = 0; j < found.CDir.Count(); ++j) {
        const TDirItem& item = found.CDir[j];
        const std::string stored(item.StoredBytes());
        // What a stub or other bytes in front may hold by chance is no entry: one needs a name and a method.
        if (inside(item.LocalHeaderOffset()) || !IsWrittenMethod(item.CentralDir.compMethod) || stored.empty() ||
            stored.find('\0') != std::string::npos)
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
