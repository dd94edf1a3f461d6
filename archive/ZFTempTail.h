// The old tail of an archive while an update rewrites it: the bytes from the first changed item to the end,
// kept in memory or in a temporary file, with a journal beside the archive that says where they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Stream.h"

namespace pandrel {

// Used by the thread that commits. Removed (file and journal) when discarded or destroyed, unless kept.
class TZFTempTail {
public:
    TZFTempTail() = default;
    ~TZFTempTail();
    TZFTempTail(const TZFTempTail&) = delete;
    TZFTempTail& operator=(const TZFTempTail&) = delete;

    // Copies archive[from, end) into memory (inMemory) or into a new temporary file in tempDir (the system's
    // folder when empty). With a file and a journal path, the journal is written first and names the file,
    // the offset and the size, so that a crash after the archive is cut leaves the missing bytes findable;
    // with flush the file and the journal reach the disk before this returns.
    void Save(TStream& archive, std::int64_t from, bool inMemory, const std::string& tempDir,
              const std::string& journalPath, bool flush);
    std::int64_t Size() const { return FSize; }
    std::int64_t From() const { return FFrom; }
    // The tail's own stream; reads at tail offsets (0 is the archive's offset From()).
    TStream& Stream() { return *FStream; }
    // Copies count bytes from tail offset at to dest at its position.
    void CopyTo(TStream& dest, std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& scratch);
    // Puts the whole tail back: archive cut at From() and the bytes written there.
    void Restore(TStream& archive, std::vector<std::uint8_t>& scratch);
    // Deletes the temporary file and the journal (nothing when kept).
    void Discard();
    // The temporary file stays on disk (a restore failed: it holds the only copy of the bytes).
    void Keep() { FKeep = true; }
    const std::string& FileName() const { return FFileName; }
    const std::string& JournalName() const { return FJournalName; }

private:
    std::unique_ptr<TStream> FStream;
    std::string FFileName;
    std::string FJournalName;
    std::int64_t FFrom = 0;
    std::int64_t FSize = 0;
    bool FKeep = false;
};

// The journal a commit leaves beside archivePath while the archive is cut; empty when there is none.
std::string ZFJournalFileName(const std::string& archivePath);
// What an existing journal says, for an error text; empty when there is none.
std::string ZFReadJournal(const std::string& archivePath);

}  // namespace pandrel
