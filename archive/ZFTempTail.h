// The old tail of an archive while an update rewrites it: the bytes from the first changed item to the end,
// kept in memory, in a nameless temporary file, or in the rollback journal beside the archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Stream.h"

namespace pandrel {

// Used by the thread that commits. Removed (journal first, then the file) when discarded or destroyed, unless
// kept.
class TZFTempTail {
public:
    TZFTempTail() = default;
    ~TZFTempTail();
    TZFTempTail(const TZFTempTail&) = delete;
    TZFTempTail& operator=(const TZFTempTail&) = delete;

    // Copies archive[from, end) aside. Without a journal: into memory (small) or a temporary file in tempDir
    // (the system's folder when empty) that never gets a name where the file system allows it. With a journal
    // (archivePath set, the archive's resolved name; archive is then that file's stream, held locked by the
    // caller): into the journal beside the archive, which appears under its name only once it is complete
    // (and, with flush, on the disk); it records what makes it this archive's own and takes the archive's
    // permission bits. EFCreateError when a journal is there already.
    void Save(TStream& archive, std::int64_t from, bool small, const std::string& tempDir,
              const std::string& archivePath, bool flush);
    std::int64_t Size() const { return FSize; }
    std::int64_t From() const { return FFrom; }
    // Reads count bytes at tail offset at (0 is the archive's offset From()); false when fewer were there.
    bool ReadAt(void* buffer, std::int64_t count, std::int64_t at);
    // Copies count bytes from tail offset at to dest at its position.
    void CopyTo(TStream& dest, std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& scratch);
    // Puts the whole tail back: the bytes written at From() and the archive cut after them.
    void Restore(TStream& archive, std::vector<std::uint8_t>& scratch);
    // Removes the journal (the update then counts as done or undone), or the temporary file.
    void Discard();
    // The journal stays on disk (a restore failed: it holds the only copy of the bytes, and the next open puts
    // them back).
    void Keep() { FKeep = true; }
    const std::string& JournalName() const { return FJournalName; }

private:
    TStream& Source();  // where the tail's bytes are read from

    std::unique_ptr<TStream> FStream;
    // The journal, open while the commit runs.
    std::unique_ptr<TFileStream> FJournal;
    std::int64_t FBase = 0;  // where the tail starts in FStream
    std::vector<std::uint8_t> FWindow;  // the tail's bytes from FWindowAt on, for small reads
    std::int64_t FWindowAt = -1;
    std::string FJournalName;
    std::int64_t FFrom = 0;
    std::int64_t FSize = 0;
    bool FKeep = false;
    bool FFlush = false;
};

}  // namespace pandrel
