// The trash: a files/ entry and its .trashinfo record beside it.
#include "app/widgets/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pandrel::app {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool Fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

// The device of a path that may not exist yet: that of its nearest existing folder.
bool DeviceOf(QString path, dev_t& device) {
    struct stat st;
    for (;;) {
        if (::stat(Native(path).constData(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) return false;
        path = parent;
    }
}

// A folder of our own: made with mode 0700 when missing, and never a link or somebody else's folder.
bool OwnFolder(const QString& path) {
    const QByteArray p = Native(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The folders of the home trash are made with their parents, as other desktop programs make them.
bool HomeTrashFolders(const QString& root) {
    if (!QDir().mkpath(root)) return false;
    return OwnFolder(root) && OwnFolder(root + QStringLiteral("/files")) && OwnFolder(root + QStringLiteral("/info"));
}

// The top folder of the file system that holds `folder` (a canonical path): the last one upwards on the
// same device.
QString TopFolder(const QString& folder, dev_t device) {
    QString top = folder;
    for (;;) {
        const QString parent = QFileInfo(top).absolutePath();
        if (parent == top) return top;
        struct stat st;
        if (::stat(Native(parent).constData(), &st) != 0 || st.st_dev != device) return top;
        top = parent;
    }
}

// The trash of another file system, or empty when it has none that may be used.
QString TopFolderTrash(const QString& top) {
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    // $topdir/.Trash, made by the administrator: a real folder with the sticky bit, never a link.
    struct stat st;
    const QString shared = base + QStringLiteral("/.Trash");
    if (::lstat(Native(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString mine = shared + QLatin1Char('/') + uid;
        if (OwnFolder(mine) && OwnFolder(mine + QStringLiteral("/files")) && OwnFolder(mine + QStringLiteral("/info")))
            return mine;
    }
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (OwnFolder(own) && OwnFolder(own + QStringLiteral("/files")) && OwnFolder(own + QStringLiteral("/info")))
        return own;
    return {};
}

// "Path=" holds the original path's bytes, escaped as in a URL with "/" kept.
QByteArray EscapedPath(const QByteArray& path) {
    QByteArray out;
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr("-._~/", c)) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

// "album.zip", "album.2.zip", "album.3.zip", ...
QString TrashName(const QString& fileName, int n) {
    if (n == 1) return fileName;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return fileName + QLatin1Char('.') + QString::number(n);
    return fileName.left(dot) + QLatin1Char('.') + QString::number(n) + fileName.mid(dot);
}

}  // namespace

QString TTrash::HomeTrash() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/Trash"));
}

namespace {

// The trash folder that takes `original` (whose lstat is `st`): the home trash on the home folder's file
// system, else that file system's own trash; empty, with the reason, when there is none that may be used.
QString TrashFolderFor(const QString& original, const struct stat& st, QString* error) {
    const QString folder = QFileInfo(QFileInfo(original).absolutePath()).canonicalFilePath();
    const QString home = TTrash::HomeTrash();
    dev_t homeDevice;
    if (DeviceOf(home, homeDevice) && homeDevice == st.st_dev) {
        if (!HomeTrashFolders(home)) {
            Fail(error, QStringLiteral("The trash folder \"%1\" cannot be used.").arg(home));
            return {};
        }
        return home;
    }
    const QString trash = TopFolderTrash(TopFolder(folder, st.st_dev));
    if (trash.isEmpty())
        Fail(error, QStringLiteral("The drive that holds \"%1\" has no trash that can be used.").arg(original));
    return trash;
}

}  // namespace

bool TTrash::CanMoveToTrash(const QString& path, QString* error) {
    const QString original = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st;
    if (::lstat(Native(original).constData(), &st) != 0)
        return Fail(error, QStringLiteral("\"%1\" cannot be moved to the trash: %2").arg(original, Reason(errno)));
    return !TrashFolderFor(original, st, error).isEmpty();
}

bool TTrash::MoveToTrash(const QString& path, QString* error) {
    const QFileInfo info(path);
    const QString original = QDir::cleanPath(info.absoluteFilePath());
    struct stat st;
    if (::lstat(Native(original).constData(), &st) != 0)
        return Fail(error, QStringLiteral("\"%1\" cannot be moved to the trash: %2").arg(original, Reason(errno)));
    const QString trash = TrashFolderFor(original, st, error);
    if (trash.isEmpty()) return false;

    // The info file is made first, with a name that is new in both folders: it reserves the name.
    const QString fileName = info.fileName();
    const QByteArray record = "[Trash Info]\nPath=" + EscapedPath(Native(original)) + "\nDeletionDate=" +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                              "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString name = TrashName(fileName, n);
        const QByteArray infoPath = Native(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const QByteArray target = Native(trash + QStringLiteral("/files/") + name);
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail(error, QStringLiteral("The trash cannot take \"%1\": %2").arg(original, Reason(errno)));
        }
        struct stat taken;
        if (::lstat(target.constData(), &taken) == 0) {  // left behind by another program without its record
            ::close(fd);
            ::unlink(infoPath.constData());
            continue;
        }
        const bool written = ::write(fd, record.constData(), static_cast<std::size_t>(record.size())) == record.size();
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const int e = errno;
            ::unlink(infoPath.constData());
            return Fail(error, QStringLiteral("The trash cannot take \"%1\": %2").arg(original, Reason(e)));
        }
        // A rename within one file system; nothing is copied, and a name that appeared meanwhile is not
        // replaced.
        if (::renameat2(AT_FDCWD, Native(original).constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return true;
        int e = errno;
        if (e == EINVAL) {  // a file system without the no-replace rename: the name was found free above
            if (::rename(Native(original).constData(), target.constData()) == 0) return true;
            e = errno;
        }
        ::unlink(infoPath.constData());
        if (e == EEXIST) continue;
        return Fail(error, QStringLiteral("\"%1\" cannot be moved to the trash: %2").arg(original, Reason(e)));
    }
    return Fail(error, QStringLiteral("The trash holds too many files named \"%1\".").arg(fileName));
}

}  // namespace pandrel::app
