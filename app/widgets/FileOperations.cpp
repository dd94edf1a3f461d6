// Copy, move, delete and rename of files: temporary names in the target folder, no-replace renames, the trash,
// and the plain questions and steps on paths that the windows and the program's classes ask for.
#include "app/widgets/FileOperations.h"

#include "app/widgets/Collation.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Trash.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pandrel::app {

namespace {

// Size of the buffer used only when the kernel cannot copy between the two files; FBuffer grows to
// it on the first such copy.
constexpr std::size_t kBufferSize = 1 << 20;
// copy_file_range moves at most this much per call, so a cancel is seen between blocks.
constexpr std::size_t kRangeBlock = 8 << 20;

// Paths go to the POSIX calls in the local file-name encoding.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }
// The system's text for an errno, used in every error message here.
QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
// The absolute folder holding the path, so a bare name gives the current folder.
QString FolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }
QString NameOf(const QString& path) { return QFileInfo(path).fileName(); }

// Closes a descriptor however the steps end.
struct TFd {
    // -1 means nothing is held, so the destructor closes nothing.
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    // Hands the descriptor to the caller and stops the destructor from closing it, for a close
    // whose result must be checked.
    int Release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
};

// Device and inode match only when both are the same file, whatever names or hard links lead to
// it.
bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives `from` (in folder dir) the name `to` without replacing anything that stands there: 0, or the errno.
// File systems without the no-replace rename get a hard link (which never replaces either) and, where links
// are missing too, a test just before a plain rename.
int NoReplaceRenameAt(int fromDir, const char* from, int toDir, const char* to) {
    // With RENAME_NOREPLACE an existing target gives EEXIST, which the next line returns.
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean the flag or the call is not supported here; every other error is the
    // answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The link makes the new name in one step, failing with EEXIST if it is taken; then the old
    // name goes.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st;
    // Not following links, so a dangling symbolic link under that name counts as taken.
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

// A new file under a unique temporary name in the folder; the descriptor, and the name in `name`.
int CreateTemporary(int dir, const QString& forName, QByteArray& name) {
    // At most 100 random names are tried, and only a name that already exists leads to another
    // try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A hidden name in the target folder: forName "a.txt" gives ".a.txt." plus a base-36
        // random number plus ".part".
        name = Native(QLatin1Char('.') + forName + QLatin1Char('.') +
                      QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".part"));
        // O_EXCL and O_NOFOLLOW make it never open an existing file or follow a link; mode 0600
        // keeps it private until its final mode is set.
        const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    // All 100 names taken: -1 with errno EEXIST, as callers read errno after a failure.
    errno = EEXIST;
    return -1;
}

}  // namespace

TFileOperations::TFileOperations(TPrompter& prompter) : FPrompter(prompter) {}

// Relative paths are taken from the current folder; 0, or the errno of the failed rename.
int TFileOperations::RenameNoReplace(const QString& from, const QString& to) {
    return NoReplaceRenameAt(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData());
}

namespace {

enum class TFolderState { Writable, Missing, NotAFolder, ReadOnly, OtherAccount, Failed };

// Defaults to Missing, so an empty return means the folder was not found; Owner is filled once the
// folder could be stat'ed.
struct TFolderCheck {
    TFolderState State = TFolderState::Missing;
    uid_t Owner = 0;
    int Error = 0;  // the errno behind Failed
};

// Makes a file in the folder and removes it at once. O_TMPFILE gives one that never has a name; file systems
// without it get a unique hidden name, removed by the one that made it. 0, or the errno.
int ProbeNewFile(const QByteArray& folder) {
    // With O_TMPFILE the folder path gets an unnamed file that vanishes on close, so nothing is
    // left behind even if the process dies.
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // These errors are what open gives where O_TMPFILE is not supported; any other, such as
    // EACCES, answers the probe.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    const TFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Fd < 0) return errno;
    QByteArray name;
    // The fallback leaves a hidden .part file only between this create and the unlink just below.
    fd = CreateTemporary(dir.Fd, QStringLiteral("pandrel-probe"), name);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlinkat(dir.Fd, name.constData(), 0);
    return 0;
}

// Checks go from cheap to costly: existence and type, the owner's write bit, a read-only mount,
// access for this process, then a real file.
TFolderCheck CheckFolder(const QString& folder) {
    // Blank or whitespace-only input counts as Missing.
    if (folder.trimmed().isEmpty()) return {};
    QByteArray path = Native(folder.trimmed());
    // The trailing slash makes stat fail with ENOTDIR for a plain file and follow a link to a
    // folder.
    if (!path.endsWith('/')) path += '/';
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return {errno == ENOTDIR ? TFolderState::NotAFolder : TFolderState::Missing};
    if (!S_ISDIR(st.st_mode)) return {TFolderState::NotAFolder};
    // The owner's write bit is the read-only attribute here.
    if (!(st.st_mode & S_IWUSR)) return {TFolderState::ReadOnly, st.st_uid};
    struct statvfs volume;
    // A folder on a file system mounted read-only counts as ReadOnly even when its mode bits allow
    // writing.
    if (::statvfs(path.constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) return {TFolderState::ReadOnly, st.st_uid};
    // AT_EACCESS tests the effective user; both write and search rights are needed to create
    // entries inside.
    if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int e = errno;
        if (e == EROFS) return {TFolderState::ReadOnly, st.st_uid};
        // Refused while another account owns the folder gives OtherAccount with that owner;
        // refused for the owner itself gives Failed with the errno.
        if ((e == EACCES || e == EPERM) && st.st_uid != ::geteuid()) return {TFolderState::OtherAccount, st.st_uid, e};
        return {TFolderState::Failed, st.st_uid, e};
    }
    // What the permissions allow, the file system may still refuse (a full disk, a server that maps this user
    // to another).
    if (const int e = ProbeNewFile(path); e != 0)
        return {e == EROFS ? TFolderState::ReadOnly : TFolderState::Failed, st.st_uid, e};
    return {TFolderState::Writable, st.st_uid};
}

// The account's name, or its number when it has none.
QString AccountName(uid_t uid) {
    // getpwuid_r fills pw from the fixed buffer; no entry, or a record too long for 1024 bytes,
    // gives "user" and the number.
    struct passwd pw, *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user ") + QString::number(uid);
}

}  // namespace

// True only for Writable; any other state, a failed probe included, is false.
bool TFileOperations::IsFolderWritable(const QString& folder) { return CheckFolder(folder).State == TFolderState::Writable; }

// Empty when writable; otherwise the quoted folder, why, then consequence appended. A non-empty
// readOnlyText stands alone for the read-only case, without the folder or consequence.
QString TFileOperations::WhyFolderIsNotWritable(const QString& folder, const QString& consequence,
                                                const QString& readOnlyText) {
    const TFolderCheck check = CheckFolder(folder);
    switch (check.State) {
        case TFolderState::Writable: return {};
        case TFolderState::Missing: return Quoted(folder) + QStringLiteral(" cannot be found. ") + consequence;
        case TFolderState::NotAFolder: return Quoted(folder) + QStringLiteral(" is not a folder. ") + consequence;
        case TFolderState::ReadOnly:
            return !readOnlyText.isEmpty() ? readOnlyText
                                           : Quoted(folder) + QStringLiteral(" is a read-only directory. ") + consequence;
        case TFolderState::OtherAccount: {
            const QString owner = AccountName(check.Owner);
            return Quoted(folder) + QStringLiteral(" belongs to ") + owner +
                   QStringLiteral(" and may not be written by this user. ") + consequence + QStringLiteral(" Ask ") +
                   owner + QStringLiteral(" for write permission.");
        }
        // Failed leaves the switch for the message with the system's reason for the errno.
        case TFolderState::Failed: break;
    }
    return Quoted(folder) + QStringLiteral(" cannot be written: ") + Reason(check.Error) + QStringLiteral(". ") +
           consequence;
}

// mkdir either makes the folder or fails with EEXIST, so two callers never get the same one: stem
// "/tmp/out" with first 1 tries /tmp/out1, then /tmp/out2, and returns "/tmp/out2/" with a slash.
// Any other error stops at once and returns empty.
QString TFileOperations::CreateNumberedFolder(const QString& stem, long long first, QString* error) {
    for (long long n = first;; ++n) {
        const QString folder = stem + QString::number(n);
        if (::mkdir(Native(folder).constData(), 0777) == 0) return folder + QLatin1Char('/');
        if (errno != EEXIST) {
            if (error) *error = QStringLiteral("The folder %1 cannot be created: %2").arg(Quoted(folder), Reason(errno));
            return {};
        }
    }
}

// 0 when a folder stands there or was just made; a file or a symbolic link (lstat does not follow
// it) under that name gives EEXIST.
int TFileOperations::EnsureFolder(const QString& path) {
    const QByteArray name = Native(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    // EEXIST from mkdir, after lstat found nothing, is taken as success too.
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) return errno;
    return 0;
}

// -1 for anything but a regular file itself: missing, a folder, or a symbolic link even to a file.
qint64 TFileOperations::RegularFileSize(const QString& path) {
    struct stat st;
    if (::lstat(Native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// lstat, so a dangling symbolic link still makes the name taken.
bool TFileOperations::IsTaken(const QString& path) {
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0;
}

// Asks nameFor for first, first + 1 and so on and returns the first name nothing stands under; it
// keeps going until one is free.
QString TFileOperations::FreeName(const std::function<QString(int n)>& nameFor, int first) {
    for (int n = first;; ++n) {
        QString candidate = nameFor(n);
        if (!IsTaken(candidate)) return candidate;
    }
}

// stat follows links, so a link and its target count as the same file; if either path cannot be
// stat'ed the answer is false.
bool TFileOperations::SameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    return ::stat(Native(a).constData(), &sa) == 0 && ::stat(Native(b).constData(), &sb) == 0 && SameInode(sa, sb);
}

// Compares resolved paths; canonicalFilePath is empty for a path that does not exist, so two
// missing paths are never the same.
bool TFileOperations::SameFolder(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

bool TFileOperations::IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool TFileOperations::IsFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// -1 for an empty path or anything that is not a file; QFileInfo follows links, unlike
// RegularFileSize.
qint64 TFileOperations::FileSize(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() ? info.size() : -1;
}

// Hidden and system files in every subfolder match mask; the result is sorted by folder path
// first, in plain string order, then by CollateNames within one folder.
QStringList TFileOperations::FindFilesBelow(const QString& folder, const QString& mask) {
    QStringList paths;
    QDirIterator it(folder, {mask}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        const QString fa = QFileInfo(a).path(), fb = QFileInfo(b).path();
        if (fa != fb) return fa < fb;
        return CollateNames(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });
    return paths;
}

// An empty folder name gives 0 here, where QDir would read it as the current folder.
int TFileOperations::CountFilesIn(const QString& folder, const QString& mask) {
    if (folder.isEmpty()) return 0;
    QDir dir(folder);
    dir.setNameFilters({mask});
    return static_cast<int>(dir.entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

// Names only, not paths, of plain files matching mask: symbolic links are left out and, without
// QDir::Hidden, so are hidden files; sorted by CollateNames.
QStringList TFileOperations::PlainFilesIn(const QString& folder, const QString& mask) {
    QDir dir(folder);
    dir.setNameFilters({mask});
    QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return CollateNames(a, b) < 0; });
    return names;
}

// 0, or the errno of unlink.
int TFileOperations::RemoveFile(const QString& path) { return ::unlink(Native(path).constData()) == 0 ? 0 : errno; }

// Adds owner write and search rights to root and every folder below, so what they hold can then be
// removed; symbolic links to folders are left alone so nothing outside the tree changes.
void TFileOperations::MakeTreeWritable(const QString& root) {
    const auto writable = [](const QString& folder) {
        QFile(folder).setPermissions(QFile(folder).permissions() | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    writable(root);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (!QFileInfo(folder).isSymLink()) writable(folder);
    }
}

// FDir gets the absolute template parent/prefix-XXXXXX.
TTemporaryFolder::TTemporaryFolder(const QString& parent, const QString& prefix)
    : FDir(QDir(parent).absoluteFilePath(prefix + QStringLiteral("-XXXXXX"))) {}

// Runs before the member FDir is destroyed, making its tree writable first; nothing happens when
// FDir is not valid.
TTemporaryFolder::~TTemporaryFolder() {
    if (FDir.isValid()) TFileOperations::MakeTreeWritable(FDir.path());
}

// Makes an empty 0600 file under a hidden temporary name, closes it at once and returns its
// absolute path; on failure empty, with the reason in error.
QString TFileOperations::CreateTemporaryFile(const QString& folder, const QString& forName, QString* error) {
    TFd dir(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QByteArray name;
    if (dir.Fd >= 0) {
        TFd fd(CreateTemporary(dir.Fd, forName, name));
        if (fd.Fd >= 0) return QDir(folder).absoluteFilePath(QFile::decodeName(name));
    }
    if (error) *error = QStringLiteral("A file cannot be created in ") + Quoted(folder) + QStringLiteral(": ") + Reason(errno);
    return {};
}

// Sets the mode a newly created file would have: 0666 without the umask, so umask 022 gives 0644
// and 077 gives 0600.
bool TFileOperations::GiveNewFileMode(const QString& path, QString* error) {
    // The umask as the kernel reports it: reading it with umask(2) would change it for a moment under every
    // other thread.
    mode_t mask = 022;
    // The line reads like "Umask:" then an octal value; without the file, or with a value that
    // does not parse as octal, 022 stays.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line; !(line = status.readLine()).isEmpty();) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) mask = static_cast<mode_t>(value);
            break;
        }
    }
    if (::chmod(Native(path).constData(), 0666 & ~mask & 07777) == 0) return true;
    if (error) *error = Quoted(path) + QStringLiteral(" cannot be given its permissions: ") + Reason(errno);
    return false;
}

// ---- One file ----

TFileOperations::TOutcome TFileOperations::CopyOne(const QString& source, const QString& target, bool replace,
                                                   QString& error) {
    // Open first, then fstat the open descriptor, so the checks below describe the very file that
    // is read; open follows symbolic links.
    TFd in(::open(Native(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.Fd < 0 || ::fstat(in.Fd, &st) != 0) {
        error = Quoted(source) + QStringLiteral(" cannot be read: ") + Reason(errno);
        return TOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = Quoted(source) + QStringLiteral(" is not a file.");
        return TOutcome::Failed;
    }
    const QString folder = FolderOf(target);
    // Every later step works relative to this folder descriptor, so the temporary file and the
    // final name share one folder and the last rename stays within it.
    TFd dir(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Fd < 0) {
        error = QStringLiteral("The folder ") + Quoted(folder) + QStringLiteral(" cannot be opened: ") + Reason(errno);
        return TOutcome::Failed;
    }
    const QByteArray name = Native(NameOf(target));
    struct stat existing;
    // Not following links: a symbolic link at the target is itself the existing entry, replaced
    // rather than written through.
    if (::fstatat(dir.Fd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // Same inode, by the same path or by another hard link, is refused as a copy onto itself.
        if (SameInode(existing, st)) {
            error = Quoted(source) + QStringLiteral(" cannot be copied onto itself.");
            return TOutcome::Failed;
        }
        // A folder is never replaced, even when replace is set; Taken lets the caller ask or
        // report.
        if (!replace || S_ISDIR(existing.st_mode)) {
            FTargetTaken = true;
            return TOutcome::Taken;
        }
    }

    QByteArray temporary;
    // The data goes to a hidden temporary file first, so the target's name never shows a
    // half-written file.
    TFd out(CreateTemporary(dir.Fd, NameOf(target), temporary));
    if (out.Fd < 0) {
        error = Quoted(target) + QStringLiteral(" cannot be created: ") + Reason(errno);
        return TOutcome::Failed;
    }
    // From here on the temporary file goes again on every way out but the last.
    auto discard = [&](TOutcome outcome) {
        ::close(out.Release());
        ::unlinkat(dir.Fd, temporary.constData(), 0);
        return outcome;
    };
    auto fail = [&](const QString& what) {
        error = Quoted(target) + QStringLiteral(": ") + what;
        return discard(TOutcome::Failed);
    };

    // The kernel copies between the files where it can (within a file system even without reading); the
    // buffer serves where it cannot.
    std::int64_t copied = 0;
    bool kernelCopy = true;
    for (;;) {
        // A cancel is seen before each block, at most kRangeBlock or kBufferSize bytes apart, and
        // removes the temporary file.
        if (Aborted()) return discard(TOutcome::Cancelled);
        ssize_t n = -1;
        if (kernelCopy) {
            // Null offsets use and advance both files' positions, as read and write do.
            n = ::copy_file_range(in.Fd, nullptr, out.Fd, nullptr, kRangeBlock, 0);
            // These errors mean the kernel cannot copy between these files; switching to the
            // buffer is done only while nothing is copied yet, as both positions are still at the
            // start. Later, the same errors fail the copy.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && copied == 0) {
                kernelCopy = false;
                continue;
            }
        } else {
            // FBuffer is sized on first use and kept for later copies.
            if (FBuffer.size() != kBufferSize) FBuffer.resize(kBufferSize);
            n = ::read(in.Fd, FBuffer.data(), FBuffer.size());
            // Writes until the whole block is out: a write of 600 KiB from a 1 MiB read is
            // followed by one for the remaining 424 KiB; EINTR just repeats it.
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::write(out.Fd, FBuffer.data() + written, static_cast<std::size_t>(n - written));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return fail(Reason(errno));
                }
                written += w;
            }
        }
        // A failed read or copy_file_range: an interrupted call is repeated, any other error fails
        // the copy.
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Reason(errno));
        }
        // Zero bytes means the source's end.
        if (n == 0) break;
        copied += n;
    }
    // A file that changed while it was read would give a copy of neither version.
    struct stat after;
    // The byte count and the source's size and modification time must all match what fstat said
    // before the copy.
    if (::fstat(in.Fd, &after) != 0 || copied != st.st_size || after.st_size != st.st_size ||
        after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return fail(QStringLiteral("the file ") + Quoted(source) + QStringLiteral(" changed while it was copied."));

    // futimens takes the access time first, then the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Permission bits with setuid, setgid and sticky follow the source, replacing the 0600 of the
    // temporary file.
    if (::fchmod(out.Fd, st.st_mode & 07777) != 0 || ::futimens(out.Fd, times) != 0) return fail(Reason(errno));
    // The data reaches the disk before the file gets its name, so after a crash the name never
    // leads to missing data.
    if (::fsync(out.Fd) != 0) return fail(Reason(errno));
    // close is checked, as a write error may only show there; the descriptor is released first so
    // it is not closed twice.
    if (::close(out.Release()) != 0) {
        const int e = errno;
        ::unlinkat(dir.Fd, temporary.constData(), 0);
        error = Quoted(target) + QStringLiteral(": ") + Reason(e);
        return TOutcome::Failed;
    }

    // With replace, renameat swaps the new file in at once over what stands there; without, a file
    // that appeared since the check above gives EEXIST.
    const int placed = replace ? (::renameat(dir.Fd, temporary.constData(), dir.Fd, name.constData()) == 0 ? 0 : errno)
                               : NoReplaceRenameAt(dir.Fd, temporary.constData(), dir.Fd, name.constData());
    if (placed != 0) {
        ::unlinkat(dir.Fd, temporary.constData(), 0);
        // EEXIST becomes Taken, as from the first check.
        if (placed == EEXIST) {
            FTargetTaken = true;
            return TOutcome::Taken;
        }
        error = Quoted(target) + QStringLiteral(" cannot be created: ") + Reason(placed);
        return TOutcome::Failed;
    }
    // The new name is on the disk too before anyone relies on it.
    ::fsync(dir.Fd);
    return TOutcome::Done;
}

TFileOperations::TOutcome TFileOperations::MoveOne(const QString& source, const QString& target, bool replace,
                                                   QString& error) {
    const QByteArray from = Native(source), to = Native(target);
    struct stat st, existing;
    // lstat: a symbolic link source is moved as the link itself, and a missing one fails at once.
    if (::lstat(from.constData(), &st) != 0) {
        error = Quoted(source) + QStringLiteral(" cannot be found.");
        return TOutcome::Failed;
    }
    if (::lstat(to.constData(), &existing) == 0) {
        // Same inode as the target: the two names lead to one file.
        if (SameInode(existing, st)) {
            error = Quoted(source) + QStringLiteral(" cannot be moved onto itself.");
            return TOutcome::Failed;
        }
        // Same rules as CopyOne: without replace, or over a folder, Taken.
        if (!replace || S_ISDIR(existing.st_mode)) {
            FTargetTaken = true;
            return TOutcome::Taken;
        }
    }
    // A rename keeps the file's data where it is; it fails with EXDEV when the target is on
    // another file system.
    const int moved = replace ? (::rename(from.constData(), to.constData()) == 0 ? 0 : errno)
                              : NoReplaceRenameAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
    if (moved == 0) return TOutcome::Done;
    if (moved == EEXIST) {
        FTargetTaken = true;
        return TOutcome::Taken;
    }
    // Only EXDEV goes on to a copy; every other error fails the move.
    if (moved != EXDEV) {
        error = Quoted(source) + QStringLiteral(" cannot be moved: ") + Reason(moved);
        return TOutcome::Failed;
    }
    // Another file system: the source goes only once its copy is complete and on the disk.
    if (!S_ISREG(st.st_mode)) {
        error = Quoted(source) + QStringLiteral(" is not a file and cannot be moved to another drive.");
        return TOutcome::Failed;
    }
    // Only regular files get here; a Taken, Failed or Cancelled copy returns with the source left
    // in place.
    const TOutcome copied = CopyOne(source, target, replace, error);
    if (copied != TOutcome::Done) return copied;
    // The source goes only now; if unlink fails, both files stay and the move counts as failed.
    if (::unlink(from.constData()) != 0) {
        error = Quoted(source) + QStringLiteral(" was copied but cannot be deleted: ") + Reason(errno);
        return TOutcome::Failed;
    }
    return TOutcome::Done;
}

// Taken and Cancelled get their own messages; a Failed outcome keeps why, and Done passes an empty
// why. True only for Done.
bool TFileOperations::Settle(TOutcome outcome, const QString& target, QString why, QString* error) {
    if (outcome == TOutcome::Taken) why = Quoted(target) + QStringLiteral(" already exists.");
    if (outcome == TOutcome::Cancelled) why = QStringLiteral("Cancelled.");
    if (error) *error = why;
    return outcome == TOutcome::Done;
}

// FTargetTaken is cleared first, so afterwards it says whether this one copy met an existing
// target.
bool TFileOperations::CopyFile(const QString& source, const QString& target, bool replace, QString* error) {
    FTargetTaken = false;
    QString why;
    const TOutcome outcome = CopyOne(source, target, replace, why);
    return Settle(outcome, target, why, error);
}

bool TFileOperations::MoveFile(const QString& source, const QString& target, bool replace, QString* error) {
    FTargetTaken = false;
    QString why;
    const TOutcome outcome = MoveOne(source, target, replace, why);
    return Settle(outcome, target, why, error);
}

// ---- Batches ----

void TFileOperations::ReportErrors(const QString& heading) {
    // With Silent set, or nothing gone wrong, no dialog; FErrors still holds the messages.
    if (Silent || FErrors.isEmpty()) return;
    FPrompter.MessageBox({QStringLiteral("Error"), heading + QStringLiteral("\n\n") + FErrors.join(QLatin1Char('\n')),
                          TMsgIcon::Error, mbOK});
}

// Each source goes into folder under its own name, never replacing on the first try. On Taken the
// user is asked, with Yes to all and No to all kept for the rest of the batch. True only when
// every file was done: three sources with one skipped give FDone 2 and false.
bool TFileOperations::Transfer(const QStringList& sources, const QString& folder, bool move) {
    FDone = 0;
    FErrors.clear();
    FCancelled = false;
    FTargetTaken = false;
    bool replaceAll = false, skipAll = false;
    const int count = static_cast<int>(sources.size());
    for (int i = 0; i < count && !FCancelled; ++i) {
        // A cancel from elsewhere ends the batch before the next file.
        if (Aborted()) {
            FCancelled = true;
            break;
        }
        const QString& source = sources[i];
        // Progress is reported before each file, with a zero-based index.
        if (OnProgress) OnProgress(i, count, source);
        const QString target = QDir(folder).absoluteFilePath(NameOf(source));
        QString error;
        TOutcome outcome = move ? MoveOne(source, target, false, error) : CopyOne(source, target, false, error);
        if (outcome == TOutcome::Taken) {
            struct stat existing;
            // A folder under that name can never be replaced, so it is an error, not a question.
            if (::lstat(Native(target).constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
                FErrors << QStringLiteral("The folder ") + Quoted(folder) + QStringLiteral(" holds a folder named ") +
                               Quoted(NameOf(source)) + QStringLiteral("; the file was not ") +
                               (move ? QStringLiteral("moved.") : QStringLiteral("copied."));
                continue;
            }
            bool replace = replaceAll;
            if (!replace && !skipAll) {
                // Yes throws the file that stands there away for good (no trash holds it), so the question names
                // no default: Return answers Cancel, as Escape does.
                const TModalResult answer = FPrompter.MessageBox(
                    {QStringLiteral("Confirmation"),
                     QStringLiteral("The folder ") + Quoted(folder) + QStringLiteral(" already holds a file named ") +
                         Quoted(NameOf(source)) + QStringLiteral(".\n\nDo you want to replace it with the one you are ") +
                         (move ? QStringLiteral("moving?") : QStringLiteral("copying?")),
                     TMsgIcon::Warning, mbYes | mbYesToAll | mbNo | mbNoToAll | mbCancel});
                // Cancel ends the batch; files already done stay where they went.
                if (answer == TModalResult::mrCancel) {
                    FCancelled = true;
                    break;
                }
                // Each answer sets both flags from this answer alone.
                replaceAll = answer == TModalResult::mrYesToAll;
                skipAll = answer == TModalResult::mrNoToAll;
                replace = answer == TModalResult::mrYes || replaceAll;
            }
            if (!replace) continue;  // skipped at the user's word: no failure
            // Second try with replace set; the outcome of this try is what counts.
            outcome = move ? MoveOne(source, target, true, error) : CopyOne(source, target, true, error);
        }
        if (outcome == TOutcome::Done) ++FDone;
        if (outcome == TOutcome::Failed) FErrors << error;
        // A cancel during a copy ends the loop through FCancelled.
        if (outcome == TOutcome::Cancelled) FCancelled = true;
    }
    // All failures are shown together once the batch ends.
    ReportErrors(move ? QStringLiteral("Some files could not be moved:") : QStringLiteral("Some files could not be copied:"));
    return FDone == count;
}

bool TFileOperations::Copy(const QStringList& sources, const QString& folder) { return Transfer(sources, folder, false); }

bool TFileOperations::Move(const QStringList& sources, const QString& folder) { return Transfer(sources, folder, true); }

// Splits sources into missing, trash-bound and permanent before asking once, then trashes, then
// unlinks. Declining returns false with FCancelled set and no errors; otherwise true only when
// every source was deleted, so one missing file makes it false.
bool TFileOperations::Delete(const QStringList& sources) {
    FDone = 0;
    FErrors.clear();
    FCancelled = false;
    // Where each file would go is known before asking, so the question says which files cannot be brought back.
    QStringList toTrash, permanent, missing;
    for (const QString& source : sources) {
        struct stat st;
        // lstat: a dangling symbolic link is present and is removed as the link.
        if (::lstat(Native(source).constData(), &st) != 0)
            missing << source;
        else if (TTrash::CanMoveToTrash(source))
            toTrash << source;
        else
            permanent << source;
    }
    // Missing files are errors but do not stop the question for the others.
    for (const QString& m : missing) FErrors << Quoted(m) + QStringLiteral(" cannot be found.");

    // With every source missing, no question is asked and the errors are reported.
    if (!toTrash.isEmpty() || !permanent.isEmpty()) {
        auto names = [](const QStringList& files) {
            QStringList quoted;
            for (const QString& f : files) quoted << Quoted(NameOf(f));
            return quoted.join(QLatin1Char('\n'));
        };
        QString question;
        if (permanent.isEmpty()) {
            question = toTrash.size() == 1 ? QStringLiteral("Are you sure you want to move ") + Quoted(NameOf(toTrash[0])) +
                                                 QStringLiteral(" to the trash?")
                                           : QStringLiteral("Are you sure you want to move these %1 files to the trash?")
                                                 .arg(toTrash.size());
        } else if (toTrash.isEmpty()) {
            question = permanent.size() == 1
                           ? QStringLiteral("The trash cannot take ") + Quoted(NameOf(permanent[0])) +
                                 QStringLiteral(".\n\nAre you sure you want to delete it permanently? It cannot be "
                                                "brought back.")
                           : QStringLiteral("The trash cannot take these %1 files.\n\nAre you sure you want to delete "
                                            "them permanently? They cannot be brought back.")
                                 .arg(permanent.size());
        } else {
            // Mixed case: %1 is all files, %2 those bound for the trash, such as 5 and 3; only the
            // permanent names are listed.
            question = QStringLiteral("Are you sure you want to delete these %1 files?\n\n%2 will be moved to the trash. "
                                      "The trash cannot take these, which will be deleted permanently and cannot be "
                                      "brought back:\n")
                           .arg(toTrash.size() + permanent.size())
                           .arg(toTrash.size()) +
                       names(permanent);
        }
        // What cannot be brought back is never one Return away: then No is the default.
        if (FPrompter.MessageBox({QStringLiteral("Confirmation"), question,
                                  permanent.isEmpty() ? TMsgIcon::Question : TMsgIcon::Warning, mbYes | mbNo,
                                  permanent.isEmpty() ? TMsgButtons(mbYes) : TMsgButtons(mbNo)}) != TModalResult::mrYes) {
            // Declining drops the missing-file errors too, so nothing is reported.
            FCancelled = true;
            FErrors.clear();
            return false;
        }
    }

    // Progress counts only files that exist; index runs on across both lists, trash first.
    const int count = static_cast<int>(toTrash.size() + permanent.size());
    int index = 0;
    for (const QString& source : toTrash) {
        // A cancel stops here and leaves the remaining files untouched.
        if (Aborted()) break;
        if (OnProgress) OnProgress(index++, count, source);
        QString why;
        // A file the trash refuses now was not announced as lost for good: it stays.
        if (TTrash::MoveToTrash(source, &why))
            ++FDone;
        else
            FErrors << why;
    }
    for (const QString& source : permanent) {
        if (Aborted()) break;
        if (OnProgress) OnProgress(index++, count, source);
        // unlink removes a symbolic link itself, never the file it leads to.
        if (::unlink(Native(source).constData()) == 0)
            ++FDone;
        else
            FErrors << Quoted(source) + QStringLiteral(" cannot be deleted: ") + Reason(errno);
    }
    // FCancelled reflects a cancel that cut either loop short.
    FCancelled = Aborted();
    ReportErrors(QStringLiteral("Some files could not be deleted:"));
    // Compared with every source given, so a missing file makes the result false.
    return FDone == static_cast<int>(sources.size());
}

// Never replaces: if target is taken, "base (2).ext", "base (3).ext" and so on are tried up to
// 99999, and used receives the name that was given.
bool TFileOperations::Rename(const QString& source, const QString& target, QString* used) {
    FDone = 0;
    FErrors.clear();
    FCancelled = false;
    const QByteArray from = Native(source);
    struct stat st;
    if (::lstat(from.constData(), &st) != 0) {
        FErrors << Quoted(source) + QStringLiteral(" cannot be found.");
        return false;
    }
    // The file already has the name: nothing to do.
    if (QDir::cleanPath(QFileInfo(source).absoluteFilePath()) == QDir::cleanPath(QFileInfo(target).absoluteFilePath())) {
        // Source and target are the same path once made absolute and cleaned, so nothing is
        // renamed and used gets target.
        if (used) *used = target;
        ++FDone;
        return true;
    }
    const QString folder = FolderOf(target), name = NameOf(target);
    // The extension starts at the last dot past the first character: "a.tar.gz" gives "a.tar
    // (2).gz", while ".profile" gives ".profile (2)".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name, ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1; n < 100000; ++n) {
        const QString candidate =
            n == 1 ? QDir(folder).absoluteFilePath(name)
                   : QDir(folder).absoluteFilePath(base + QStringLiteral(" (%1)").arg(n) + ext);
        // Each try either takes the name or fails with EEXIST, so nothing that appears meanwhile
        // is replaced; any other error ends the rename.
        const int result = NoReplaceRenameAt(AT_FDCWD, from.constData(), AT_FDCWD, Native(candidate).constData());
        if (result == EEXIST) continue;
        if (result != 0) {
            FErrors << Quoted(source) + QStringLiteral(" cannot be renamed: ") + Reason(result);
            return false;
        }
        if (used) *used = candidate;
        ++FDone;
        return true;
    }
    // All 99998 numbered names are taken as well.
    FErrors << QStringLiteral("No free name was found for ") + Quoted(source) + QLatin1Char('.');
    return false;
}

}  // namespace pandrel::app
