// The directory manager of one open archive stream: finds the end records, loads the central directory
// (rebuilding it from the local headers when it is damaged) and knows the stub in front of the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ZFDirArray.h"
#include "archive/ZFDirManagerHost.h"
#include "archive/ZFException.h"
#include "archive/ZFVolumeNumberInfo.h"
#include "archive/ZipRecords.h"
#include "base/Bytes.h"
#include "base/Stream.h"

namespace pandrel {

// Why an archive's directory could not be loaded. Each kind keeps the native error it has always raised (57
// where no other is given); the kind, with the entry to blame where there is one, is the exception's detail,
// as libzip names the inconsistency and the entry index beside ZIP_ER_INCONS.
enum class TZFDirDamage : std::uint8_t {
    ddStartOutsideFile,    // the directory would begin before the file or past its end
    ddCountTooLarge,       // more entries than the directory's bytes can hold
    ddHeaderSignature,     // an entry without the central header signature
    ddZip64ValueTooLarge,  // an entry's Zip64 size or offset is 2^63 or more
    ddSizesPastEnd,        // an entry's sizes or offset reach past the end of a one-file archive
    ddNoZip64EndRecord,    // 40: the Zip64 locator leads to no Zip64 end record
    ddNoEndRecord,         // 48: no end record, and damaged archives are not opened
    ddNoLocalHeader,       // 35: no local header to rebuild the directory from
};

// The detail of a kind: "Entry 3: no central header signature"; entry is the item's index in the directory
// (from 0), -1 when the damage is the directory's as a whole.
std::string ZFDirDamageText(TZFDirDamage kind, std::int64_t entry = -1);
// The exception a kind raises: its native error, the usual message and the kind's text as the detail.
EZFException ZFDirDamageError(TZFDirDamage kind, std::int64_t entry = -1, const TComponent* component = nullptr);

// Raises the engine's error for a new archive comment that cannot be saved: one longer than its 16-bit field
// (80), or one that holds the end record's signature (77). Readers search for the end record from the end of
// the file, and many take the first signature they meet (Python's zipfile, Info-ZIP's unzip), so no comment
// is set that another tool would read wrongly.
void ZFCheckArchiveComment(std::string_view comment, const TComponent* component = nullptr);

// Raises the engine's error, naming the entry, for a new entry comment that would mislead readers searching
// the end of the file: one that holds the end record's signature (77), or ends in the bytes of a Zip64 locator
// (78), which stand where readers look for one when the entry comes last.
void ZFCheckItemComment(std::string_view comment, std::string_view itemName, const TComponent* component = nullptr);

// The local header lh, followed by name, is item's own: the same name bytes, or (for a name written otherwise)
// the same method, CRC and compressed size where the header holds them.
bool ZFLocalHeaderIsItems(const TZFLocalFileHeader& lh, std::string_view name, const TDirItem& item);

// Used only by the thread of the component that owns it; nothing is locked. The stream is not owned.
class TZFDirManager {
public:
    // bCreate: a new archive is made in stream (the stub, when the host names one, is written at once);
    // otherwise the caller loads the existing one with LoadDir.
    TZFDirManager(TStream* stream, bool bCreate, TZFDirManagerHost* arc);
    TZFDirManager(const TZFDirManager&) = delete;
    TZFDirManager& operator=(const TZFDirManager&) = delete;

    // True when the directory has items and the first one is encrypted.
    bool IsEncrypted() const;
    // Reads the archive into CentralDirEnd, ArchiveComment, the Zip64 records, StubSize, CentralDirOffset
    // and CDir. Raises EZFException 35, 40, 44 or 57 (35, 40 and 57 with their TZFDirDamage as the detail), or
    // a stream error, as the archive calls for; a damaged directory is rebuilt instead when the host opens
    // corrupted archives. Sizes and offsets that no file can hold (2^63 or more, or past the end of a one-file
    // archive) are damage in either case. Each item gets its DataLimit, so that entries whose data overlap
    // another entry's fail when they are read.
    void LoadDir();
    // The backward search for the record with the given signature within the last 65600 bytes; the one nearest
    // the end that validates wins. Fills rec, position and ArchiveComment (22 zero bytes, -1 and empty when none).
    bool FindCentralDirEnd(TZFZipCentralDirEnd& rec, std::int64_t& position, std::uint32_t signature);
    // Adds StubSize to the local-header offset of every item; an offset that no longer fits 32 bits moves to the
    // item's Zip64 value.
    void ApplyStubOffset();
    // The end record is there (always True when corrupted archives are opened; CentralDirEnd is filled).
    bool HasCentralDirEnd();
    // Something stands before the first item's local header.
    bool IsSFXArchive() const;
    void ResetCentralDirEnd();
    // Items whose data reach, even with an empty name and extra area, into another entry's local header, or
    // that share one with an earlier item: the quoted and shared data of a zip bomb.
    bool HasOverlappingItems() const;
    // Gives each item its DataLimit anew (after loading, and after a commit moved the records).
    void FindDataLimits();

    // The volume that holds an item's local header, with the number of the last volume, as the end records
    // and the item's fields give them.
    TZFVolumeNumberInfo ItemVolume(const TDirItem& item) const;
    std::int32_t LastVolumeNumber() const;

    // Writes the central directory of CDir, the Zip64 records when they are needed and the end record with
    // ArchiveComment (ZFDirManagerSave.cpp). stream, when given, becomes the manager's stream first. With
    // recreateCDirEnd the directory goes at the end of the stream; otherwise it replaces the directory the
    // stream holds, from where that one begins. The records are built whole before anything is written, so a
    // field too long for its record leaves the stream as it was. Each item's name, extra and comment lengths
    // and the bytes its name was stored with are kept; CentralDirOffset and the end records follow.
    void SaveDir(bool recreateCDirEnd, TStream* stream = nullptr);
    // Checks every entry of CDir as SaveDir would write it, writing nothing, and returns the directory's size.
    // Raises, naming the entry, for a name, extra area or comment too long for its field (61, 71 for a
    // Unicode-name record, else 80), for bytes newly written into a record that hold an end record's signature
    // (77), and for a last record that ends in the bytes of a Zip64 locator (78): readers would take those for
    // the archive's own. Bytes an entry or the archive comment was read with are written back as they stand.
    // beforeWriting: the items of an update are still to be written, and those whose data are written anew
    // (added, replaced) are passed over; they are checked when written.
    std::int64_t CheckDirectory(bool beforeWriting) const;
    // For a one-file directory just written: empty when the next strict open reads back what SaveDir wrote,
    // and a reader that looks for the end record from the end of the file and for a Zip64 locator in front
    // of it finds the records written; else what would be read otherwise, naming the entry. commentKept: the
    // archive comment is the one the file held, so an end signature inside it misleads no reader more than
    // it did before.
    std::string ReadBackDifference(bool commentKept);
    // Where a directory that replaces the current one begins: where the current one was found or written, or
    // for a rebuilt directory the end of the last item's data; never inside an item's record.
    std::int64_t DirectoryStart();
    // For a one-file directory just written: the item whose local header comes first when the next open would
    // not take the offsets as they stand (its header does not fit it, and one further on does, so a stub in
    // front is assumed); -1 when they read back as written.
    std::int32_t FirstItemReadElsewhere();
    // The end of the local record (header, name, extra fields, data and data descriptor) of item; -1 when its
    // local header cannot be read, and the largest 64-bit value when its size reaches past any file.
    std::int64_t RecordEnd(const TDirItem& item);
    // Every entry whose local header stands in a one-file archive with a directory, once per load (nothing
    // for a rebuilt directory, whose items are those headers): an item whose stored offset does not lead to
    // a local header of its own (bytes inserted before it, a wrong offset) is moved to the header with its
    // name, method and sizes, found by one scan of the file and taken only where no other item stands; and an
    // entry that no record names (an end record that counts too few, an archive in front of this one) is
    // appended, read from its local header, where that lies outside every item's record and has a name and a
    // method zip tools write. The items' data limits follow. Returns how many items moved or were added.
    std::int32_t FindLocalHeaders();
    // How many items the directory named; the items after them were found by their local headers.
    std::int32_t ListedItems() const { return FRebuilt ? 0 : FHeadersFound ? FListedItems : CDir.Count(); }
    // The directory was rebuilt from the local headers.
    bool Rebuilt() const { return FRebuilt; }
    // The directory as loaded could not be read as it stands: it was rebuilt, or items were moved to their
    // local headers or taken from headers it does not name. Until it is written anew.
    bool Mended() const { return FRebuilt || FMended; }
    // What the last load took otherwise than the end record states it, until the directory is written anew:
    // an entry count above the records the directory holds, or an archive comment that the end of the file
    // cuts short (both read as other zip readers read them), a directory rebuilt from the local headers, or
    // entries found by their local headers; empty when the archive was read as it stands.
    std::string LoadReport() const;

    TStream* CompressedStream() const { return FCompressedStream; }
    // The stream the manager works on from now on (a new volume, a reopened archive file).
    void SetCompressedStream(TStream* stream) { FCompressedStream = stream; }
    bool IsCustomStream() const { return FIsCustomStream; }
    bool IsCreate() const { return FCreate; }
    bool Zip64() const { return FZip64; }
    TZFDirManagerHost* Arc() const { return FArc; }

    TZFDirArray RBCDir;
    TZFDirArray CDir;
    TRawByteString ArchiveComment;
    TZFZip64CentralDirEndLocator Zip64CentralDirEndLocator;
    TZFZip64CentralDirEnd Zip64CentralDirEnd;
    TZFZipCentralDirEnd CentralDirEnd;
    std::int64_t StubSize = 0;
    bool Aborted = false;
    // Stream position of the first central entry as read; the stream's size after a rebuild.
    std::int64_t CentralDirOffset = 0;
    // Where the local headers stand that the last rebuild found but could not take: an entry cut off by the
    // end of the stream, sizes that no file can hold in a header that does not look written by a zip tool, or
    // a long extra area whose first block runs past it in one that does. A check of the archive counts them as
    // failures, and no commit drops them.
    std::vector<std::int64_t> DroppedHeaders;
    std::int32_t DroppedEntries() const { return static_cast<std::int32_t>(DroppedHeaders.size()); }

private:
    // Where the directory LoadDir read stands, where its end record says it does, and the last volume.
    struct TLoadedDirectory {
        std::int64_t Start = -1;
        std::uint64_t StatedStart = 0;
        std::int32_t LastVolume = 0;
        // What the offsets were shifted by for a stub in front.
        std::int64_t Shift = 0;
    };
    // The steps of LoadDir; those that return bool give false when they rebuilt the directory instead.
    void ResetForLoad();
    // The Zip64 locator and end record before the end record at e, which then moves to the first of them.
    bool ReadZip64EndRecords(std::int64_t& e, bool openCorrupted);
    bool ReadDirectory(const TZFZipCentralDirEnd& rec, std::int64_t e, bool rebuildDamage, TLoadedDirectory& dir);
    void CheckSizesFitTheFile() const;
    // Finds a stub in front and shifts the offsets by what they lack of it; an item left past the end of the
    // file is damage.
    bool PlaceEntries(std::int64_t e, TLoadedDirectory& dir, bool rebuildDamage);
    void ReadEntries(std::int64_t start, std::uint64_t count, std::int64_t dirEnd, std::int32_t volume,
                     std::int32_t lastVolume);
    void RebuildDir();
    // The steps of SaveDir. Where the directory landed: its first entry's volume and offset, its size (the
    // bytes written, wherever they went), the volume and position of its end, and how many entries that last
    // volume holds.
    struct TDirPlacement {
        std::int64_t Start = 0;
        std::int64_t End = 0;
        std::int64_t Size = 0;
        std::int32_t StartVolume = 0;
        std::int32_t Volume = 0;
        std::int64_t OnLastVolume = 0;
    };
    // The entries into the one-file stream, a block at a time, at its end or where the directory began.
    void WriteEntries(bool recreateCDirEnd, TDirPlacement& placed);
    // The entries onto volumes, each whole on one volume.
    void WriteEntriesOnVolumes(TDirPlacement& placed);
    // The in-memory records say what the file now holds: lengths and the bytes each name was stored with.
    void NoteWrittenEntries();
    // The end records of a directory placed so (with the Zip64 ones when it needs them, which FZip64 says).
    std::vector<std::uint8_t> EndRecords(const TDirPlacement& placed, bool volumes, TZFZipCentralDirEnd& rec);
    // Writes them after the directory, or alone on a new volume when they do not fit its last one.
    void WriteEndRecords(TDirPlacement& placed, bool volumes);
    // The central record of item i into w, as SaveDir writes it; bytes takes its stored name.
    void WriteEntry(std::int32_t i, TByteWriter& w, TRawByteString& bytes) const;
    void CheckEntryFields(const TDirItem& item, const TZFZipCentralDir& cd, const TRawByteString& name) const;
    // The steps of ReadBackDifference: the entries' declared data against the new directory and the file, the
    // end record other readers take, and the one the engine's own next open takes.
    std::string DeclaredDataDifference() const;
    std::string EndSearchDifference(bool commentKept) const;
    std::string NextOpenDifference();
    // "the directory record of "name"" for the entry that comes last, for the messages.
    std::string LastRecordText() const;
    // record: item's central record, whole, its name nameLength bytes; last: it comes last in the directory.
    void CheckEntryRecord(const TDirItem& item, const std::vector<std::uint8_t>& record, std::size_t nameLength,
                          bool last) const;
    void BuildFromLocalHeaders();
    std::int32_t FindMovedLocalHeaders();
    std::int32_t AddUnlistedLocalHeaders();
    // The index of the item whose local header comes first in the file (0 for an empty directory).
    std::int32_t FirstInFile() const;
    // Sets StubSize and returns what the stored offsets lack of it.
    std::int64_t DetectStub(std::int64_t endPos, std::int64_t dirStart, std::uint64_t statedDirStart);
    void ShiftOffsets(std::int64_t delta);
    // The first item whose local header or data lie past the end of the stream; -1 when all fit.
    std::int32_t FirstItemPastEnd() const;
    [[noreturn]] void CorruptDirectory(TZFDirDamage kind, std::int64_t entry = -1);

    TStream* FCompressedStream;
    bool FCreate;
    bool FIsCustomStream;
    TZFDirManagerHost* FArc;
    bool FZip64 = false;
    bool FRebuilt = false;
    bool FHeadersFound = false;  // FindLocalHeaders ran since the load
    bool FMended = false;        // and moved or added items
    std::int32_t FListedItems = 0;
    // The count the end record gave for a directory that holds fewer records, and how many it held (both 0
    // when it held as many); how many bytes of the archive comment the file lacks.
    std::uint64_t FStatedCount = 0, FHeldCount = 0;
    std::int64_t FCommentCut = 0;
};

class TZFBaseArchiver;
// The directory manager of a component's open archive (null when closed), for the engine's parts and for the
// tests, benchmarks and fuzz targets that look at the directory on purpose; the public header does not offer it.
TZFDirManager* DirManagerOf(const TZFBaseArchiver& Zip);

}  // namespace pandrel
