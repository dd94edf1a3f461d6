// The old tail of an archive during a commit.
#include "archive/ZFTempTail.h"

#include <fcntl.h>
#include <unistd.h>

#include "archive/ZFFileUtils.h"
#include "archive/ZFTempFileName.h"
#include "base/Error.h"

namespace pandrel {

std::string ZFJournalFileName(const std::string& archivePath) { return archivePath + ".pandrel-journal"; }

std::string ZFReadJournal(const std::string& archivePath) {
    const std::string name = ZFJournalFileName(archivePath);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::string();
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

TZFTempTail::~TZFTempTail() { Discard(); }

void TZFTempTail::Save(TStream& archive, std::int64_t from, bool inMemory, const std::string& tempDir,
                       const std::string& journalPath, bool flush) {
    Discard();
    FKeep = false;
    FFrom = from;
    FSize = std::max<std::int64_t>(0, archive.Size() - from);
    std::vector<std::uint8_t> scratch;
    if (inMemory) {
        auto memory = std::make_unique<TMemoryStream>();
        memory->Reserve(FSize);
        FStream = std::move(memory);
    } else {
        int fd = -1;
        FFileName = ZFCreateTempFile(tempDir, fd);
        FStream = std::make_unique<TFileStream>(fd, FFileName);
        if (!journalPath.empty()) {
            // Written before anything else, so that it exists whenever the archive may be cut.
            const std::string text = "An update of this archive was interrupted. Its bytes from offset " +
                                     std::to_string(from) + " on (" + std::to_string(FSize) + " bytes) are kept in \"" +
                                     FFileName + "\".\n";
            TFileStream journal(journalPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
            FJournalName = journalPath;
            journal.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
            if (flush) journal.Flush();
        }
    }
    if (CopyStreamRange(archive, from, *FStream, FSize, scratch) != FSize) throw EReadError();
    if (flush) {
        if (auto* file = dynamic_cast<TFileStream*>(FStream.get())) file->Flush();
    }
}

void TZFTempTail::CopyTo(TStream& dest, std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& scratch) {
    if (at < 0 || count < 0 || at > FSize || count > FSize - at) throw EReadError();
    if (CopyStreamRange(*FStream, at, dest, count, scratch) != count) throw EReadError();
}

void TZFTempTail::Restore(TStream& archive, std::vector<std::uint8_t>& scratch) {
    archive.SetSize(FFrom);
    archive.SetPosition(FFrom);
    if (CopyStreamRange(*FStream, 0, archive, FSize, scratch) != FSize) throw EWriteError();
}

void TZFTempTail::Discard() {
    FStream.reset();
    if (FKeep) return;
    if (!FFileName.empty()) ::unlink(FFileName.c_str());
    if (!FJournalName.empty()) ::unlink(FJournalName.c_str());
    FFileName.clear();
    FJournalName.clear();
}

}  // namespace pandrel
