// The rollback journal: its record, the checks it must pass before it is followed, and putting an archive back.
#include "archive/ZFJournal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ZFCrc32.h"
#include "archive/ZFFileUtils.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

// The first eight bytes say whether the journal is to be followed; the record's CRC covers what follows
// them, so that one write of eight bytes turns a valid journal into a pending one.
constexpr char JournalMagic[8] = {'P', 'N', 'D', 'R', 'L', 'J', '3', 'V'};
constexpr char PendingMagic[8] = {'P', 'N', 'D', 'R', 'L', 'J', '3', 'P'};
// Journals of earlier versions kept their bytes in a temporary folder, or knew the archive by its inode alone;
// they are never followed.
constexpr char EarlierMagic[6] = {'P', 'N', 'D', 'R', 'L', 'J'};
// Magic; old size, from, tail size, tail CRC; device, inode, owner; the stamp's kind and values; head and
// cut CRCs; the record's CRC.
constexpr std::size_t JournalRecordSize = 8 + 8 + 8 + 8 + 4 + 8 + 8 + 4 + 1 + 8 + 4 + 4 + 4 + 4;
constexpr std::int64_t WindowSize = 64 * 1024;
constexpr std::size_t CopyBlock = 1 << 20;
const char JournalSuffix[] = ".pandrel-journal";
const char LeftoverInfix[] = ".pandrel-";
constexpr std::size_t LeftoverRandom = 6;
const char LeftoverSuffix[] = ".tmp";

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
    const std::uint32_t crc = ~CalcCrc32(ZFCrc32Init, fixed + sizeof JournalMagic,
                                         static_cast<std::int32_t>(JournalRecordSize - 4 - sizeof JournalMagic));
    return GetLE32(fixed + JournalRecordSize - 4) == crc;
}

std::string RandomLetters(std::size_t count) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::uint8_t> random(count);
    if (::getrandom(random.data(), count, 0) != static_cast<ssize_t>(count)) throw EFCreateError("", "no random bytes");
    std::string s;
    for (std::uint8_t b : random) s += Letters[b % (sizeof Letters - 1)];
    return s;
}

bool IsLeftoverOf(const std::string& base, const char* name) {
    const std::string prefix = base + LeftoverInfix;
    const std::size_t length = prefix.size() + LeftoverRandom + std::strlen(LeftoverSuffix);
    if (std::strlen(name) != length || std::strncmp(name, prefix.data(), prefix.size()) != 0 ||
        std::strcmp(name + prefix.size() + LeftoverRandom, LeftoverSuffix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + LeftoverRandom; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

std::string ZFJournalFileName(const std::string& archivePath) { return archivePath + JournalSuffix; }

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
    w.U32(~CalcCrc32(ZFCrc32Init, bytes.data() + sizeof JournalMagic,
                     static_cast<std::int32_t>(bytes.size() - sizeof JournalMagic)));
    return std::string(bytes.begin(), bytes.end());
}

bool ZFMarkJournalPending(int fd, bool flush) {
    if (!WriteAt(fd, PendingMagic, sizeof PendingMagic, 0)) return false;
    return !flush || ::fdatasync(fd) == 0;
}

TZFJournal::TZFJournal(std::string archivePath, int lockedArchive)
    : FArchivePath(std::move(archivePath)), FJournalName(ZFJournalFileName(FArchivePath)),
      FLockedArchive(lockedArchive) {}

TZFJournal::~TZFJournal() { Close(); }

void TZFJournal::Close() {
    CloseFd(FJournal);
    CloseFd(FFolder);
    if (FArchive != FLockedArchive) CloseFd(FArchive);  // its lock goes with it
    FArchive = -1;
}

TZFJournalState TZFJournal::Foreign(std::string why) {
    FReason = std::move(why);
    return TZFJournalState::jsForeign;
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
    FFolder = ::open(FolderOf(FArchivePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) return TZFJournalState::jsNone;
    const std::string journalBase = ZFExtractFileName(FJournalName);
    struct stat js;
    if (::fstatat(FFolder, journalBase.c_str(), &js, AT_SYMLINK_NOFOLLOW) != 0) return TZFJournalState::jsNone;
    FJournalUid = static_cast<std::uint32_t>(js.st_uid);

    TZFJournalState state = TZFJournalState::jsNone;
    if (!OpenArchive(forWriting, state)) return state;

    FJournal = OpenNoFollow(FFolder, journalBase, forWriting ? O_RDWR : O_RDONLY, js);
    if (FJournal < 0 && forWriting && errno == EACCES) FJournal = OpenNoFollow(FFolder, journalBase, O_RDONLY, js);
    if (FJournal < 0)
        return Foreign(errno == ELOOP ? std::string("it is a link") : ErrnoReason("it cannot be opened"));
    if (!S_ISREG(js.st_mode)) return Foreign("it is not a plain file");
    FJournalUid = static_cast<std::uint32_t>(js.st_uid);
    if (!OwnedAsTheArchive(js))
        return Foreign("it belongs to user " + std::to_string(js.st_uid) + ", not to the archive's owner (user " +
                       std::to_string(FArchiveUid) + ")");

    std::uint8_t fixed[JournalRecordSize];
    const bool whole = static_cast<std::size_t>(js.st_size) >= JournalRecordSize && ReadAt(FJournal, fixed, sizeof fixed, 0);
    const bool thisVersion = whole && (std::memcmp(fixed, JournalMagic, sizeof JournalMagic) == 0 ||
                                       std::memcmp(fixed, PendingMagic, sizeof PendingMagic) == 0);
    if (!thisVersion && js.st_size >= static_cast<off_t>(sizeof EarlierMagic) &&
        ReadAt(FJournal, fixed, sizeof EarlierMagic, 0) && std::memcmp(fixed, EarlierMagic, sizeof EarlierMagic) == 0)
        return Foreign("it was written by an earlier version of this program, whose journals are not followed");
    if (!whole) return Foreign("it is cut short");
    if (!thisVersion) return Foreign("it is not a journal of this program");
    if (!IsJournalRecord(fixed)) return Foreign("its checksum does not match");
    const bool pending = std::memcmp(fixed, PendingMagic, sizeof PendingMagic) == 0;
    TByteReader r(fixed + sizeof JournalMagic, JournalRecordSize - sizeof JournalMagic);
    TZFJournalRecord& rec = FRecord;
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
    rec.InlineAt = static_cast<std::int64_t>(JournalRecordSize);
    if (rec.From < 0 || rec.TailSize < 0 || rec.OldSize < 0 || rec.TailSize != rec.OldSize - rec.From)
        return Foreign("its sizes disagree");
    const std::int64_t journalSize = rec.InlineAt + rec.TailSize;
    if (static_cast<std::int64_t>(js.st_size) != journalSize && !pending)
        return Foreign("it holds " + std::to_string(js.st_size) + " bytes instead of " + std::to_string(journalSize));

    // The archive as it is now must be the file the journal was made for, with the bytes its update never
    // touches as they were. A file made later on the same inode number has another stamp, which matters most
    // when the update began at the first byte and no untouched byte is left to compare.
    if (rec.Dev != FArchiveDev || rec.Ino != FArchiveIno || !(rec.Stamp == FArchiveStamp))
        return Foreign("it was made for another file than the archive found under this name");
    if (rec.Uid != FArchiveUid) return Foreign("the archive changed its owner since the journal was made");
    if (rec.From > FArchiveSize)
        return Foreign("its cut point (" + std::to_string(rec.From) + ") lies past the archive's end (" +
                       std::to_string(FArchiveSize) + ")");
    std::uint32_t head = 0, cut = 0;
    if (!ZFArchiveWindowCrcs(FArchive, rec.From, head, cut)) return Foreign(ErrnoReason("the archive cannot be read"));
    if (head != rec.HeadCrc || cut != rec.CutCrc)
        return Foreign("the archive's bytes before the cut point are not those the journal was made for");

    // Written before its bytes were complete, or when its update had ended: the archive is whole either way.
    if (pending) return TZFJournalState::jsPending;
    std::vector<std::uint8_t> buffer;
    std::uint32_t tailCrc = 0;
    if (!CrcOf(FJournal, rec.InlineAt, rec.TailSize, tailCrc, buffer))
        return Foreign(ErrnoReason("the bytes it holds cannot be read"));
    if (tailCrc != rec.TailCrc) return Foreign("the checksum of the bytes it keeps does not match");
    return TZFJournalState::jsValid;
}

bool TZFJournal::RollBack() {
    if (FArchive < 0 || FJournal < 0) throw EPandrelError("the journal was not checked");
    // The bytes before From were never touched; writing the old ones from From on and cutting the file to its
    // old size can be repeated as often as a crash makes it necessary.
    std::vector<std::uint8_t> buffer(CopyBlock);
    for (std::int64_t done = 0; done < FRecord.TailSize;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(FRecord.TailSize - done, CopyBlock));
        if (!ReadAt(FJournal, buffer.data(), n, FRecord.InlineAt + done))
            throw EPandrelError(ErrnoReason("the kept bytes cannot be read"));
        if (!WriteAt(FArchive, buffer.data(), n, FRecord.From + done))
            throw EPandrelError(ErrnoReason("the archive cannot be written"));
        done += static_cast<std::int64_t>(n);
    }
    if (::ftruncate(FArchive, FRecord.OldSize) != 0) throw EPandrelError(ErrnoReason("the archive cannot be cut to its old size"));
    if (::fsync(FArchive) != 0) throw EPandrelError(ErrnoReason("the archive cannot be flushed"));
    return Drop();
}

bool TZFJournal::Drop() {
    if (FJournal < 0) return true;
    // Made pending first: should it stay (or a crash come before it goes), it is never followed again.
    if ((::fcntl(FJournal, F_GETFL) & O_ACCMODE) == O_RDWR) ZFMarkJournalPending(FJournal, true);
    const bool gone = UnlinkIfSame(FFolder, ZFExtractFileName(FJournalName), FJournal);
    if (!gone) FReason = std::string("it could not be removed: ") + std::strerror(errno);
    if (FFolder >= 0) ::fsync(FFolder);
    CloseFd(FJournal);
    return gone;
}

int ZFCreateUnnamedFile(const std::string& folder, const std::string& archivePath, std::string& TempName) {
    TempName.clear();
    const std::string dir = folder.empty() ? std::string(".") : folder;
    if (!ZFUnnamedFilesRefused) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            throw EFCreateError(ZFLeftoverName(archivePath), std::strerror(errno));
    }
    for (int attempt = 0;; ++attempt) {
        TempName = ZFLeftoverName(archivePath);
        const int fd = ::open(TempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Held while it is in use: only a file nobody holds is a leftover.
            ::flock(fd, LOCK_EX);
            return fd;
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
    return file + LeftoverInfix + RandomLetters(LeftoverRandom) + LeftoverSuffix;
}

void ZFRemoveLeftovers(const std::string& file) {
    const std::string base = ZFExtractFileName(file);
    if (base.empty()) return;
    const int dirFd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    struct stat fs;
    const bool known = ::fstatat(dirFd, base.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsLeftoverOf(base, e->d_name)) continue;
        struct stat st;
        const int fd = OpenNoFollow(dirFd, e->d_name, O_RDONLY, st);
        if (fd < 0) continue;
        const bool owner = st.st_uid == ::geteuid() || (known && st.st_uid == fs.st_uid);
        // Only what the engine can tell it wrote: a stand-in of a journal begins with a journal's record.
        std::uint8_t fixed[JournalRecordSize];
        if (S_ISREG(st.st_mode) && owner && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ReadAt(fd, fixed, sizeof fixed, 0) && IsJournalRecord(fixed))
            UnlinkIfSame(dirFd, e->d_name, fd);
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

}  // namespace pandrel
