// The rollback journal: its record, the checks it must pass before it is followed, and putting an archive back.
#include "archive/ZFJournal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "archive/DirItem.h"
#include "archive/ZFCrc32.h"
#include "archive/ZFDirArray.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

// The first eight bytes say whether the journal is to be followed; the record's CRC covers what follows
// them, so that one write of eight bytes turns a valid journal into a pending one.
constexpr char JournalMagic[8] = {'P', 'N', 'D', 'R', 'L', 'J', '4', 'V'};
constexpr char PendingMagic[8] = {'P', 'N', 'D', 'R', 'L', 'J', '4', 'P'};
// Journals of earlier versions kept their bytes in a temporary folder, knew the archive by its inode alone,
// or could not tell the file their update left from one another program wrote since; they are never followed.
constexpr char EarlierMagic[6] = {'P', 'N', 'D', 'R', 'L', 'J'};
// Magic; old size, from, tail size, tail CRC; device, inode, owner; the stamp's kind and values; head and
// cut CRCs; kept headers and their CRC; limit and whether it is exact; the bytes at the cut before and after;
// the record's CRC.
constexpr std::size_t JournalRecordSize =
    8 + 8 + 8 + 8 + 4 + 8 + 8 + 4 + 1 + 8 + 4 + 4 + 4 + 8 + 4 + 8 + 1 + (1 + ZFCutWindow) * 2 + 4;
// A kept header: offset, CRC-32 of the stored name, the entry's CRC-32, compressed size and method, flags.
constexpr std::size_t KeptHeaderSize = ZFKeptHeaderSize;
static_assert(KeptHeaderSize == 8 + 4 + 4 + 4 + 2 + 2);
constexpr std::uint16_t KeptNameKnown = 1;
constexpr std::int64_t WindowSize = 64 * 1024;
constexpr std::size_t CopyBlock = 1 << 20;
constexpr std::size_t NameMax = 255;  // NAME_MAX of the file systems the engine writes on
const char JournalSuffix[] = ".pandrel-journal";
const char LeftoverInfix[] = ".pandrel-";
constexpr std::size_t LeftoverRandom = 6;
const char LeftoverSuffix[] = ".tmp";
const char ClaimSuffix[] = ".claim";
// The longest thing a leftover's name adds to the archive's: infix, letters and suffix.
constexpr std::size_t LeftoverAdds = sizeof LeftoverInfix - 1 + LeftoverRandom + sizeof ClaimSuffix - 1;
constexpr char ClaimMagic[8] = {'P', 'N', 'D', 'R', 'L', 'C', '4', 'K'};
const char MarkAttribute[] = "user.pandrel.journal";
const char AclAttribute[] = "system.posix_acl_access";

std::string ErrnoReason(const std::string& what) { return what + " (" + std::strerror(errno) + ")"; }

bool ReadAt(int fd, void* buffer, std::size_t count, std::int64_t at) {
    const auto n = static_cast<std::int64_t>(count);
    return ReadFullyAt(fd, buffer, n, at) == n;
}

bool WriteAt(int fd, const void* buffer, std::size_t count, std::int64_t at) {
    const auto n = static_cast<std::int64_t>(count);
    return WriteFullyAt(fd, buffer, n, at) == n;
}

// The CRC-32 of count bytes of fd from at; false when they cannot all be read.
bool CrcOf(int fd, std::int64_t at, std::int64_t count, std::uint32_t& crc, std::vector<std::uint8_t>& buffer) {
    buffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(count, 1), CopyBlock)));
    std::uint32_t c = ZFCrc32Init;
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, CopyBlock));
        if (!ReadAt(fd, buffer.data(), n, at)) return false;
        UpdateCrc32(buffer.data(), static_cast<std::int32_t>(n), c);
        at += static_cast<std::int64_t>(n);
        count -= static_cast<std::int64_t>(n);
    }
    crc = ~c;
    return true;
}

std::uint32_t CrcOfBytes(const void* data, std::size_t count) {
    return ~CalcCrc32(ZFCrc32Init, static_cast<const std::uint8_t*>(data), static_cast<std::int32_t>(count));
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Opens name in folder without following a link and without blocking on a FIFO or a device; the file is
// looked at through st before anything else happens to it.
int OpenNoFollow(int folder, const std::string& name, int access, struct stat& st) {
    const int fd = ::openat(folder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string FolderOf(const std::string& path) {
    const std::string folder = ZFExtractFilePath(path);
    return folder.empty() ? std::string(".") : folder;
}

// Removes name from folder when it still is the file open as fd; false (errno set) when that fails. A name
// that leads elsewhere, or nowhere, is left alone.
bool UnlinkIfSame(int folder, const std::string& name, int fd) {
    struct stat open, named;
    if (::fstat(fd, &open) != 0) return false;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (open.st_dev != named.st_dev || open.st_ino != named.st_ino) return true;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

// Whether the record bytes (JournalRecordSize of them) are a journal's of this version, valid or pending.
bool IsJournalRecord(const std::uint8_t* fixed) {
    if (std::memcmp(fixed, JournalMagic, sizeof JournalMagic) != 0 &&
        std::memcmp(fixed, PendingMagic, sizeof PendingMagic) != 0)
        return false;
    return GetLE32(fixed + JournalRecordSize - 4) ==
           CrcOfBytes(fixed + sizeof JournalMagic, JournalRecordSize - 4 - sizeof JournalMagic);
}

void ReadRecord(const std::uint8_t* fixed, TZFJournalRecord& rec) {
    TByteReader r(fixed + sizeof JournalMagic, JournalRecordSize - sizeof JournalMagic);
    rec.OldSize = static_cast<std::int64_t>(r.U64());
    rec.From = static_cast<std::int64_t>(r.U64());
    rec.TailSize = static_cast<std::int64_t>(r.U64());
    rec.TailCrc = r.U32();
    rec.Dev = r.U64();
    rec.Ino = r.U64();
    rec.Uid = r.U32();
    rec.Stamp.Kind = r.U8();
    rec.Stamp.A = static_cast<std::int64_t>(r.U64());
    rec.Stamp.B = r.U32();
    rec.HeadCrc = r.U32();
    rec.CutCrc = r.U32();
    rec.Headers = static_cast<std::int64_t>(r.U64());
    rec.HeadersCrc = r.U32();
    rec.Limit = static_cast<std::int64_t>(r.U64());
    rec.Finished = r.U8() != 0;
    for (std::string* cut : {&rec.CutBefore, &rec.CutAfter}) {
        const std::size_t n = std::min<std::size_t>(r.U8(), ZFCutWindow);
        cut->assign(ZFCutWindow, '\0');
        for (char& c : *cut) c = static_cast<char>(r.U8());
        cut->resize(n);
    }
    rec.InlineAt = static_cast<std::int64_t>(JournalRecordSize);
}

std::string RandomLetters(std::size_t count) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::uint8_t> random(count);
    if (::getrandom(random.data(), count, 0) != static_cast<ssize_t>(count)) throw EFCreateError("", "no random bytes");
    std::string s;
    for (std::uint8_t b : random) s += Letters[b % (sizeof Letters - 1)];
    return s;
}

// The part of a file's name that a name adding suffixLength bytes to it keeps: the name itself when the whole
// fits, else its beginning (never cut inside a character) and a hash of all of it, the same for every open.
std::string FittedBase(const std::string& base, std::size_t suffixLength) {
    if (base.size() + suffixLength <= NameMax) return base;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    std::size_t cut = NameMax - suffixLength - 1 - 16;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    return base.substr(0, cut) + "~" + hex;
}

// What leftovers of file are named after.
std::string LeftoverPrefix(const std::string& file) {
    return FittedBase(ZFExtractFileName(file), LeftoverAdds) + LeftoverInfix;
}

// The letters of a leftover's name "<prefix>xxxxxx<suffix>", or empty when name is not one.
std::string LeftoverLetters(const std::string& prefix, const char* name, const char* suffix) {
    const std::size_t length = prefix.size() + LeftoverRandom + std::strlen(suffix);
    if (std::strlen(name) != length || std::strncmp(name, prefix.data(), prefix.size()) != 0 ||
        std::strcmp(name + prefix.size() + LeftoverRandom, suffix) != 0)
        return {};
    for (std::size_t i = prefix.size(); i < prefix.size() + LeftoverRandom; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return {};
    return std::string(name + prefix.size(), LeftoverRandom);
}

// Whether the file ends with a zip's end record (its comment reaching to the end).
bool EndsWithEndRecord(int fd, std::int64_t size) {
    const std::int64_t span = std::min<std::int64_t>(size, ZipCentralDirEndSize + ZipMaxField16);
    std::vector<std::uint8_t> end(static_cast<std::size_t>(span));
    if (span < static_cast<std::int64_t>(ZipCentralDirEndSize) || !ReadAt(fd, end.data(), end.size(), size - span))
        return false;
    for (std::size_t at = end.size() - ZipCentralDirEndSize + 1; at-- > 0;)
        if (GetLE32(end.data() + at) == ZipCentralDirEndSignature &&
            at + ZipCentralDirEndSize + GetLE16(end.data() + at + 20) == end.size())
            return true;
    return false;
}

std::string ClaimRecord(const std::string& letters) {
    std::string record(ClaimMagic, sizeof ClaimMagic);
    record += letters;
    std::uint8_t crc[4];
    PutLE32(crc, CrcOfBytes(record.data(), record.size()));
    record.append(reinterpret_cast<const char*>(crc), sizeof crc);
    return record;
}

// A leftover the engine can take as its own: a regular file of this user or of the archive's owner that no
// process holds, whose first bytes were never written or are a mark of the engine's (isMark). The descriptor
// (locked) when so, else -1.
template <class F>
int OwnLeftover(int folder, const char* name, std::uint32_t archiveUid, bool archiveKnown, F isMark) {
    struct stat st;
    const int fd = OpenNoFollow(folder, name, O_RDONLY, st);
    if (fd < 0) return -1;
    const bool owner = st.st_uid == ::geteuid() || (archiveKnown && st.st_uid == archiveUid);
    if (S_ISREG(st.st_mode) && owner && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && (st.st_size == 0 || isMark(fd)))
        return fd;
    ::close(fd);
    return -1;
}

}  // namespace

std::vector<std::uint8_t> ZFKeptHeaders(const TZFDirArray& old, std::int32_t count, std::int64_t from) {
    std::vector<std::uint8_t> bytes;
    count = std::min(count, old.Count());
    bytes.reserve(static_cast<std::size_t>(std::max(count, 0)) * KeptHeaderSize);
    TByteWriter w(bytes);
    for (std::int32_t i = 0; i < count; ++i) {
        const TDirItem& item = old[i];
        const std::int64_t at = item.LocalHeaderOffset();
        if (at < 0 || at >= from) continue;
        const TZFZipCentralDir& cd = item.CentralDir;
        const std::string_view name = item.StoredNameKnown ? item.StoredBytes() : std::string_view();
        w.U64(static_cast<std::uint64_t>(at));
        w.U32(CrcOfBytes(name.data(), name.size()));
        w.U32(cd.crc32);
        w.U32(cd.compSize);
        w.U16(cd.compMethod);
        w.U16(item.StoredNameKnown ? KeptNameKnown : 0);
    }
    return bytes;
}

std::string ZFJournalFileName(const std::string& archivePath) {
    return ZFExtractFilePath(archivePath) +
           FittedBase(ZFExtractFileName(archivePath), sizeof JournalSuffix - 1) + JournalSuffix;
}

std::string ZFResolvedArchivePath(const std::string& name) {
    if (name.empty()) return name;
    if (char* real = ::realpath(name.c_str(), nullptr)) {
        std::string resolved(real);
        std::free(real);
        return resolved;
    }
    const std::string base = ZFExtractFileName(name);
    char* folder = ::realpath(FolderOf(name).c_str(), nullptr);
    if (!folder || base.empty()) {
        std::free(folder);
        return name;
    }
    std::string resolved = ZFIncludeTrailingBackslash(folder) + base;
    std::free(folder);
    return resolved;
}

TZFFileStamp ZFFileStampOf(int fd) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return {1, static_cast<std::int64_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
    // ext2/3/4 and others hand out a new generation whenever an inode number is given to a new file.
    long generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) return {2, static_cast<std::int64_t>(generation), 0};
    return {};
}

bool ZFArchiveWindowCrcs(int archiveFd, std::int64_t from, std::uint32_t& headCrc, std::uint32_t& cutCrc) {
    std::vector<std::uint8_t> buffer;
    const std::int64_t head = std::min(from, WindowSize);
    const std::int64_t cut = std::max<std::int64_t>(0, from - WindowSize);
    return CrcOf(archiveFd, 0, head, headCrc, buffer) && CrcOf(archiveFd, cut, from - cut, cutCrc, buffer);
}

std::string ZFJournalHeader(const TZFJournalRecord& record, bool valid) {
    std::vector<std::uint8_t> bytes;
    TByteWriter w(bytes);
    for (char c : valid ? JournalMagic : PendingMagic) w.U8(static_cast<std::uint8_t>(c));
    w.U64(static_cast<std::uint64_t>(record.OldSize));
    w.U64(static_cast<std::uint64_t>(record.From));
    w.U64(static_cast<std::uint64_t>(record.TailSize));
    w.U32(record.TailCrc);
    w.U64(record.Dev);
    w.U64(record.Ino);
    w.U32(record.Uid);
    w.U8(record.Stamp.Kind);
    w.U64(static_cast<std::uint64_t>(record.Stamp.A));
    w.U32(record.Stamp.B);
    w.U32(record.HeadCrc);
    w.U32(record.CutCrc);
    w.U64(static_cast<std::uint64_t>(record.Headers));
    w.U32(record.HeadersCrc);
    w.U64(static_cast<std::uint64_t>(record.Limit));
    w.U8(record.Finished ? 1 : 0);
    for (const std::string* cut : {&record.CutBefore, &record.CutAfter}) {
        const std::size_t n = std::min(cut->size(), ZFCutWindow);
        w.U8(static_cast<std::uint8_t>(n));
        for (std::size_t i = 0; i < ZFCutWindow; ++i) w.U8(i < n ? static_cast<std::uint8_t>((*cut)[i]) : 0);
    }
    w.U32(CrcOfBytes(bytes.data() + sizeof JournalMagic, bytes.size() - sizeof JournalMagic));
    return std::string(bytes.begin(), bytes.end());
}

bool ZFMarkJournalPending(int fd, bool flush) {
    if (!WriteAt(fd, PendingMagic, sizeof PendingMagic, 0)) return false;
    return !flush || ::fdatasync(fd) == 0;
}

bool ZFMarkArchive(int archiveFd, const std::string& journalName) {
    if (ZFFileMarksRefused) {
        errno = ENOTSUP;
        return false;
    }
    return ::fsetxattr(archiveFd, MarkAttribute, journalName.data(), journalName.size(), 0) == 0;
}

void ZFUnmarkArchive(int archiveFd) {
    if (!ZFFileMarksRefused) ::fremovexattr(archiveFd, MarkAttribute);
}

std::string ZFArchiveMark(int archiveFd) {
    if (ZFFileMarksRefused) return {};
    char value[4096];
    const ssize_t n = ::fgetxattr(archiveFd, MarkAttribute, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

bool ZFCopyAccessAcl(int from, int to) {
    const ssize_t size = ::fgetxattr(from, AclAttribute, nullptr, 0);
    if (size < 0) {
        // No ACL on the archive: none on the copy either, whatever its folder hands down.
        if (errno == ENODATA) return ::fremovexattr(to, AclAttribute) == 0 || errno == ENODATA;
        return errno == ENOTSUP || errno == EOPNOTSUPP;  // a file system without ACLs hands none down
    }
    std::vector<char> acl(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(from, AclAttribute, acl.data(), acl.size());
    return got >= 0 && ::fsetxattr(to, AclAttribute, acl.data(), static_cast<std::size_t>(got), 0) == 0;
}

TZFJournal::TZFJournal(std::string archivePath, int lockedArchive)
    : FArchivePath(std::move(archivePath)), FJournalName(ZFJournalFileName(FArchivePath)),
      FLockedArchive(lockedArchive) {}

TZFJournal::~TZFJournal() { Close(); }

void TZFJournal::Close() {
    CloseFd(FJournal);
    if (FJournalFolder != FFolder) CloseFd(FJournalFolder);
    FJournalFolder = -1;
    CloseFd(FFolder);
    if (FArchive != FLockedArchive) CloseFd(FArchive);  // its lock goes with it
    FArchive = -1;
}

TZFJournalState TZFJournal::Foreign(std::string why) {
    FReason = std::move(why);
    return TZFJournalState::jsForeign;
}

TZFJournalState TZFJournal::Changed(std::string why) {
    FReason = std::move(why);
    return TZFJournalState::jsChanged;
}

// A journal the archive's owner made, or root; or one the caller made when the caller may write the archive:
// in a folder shared by a group, whoever may write the archive may put it back, and following one's own
// journal can do nothing the caller could not do to the archive directly.
bool TZFJournal::OwnedAsTheArchive(const struct stat& st) const {
    if (st.st_uid == FArchiveUid || st.st_uid == 0) return true;
    return st.st_uid == ::geteuid() && ::faccessat(FFolder, ZFExtractFileName(FArchivePath).c_str(), W_OK, AT_EACCESS) == 0;
}

bool TZFJournal::OpenArchive(bool forWriting, TZFJournalState& state) {
    struct stat st;
    if (FLockedArchive >= 0) {
        FArchive = FLockedArchive;
        if (::fstat(FArchive, &st) != 0) {
            state = Foreign(ErrnoReason("the archive cannot be looked at"));
            return false;
        }
    } else {
        FArchive = OpenNoFollow(FFolder, ZFExtractFileName(FArchivePath), forWriting ? O_RDWR : O_RDONLY, st);
        if (FArchive < 0) {
            state = Foreign(errno == ELOOP ? std::string("the archive is reached through a link")
                                           : ErrnoReason("the archive cannot be opened"));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            state = Foreign("the archive is not a plain file");
            return false;
        }
        // A commit holds the archive locked from before its journal appears until after it is gone.
        if (::flock(FArchive, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            state = errno == EWOULDBLOCK ? TZFJournalState::jsBusy : Foreign(ErrnoReason("the archive cannot be locked"));
            return false;
        }
    }
    FArchiveDev = static_cast<std::uint64_t>(st.st_dev);
    FArchiveIno = static_cast<std::uint64_t>(st.st_ino);
    FArchiveUid = static_cast<std::uint32_t>(st.st_uid);
    FArchiveSize = static_cast<std::int64_t>(st.st_size);
    FArchiveStamp = ZFFileStampOf(FArchive);
    return true;
}

TZFJournalState TZFJournal::Check(bool forWriting) {
    Close();
    FReason.clear();
    FRecord = TZFJournalRecord{};
    FJournalUid = 0;
    FJournalName = ZFJournalFileName(FArchivePath);
    FFolder = ::open(FolderOf(FArchivePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) return TZFJournalState::jsNone;
    FJournalFolder = FFolder;
    struct stat js;
    if (::fstatat(FFolder, ZFExtractFileName(FJournalName).c_str(), &js, AT_SYMLINK_NOFOLLOW) == 0)
        return CheckNamed(forWriting);

    // None beside this name: an update through another name of the file (a hard link) marked the file with
    // the journal it made there.
    std::string marked;
    if (FLockedArchive >= 0) {
        marked = ZFArchiveMark(FLockedArchive);
    } else {
        struct stat st;
        const int fd = OpenNoFollow(FFolder, ZFExtractFileName(FArchivePath), O_RDONLY, st);
        if (fd >= 0) {
            if (S_ISREG(st.st_mode)) marked = ZFArchiveMark(fd);
            ::close(fd);
        }
    }
    const std::string base = ZFExtractFileName(marked);
    if (marked.empty() || marked[0] != '/' || base.size() <= sizeof JournalSuffix - 1 ||
        base.compare(base.size() - (sizeof JournalSuffix - 1), std::string::npos, JournalSuffix) != 0)
        return TZFJournalState::jsNone;
    FJournalFolder = ::open(FolderOf(marked).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FJournalFolder < 0 || ::fstatat(FJournalFolder, base.c_str(), &js, AT_SYMLINK_NOFOLLOW) != 0) {
        if (FJournalFolder >= 0) ::close(FJournalFolder);
        FJournalFolder = FFolder;
        return TZFJournalState::jsNone;
    }
    FJournalName = marked;
    const TZFJournalState state = CheckNamed(forWriting);
    if (state != TZFJournalState::jsForeign) return state;
    // A file the mark names that is not this file's journal is none of this archive's business (a mark that
    // went with a copy of the file, or one whose journal's name was taken since).
    CloseFd(FJournal);
    FJournalName = ZFJournalFileName(FArchivePath);
    FReason.clear();
    return TZFJournalState::jsNone;
}

TZFJournalState TZFJournal::CheckNamed(bool forWriting) {
    const std::string journalBase = ZFExtractFileName(FJournalName);
    struct stat js;
    if (::fstatat(FJournalFolder, journalBase.c_str(), &js, AT_SYMLINK_NOFOLLOW) != 0) return TZFJournalState::jsNone;
    FJournalUid = static_cast<std::uint32_t>(js.st_uid);

    TZFJournalState state = TZFJournalState::jsNone;
    if (!OpenArchive(forWriting, state)) return state;

    FJournal = OpenNoFollow(FJournalFolder, journalBase, forWriting ? O_RDWR : O_RDONLY, js);
    if (FJournal < 0 && forWriting && errno == EACCES) FJournal = OpenNoFollow(FJournalFolder, journalBase, O_RDONLY, js);
    if (FJournal < 0)
        return Foreign(errno == ELOOP ? std::string("it is a link") : ErrnoReason("it cannot be opened"));
    if (!S_ISREG(js.st_mode)) return Foreign("it is not a plain file");
    FJournalUid = static_cast<std::uint32_t>(js.st_uid);
    FJournalSize = static_cast<std::int64_t>(js.st_size);
    if (!OwnedAsTheArchive(js))
        return Foreign("it belongs to user " + std::to_string(js.st_uid) + ", not to the archive's owner (user " +
                       std::to_string(FArchiveUid) + ")");

    std::uint8_t fixed[JournalRecordSize];
    const bool whole = static_cast<std::size_t>(js.st_size) >= JournalRecordSize && ReadAt(FJournal, fixed, sizeof fixed, 0);
    const bool magic = static_cast<std::size_t>(js.st_size) >= sizeof JournalMagic &&
                       ReadAt(FJournal, fixed, sizeof JournalMagic, 0) &&
                       (std::memcmp(fixed, JournalMagic, sizeof JournalMagic) == 0 ||
                        std::memcmp(fixed, PendingMagic, sizeof PendingMagic) == 0);
    if (!magic) {
        if (js.st_size >= static_cast<off_t>(sizeof EarlierMagic) && ReadAt(FJournal, fixed, sizeof EarlierMagic, 0) &&
            std::memcmp(fixed, EarlierMagic, sizeof EarlierMagic) == 0)
            return Foreign("it was written by an earlier version of this program, whose journals are not followed");
        return Foreign("it is not a journal of this program");
    }
    if (!whole) return Foreign("it is cut short");
    if (!IsJournalRecord(fixed)) return Foreign("its checksum does not match");
    const bool pending = std::memcmp(fixed, PendingMagic, sizeof PendingMagic) == 0;
    TZFJournalRecord& rec = FRecord;
    ReadRecord(fixed, rec);
    if (rec.From < 0 || rec.TailSize < 0 || rec.OldSize < 0 || rec.TailSize != rec.OldSize - rec.From ||
        rec.Headers < 0 || rec.Headers > (std::int64_t{1} << 40) || rec.Limit < rec.From)
        return Foreign("its sizes disagree");
    const std::int64_t journalSize = rec.InlineAt + rec.TailSize + rec.Headers * static_cast<std::int64_t>(KeptHeaderSize);
    if (FJournalSize != journalSize && !pending)
        return Foreign("it holds " + std::to_string(FJournalSize) + " bytes instead of " + std::to_string(journalSize));

    // The archive as it is now must be the file the journal was made for, with the bytes its update never
    // touches as they were. A file made later on the same inode number has another stamp, which matters most
    // when the update began at the first byte and no untouched byte is left to compare.
    if (rec.Dev != FArchiveDev || rec.Ino != FArchiveIno || !(rec.Stamp == FArchiveStamp))
        return Foreign("it was made for another file than the archive found under this name");
    if (rec.Uid != FArchiveUid) return Foreign("the archive changed its owner since the journal was made");
    // Written before its bytes were complete, or when its update had ended: never followed, whatever wrote the
    // file since, it only goes.
    if (pending) return TZFJournalState::jsPending;
    if (rec.From > FArchiveSize)
        return Changed("it is " + std::to_string(FArchiveSize) + " bytes long, shorter than the part its update "
                       "never touches (" + std::to_string(rec.From) + " bytes)");
    std::uint32_t head = 0, cut = 0;
    if (!ZFArchiveWindowCrcs(FArchive, rec.From, head, cut)) return Foreign(ErrnoReason("the archive cannot be read"));
    if (head != rec.HeadCrc || cut != rec.CutCrc)
        return Changed("its bytes before offset " + std::to_string(rec.From) +
                       ", which its update never touches, are not those the update left");

    std::vector<std::uint8_t> buffer;
    std::uint32_t crc = 0;
    if (!CrcOf(FJournal, rec.InlineAt, rec.TailSize, crc, buffer))
        return Foreign(ErrnoReason("the bytes it holds cannot be read"));
    if (crc != rec.TailCrc) return Foreign("the checksum of the bytes it keeps does not match");
    if (!CrcOf(FJournal, rec.InlineAt + rec.TailSize, rec.Headers * static_cast<std::int64_t>(KeptHeaderSize), crc, buffer) ||
        crc != rec.HeadersCrc)
        return Foreign("the checksum of the headers it keeps does not match");
    if (std::string why = NotLeftByTheUpdate(); !why.empty()) return Changed(why);
    if (std::string why = HeadersMoved(); !why.empty()) return Changed(why);
    return TZFJournalState::jsValid;
}

// The file an update leaves, wherever it is stopped, holds from From on either a beginning of the old bytes
// (before the cut, or while they are put back) or what the update wrote, which begins with what the journal
// learnt before it was written and ends within the limit. Anything else is another program's.
std::string TZFJournal::NotLeftByTheUpdate() {
    const TZFJournalRecord& rec = FRecord;
    const std::int64_t size = FArchiveSize;
    if (size <= rec.OldSize) {
        std::vector<std::uint8_t> ours(CopyBlock), theirs(CopyBlock);
        bool same = true;
        for (std::int64_t at = rec.From; same && at < size;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, CopyBlock));
            same = ReadAt(FArchive, theirs.data(), n, at) && ReadAt(FJournal, ours.data(), n, rec.InlineAt + at - rec.From) &&
                   std::memcmp(ours.data(), theirs.data(), n) == 0;
            at += static_cast<std::int64_t>(n);
        }
        if (same) return {};
    }
    if (size > rec.Limit)
        return "it is " + std::to_string(size) + " bytes long, longer than its interrupted update could leave it (" +
               std::to_string(rec.Limit) + " bytes at most)";
    // Until its directory is written whole the update leaves no end record at the file's end; a zip that ends
    // there is another program's, unless it is the update's finished one, which has exactly its size.
    if ((!rec.Finished || size != rec.Limit) && EndsWithEndRecord(FArchive, size))
        return "it ends with a zip directory its interrupted update did not write (" + std::to_string(size) +
               " bytes long" + (rec.Finished ? ", not " + std::to_string(rec.Limit) : std::string()) + ")";
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - rec.From, ZFCutWindow));
    std::string at(n, '\0');
    if (!ReadAt(FArchive, at.data(), n, rec.From)) return ErrnoReason("it cannot be read");
    if (rec.CutBefore.compare(0, n, at) == 0 || rec.CutAfter.compare(0, n, at) == 0) return {};
    return "its bytes at offset " + std::to_string(rec.From) +
           " are neither the old ones nor those its interrupted update began to write there";
}

// The records before the cut were never touched: each must still begin where the old directory placed it.
std::string TZFJournal::HeadersMoved() {
    const TZFJournalRecord& rec = FRecord;
    std::vector<std::uint8_t> list;
    std::string name;
    const std::int64_t listAt = rec.InlineAt + rec.TailSize;
    constexpr std::int64_t PerRead = CopyBlock / KeptHeaderSize;
    for (std::int64_t i = 0; i < rec.Headers; ++i) {
        const std::int64_t k = i % PerRead;
        if (k == 0) {
            list.resize(static_cast<std::size_t>(std::min(PerRead, rec.Headers - i)) * KeptHeaderSize);
            if (!ReadAt(FJournal, list.data(), list.size(), listAt + i * static_cast<std::int64_t>(KeptHeaderSize)))
                return ErrnoReason("the headers its journal keeps cannot be read");
        }
        TByteReader kept(list.data() + k * static_cast<std::int64_t>(KeptHeaderSize), KeptHeaderSize);
        const auto at = static_cast<std::int64_t>(kept.U64());
        const std::uint32_t nameCrc = kept.U32(), crc = kept.U32(), compSize = kept.U32();
        const std::uint16_t method = kept.U16(), flags = kept.U16();
        std::uint8_t raw[ZipLocalFileHeaderSize];
        TByteReader r(raw, sizeof raw);
        TZFLocalFileHeader lh;
        bool own = at >= 0 && at <= rec.From - static_cast<std::int64_t>(sizeof raw) && ReadAt(FArchive, raw, sizeof raw, at) &&
                   lh.Read(r) && lh.signature == ZipLocalFileHeaderSignature;
        // As an open takes a local header for its item's: by the name stored, else by its values.
        if (own) {
            name.resize(lh.nameLength);
            const bool named = (flags & KeptNameKnown) && ReadAt(FArchive, name.data(), name.size(),
                                                                  at + static_cast<std::int64_t>(sizeof raw)) &&
                               CrcOfBytes(name.data(), name.size()) == nameCrc;
            own = named || (!(lh.genPurposeFlag & ZipFlagDataDescriptor) && lh.compMethod == method && lh.crc32 == crc &&
                            (lh.compSize == Zip64Marker32 || compSize == Zip64Marker32 || lh.compSize == compSize));
        }
        if (!own)
            return "the entry whose local header lay at offset " + std::to_string(at) +
                   ", before the part its update rewrites, is no longer there";
    }
    return {};
}

bool TZFJournal::RollBack() {
    if (FArchive < 0 || FJournal < 0) throw EPandrelError("the journal was not checked");
    // The bytes before From were never touched. What follows goes first, so that a crash in the middle leaves
    // a beginning of the old bytes, which the next open takes for this update's and puts back again.
    if (::ftruncate(FArchive, FRecord.From) != 0) throw EPandrelError(ErrnoReason("the archive cannot be cut"));
    std::vector<std::uint8_t> buffer(CopyBlock);
    // Under a test's hook even a small tail goes back in two blocks, so that there is a middle to stop in.
    const std::int64_t block =
        ZFCommitHook && FRecord.TailSize > 1 ? (FRecord.TailSize + 1) / 2 : static_cast<std::int64_t>(CopyBlock);
    for (std::int64_t done = 0; done < FRecord.TailSize;) {
        const auto n = static_cast<std::size_t>(std::min(FRecord.TailSize - done, block));
        if (!ReadAt(FJournal, buffer.data(), n, FRecord.InlineAt + done))
            throw EPandrelError(ErrnoReason("the kept bytes cannot be read"));
        if (!WriteAt(FArchive, buffer.data(), n, FRecord.From + done))
            throw EPandrelError(ErrnoReason("the archive cannot be written"));
        done += static_cast<std::int64_t>(n);
        if (done < FRecord.TailSize) ZFCommitPoint(TZFCommitStep::csPuttingBack);
    }
    if (::fsync(FArchive) != 0) throw EPandrelError(ErrnoReason("the archive cannot be flushed"));
    return Drop();
}

bool TZFJournal::Drop() {
    if (FJournal < 0) return true;
    // Made pending first: should it stay (or a crash come before it goes), it is never followed again.
    if ((::fcntl(FJournal, F_GETFL) & O_ACCMODE) == O_RDWR) ZFMarkJournalPending(FJournal, true);
    const bool gone = UnlinkIfSame(FJournalFolder, ZFExtractFileName(FJournalName), FJournal);
    if (!gone) FReason = std::string("it could not be removed: ") + std::strerror(errno);
    if (FJournalFolder >= 0) ::fsync(FJournalFolder);
    CloseFd(FJournal);
    // The archive's mark named it: it goes with it.
    if (gone && FArchive >= 0 && (::fcntl(FArchive, F_GETFL) & O_ACCMODE) == O_RDWR &&
        ZFArchiveMark(FArchive) == FJournalName)
        ZFUnmarkArchive(FArchive);
    return gone;
}

int ZFCreateUnnamedFile(const std::string& folder, const std::string& archivePath, std::string& TempName,
                        std::string_view mark) {
    TempName.clear();
    const std::string dir = folder.empty() ? std::string(".") : folder;
    auto marked = [&](int fd) {
        if (WriteAt(fd, mark.data(), mark.size(), 0)) return fd;
        const int saved = errno;
        if (!TempName.empty()) ZFUnlinkIfSame(TempName, fd);
        ::close(fd);
        throw EFCreateError(TempName.empty() ? ZFJournalFileName(archivePath) : TempName, std::strerror(saved));
    };
    if (!ZFUnnamedFilesRefused) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return marked(fd);
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            throw EFCreateError(ZFLeftoverName(archivePath), std::strerror(errno));
    }
    for (int attempt = 0;; ++attempt) {
        TempName = ZFLeftoverName(archivePath);
        const int fd = ::open(TempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Held while it is in use: only a file nobody holds is a leftover. Its mark comes before anything
            // else; a process killed before it leaves the file empty, which is as much the engine's.
            ::flock(fd, LOCK_EX);
            return marked(fd);
        }
        if (errno != EEXIST || attempt >= 100) throw EFCreateError(TempName, std::strerror(errno));
    }
}

int ZFCreateScratchFile(const std::string& folder) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    if (!ZFUnnamedFilesRefused) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    std::string name = ZFIncludeTrailingBackslash(dir) + "FCXXXXXX.tmp";
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) throw EFCreateError(ZFIncludeTrailingBackslash(dir) + "FC*.tmp", std::strerror(errno));
    ::unlink(name.c_str());
    return fd;
}

std::string ZFLeftoverName(const std::string& file) {
    return ZFExtractFilePath(file) + LeftoverPrefix(file) + RandomLetters(LeftoverRandom) + LeftoverSuffix;
}

void ZFRemoveLeftovers(const std::string& file) {
    if (ZFExtractFileName(file).empty()) return;
    const std::string prefix = LeftoverPrefix(file);
    const int dirFd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    struct stat fs;
    const bool known = ::fstatat(dirFd, ZFExtractFileName(file).c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0;
    const auto archiveUid = known ? static_cast<std::uint32_t>(fs.st_uid) : 0u;
    // Only what the engine can tell it wrote: a stand-in of a journal begins with a journal's record.
    auto journalMark = [](int fd) {
        std::uint8_t fixed[JournalRecordSize];
        return ReadAt(fd, fixed, sizeof fixed, 0) && IsJournalRecord(fixed);
    };
    std::vector<std::string> claims;
    while (const dirent* e = ::readdir(dir)) {
        if (!LeftoverLetters(prefix, e->d_name, ClaimSuffix).empty()) {
            claims.emplace_back(e->d_name);
            continue;
        }
        if (LeftoverLetters(prefix, e->d_name, LeftoverSuffix).empty()) continue;
        const int fd = OwnLeftover(dirFd, e->d_name, archiveUid, known, journalMark);
        if (fd < 0) continue;
        UnlinkIfSame(dirFd, e->d_name, fd);
        ::close(fd);
    }
    // A claim no process holds leads to the copy it names (its letters), which goes first, then to itself.
    for (const std::string& claim : claims) {
        const std::string letters = LeftoverLetters(prefix, claim.c_str(), ClaimSuffix);
        const std::string record = ClaimRecord(letters);
        bool complete = false;
        const int fd = OwnLeftover(dirFd, claim.c_str(), archiveUid, known, [&](int f) {
            std::string bytes(record.size(), '\0');
            return complete = ReadAt(f, bytes.data(), bytes.size(), 0) && bytes == record;
        });
        if (fd < 0) continue;
        const std::string copy = prefix + letters + LeftoverSuffix;
        const int copyFd = complete ? OwnLeftover(dirFd, copy.c_str(), archiveUid, known, [](int) { return true; }) : -1;
        const bool copyGone = copyFd < 0 ? ::faccessat(dirFd, copy.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 || !complete
                                         : UnlinkIfSame(dirFd, copy, copyFd);
        if (copyFd >= 0) ::close(copyFd);
        if (copyGone) UnlinkIfSame(dirFd, claim, fd);
        ::close(fd);
    }
    ::closedir(dir);
}

bool ZFUnlinkIfSame(const std::string& path, int fd) {
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool gone = UnlinkIfSame(folder, ZFExtractFileName(path), fd);
    ::close(folder);
    return gone;
}

bool ZFLinkFile(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    // Without /proc the descriptor itself can be linked by a process allowed to.
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    throw EFCreateError(path, std::strerror(errno));
}

void ZFSyncFolderOf(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

TZFClaim::TZFClaim(const std::string& target) {
    const std::string folder = ZFExtractFilePath(target);
    const std::string prefix = LeftoverPrefix(target);
    for (int attempt = 0; FFd < 0; ++attempt) {
        const std::string letters = RandomLetters(LeftoverRandom);
        FName = folder + prefix + letters + ClaimSuffix;
        FFd = ::open(FName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FFd < 0) {
            if (errno != EEXIST || attempt >= 100) throw EFCreateError(FName, std::strerror(errno));
            continue;
        }
        ::flock(FFd, LOCK_EX);
        const std::string record = ClaimRecord(letters);
        if (!WriteAt(FFd, record.data(), record.size(), 0)) {
            const int saved = errno;
            UnlinkIfSame(AT_FDCWD, FName, FFd);
            ::close(FFd);
            throw EFCreateError(FName, std::strerror(saved));
        }
        FCopyName = folder + prefix + letters + LeftoverSuffix;
    }
}

TZFClaim::~TZFClaim() {
    ZFUnlinkIfSame(FName, FFd);
    ::close(FFd);
}

}  // namespace pandrel
