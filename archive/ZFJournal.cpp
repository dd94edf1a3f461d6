// The rollback journal: its record, the checks it must pass before it is followed, and putting an archive back.
#include "archive/ZFJournal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/ZFCrc32.h"
#include "archive/ZFFileUtils.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

// The first eight bytes say whether the journal is to be followed; the record's CRC covers what follows
// them, so that one write of eight bytes turns a valid journal into a pending one.
constexpr char JournalMagic[8] = {'P', 'N', 'D', 'R', 'L', 'J', 'N', '1'};
constexpr char PendingMagic[8] = {'P', 'N', 'D', 'R', 'L', 'J', 'N', '0'};
// Magic, old size, from, tail size, tail CRC, name length; then the name and the record's CRC.
constexpr std::size_t JournalFixedSize = 8 + 8 + 8 + 8 + 4 + 2;
constexpr std::size_t JournalCrcSize = 4;
constexpr std::size_t CopyBlock = 1 << 20;

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

std::string Reason(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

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
    buffer.resize(CopyBlock);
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

}  // namespace

std::string ZFJournalFileName(const std::string& archivePath) { return archivePath + ".pandrel-journal"; }

std::string ZFJournalHeader(const TZFJournalRecord& record, bool valid) {
    std::vector<std::uint8_t> bytes;
    TByteWriter w(bytes);
    for (char c : valid ? JournalMagic : PendingMagic) w.U8(static_cast<std::uint8_t>(c));
    w.U64(static_cast<std::uint64_t>(record.OldSize));
    w.U64(static_cast<std::uint64_t>(record.From));
    w.U64(static_cast<std::uint64_t>(record.TailSize));
    w.U32(record.TailCrc);
    w.U16(static_cast<std::uint16_t>(record.TailFile.size()));
    for (char c : record.TailFile) w.U8(static_cast<std::uint8_t>(c));
    w.U32(~CalcCrc32(ZFCrc32Init, bytes.data() + sizeof JournalMagic,
                     static_cast<std::int32_t>(bytes.size() - sizeof JournalMagic)));
    return std::string(bytes.begin(), bytes.end());
}

bool ZFMarkJournalPending(int fd, bool flush) {
    if (!WriteAt(fd, PendingMagic, sizeof PendingMagic, 0)) return false;
    return !flush || ::fdatasync(fd) == 0;
}

TZFJournalState ZFCheckJournal(const std::string& archivePath, TZFJournalRecord& Record, std::string& Reason) {
    const std::string name = ZFJournalFileName(archivePath);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return TZFJournalState::jsNone;
    Record = TZFJournalRecord{};
    auto invalid = [&](std::string why) {
        Reason = std::move(why);
        return TZFJournalState::jsInvalid;
    };
    if (!S_ISREG(st.st_mode)) return invalid("it is not a plain file");
    TFd journal(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (journal.Get() < 0) return invalid(::pandrel::Reason("it cannot be read"));
    if (::flock(journal.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return TZFJournalState::jsBusy;
    std::uint8_t fixed[JournalFixedSize];
    if (static_cast<std::size_t>(st.st_size) < JournalFixedSize + JournalCrcSize || !ReadAt(journal.Get(), fixed, sizeof fixed, 0))
        return invalid("it is cut short");
    const bool pending = std::memcmp(fixed, PendingMagic, sizeof PendingMagic) == 0;
    if (!pending && std::memcmp(fixed, JournalMagic, sizeof JournalMagic) != 0)
        return invalid("it is not a journal of this program");
    TByteReader r(fixed + sizeof JournalMagic, sizeof fixed - sizeof JournalMagic);
    Record.OldSize = static_cast<std::int64_t>(r.U64());
    Record.From = static_cast<std::int64_t>(r.U64());
    Record.TailSize = static_cast<std::int64_t>(r.U64());
    Record.TailCrc = r.U32();
    const std::uint16_t nameLength = r.U16();
    const std::size_t headerSize = JournalFixedSize + nameLength + JournalCrcSize;
    if (static_cast<std::size_t>(st.st_size) < headerSize) return invalid("it is cut short");
    std::vector<std::uint8_t> header(headerSize);
    if (!ReadAt(journal.Get(), header.data(), header.size(), 0)) return invalid("it is cut short");
    const std::uint32_t crc = ~CalcCrc32(ZFCrc32Init, header.data() + sizeof JournalMagic,
                                         static_cast<std::int32_t>(headerSize - JournalCrcSize - sizeof JournalMagic));
    if (GetLE32(header.data() + headerSize - JournalCrcSize) != crc) return invalid("its checksum does not match");
    Record.TailFile.assign(reinterpret_cast<const char*>(header.data()) + JournalFixedSize, nameLength);
    if (Record.From < 0 || Record.TailSize < 0 || Record.OldSize != Record.From + Record.TailSize)
        return invalid("its sizes disagree");
    // Written before its tail was complete, or when its update had ended: the archive is whole either way.
    if (pending) return TZFJournalState::jsPending;

    std::vector<std::uint8_t> buffer;
    std::uint32_t tailCrc = 0;
    if (Record.TailFile.empty()) {
        Record.InlineAt = static_cast<std::int64_t>(headerSize);
        if (st.st_size != Record.InlineAt + Record.TailSize) return invalid("the bytes it holds are cut short");
        if (!CrcOf(journal.Get(), Record.InlineAt, Record.TailSize, tailCrc, buffer))
            return invalid(::pandrel::Reason("the bytes it holds cannot be read"));
    } else {
        TFd tail(::open(Record.TailFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat ts;
        if (tail.Get() < 0 || ::fstat(tail.Get(), &ts) != 0 || !S_ISREG(ts.st_mode))
            return invalid("the file it names, \"" + Record.TailFile + "\", is missing");
        if (ts.st_size != Record.TailSize)
            return invalid("the file it names, \"" + Record.TailFile + "\", holds " + std::to_string(ts.st_size) +
                           " bytes instead of " + std::to_string(Record.TailSize));
        if (!CrcOf(tail.Get(), 0, Record.TailSize, tailCrc, buffer))
            return invalid(::pandrel::Reason(("the file it names, \"" + Record.TailFile + "\", cannot be read").c_str()));
    }
    if (tailCrc != Record.TailCrc) return invalid("the checksum of the bytes it keeps does not match");
    return TZFJournalState::jsValid;
}

void ZFRollBackArchive(const std::string& archivePath, const TZFJournalRecord& Record) {
    const std::string journalName = ZFJournalFileName(archivePath);
    TFd archive(::open(archivePath.c_str(), O_RDWR | O_CLOEXEC));
    if (archive.Get() < 0) throw EPandrelError(Reason("the archive cannot be opened for writing"));
    TFd source(Record.TailFile.empty() ? ::open(journalName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)
                                       : ::open(Record.TailFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.Get() < 0) throw EPandrelError(Reason("the kept bytes cannot be read"));
    // The bytes before From were never touched; writing the old ones from From on and cutting the file to its
    // old size can be repeated as often as a crash makes it necessary.
    std::vector<std::uint8_t> buffer(CopyBlock);
    const std::int64_t base = Record.TailFile.empty() ? Record.InlineAt : 0;
    for (std::int64_t done = 0; done < Record.TailSize;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(Record.TailSize - done, CopyBlock));
        if (!ReadAt(source.Get(), buffer.data(), n, base + done)) throw EPandrelError(Reason("the kept bytes cannot be read"));
        if (!WriteAt(archive.Get(), buffer.data(), n, Record.From + done))
            throw EPandrelError(Reason("the archive cannot be written"));
        done += static_cast<std::int64_t>(n);
    }
    if (::ftruncate(archive.Get(), Record.OldSize) != 0) throw EPandrelError(Reason("the archive cannot be cut to its old size"));
    if (::fsync(archive.Get()) != 0) throw EPandrelError(Reason("the archive cannot be flushed"));
    ZFDropJournal(archivePath, &Record);
}

void ZFDropJournal(const std::string& archivePath, const TZFJournalRecord* Record) {
    const std::string journalName = ZFJournalFileName(archivePath);
    // Made pending first, the tail next, the journal last: a crash in between leaves a pending journal that
    // the next open clears, never a stray tail or a journal that misses its tail.
    TFd journal(::open(journalName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (journal.Get() >= 0 && Record) ZFMarkJournalPending(journal.Get(), true);
    if (Record && !Record->TailFile.empty()) ::unlink(Record->TailFile.c_str());
    ::unlink(journalName.c_str());
    ZFSyncFolderOf(journalName);
}

int ZFCreateUnnamedFile(const std::string& folder, std::string& TempName) {
    TempName.clear();
    const std::string dir = folder.empty() ? std::string(".") : folder;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        throw EFCreateError(ZFIncludeTrailingBackslash(dir) + "FC*.tmp", std::strerror(errno));
    TempName = ZFIncludeTrailingBackslash(dir) + "FCXXXXXX.tmp";
    fd = ::mkostemps(TempName.data(), 4, O_CLOEXEC);
    if (fd < 0) throw EFCreateError(ZFIncludeTrailingBackslash(dir) + "FC*.tmp", std::strerror(errno));
    return fd;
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
    std::string folder = ZFExtractFilePath(path);
    if (folder.empty()) folder = ".";
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) ::fsync(fd.Get());
}

}  // namespace pandrel
