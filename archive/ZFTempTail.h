// The old tail of an archive while an update rewrites it: the bytes from the first changed item to the end,
// kept in memory, in a nameless temporary file, or in the rollback journal beside the archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZFJournal.h"
#include "base/Error.h"
#include "base/Stream.h"

namespace pandrel {

class TZFDirArray;

// The disk of Folder lacks room for an update: its journal needs Needed bytes where Free were free, or the
// disk ran out while the update wrote (Needed then counts the journal only).
class EZFNoRoom : public EStreamError {
public:
    EZFNoRoom(std::string folder, std::int64_t needed, std::int64_t free)
        : EStreamError("No room left on the disk of \"" + folder + "\""), Folder(std::move(folder)), Needed(needed),
          Free(free) {}
    std::string Folder;
    std::int64_t Needed = 0;
    std::int64_t Free = 0;
};

// The free bytes of the disk that holds folder (what this user may take of them); -1 when unknown.
std::int64_t ZFFreeBytes(const std::string& folder);

// Used by the thread that commits. Removed (journal first, then the file) when discarded or destroyed, unless
// kept. While a journal stands, it watches the archive's stream: before the update writes at its cut or makes
// the file longer than the journal allows, the journal learns of it.
class TZFTempTail final : public IFileStreamWatch {
public:
    TZFTempTail() = default;
    ~TZFTempTail();
    TZFTempTail(const TZFTempTail&) = delete;
    TZFTempTail& operator=(const TZFTempTail&) = delete;

    // Copies archive[from, end) aside. Without a journal: into memory (small) or a temporary file in tempDir
    // (the system's folder when empty) that never gets a name where the file system allows it. With a journal
    // (archivePath set, the archive's resolved name; archive is then that file's stream, held locked by the
    // caller): into the journal beside the archive, which appears under its name only once it is complete
    // (and, with flush, on the disk); it records what makes it this archive's own, the local headers of the
    // first before items of old (the items the file holds: those that lie before from), and expectedSize as
    // the length the update may reach before it says more. It has the archive's permission bits and ACL, and
    // the archive is marked with it. EFCreateError when a journal is there already; EZFNoRoom when the disk
    // cannot take it.
    void Save(TStream& archive, std::int64_t from, bool small, const std::string& tempDir,
              const std::string& archivePath, bool flush, const TZFDirArray* old = nullptr,
              std::int32_t before = 0, std::int64_t expectedSize = 0);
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
    void Keep();
    const std::string& JournalName() const { return FJournalName; }
    // What the journal took of the disk (0 without one) and what was free before.
    std::int64_t JournalBytes() const { return FJournalBytes; }
    std::int64_t FreeBefore() const { return FFreeBefore; }

    void Writing(std::int64_t at, const void* data, std::int64_t count) override;
    void Resizing(std::int64_t size) override;
    void Reaching(std::int64_t size) override;
    std::int64_t WantsData(std::int64_t at, std::int64_t count) const override;

private:
    TStream& Source();  // where the tail's bytes are read from
    // Writes the record again (and flushes it when asked), before what it now says happens.
    void Announce();
    void Unwatch();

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
    std::int64_t FJournalBytes = 0;
    std::int64_t FFreeBefore = -1;
    // While watching: the archive's stream, the record as the journal holds it, and the archive's bytes at the
    // cut as they now are.
    TFileStream* FWatched = nullptr;
    TZFJournalRecord FRecord;
    std::string FCut;
    int FMarked = -1;  // the archive, marked with the journal's name
};

}  // namespace pandrel
