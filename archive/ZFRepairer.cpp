// Repairing a damaged archive into a new one beside the target.
//
// An item whose data lie whole in the file is copied as it stands, behind a new local header, as zip -FF does:
// checked when it can be (inflated or decrypted to its CRC or authentication code), and copied with its own
// method, CRC, encryption and authentication code also when it cannot be checked (no password, a wrong one, a
// method not read here) or fails its check, so a reader still sees what it saw before and nothing is made to
// look sound. The checks of plain items run ahead on worker threads (TZFRepairChecks); what they find, the
// events and the copy are those of checks made in order on the calling thread. Only an item whose data are cut
// short is extracted with what can be read and compressed anew; the salvaged data wait in a nameless scratch
// file. The output component writes everything in few update transactions (one per 256 MiB of salvaged data,
// or when the encryption method of salvaged items changes), each item's entry, attributes and date made in the
// same transaction: committing item by item would write the growing directory once per item, a cost that grows
// with the square of the item count.
#include "archive/ZFRepairer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

#include "archive/DirItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFEntryFields.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZFJournal.h"
#include "archive/ZFRepairChecks.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/NullStream.h"
#include "base/ScopeGuard.h"
#include "base/Utf.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;
constexpr std::int64_t RepairBatchBytes = std::int64_t{256} << 20;
// Read and write, shared with nobody: how the archive is probed before an in-place repair.
constexpr std::uint16_t fmOpenReadWriteExclusive = 0x12;

// The data of one salvaged item: a read-only window of the shared scratch file.
class TZFScratchWindow final : public TStream {
public:
    TZFScratchWindow(std::shared_ptr<TStream> scratch, std::int64_t start, std::int64_t size)
        : FScratch(std::move(scratch)), FStart(start), FSize(size) {}

    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = std::min(count, FSize - FPos);
        if (n <= 0) return 0;
        FScratch->SetPosition(FStart + FPos);
        const std::int64_t got = FScratch->Read(buffer, n);
        if (got > 0) FPos += got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize;
        FPos = std::max<std::int64_t>(0, base + offset);
        return FPos;
    }
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t) override { throw EWriteError(); }

private:
    std::shared_ptr<TStream> FScratch;
    std::int64_t FStart, FSize, FPos = 0;
};

bool EndsWithSeparator(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool HasNoName(const TDirItem& item) { return item.Name.find_first_not_of("/\\") == std::string::npos; }

// Entries of this version are read without their CRC or authentication code compared: a read that passes shows
// nothing of whether their data are sound.
bool ReadUnchecked(const TDirItem& item) { return item.CentralDir.extractVersion >= ZipVersionNoAESField; }

// What stands at an item's offset: its own local header (by its name, its values, or whatever its name says
// where nothing else in it tells another entry; also under a damaged signature when its name is the item's),
// where its data begin, and how many of its bytes the file holds before End (and before the next entry).
struct TLocalRecord {
    bool Own = false;
    bool Near = false;  // own only by HeaderNearRecord
    TZFLocalFileHeader Header;
    std::string Name, Extra;
    std::int64_t Data = -1;
    std::int64_t Room = 0;
};

// A header whose name differs from the record's (a damaged byte in either, where only the name is left to tell
// an entry whose sizes follow its data) is the record's when it was written with the same method, encryption,
// descriptor flag and time.
bool HeaderFitsRecord(const TZFLocalFileHeader& lh, const TDirItem& item) {
    const TZFZipCentralDir& cd = item.CentralDir;
    constexpr std::uint16_t flags = ZipFlagEncrypted | ZipFlagDataDescriptor;
    return lh.signature == ZipLocalFileHeaderSignature && lh.compMethod == cd.compMethod &&
           (lh.genPurposeFlag & flags) == (cd.genPurposeFlag & flags) && lh.lastModTime == cd.lastModTime &&
           lh.lastModDate == cd.lastModDate;
}

// The two names differ in one byte at most.
bool NamesNear(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size() && differ < 2; ++i) differ += a[i] != b[i];
    return differ < 2;
}

// A header that is the record's but for its method and one byte of its name (two fields damaged, in either
// record): its flags, time and date agree, and where it holds them its CRC and compressed size. Whether it is
// the record's rests on fewer fields than the rules above.
bool HeaderNearRecord(const TZFLocalFileHeader& lh, const std::string& name, const TDirItem& item) {
    const TZFZipCentralDir& cd = item.CentralDir;
    constexpr std::uint16_t flags = ZipFlagEncrypted | ZipFlagDataDescriptor;
    if (lh.signature != ZipLocalFileHeaderSignature || !item.StoredNameKnown || !NamesNear(name, item.StoredBytes()) ||
        (lh.genPurposeFlag & flags) != (cd.genPurposeFlag & flags) || lh.lastModTime != cd.lastModTime ||
        lh.lastModDate != cd.lastModDate)
        return false;
    return (lh.genPurposeFlag & ZipFlagDataDescriptor) ||
           (lh.crc32 == cd.crc32 &&
            (lh.compSize == Zip64Marker32 || cd.compSize == Zip64Marker32 || lh.compSize == cd.compSize));
}

// A name no writer makes: a control byte, or bytes that are no UTF-8 under flag bit 11.
bool NameDamaged(std::string_view bytes, std::uint16_t flags) {
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    return bytes.empty() || std::any_of(bytes.begin(), bytes.end(), control) ||
           ((flags & ZipFlagUtf8) && !IsValidUtf8(bytes));
}

// One damaged signature in front of the item's own name and values: the rest of the header stands.
bool DamagedSignatureIsItems(const TZFLocalFileHeader& lh, const std::string& name, const TDirItem& item) {
    if (lh.signature == ZipLocalFileHeaderSignature || !item.StoredNameKnown || name != item.StoredBytes())
        return false;
    const TZFZipCentralDir& cd = item.CentralDir;
    return (lh.genPurposeFlag & ZipFlagDataDescriptor) ? (cd.genPurposeFlag & ZipFlagDataDescriptor) != 0
                                                       : lh.compMethod == cd.compMethod && lh.crc32 == cd.crc32;
}

TLocalRecord ReadLocalRecord(TStream& archive, std::int64_t end, const TDirItem& item) {
    TLocalRecord rec;
    const std::int64_t at = item.LocalHeaderOffset();
    std::uint8_t raw[ZipLocalFileHeaderSize];
    if (at < 0 || at > end) return rec;
    archive.SetPosition(at);
    if (archive.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return rec;
    TByteReader r(raw, sizeof raw);
    TZFLocalFileHeader& lh = rec.Header;
    if (!lh.Read(r)) return rec;
    rec.Name.resize(lh.nameLength);
    if (archive.Read(rec.Name.data(), lh.nameLength) != lh.nameLength) return rec;
    rec.Own = ZFLocalHeaderIsItems(lh, rec.Name, item) || HeaderFitsRecord(lh, item) ||
              DamagedSignatureIsItems(lh, rec.Name, item);
    rec.Near = !rec.Own && HeaderNearRecord(lh, rec.Name, item);
    rec.Own = rec.Own || rec.Near;
    if (!rec.Own) return rec;
    rec.Extra.resize(lh.extraLength);
    if (archive.Read(rec.Extra.data(), lh.extraLength) != lh.extraLength) rec.Extra.clear();
    rec.Data = at + static_cast<std::int64_t>(ZipLocalFileHeaderSize) + lh.nameLength + lh.extraLength;
    const std::int64_t limit = item.DataLimit >= 0 ? std::min(item.DataLimit, end) : end;
    rec.Room = limit - rec.Data;  // negative when the name or extra area runs past the limit
    return rec;
}

// The method, CRC and sizes the entry's local records give, where they differ from the central record's: the
// local header's, read with its own Zip64 and AES fields, and under flag bit 3 the CRC and sizes of the data
// descriptor found after the data by the central record's size (the 24-byte form where the header has a Zip64
// block). A descriptor that is not there leaves the central record's values.
void NoteLocalValues(TStream& archive, const TLocalRecord& rec, const TDirItem& item, bool& has,
                     std::uint16_t& method, std::uint16_t& actualMethod, std::uint32_t& crc, std::int64_t& compSize,
                     std::int64_t& uncompSize) {
    const TZFLocalFileHeader& lh = rec.Header;
    TDirItem local;
    TZFZipCentralDir& l = local.CentralDir;
    l.extractVersion = lh.extractVersion;
    l.genPurposeFlag = lh.genPurposeFlag;
    l.compMethod = local.CompressionMethod = lh.compMethod;
    l.crc32 = lh.crc32;
    l.compSize = lh.compSize;
    l.unCompSize = lh.unCompSize;
    std::string unicodeName;
    ZFApplyExtraFields(local, reinterpret_cast<const std::uint8_t*>(rec.Extra.data()), rec.Extra.size(), unicodeName);
    method = lh.compMethod;
    actualMethod = local.CompressionMethod;
    crc = lh.crc32;
    compSize = local.CompressedSize();
    uncompSize = local.UncompressedSize();
    if (lh.genPurposeFlag & ZipFlagDataDescriptor) {
        crc = item.CentralDir.crc32;
        compSize = item.CompressedSize();
        uncompSize = item.UncompressedSize();
        std::uint8_t d[Zip64DataDescriptorSize];
        const std::size_t wanted = local.bHugeFile ? Zip64DataDescriptorSize : ZipDataDescriptorSize;
        archive.SetPosition(rec.Data + item.CompressedSize());
        const std::int64_t got = archive.Read(d, static_cast<std::int64_t>(wanted));
        const std::size_t head = got >= 4 && GetLE32(d) == ZipDataDescriptorSignature ? 4 : 0;
        if (got >= static_cast<std::int64_t>(wanted - 4 + head)) {
            crc = GetLE32(d + head);
            compSize = static_cast<std::int64_t>(local.bHugeFile ? GetLE64(d + head + 4) : GetLE32(d + head + 4));
            uncompSize = static_cast<std::int64_t>(local.bHugeFile ? GetLE64(d + head + 12) : GetLE32(d + head + 8));
        }
    }
    has = compSize >= 0 && uncompSize >= 0 &&
          (method != item.CentralDir.compMethod || actualMethod != item.CompressionMethod ||
           crc != item.CentralDir.crc32 || compSize != item.CompressedSize() || uncompSize != item.UncompressedSize());
}

// An AES entry has method 99 whatever its data are; its data check out under another too, for it is read by
// its AES field.
bool AESMethodDamaged(const TDirItem& item) {
    return (item.CentralDir.genPurposeFlag & ZipFlagEncrypted) &&
           item.ZFEncryptionAlgorithm != TZFCryptoAlgorithm::caPkzipClassic &&
           item.CentralDir.compMethod != ZipMethodAES;
}

// The same entry recorded twice: one method, flags, CRC and sizes, under its own name or another (an alias,
// whose data are those of the entry kept).
bool SameRecord(const TDirItem& a, const TDirItem& b) {
    const TZFZipCentralDir &x = a.CentralDir, &y = b.CentralDir;
    constexpr auto nameFlag = static_cast<std::uint16_t>(~ZipFlagUtf8);
    return x.compMethod == y.compMethod && (x.genPurposeFlag & nameFlag) == (y.genPurposeFlag & nameFlag) &&
           x.crc32 == y.crc32 && a.CompressedSize() == b.CompressedSize() &&
           a.UncompressedSize() == b.UncompressedSize();
}

// Where the data of an item begin when all of them lie in the file behind its own local header; -2 when that
// header is there but the data are cut short, -1 when it is not (nothing at the item's offset may be taken
// for its data then). asTheyStand: the copy's new headers keep what checks a password of traditional
// encryption (the CRC, or the time under flag bit 3), because the local header agrees with the central
// record there. listed: the sizes are a record's of the directory; doubt: they are believed, though the
// descriptor after the data does not show their CRC.
std::int64_t WholeDataStart(TStream& archive, const TLocalRecord& rec, const TDirItem& item, bool listed,
                            bool& asTheyStand, bool& doubt) {
    const TZFZipCentralDir& cd = item.CentralDir;
    const TZFLocalFileHeader& lh = rec.Header;
    asTheyStand = false;
    doubt = false;
    if (!rec.Own) return -1;
    const std::int64_t data = rec.Data;
    if (item.CompressedSize() > rec.Room) return -2;
    if (lh.genPurposeFlag & ZipFlagDataDescriptor) {
        // The sizes came from a data descriptor, or (rebuilt without one) from a header that holds none: the
        // data are known whole only when the descriptor with their CRC follows them, with its signature or
        // without. A record of the directory says so too where the data check out under it: a damaged byte
        // of the descriptor is no reason to doubt them.
        const std::int64_t after = data + item.CompressedSize();
        std::uint8_t d[8];
        archive.SetPosition(after);
        const bool shown =
            rec.Room - item.CompressedSize() >= 8 && archive.Read(d, sizeof d) == static_cast<std::int64_t>(sizeof d) &&
            (GetLE32(d) == cd.crc32 || (GetLE32(d) == ZipDataDescriptorSignature && GetLE32(d + 4) == cd.crc32));
        if (!shown && !listed) return -2;
        doubt = !shown;
    }
    asTheyStand = true;
    if ((cd.genPurposeFlag & ZipFlagEncrypted) && item.ZFEncryptionAlgorithm == TZFCryptoAlgorithm::caPkzipClassic) {
        const bool byTime = lh.genPurposeFlag & ZipFlagDataDescriptor;
        asTheyStand = byTime == static_cast<bool>(cd.genPurposeFlag & ZipFlagDataDescriptor) &&
                      (byTime ? lh.lastModTime == cd.lastModTime : lh.crc32 == cd.crc32);
    }
    return data;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    return list;
}

// Reads an item; false when it cannot be read at all. Failures of the scratch file are the repair's, not the
// item's.
template <class F>
bool ReadOrFail(const F& read) {
    try {
        read();
    } catch (const EZFException& e) {
        if (e.Code() == TZFNativeError::neDiskFull) throw;
        return false;
    } catch (const EWriteError&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool IsInPlace(IZFRepairHost& host, const std::string& output) {
    // An output that is the archive itself is the repair in place.
    return output.empty() || ZFSameFile(output, host.FileName()) ||
           ZFExpandFileName(output) == ZFExpandFileName(host.FileName());
}

}  // namespace

TZFRepairer::TZFRepairer(IZFRepairHost& Host, const std::string& OutputFileName)
    : FHost(Host), FInPlace(IsInPlace(Host, OutputFileName)), FTarget(FInPlace ? Host.FileName() : OutputFileName) {}

TZFRepairer::~TZFRepairer() = default;

EZFException TZFRepairer::Refused(const std::string& Name, const std::string& Reason,
                                  TZFNativeError Code) const {
    return EZFException(Code, {Name}, FHost.Component()).WithDetail(Reason);
}

TZFRepairResult TZFRepairer::Run() {
    ProbeTarget();
    CreateOutput();
    if (!CopyFromDamaged()) return FResult;  // cancelled: the archive and the target stay as they were
    FOutput.CloseArchive();
    try {
        FOut->Commit(FMode, true);
    } catch (const EStreamError& e) {
        throw Refused(FTarget, e.what());
    }
    return FResult;
}

// The file to be replaced must be one this user may replace, and its folder must take a new file: refused
// before anything is read or written.
void TZFRepairer::ProbeTarget() const {
    if (!FInPlace) {
        const int mode = ZFFileMode(FTarget);
        if (ZFDirectoryExists(FTarget) || (mode >= 0 && !(mode & S_IWUSR)))
            throw Refused(FTarget, "\"" + FTarget + "\" is read-only or a folder");
        return;
    }
    struct stat st;
    if (::stat(FTarget.c_str(), &st) != 0) throw Refused(FTarget, "\"" + FTarget + "\": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
        throw Refused(FTarget, "\"" + FTarget + "\" is read-only or not a file");
    const int fd = ::open(FTarget.c_str(), ZFOpenModeFlags(fmOpenReadWriteExclusive));
    if (fd < 0) throw Refused(FTarget, "\"" + FTarget + "\": " + std::strerror(errno));
    ::close(fd);
}

void TZFRepairer::CreateOutput() {
    try {
        FOut = std::make_unique<TZFReplaceFile>(FTarget);
    } catch (const EStreamError& e) {
        throw Refused(FTarget, e.what());
    }
    const int targetMode = ZFFileMode(FTarget);
    FMode = targetMode >= 0 ? static_cast<mode_t>(targetMode) : ZFNewFileMode(0666);

    // The scratch file holds entries as they read (protected ones decrypted, to be protected anew): it stays
    // in the folder the copy goes to, never in a shared temporary folder. It has no name from the start (or
    // for no longer than it takes to remove it, where the file system makes no nameless files): nothing of it
    // can be left behind.
    const std::string scratchFolder = ZFExtractFilePath(ZFExpandFileName(FTarget));
    FScratch = std::make_shared<TFileStream>(ZFCreateScratchFile(scratchFolder), scratchFolder);

    FHost.ConfigureOutput(FOutput);
    FOutput.Options().FlushBuffers = false;  // the finished file is flushed once, before it is renamed
    SetOutputEvents();
    FOutput.OpenArchive(FOut->Stream(), true);
}

void TZFRepairer::SetOutputEvents() {
    FOutput.OnFileProgress = [this](TZFBaseArchiver*, const std::string& name, double progress,
                                    TZFProcessOperation operation, TZFProgressPhase phase, bool& cancel) {
        FHost.FileProgress(name, progress, operation, phase, cancel);
        FCancelled = FCancelled || cancel;
    };
    FOutput.OnOverallProgress = [this](TZFBaseArchiver*, double progress, TZFProcessOperation operation,
                                       TZFProgressPhase phase, bool& cancel) {
        FHost.OverallProgress(progress, operation, phase, cancel);
        FCancelled = FCancelled || cancel;
    };
    FOutput.OnDiskFull = [this](TZFBaseArchiver*, std::int32_t volume, const std::string& name, bool& cancel) {
        FHost.DiskFull(volume - 1, name, cancel);
        FCancelled = FCancelled || cancel;
    };
    // An item that cannot be written stops the repair: the copy would lack it.
    FOutput.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                      std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaAbort; };
}

bool TZFRepairer::CopyFromDamaged() {
    // The checks read the damaged archive's descriptor: they stop before it is closed, on every way out.
    TScopeGuard close([this] {
        FChecks.reset();
        FHost.CloseDamaged();
    });
    try {
        OpenDamaged();
        if (!CopyItems()) {
            if (FBatchOpen) FOutput.CancelUpdate();
            return false;
        }
        ListDroppedHeaders();
        RefuseLosses();
        CommitBatch();
        if (FCancelled) return false;
        // An archive with nothing to keep still gets its end record.
        if (FOut->Stream().Size() == 0)
            DirManagerOf(FOutput)->SaveDir(true);
        else
            KeepCentralRecords();
    } catch (...) {
        FChecks.reset();
        FOutput.CancelUpdate();  // nothing more is written into a copy that is thrown away
        throw;
    }
    return true;
}

void TZFRepairer::OpenDamaged() {
    FHost.OpenDamaged();
    TZFDirManager& damaged = FHost.Directory();
    FRebuilt = damaged.Rebuilt();
    // Entries whose stored offsets lead elsewhere (bytes inserted before them, a wrong offset) are looked for
    // by their names and sizes before any is given up, and entries the directory does not name (it counts too
    // few, or an archive stands in front of this one) are taken from their local headers.
    if (!FHost.HasVolumes()) damaged.FindLocalHeaders();
    FListed = damaged.ListedItems();
    // Where the data of the damaged archive end: its directory, or the end of the file.
    FDataEnd = std::min(damaged.CentralDirOffset, FHost.Stream().Size());
    // The comment of a damaged archive whose end record was found is kept.
    FArchiveComment = damaged.ArchiveComment;
    if (!FHost.HasVolumes()) SettleSharedHeaders();
}

// In place, the archive is replaced only by a copy that keeps every entry whose bytes it holds.
void TZFRepairer::RefuseLosses() {
    if (!FInPlace) return;
    if (!FLost.empty())
        throw Refused(FTarget, "The repaired copy would lose " + NameList(FLost) + ", whose data the archive holds",
                      TZFNativeError::neRepairWouldLose);
    if (!FNear.empty())
        throw Refused(FTarget,
                      "The records of " + NameList(FNear) + " differ from their local headers in their method and name",
                      TZFNativeError::neRepairGuessedHeader);
    if (const std::int32_t dropped = FHost.Directory().DroppedEntries(); dropped > 0)
        throw Refused(FTarget,
                      "The repaired copy would lose " + std::to_string(dropped) +
                          " local header(s) that could not be read as entries",
                      TZFNativeError::neRepairWouldLose);
}

// Local headers the rebuild could not take as entries are listed left out, by their names where the file holds
// them: the copy lacks whatever of them the file holds.
void TZFRepairer::ListDroppedHeaders() {
    const TZFDirManager& damaged = FHost.Directory();
        TStream& archive = FHost.Stream();
    for (const std::int64_t at : damaged.DroppedHeaders) {
        std::uint8_t raw[ZipLocalFileHeaderSize];
        TZFLocalFileHeader lh;
        std::string name;
        archive.SetPosition(at);
        if (archive.Read(raw, sizeof raw) == static_cast<std::int64_t>(sizeof raw)) {
            TByteReader r(raw, sizeof raw);
            lh.Read(r);
            name.resize(lh.nameLength);
            if (archive.Read(name.data(), lh.nameLength) != lh.nameLength ||
                name.find('\0') != std::string::npos)
                name.clear();
        }
        constexpr auto madeOnUnix = static_cast<std::uint16_t>(ZipHostUnix << 8);
        FResult.LeftOut.push_back(name.empty() ? "(local header at offset " + std::to_string(at) + ")"
                                               : ZFDecodeStoredName(name, lh.genPurposeFlag, madeOnUnix,
                                                                    FHost.OEMFileNames()));
    }
}

// Records that give one local header (loading leaves all but the first in directory order a data limit at
// it): the header is the record's whose name or values it holds, else the first's, and that record gets the
// room up to the next entry. Another record of the same entry is a second copy of its record; one of another
// entry has lost its own header.
void TZFRepairer::SettleSharedHeaders() {
    TZFDirArray& dir = FHost.Directory().CDir;
    std::unordered_map<std::int64_t, std::vector<std::int32_t>> groups;
    for (std::int32_t i = 0; i < dir.Count(); ++i)
        if (dir[i].DataLimit >= 0 && dir[i].DataLimit == dir[i].LocalHeaderOffset()) groups[dir[i].DataLimit];
    if (groups.empty()) return;
    for (std::int32_t i = 0; i < dir.Count(); ++i)
        if (auto it = groups.find(dir[i].LocalHeaderOffset()); it != groups.end()) it->second.push_back(i);
    FShare.assign(static_cast<std::size_t>(dir.Count()), TShare::shOwn);
    for (const auto& [at, members] : groups) {
        const TLocalRecord rec = ReadLocalRecord(FHost.Stream(), FDataEnd, dir[members.front()]);
        std::int32_t owner = members.front();
        for (const std::int32_t m : members)
            if (ZFLocalHeaderIsItems(rec.Header, rec.Name, dir[m])) {
                owner = m;
                break;
            }
        if (owner != members.front()) {
            dir.GetItemPtr(owner)->DataLimit = dir[members.front()].DataLimit;
            dir.GetItemPtr(members.front())->DataLimit = at;
        }
        for (const std::int32_t m : members)
            if (m != owner)
                FShare[static_cast<std::size_t>(m)] = SameRecord(dir[m], dir[owner]) ? TShare::shSecondRecord
                                                                                      : TShare::shOthers;
    }
}

// Every item of the damaged archive in directory order; false when cancelled.
bool TZFRepairer::CopyItems() {
    const std::int32_t count = FHost.Directory().CDir.Count();
    FHost.StartProgress(count);
    StartChecks();
    for (std::int32_t i = 0; i < count && !FHost.Cancelled() && !FCancelled; ++i) {
        FHost.StartItem(i);
        RepairItem(i, NextPlan());
    }
    FChecks.reset();  // its threads and buffers are not needed for the copy
    return !FHost.Cancelled() && !FCancelled;
}

// The check of a plain entry whose data lie whole needs nothing of the component: those run ahead of the copy
// on worker threads reading the archive's descriptor, a window of entries at a time, and are taken in order.
// Encrypted entries (the password and its prompt) and the rest are checked on this thread.
void TZFRepairer::StartChecks() {
    if (auto* file = dynamic_cast<TFileStream*>(&FHost.Stream()); file && file->Handle() >= 0 && !FHost.HasVolumes())
        FChecks = std::make_unique<TZFRepairChecks>(file->Handle(), std::thread::hardware_concurrency());
}

TZFRepairer::TPlan TZFRepairer::NextPlan() {
    const TZFDirArray& dir = FHost.Directory().CDir;
    const std::size_t window = FChecks ? FChecks->Window() : 1;
    while (FPlanned < dir.Count() && FAhead.size() < window) FAhead.push_back(Plan(FPlanned++));
    const TPlan next = FAhead.front();
    FAhead.pop_front();
    return next;
}

TZFRepairer::TPlan TZFRepairer::Plan(std::int32_t Index) {
    const TDirItem& Item = FHost.Directory().CDir[Index];
    TPlan next;
    if (!FShare.empty()) next.Share = FShare[static_cast<std::size_t>(Index)];
    if (IsFolder(Item) || FHost.HasVolumes() || next.Share != TShare::shOwn) return next;
    const TLocalRecord rec = ReadLocalRecord(FHost.Stream(), FDataEnd, Item);
    next.WholeAt = WholeDataStart(FHost.Stream(), rec, Item, Index < FListed, next.AsTheyStand, next.DescriptorDoubt);
    if (rec.Own) {
        next.DataAt = rec.Data;
        next.Room = std::max<std::int64_t>(rec.Room, 0);
        next.DamagedSignature = rec.Header.signature != ZipLocalFileHeaderSignature;
        next.NearHeader = rec.Near;
        // The central name stands where the local one differs, unless it is the damaged one.
        if (Item.StoredNameKnown && rec.Name != Item.StoredBytes() &&
            NameDamaged(Item.StoredBytes(), Item.CentralDir.genPurposeFlag) &&
            !NameDamaged(rec.Name, rec.Header.genPurposeFlag))
            next.LocalName = rec.Name;
        NoteLocalValues(FHost.Stream(), rec, Item, next.HasLocalValues, next.LocalMethod, next.LocalActualMethod,
                        next.LocalCrc, next.LocalCompSize, next.LocalUncompSize);
        // Sizes that only a local header gave, left to a descriptor that is not there: a Deflate stream was
        // measured from its data by the rebuild, within its budget; the end of any other is not known.
        next.Unmeasured = Item.Measured == TZFMeasured::mdEndless ||
                          (Index >= FListed && (rec.Header.genPurposeFlag & ZipFlagDataDescriptor) &&
                           next.WholeAt < 0 && Item.CentralDir.compMethod != ZipMethodDeflate);
    }
    const int method = Item.CompressionMethod;
    const bool plain = !(Item.CentralDir.genPurposeFlag & ZipFlagEncrypted);
    // Data the rebuild read to their end and found their CRC after are not read again.
    next.Checked = plain && next.WholeAt >= 0 && Item.Measured == TZFMeasured::mdChecked;
    if (FChecks && next.WholeAt >= 0 && plain && !next.Checked &&
        (method == ZipMethodStored || method == ZipMethodDeflate) && !HasNoName(Item)) {
        TZFRepairChecks::TJob job;
        job.DataStart = next.WholeAt;
        job.CompSize = Item.CompressedSize();
        job.UncompSize = Item.UncompressedSize();
        job.Crc32 = Item.CentralDir.crc32;
        job.Method = static_cast<std::uint16_t>(method);
        job.CompareCrc = !ReadUnchecked(Item);
        next.Ticket = static_cast<std::ptrdiff_t>(FChecks->Submit(job));
    }
    return next;
}

// A rebuilt directory calls every empty entry a folder; only a name with a trailing "/" is one there.
bool TZFRepairer::IsFolder(const TDirItem& Item) const {
    return (EndsWithSeparator(Item.Name) || (!FRebuilt && (Item.CentralDir.externalAttr & faDirectory))) &&
           Item.UncompressedSize() == 0;
}

void TZFRepairer::RepairItem(std::int32_t Index, const TPlan& Next) {
    TDirItem src = FHost.Directory().CDir[Index];
    if (!Next.LocalName.empty()) {
        src.Name = TZFName(ZFDecodeStoredName(Next.LocalName, src.CentralDir.genPurposeFlag,
                                              src.CentralDir.versionMadeBy, FHost.OEMFileNames()));
        src.SetStoredBytes(Next.LocalName);
    }
    if (LeftOut(src, Next)) return;
    // Its own header under a damaged signature is read as it stands, as the copy's new header replaces it.
    FHost.TrustDamagedSignature(Next.DamagedSignature ? src.LocalHeaderOffset() : -1);
    TCopy copy = ChooseCopy(Index, src, Next);
    if (!copy.Kind || !MakeRoom(src, copy)) return;
    if (!copy.Folder && copy.RawAt < 0 && !ReadIntoScratch(Index, src, Next, copy)) return;
    Enter(src, copy);
    if (Next.NearHeader) FNear.push_back(src.Name);
}

// A second record of an entry kept under its first adds nothing. An item without a name to be stored under,
// or whose own local header is not in the file (another entry's, or none, stands where it should), cannot be
// kept, and the file may hold its data.
bool TZFRepairer::LeftOut(const TDirItem& Src, const TPlan& Next) {
    const bool folder = IsFolder(Src);
    if (Next.Share == TShare::shSecondRecord)
        Leave(Src, false);
    else if (HasNoName(Src))
        Leave(Src, !folder && (Next.DataAt < 0 || Next.Room > 0));
    else if (!folder && Next.DataAt < 0)
        Leave(Src, true);
    else
        return false;
    return true;
}

void TZFRepairer::Leave(const TDirItem& Src, bool Lost) {
    FResult.LeftOut.push_back(Src.Name);
    if (Lost) FLost.push_back(Src.Name);
}

TZFRepairer::TCopy TZFRepairer::ChooseCopy(std::int32_t Index, TDirItem& Src, const TPlan& Next) {
    TCopy copy;
    copy.Folder = IsFolder(Src);
    copy.Kind = &FResult.Copied;  // a folder has no data to be damaged
    if (copy.Folder) return copy;
    copy.Encrypted = Src.CentralDir.genPurposeFlag & ZipFlagEncrypted;
    FHost.Directory().CDir.GetItemPtr(Index)->Operation = P::poExtract;
    // Data that lie whole in the file are checked first (nothing of them is kept) and copied as they stand
    // whatever the check says; the check only tells the caller what was copied. Where the local header holds
    // other values than the central record, those under which the data check out are taken.
    copy.Kind = &FResult.Salvaged;
    copy.AsTheyStand = Next.AsTheyStand;
    copy.RawSize = Src.CompressedSize();
    if (Next.WholeAt >= 0) {
        copy.Kind = Next.Checked ? &FResult.Copied : CheckWhole(Index, Src, Next);
        if (!copy.Kind) return copy;
        copy.RawAt = Next.WholeAt;
        // Not cleared by its check, the record yields to the descriptor that does not follow its data: they
        // are taken for cut short, as without it.
        if (Next.DescriptorDoubt && copy.Kind != &FResult.Copied) {
            copy.Kind = &FResult.Salvaged;
            copy.RawAt = -1;
            copy.AsTheyStand = false;
        }
    }
    if ((copy.Kind != &FResult.Copied || AESMethodDamaged(Src)) && Next.HasLocalValues) {
        if (TakeLocalValues(Index, Src, Next)) {
            copy.Kind = &FResult.Copied;
            copy.RawAt = Next.DataAt;
            copy.RawSize = Src.CompressedSize();
            copy.AsTheyStand = true;
        }
        if (FHost.Cancelled()) copy.Kind = nullptr;
    }
    // Checked and sound, but with headers that do not keep the password check of traditional encryption:
    // compressed and protected anew with the password that opened it.
    if (copy.RawAt >= 0 && copy.Kind == &FResult.Copied && !copy.AsTheyStand) copy.RawAt = -1;
    if (copy.Kind == &FResult.Salvaged) ChooseForCut(Src, Next, copy);
    return copy;
}

// Cut short, or where their end is not known. A protected entry is never decrypted, for a password that passes
// the check byte would turn the rest into noise, and data that cannot be measured are no beginning of anything:
// what the file holds of either is kept as it stands, so a reader gets from the copy what it gets from the
// damaged archive. Any other is salvaged.
void TZFRepairer::ChooseForCut(const TDirItem& Src, const TPlan& Next, TCopy& Copy) {
    if (!Copy.Encrypted && !Next.Unmeasured) return;
    Copy.Kind = &FResult.Damaged;
    Copy.RawAt = Next.DataAt;
    Copy.RawSize = Next.Room;
    if (Next.Room == 0) {  // nothing of them in the file
        Leave(Src, false);
        Copy.Kind = nullptr;
    }
}

// One encryption method per transaction for the items compressed anew; the scratch file is emptied between
// transactions.
bool TZFRepairer::MakeRoom(const TDirItem& Src, const TCopy& Copy) {
    const int method = Copy.Encrypted && Copy.RawAt < 0 ? static_cast<int>(Src.ZFEncryptionAlgorithm) : -1;
    if (FBatchOpen &&
        ((method >= 0 && FBatchMethod >= 0 && method != FBatchMethod) || FScratch->Size() >= RepairBatchBytes))
        CommitBatch();
    return !FCancelled;
}

bool TZFRepairer::ReadIntoScratch(std::int32_t Index, const TDirItem& Src, const TPlan& Next, TCopy& Copy) {
    Copy.Start = FScratch->Size();
    if (Salvage(Index, Next, Copy.Start, Copy.Size)) return true;
    if (FHost.Cancelled()) return false;
    const bool skipped = FHost.Skipped();
    FHost.ClearSkipped();
    // Nothing could be read of data the file holds: they are kept as they stand, damaged.
    if (skipped || Copy.Kind != &FResult.Salvaged || Next.Room == 0) {
        Leave(Src, Next.Room > 0);
        return false;
    }
    Copy.Kind = &FResult.Damaged;
    Copy.RawAt = Next.DataAt;
    Copy.RawSize = Next.Room;
    return true;
}

void TZFRepairer::Enter(const TDirItem& Src, const TCopy& Copy) {
    OpenBatch();
    const bool protect = Copy.Encrypted && Copy.RawAt < 0;
    if (protect) {
        FBatchMethod = static_cast<int>(Src.ZFEncryptionAlgorithm);
        FOutput.SetEncryptionMethod(Src.ZFEncryptionAlgorithm);
    }
    // The password that opened the item (the password prompt may have changed it) protects it again; data
    // copied as they stand need none.
    FOutput.SetPassword(protect ? FHost.Password() : TSecureString());
    EnterItem(Src, Copy);
    Copy.Kind->push_back(Src.Name);
    ++FExpected;
}

std::vector<std::string>* TZFRepairer::CheckWhole(std::int32_t Index, const TDirItem& Src, const TPlan& Next) {
    TZFReadFailure failure = TZFReadFailure::rfNone;
    bool read = true;
    if (Next.Ticket >= 0) {
        const TZFRepairChecks::TOutcome outcome =
            FChecks->Wait(static_cast<std::size_t>(Next.Ticket),
                          [&](std::int64_t bytes) { return FHost.CheckProgress(Src, bytes); });
        if (!outcome.Cancelled && Src.CompressedSize() > 0) FHost.CheckProgress(Src, outcome.Bytes);
        read = !outcome.Thrown;
        failure = outcome.Failure;
    } else {
        TNullStream sink;
        std::string detail;
        read = ReadOrFail([&] { failure = FHost.CheckItem(Index, sink, detail); });
    }
    if (FHost.Cancelled()) return nullptr;
    std::vector<std::string>* kind = &FResult.Copied;
    if (!read || FHost.Skipped() || failure == TZFReadFailure::rfUnsupportedMethod ||
        (failure == TZFReadFailure::rfNone && ReadUnchecked(Src)))
        kind = &FResult.Unchecked;  // no password, a refused one, a method or encryption not read here, or a
                                    // version whose reading checks nothing
    else if (failure != TZFReadFailure::rfNone)
        kind = &FResult.Damaged;  // its CRC or authentication code fails: damage, or a wrong password
    FHost.ClearSkipped();
    return kind;
}

bool TZFRepairer::TakeLocalValues(std::int32_t Index, TDirItem& Src, const TPlan& Next) {
    // Values are taken only where the data check out under them, which a read that checks nothing cannot show.
    if (Next.LocalCompSize > Next.Room || ReadUnchecked(Src)) return false;
    TDirItem& item = *FHost.Directory().CDir.GetItemPtr(Index);
    const TDirItem saved = item;
    item.CentralDir.compMethod = Next.LocalMethod;
    item.CompressionMethod = Next.LocalActualMethod;
    item.CentralDir.crc32 = Next.LocalCrc;
    item.SetCompressedSize(Next.LocalCompSize, TZip64Form::zfIfNeeded);
    item.SetUncompressedSize(Next.LocalUncompSize, TZip64Form::zfIfNeeded);
    TNullStream sink;
    std::string detail;
    TZFReadFailure failure = TZFReadFailure::rfNone;
    const bool read = ReadOrFail([&] { failure = FHost.CheckItem(Index, sink, detail); });
    const bool sound = read && failure == TZFReadFailure::rfNone && !FHost.Skipped() && !FHost.Cancelled();
    FHost.ClearSkipped();
    if (!sound) {
        item = saved;
        return false;
    }
    Src = item;
    return true;
}

bool TZFRepairer::Salvage(std::int32_t Index, const TPlan& Next, std::int64_t Start, std::int64_t& Size) {
    FScratch->SetPosition(Start);
    if (!ReadOrFail([&] { FHost.ExtractItem(Index, *FScratch); })) {
        FScratch->SetSize(Start);
        return false;
    }
    if (FHost.Cancelled()) return false;
    Size = FScratch->Size() - Start;
    // Skipped at the password prompt, or nothing read of data that are there or said to be: an empty entry
    // would stand for what the file holds.
    if (FHost.Skipped() || (Size == 0 && (Next.Room > 0 || FHost.Directory().CDir[Index].UncompressedSize() > 0))) {
        FScratch->SetSize(Start);
        return false;
    }
    return true;
}

void TZFRepairer::OpenBatch() {
    if (FBatchOpen) return;
    FOutput.BeginUpdate();
    FBatchOpen = true;
    FExpected = DirManagerOf(FOutput)->CDir.Count();
}

void TZFRepairer::CommitBatch() {
    if (!FBatchOpen) return;
    FBatchOpen = false;
    FOutput.EndUpdate();
    if (FCancelled) return;
    if (DirManagerOf(FOutput)->CDir.Count() != FExpected)
        throw Refused(FTarget, "", TZFNativeError::neRepairCopyIncomplete);
    FScratch->SetSize(0);
    FBatchMethod = -1;
}

void TZFRepairer::EnterItem(const TDirItem& Src, const TCopy& Copy) {
    TZFDirArray& made = DirManagerOf(FOutput)->CDir;
    // The name is written with the bytes it stands with and its flag bit 11: the output's name is those bytes,
    // which the commit stores as they are under bit 11, and as they are without it where they are ASCII or
    // no UTF-8. UTF-8 stored without the flag (Info-ZIP on Unix) gets it, rather than being recoded. The
    // central name stands where the local one differs: a name cannot be checked by the data.
    std::string name = Src.StoredNameKnown ? std::string(Src.StoredBytes()) : std::string(Src.Name);
    const bool utf8 = (Src.CentralDir.genPurposeFlag & ZipFlagUtf8) || (HasNonAscii(name) && IsValidUtf8(name));
    if (Copy.Folder && !EndsWithSeparator(name)) name += '/';
    std::uint32_t attr = Src.CentralDir.externalAttr;
    attr = Copy.Folder ? attr | faDirectory : attr & ~static_cast<std::uint32_t>(faDirectory);
    const std::int32_t index = made.Count();
    made.SetCount(index + 1);
    made.SetItemName(index, name);
    made.GetItemPtr(index)->OldIndex = -1;
    made.GetItemPtr(index)->Operation = P::poAdd;
    FHost.BuildOutputItem(FOutput, index, name, attr);
    made.SetItemName(index, name);  // a folder keeps its "/", every name its bytes
    TDirItem& item = *made.GetItemPtr(index);
    item.CentralDir.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), ZipMaxField16));
    item.CentralDir.externalAttr = attr;
    item.CentralDir.internalAttr = Src.CentralDir.internalAttr;
    item.CentralDir.lastModTime = Src.CentralDir.lastModTime;
    item.CentralDir.lastModDate = Src.CentralDir.lastModDate;
    item.Comment = Src.Comment;
    item.CentralDir.commentLength = static_cast<std::uint16_t>(std::min<std::size_t>(Src.Comment.size(), ZipMaxField16));
    // The extra fields the entry stands with (time stamps, Unix owners, a Unicode name); its sizes, and its
    // encryption's, are written anew.
    item.ExtraFields.clear();
    for (const auto& block : Src.ExtraFields)
        if (block.headerID != ZipExtraZip64 && block.headerID != ZipExtraAES) item.ExtraFields.push_back(block);
    item.UseOldRijndael = false;
    if (!Copy.Folder) {
        if (Copy.RawAt >= 0)
            SetRawData(item, Src, Copy.RawAt, Copy.RawSize);
        else
            SetSalvagedData(item, Copy.Start, Copy.Size);
    }
    item.CentralDir.genPurposeFlag =
        static_cast<std::uint16_t>((item.CentralDir.genPurposeFlag & ~ZipFlagUtf8) | (utf8 ? ZipFlagUtf8 : 0));
    FKept.push_back({Src.CentralDir.versionMadeBy, attr});
}

// The data as they stand: method, CRC, sizes and encryption from the damaged archive (RawSize bytes of them,
// fewer than it records for an entry cut short). Flag bit 3 stays only where the password check of
// traditional encryption rests on it.
void TZFRepairer::SetRawData(TDirItem& Item, const TDirItem& Src, std::int64_t RawAt, std::int64_t RawSize) {
    const TZFZipCentralDir& from = Src.CentralDir;
    const bool encrypted = from.genPurposeFlag & ZipFlagEncrypted;
    const bool traditional = encrypted && Src.ZFEncryptionAlgorithm == TZFCryptoAlgorithm::caPkzipClassic;
    Item.CentralDir.genPurposeFlag = static_cast<std::uint16_t>(
        (encrypted ? ZipFlagEncrypted : 0) | (traditional ? from.genPurposeFlag & ZipFlagDataDescriptor : 0));
    Item.CentralDir.compMethod = from.compMethod;
    Item.CompressionMethod = Src.CompressionMethod;
    Item.CentralDir.crc32 = from.crc32;
    // The commit chooses their form when it writes them.
    Item.SetCompressedSize(RawSize, TZip64Form::zfKept);
    Item.SetUncompressedSize(Src.UncompressedSize(), TZip64Form::zfKept);
    Item.ZFEncryptionAlgorithm = Src.ZFEncryptionAlgorithm;
    if (encrypted && !traditional)
        for (const auto& block : Src.ExtraFields)
            if (block.headerID == ZipExtraAES) {
                Item.ExtraFields.push_back(block);
                break;
            }
    // The damaged archive's own stream, open until the output is complete.
    Item.Stream = std::shared_ptr<TStream>(&FHost.Stream(), [](TStream*) {});
    Item.Position = RawAt;
    Item.bDestroyStream = false;
    Item.RawData = true;
}

void TZFRepairer::SetSalvagedData(TDirItem& Item, std::int64_t Start, std::int64_t Size) {
    Item.Stream = std::make_shared<TZFScratchWindow>(FScratch, Start, Size);
    Item.Position = 0;
    Item.bDestroyStream = true;
    Item.SetUncompressedSize(Size, TZip64Form::zfIfNeeded);
}

void TZFRepairer::KeepCentralRecords() {
    TZFDirManager& made = *DirManagerOf(FOutput);
    if (made.CDir.Count() != static_cast<std::int32_t>(FKept.size()))
        throw Refused(FTarget, "", TZFNativeError::neRepairCopyIncomplete);
    for (std::int32_t i = 0; i < made.CDir.Count(); ++i) {
        TZFZipCentralDir& cd = made.CDir.GetItemPtr(i)->CentralDir;
        const TKept& kept = FKept[static_cast<std::size_t>(i)];
        // The host system the attributes are meant for; the version what either record needs.
        const auto version = static_cast<std::uint16_t>(std::max(cd.versionMadeBy & 0xFF, kept.VersionMadeBy & 0xFF));
        cd.versionMadeBy = static_cast<std::uint16_t>((kept.VersionMadeBy & 0xFF00) | version);
        cd.externalAttr = kept.ExternalAttr;
    }
    made.ArchiveComment = FArchiveComment;
    made.SaveDir(false);
}

}  // namespace pandrel
