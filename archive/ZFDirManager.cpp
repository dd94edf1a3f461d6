// Loading the central directory: the end-record search, the Zip64 records, the entries, the checks of their
// sizes and offsets, and the stub in front of the archive. The rebuild from local headers is in
// ZFDirManagerRebuild.cpp.
#include "archive/ZFDirManager.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFCodePage.h"
#include "archive/ZFEntryFields.h"
#include "archive/ZFException.h"
#include "archive/ZFNames.h"
#include "archive/ZFSignatureScanner.h"
#include "base/Error.h"
#include "base/Utf.h"

namespace pandrel {

namespace {

// The end-record search looks at most this far back: the 22-byte record, a 65535-byte comment and room.
constexpr std::int64_t EndSearchWindow = 65600;
// The directory is read in blocks of this size, not record by record.
constexpr std::size_t DirReadBlock = 1 << 20;

// Raised inside the loader when the directory is not what the end record promised; leads to the rebuild
// or to error 57 with its kind, like a failed read.
struct EDirectoryCorrupt {
    TZFDirDamage Kind;
    std::int64_t Entry;
};

// Reads the directory through one large buffer. Take(n) hands out the next n bytes or raises the stream's
// read error when the stream ends first; nothing is ever sized from the file beyond n (at most 64 KiB).
class TDirReader {
public:
    TDirReader(TStream* stream, std::int64_t pos) : FStream(stream), FBufPos(pos) {}

    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* p = Peek(n);
        FCur += n;
        return p;
    }
    const std::uint8_t* Peek(std::size_t n) {
        if (FEnd - FCur < n) Fill(n);
        return FBuf.get() + FCur;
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

}  // namespace

std::string ZFDirDamageText(TZFDirDamage kind, std::int64_t entry) {
    using D = TZFDirDamage;
    const std::string at = "Entry " + std::to_string(entry) + ": ";
    switch (kind) {
    case D::ddStartOutsideFile: return "The central directory would start outside the file";
    case D::ddCountTooLarge: return "The entry count is more than the central directory can hold";
    case D::ddHeaderSignature: return at + "no central header signature";
    case D::ddZip64ValueTooLarge: return at + "a Zip64 size or offset is 2^63 or more";
    case D::ddSizesPastEnd: return at + "its sizes or offset reach past the end of the file";
    case D::ddNoZip64EndRecord: return "The Zip64 end locator leads to no Zip64 end record";
    case D::ddNoEndRecord: return "No end of central directory record";
    case D::ddNoLocalHeader: return "No local header to rebuild the directory from";
    }
    return std::string();
}

EZFException ZFDirDamageError(TZFDirDamage kind, std::int64_t entry, const TComponent* component) {
    using D = TZFDirDamage;
    TZFNativeError code = TZFNativeError::neDirectoryDamaged;
    switch (kind) {
    case D::ddNoZip64EndRecord: code = TZFNativeError::neZip64EndNotFound; break;
    case D::ddNoEndRecord: code = TZFNativeError::neArchiveDamaged; break;
    case D::ddNoLocalHeader: code = TZFNativeError::neInvalidArchive; break;
    default: break;
    }
    return EZFException(code, component).WithDetail(ZFDirDamageText(kind, entry));
}

std::string TZFDirManager::LoadReport() const {
    if (FRebuilt) {
        std::string text = "The directory could not be read as it stands and was rebuilt from the local headers";
        if (DroppedEntries() > 0)
            text += "; " + std::to_string(DroppedEntries()) +
                    " local header(s) whose entries may be in the file could not be taken, so the archive is not "
                    "changed until it is repaired";
        return text;
    }
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ". ") + part; };
    if (FStatedCount > 0)
        add("The end record counts " + std::to_string(FStatedCount) + " entries where the directory holds " +
            std::to_string(FHeldCount) + "; those were read");
    if (FCommentCut > 0)
        add("The archive comment's length runs " + std::to_string(FCommentCut) +
            " byte(s) past the end of the file; the comment was read as far as the file holds it");
    if (FMended) add("Entries were found by their local headers where the directory does not place them");
    return text;
}

// A name decoded from OEM is final: its text is never taken for UTF-8 again.
std::string ZFDecodeStoredName(const TRawByteString& bytes, std::uint16_t flags, std::uint16_t versionMadeBy,
                               bool oemFileNames) {
    std::string name;
    if ((flags & ZipFlagUtf8) || !oemFileNames) {
        ZFFromStoredName(bytes, name, false);
        return name;
    }
    if ((versionMadeBy >> 8) == ZipHostUnix && HasNonAscii(bytes) && IsValidUtf8(bytes)) return bytes;
    // The OEM conversion of the platform stops at a zero byte.
    std::string_view v(bytes);
    v = v.substr(0, v.find('\0'));
    return ZFCodePageToUtf8(v, TZFCodePage::cpOem);
}

bool ZFApplyExtraFields(TDirItem& item, const std::uint8_t* data, std::size_t size, std::string& unicodeName) {
    item.bHugeFile = false;
    bool named = false;
    item.ExtraFields = ParseExtraFields(data, size);
    for (const auto& b : item.ExtraFields) {
        switch (b.headerID) {
        case ZipExtraZip64:
            ReadZip64ExtendedInfo(b.pData.data(), b.pData.size(), item.CentralDir, item.Zip64ExtInfo.Edit());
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

TZFDirManager::TZFDirManager(TStream* stream, bool bCreate, TZFDirManagerHost* arc)
    : FCompressedStream(stream), FCreate(bCreate), FIsCustomStream(!arc || stream != arc->ArchiveStream()),
      FArc(arc) {
    ResetCentralDirEnd();
    CentralDirOffset = 0;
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
    CentralDirOffset = stubSize;
}

bool TZFDirManager::IsEncrypted() const {
    return CDir.Count() > 0 && (CDir[0].CentralDir.genPurposeFlag & ZipFlagEncrypted) != 0;
}

bool TZFDirManager::IsSFXArchive() const {
    // The item whose local header comes first decides: a directory need not be in file order.
    if (CDir.Count() == 0) return false;
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t i = 0; i < CDir.Count(); ++i) lowest = std::min(lowest, CDir[i].LocalHeaderOffset());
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
    // The last plausible record is taken, unless an earlier one reaches the end of the file exactly with its
    // comment: then the later ones lie inside that comment, and a comment may hold any bytes.
    std::int64_t fallback = -1;
    TZFZipCentralDirEnd fallbackRec;
    // Failing all of those, the last record whose only fault is a comment that runs past the end of the file:
    // Python's zipfile and Info-ZIP's unzip read such an archive whole, with the comment the file holds.
    // Only the file's last end signature can be one: a comment never holds another record's signature.
    std::int64_t cut = -1;
    TZFZipCentralDirEnd cutRec;
    bool laterSignature = false;
    FCommentCut = 0;
    auto take = [&](const TZFZipCentralDirEnd& c, std::int64_t i) {
        rec = c;
        position = base + i;
        const std::size_t held = std::min<std::size_t>(c.commentLength, static_cast<std::size_t>(window - i) - ZipCentralDirEndSize);
        TByteReader r(buf.data() + i + ZipCentralDirEndSize, held);
        ArchiveComment = r.Str(held);
        FCommentCut = static_cast<std::int64_t>(c.commentLength - held);
        return true;
    };
    for (std::int64_t i = window - 4; i >= 0; --i) {
        const std::uint8_t* p = buf.data() + i;
        if (p[3] != sig[3] || p[2] != sig[2] || p[1] != sig[1] || p[0] != sig[0]) continue;
        const bool lastSignature = !std::exchange(laterSignature, true);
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
        if (c.commentLength > size - after) {
            if (lastSignature) {
                cut = i;
                cutRec = c;
            }
            continue;
        }
        if (c.commentLength == size - after) return take(c, i);
        if (fallback < 0) {
            fallback = i;
            fallbackRec = c;
        }
    }
    if (fallback >= 0) return take(fallbackRec, fallback);
    return cut >= 0 && take(cutRec, cut);
}

void ZFCheckArchiveComment(std::string_view comment, const TComponent* component) {
    if (comment.size() > ZipMaxField16)
        throw EZFException(TZFNativeError::neFieldTooLong, component)
            .WithDetail("The archive comment is longer than 65535 bytes (" + std::to_string(comment.size()) + ")");
    std::uint8_t sig[4];
    PutLE32(sig, ZipCentralDirEndSignature);
    if (comment.find(std::string_view(reinterpret_cast<const char*>(sig), 4)) != std::string_view::npos)
        throw EZFException(TZFNativeError::neEndSignatureWritten, component)
            .WithDetail("The archive comment holds the signature of an end record, which zip readers would take "
                        "for the archive's own");
}

void TZFDirManager::CorruptDirectory(TZFDirDamage kind, std::int64_t entry) { throw EDirectoryCorrupt{kind, entry}; }

std::int32_t TZFDirManager::LastVolumeNumber() const {
    if (CentralDirEnd.diskNumber != Zip64Marker16) return CentralDirEnd.diskNumber;
    return FZip64 ? static_cast<std::int32_t>(Zip64CentralDirEndLocator.totalNumberOfDisks) - 1 : 0;
}

TZFVolumeNumberInfo TZFDirManager::ItemVolume(const TDirItem& item) const {
    TZFVolumeNumberInfo volume;
    volume.SetVolumeNumber(static_cast<std::int32_t>(item.DiskNumberStart(FZip64)));
    volume.LastVolumeNumber = LastVolumeNumber();
    return volume;
}

// The steps of LoadDir return false where the directory was rebuilt from the local headers instead: the load
// ends there.
void TZFDirManager::LoadDir() {
    ResetForLoad();
    const bool openCorrupted = FArc && FArc->OpenCorruptedArchives();
    TZFZipCentralDirEnd rec;
    std::int64_t e;
    if (!FindCentralDirEnd(rec, e, ZipCentralDirEndSignature)) {
        RebuildDir();
        return;
    }
    CentralDirEnd = rec;
    if (!ReadZip64EndRecords(e, openCorrupted)) return;
    // Without Zip64 records a count of 0xFFFF is no marker but the count itself (an archive of exactly 65535
    // entries); when the directory does not read as such, it is rebuilt from the local headers.
    const bool countIsMarker = !FZip64 && rec.entriesCentralDir == Zip64Marker16;
    // Damage found in the directory: error 57, or the rebuild when damaged archives are opened.
    const bool rebuildDamage = openCorrupted || countIsMarker;
    TLoadedDirectory dir;
    if (!ReadDirectory(rec, e, rebuildDamage, dir)) return;
    if (!openCorrupted && !(FArc && FArc->IsSpanned())) CheckSizesFitTheFile();
    if (!PlaceEntries(e, dir, rebuildDamage)) return;
    FindDataLimits();
    // Bytes inserted between entries (or taken out) leave the directory elsewhere than its end record says,
    // beyond what a stub in front explains: the entries are looked for by their local headers, as a repair
    // looks for them, so that those past the change are read where they stand.
    if (openCorrupted && dir.LastVolume == 0 && !(FArc && FArc->IsSpanned()) &&
        dir.Start - dir.Shift != static_cast<std::int64_t>(dir.StatedStart))
        FindLocalHeaders();
}

void TZFDirManager::ResetForLoad() {
    ResetCentralDirEnd();
    StubSize = 0;
    DroppedHeaders.clear();
    FZip64 = false;
    FRebuilt = false;
    FHeadersFound = false;
    FMended = false;
    FStatedCount = FHeldCount = 0;
    FCommentCut = 0;
    Zip64CentralDirEndLocator = TZFZip64CentralDirEndLocator{};
    Zip64CentralDirEnd = TZFZip64CentralDirEnd{};
}

bool TZFDirManager::ReadZip64EndRecords(std::int64_t& e, bool openCorrupted) {
    TStream& s = *FCompressedStream;
    std::uint8_t buf[Zip64CentralDirEndSize];
    if (e > static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize) &&
        ReadAt(s, e - static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize), buf, Zip64CentralDirEndLocatorSize) &&
        GetLE32(buf) == Zip64CentralDirEndLocatorSignature) {
        TByteReader r(buf, Zip64CentralDirEndLocatorSize);
        Zip64CentralDirEndLocator.Read(r);
        FZip64 = true;
        e -= static_cast<std::int64_t>(Zip64CentralDirEndLocatorSize);
    }
    if (!FZip64) return true;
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
    if (!found && openCorrupted) {
        // Bytes put in front of the archive, or inserted into it, leave the locator pointing elsewhere: the
        // record that stands right before the locator is taken, as the 32-bit end record is found from its
        // own position; the shift then shows between where the directory stands and where it is said to.
        const std::int64_t before = e - static_cast<std::int64_t>(Zip64CentralDirEndSize);
        if (before >= 0 && ReadAt(s, before, buf, Zip64CentralDirEndSize) &&
            GetLE32(buf) == Zip64CentralDirEndSignature) {
            TByteReader r(buf, Zip64CentralDirEndSize);
            Zip64CentralDirEnd.Read(r);
            found = true;
        } else {
            RebuildDir();
            return false;
        }
    }
    if (!found) throw ZFDirDamageError(TZFDirDamage::ddNoZip64EndRecord);
    e -= static_cast<std::int64_t>(Zip64CentralDirEndSize);
    return true;
}

bool TZFDirManager::ReadDirectory(const TZFZipCentralDirEnd& rec, std::int64_t e, bool rebuildDamage,
                                  TLoadedDirectory& dir) {
    const bool spanned = FArc && FArc->IsSpanned();
    std::int32_t firstVolume = rec.startDiskNumber != Zip64Marker16
                                   ? rec.startDiskNumber
                                   : (FZip64 ? static_cast<std::int32_t>(Zip64CentralDirEnd.startDiskNumber) : 0);
    dir.LastVolume = LastVolumeNumber();

    // A volume that cannot be had fails the load as it is; only reading the entries leads to a rebuild.
    if (spanned && !FIsCustomStream) FCompressedStream = FArc->OpenVolume(firstVolume, dir.LastVolume);
    dir.Start = -1;
    dir.StatedStart = 0;
    try {
        std::uint64_t count;
        if (FZip64) {
            std::uint64_t dirSize = Zip64CentralDirEnd.centralDirSize;
            dir.StatedStart = Zip64CentralDirEnd.offsetStartDir;
            if (spanned)
                dir.Start = dir.StatedStart > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                ? -1
                                : static_cast<std::int64_t>(dir.StatedStart);
            else
                dir.Start = dirSize > static_cast<std::uint64_t>(e) ? -1 : e - static_cast<std::int64_t>(dirSize);
            count = Zip64CentralDirEnd.entriesCentralDir & 0xFFFFFFFFu;
        } else {
            dir.StatedStart = rec.offsetStartDir;
            dir.Start = spanned ? static_cast<std::int64_t>(rec.offsetStartDir) : e - static_cast<std::int64_t>(rec.centralDirSize);
            count = rec.entriesCentralDir;
        }
        CentralDirOffset = dir.Start;  // where the directory begins, also when it holds no entry
        ReadEntries(dir.Start, count, e, firstVolume, dir.LastVolume);
        // A Zip64 value of 2^63 or more is no size or offset of any file.
        for (std::int32_t i = 0; i < CDir.Count(); ++i) {
            const TDirItem& item = CDir[i];
            if (item.CompressedSize() < 0 || item.UncompressedSize() < 0 || item.LocalHeaderOffset() < 0)
                CorruptDirectory(TZFDirDamage::ddZip64ValueTooLarge, i);
        }
    } catch (...) {
        if (!rebuildDamage) {
            try {
                throw;
            } catch (const EDirectoryCorrupt& d) {
                throw ZFDirDamageError(d.Kind, d.Entry);
            }
        }
        RebuildDir();
        return false;
    }
    return true;
}

void TZFDirManager::CheckSizesFitTheFile() const {
    // Sizes from the file are added without overflow: a sum past the stream's size is damage.
    const std::uint64_t limit = static_cast<std::uint64_t>(FCompressedStream->Size());
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        const auto u = static_cast<std::uint64_t>(CDir[i].CompressedSize());
        if (u > limit - sum) throw ZFDirDamageError(TZFDirDamage::ddSizesPastEnd, i);
        sum += u;
    }
}

bool TZFDirManager::PlaceEntries(std::int64_t e, TLoadedDirectory& dir, bool rebuildDamage) {
    if (dir.LastVolume == 0) ShiftOffsets(dir.Shift = DetectStub(e, dir.Start, dir.StatedStart));
    if (const std::int32_t past = dir.LastVolume == 0 ? FirstItemPastEnd() : -1; past >= 0) {
        if (!rebuildDamage) throw ZFDirDamageError(TZFDirDamage::ddSizesPastEnd, past);
        RebuildDir();
        return false;
    }
    return true;
}

std::int32_t TZFDirManager::FirstItemPastEnd() const {
    // In a one-file archive every local header stands inside the file and no entry holds more data than it.
    const std::int64_t size = FCompressedStream->Size();
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        const TDirItem& item = CDir[i];
        if (item.LocalHeaderOffset() > size - static_cast<std::int64_t>(ZipLocalFileHeaderSize) ||
            item.CompressedSize() > size)
            return i;
    }
    return -1;
}

void TZFDirManager::ReadEntries(std::int64_t start, std::uint64_t count, std::int64_t dirEnd, std::int32_t volume,
                                std::int32_t lastVolume) {
    const bool spanned = FArc && FArc->IsSpanned();
    const bool switchVolumes = spanned && !FIsCustomStream;
    const bool oem = FArc ? FArc->OEMFileNames() : true;
    // The count sizes nothing and bounds nothing: items are added one by one, and a record is read only where
    // the directory's bytes still hold one, so a hostile count costs no more than the directory it stands for.
    if (start < 0 || start > FCompressedStream->Size()) CorruptDirectory(TZFDirDamage::ddStartOutsideFile);

    TDirReader reader(FCompressedStream, start);
    // Records past the count that the directory's bytes still hold are entries too, as zip readers that go by
    // the directory's size take them: an end record that counts too few loses none of them.
    auto uncountedFollows = [&] {
        return !spanned && dirEnd - reader.Position() >= static_cast<std::int64_t>(ZipCentralDirSize) &&
               GetLE32(reader.Peek(4)) == ZipCentralDirSignature;
    };
    for (std::uint64_t i = 0; i < count || uncountedFollows(); ++i) {
        if (!spanned && i < count) {
            const std::int64_t left = dirEnd - reader.Position();
            // Records that fill the directory's bytes exactly are all there is, however short their names: a
            // count above them is wrong, and the directory is read as Python's zipfile (which goes by its size)
            // and Info-ZIP's unzip read it. A directory of no bytes at all is no such directory: the entries
            // counted are looked for elsewhere.
            if (left == 0 && i > 0) {
                FStatedCount = count;
                FHeldCount = i;
                break;
            }
            // Bytes left over that hold no whole record, or a record that ran past the directory, leave the
            // count nothing it could be right about.
            if (left < static_cast<std::int64_t>(ZipCentralDirSize)) CorruptDirectory(TZFDirDamage::ddCountTooLarge);
        }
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
        if (item.CentralDir.signature != ZipCentralDirSignature)
            CorruptDirectory(TZFDirDamage::ddHeaderSignature, index);
        item.CompressionMethod = item.CentralDir.compMethod;
        item.ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
        const std::uint8_t* p = reader.Take(item.CentralDir.nameLength);
        // The bytes are read again for the name after the extra area (the reader's buffer may move on).
        const std::string stored(reinterpret_cast<const char*>(p), item.CentralDir.nameLength);
        item.StoredNameUtf8 = (item.CentralDir.genPurposeFlag & ZipFlagUtf8) != 0;
        std::string unicodeName;
        bool named = false;
        if (item.CentralDir.extraLength > 0) {
            p = reader.Take(item.CentralDir.extraLength);
            named = ZFApplyExtraFields(item, p, item.CentralDir.extraLength, unicodeName);
        }
        if (item.CentralDir.commentLength > 0) {
            p = reader.Take(item.CentralDir.commentLength);
            item.Comment.assign(reinterpret_cast<const char*>(p), item.CentralDir.commentLength);
        }
        CDir.SetItemName(index, named ? unicodeName
                                      : ZFDecodeStoredName(stored, item.CentralDir.genPurposeFlag,
                                                           item.CentralDir.versionMadeBy, oem));
        item.SetStoredBytes(stored);
    }
}

namespace {

// The local header at pos can be the first item's: its signature and name are there and, unless it stands at
// the very start, the fields it shares with the central entry agree.
bool LocalHeaderFits(TZFSignatureScanner& scan, std::int64_t pos, const TDirItem& first) {
    const std::uint8_t* hb = scan.Peek(pos, ZipLocalFileHeaderSize);
    if (!hb) return false;
    TByteReader r(hb, ZipLocalFileHeaderSize);
    TZFLocalFileHeader lh;
    lh.Read(r);
    if (lh.signature != ZipLocalFileHeaderSignature) return false;
    if (!scan.Peek(pos, ZipLocalFileHeaderSize + lh.nameLength)) return false;
    if (pos == 0) return true;
    // The version needed is no test: tools write different ones in the two records (Info-ZIP's -fz puts 4.5
    // in a folder's local header and 1.0 in its central one).
    const TZFZipCentralDir& cd = first.CentralDir;
    if (lh.compMethod != cd.compMethod || lh.lastModTime != cd.lastModTime ||
        lh.lastModDate != cd.lastModDate)
        return false;
    // With a data descriptor the header's CRC and sizes may be zeros; Zip64 markers hold no value to compare.
    if (lh.genPurposeFlag & ZipFlagDataDescriptor) return true;
    if (lh.crc32 != cd.crc32) return false;
    if (lh.compSize != Zip64Marker32 && cd.compSize != Zip64Marker32 && lh.compSize != cd.compSize) return false;
    if (lh.unCompSize != Zip64Marker32 && cd.unCompSize != Zip64Marker32 && lh.unCompSize != cd.unCompSize) return false;
    return true;
}

}  // namespace

std::int64_t TZFDirManager::DetectStub(std::int64_t endPos, std::int64_t dirStart, std::uint64_t statedDirStart) {
    if (CDir.Count() == 0) {
        StubSize = endPos;
        return 0;
    }
    // Start from the item whose local header comes first in the file.
    const TDirItem& first = CDir[FirstInFile()];
    const std::int64_t firstOffset = first.LocalHeaderOffset();
    // Local headers stand before the directory; the search does not run into it.
    const std::int64_t limit = std::min<std::int64_t>(CentralDirOffset, FCompressedStream->Size());
    TZFSignatureScanner scan(*FCompressedStream);

    // Bytes put in front of an archive whose offsets were not adjusted (a stub, or another zip file, which
    // begins with a local header of its own) show as the distance between where the directory stands and
    // where the end record says it does; Python's zipfile reckons it the same way.
    if (statedDirStart < static_cast<std::uint64_t>(dirStart)) {
        const std::int64_t shift = dirStart - static_cast<std::int64_t>(statedDirStart);
        if (firstOffset < limit - shift && LocalHeaderFits(scan, firstOffset + shift, first)) {
            StubSize = firstOffset + shift;
            return shift;
        }
    }
    // Otherwise the first local header from the stored offset on that fits the first item.
    for (std::int64_t start = firstOffset; start < limit;) {
        const std::int64_t h = scan.Find(start, limit, {ZipLocalFileHeaderSignature});
        if (h < 0) return 0;
        if (LocalHeaderFits(scan, h, first)) {
            StubSize = h;
            // The offsets already count the stub when none lies before it.
            return firstOffset >= StubSize ? 0 : StubSize;
        }
        start = h + 1;
    }
    return 0;
}

std::int32_t TZFDirManager::FirstItemReadElsewhere() {
    // The directory stands where its end record says, so only the search after the first item's header runs.
    const std::int64_t stub = StubSize;
    const std::int64_t shift = DetectStub(0, CentralDirOffset, static_cast<std::uint64_t>(CentralDirOffset));
    StubSize = stub;
    return shift == 0 ? -1 : FirstInFile();
}

std::int32_t TZFDirManager::FirstInFile() const {
    std::int32_t lowest = 0;
    for (std::int32_t i = 1; i < CDir.Count(); ++i)
        if (CDir[i].LocalHeaderOffset() < CDir[lowest].LocalHeaderOffset()) lowest = i;
    return lowest;
}

void TZFDirManager::ApplyStubOffset() { ShiftOffsets(StubSize); }

void TZFDirManager::ShiftOffsets(std::int64_t delta) {
    if (delta == 0) return;
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        TDirItem& item = *CDir.GetItemPtr(i);
        const std::int64_t offset = SaturatingAdd(item.LocalHeaderOffset(), delta);
        item.SetLocalHeaderOffset(offset, item.CentralDir.relOffsetLH == Zip64Marker32 ? TZip64Form::zfAsked
                                                                                       : TZip64Form::zfIfNeeded);
    }
}

void TZFDirManager::FindDataLimits() {
    // Each entry's data must end where the next local header in file order (on the same volume) begins, as
    // Python's zipfile and Info-ZIP's unzip require. Of items that share a local header all but the first in
    // directory order get a limit at that header, so they fail when read.
    // Zip tools write the directory in file order: one pass sets the limits while that holds, and only a
    // directory out of order is sorted, O(n log n).
    // Read as one stream, every entry lies in it whatever volume its record names, and is read from there.
    const bool volumes = FArc && FArc->IsSpanned() && !FIsCustomStream;
    auto volumeOf = [&](const TDirItem& item) { return volumes ? item.DiskNumberStart(FZip64) : 0u; };
    const std::int32_t count = CDir.Count();
    {
        TDirItem* groupFirst = nullptr;  // the first item of the run of items sharing the last header seen
        std::uint32_t volume = 0;
        std::int64_t offset = 0;
        std::int32_t i = 0;
        for (; i < count; ++i) {
            TDirItem& item = *CDir.GetItemPtr(i);
            const std::uint32_t v = volumeOf(item);
            const std::int64_t o = item.LocalHeaderOffset();
            if (groupFirst && (v < volume || (v == volume && o < offset))) break;
            if (groupFirst && v == volume && o == offset) {
                item.DataLimit = offset;
                continue;
            }
            if (groupFirst) groupFirst->DataLimit = v == volume ? o : -1;
            groupFirst = &item;
            volume = v;
            offset = o;
        }
        if (i == count) {
            if (groupFirst) groupFirst->DataLimit = -1;
            return;
        }
    }
    struct TPlace {
        std::uint32_t Volume;
        std::int64_t Offset;
        std::int32_t Index;
        bool operator<(const TPlace& o) const {
            return Volume != o.Volume ? Volume < o.Volume : Offset != o.Offset ? Offset < o.Offset : Index < o.Index;
        }
    };
    std::vector<TPlace> order;
    order.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const TDirItem& item = CDir[i];
        order.push_back({volumeOf(item), item.LocalHeaderOffset(), i});
    }
    std::sort(order.begin(), order.end());
    for (std::size_t k = 0; k < order.size();) {
        const TPlace& first = order[k];
        std::size_t g = k + 1;
        while (g < order.size() && order[g].Volume == first.Volume && order[g].Offset == first.Offset) ++g;
        const bool next = g < order.size() && order[g].Volume == first.Volume;
        CDir.GetItemPtr(first.Index)->DataLimit = next ? order[g].Offset : -1;
        for (std::size_t m = k + 1; m < g; ++m) CDir.GetItemPtr(order[m].Index)->DataLimit = first.Offset;
        k = g;
    }
}

bool TZFDirManager::HasOverlappingItems() const {
    for (std::int32_t i = 0; i < CDir.Count(); ++i) {
        const TDirItem& item = CDir[i];
        if (item.DataLimit < 0) continue;
        // The shortest the entry can be: a local header with no name or extra area, then its data.
        const std::int64_t room =
            item.DataLimit - item.LocalHeaderOffset() - static_cast<std::int64_t>(ZipLocalFileHeaderSize);
        if (room < 0 || item.CompressedSize() > room) return true;
    }
    return false;
}

}  // namespace pandrel
