// The engine's exception: a native error code (0 to 92) and the message it is paired with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "archive/ZFFormat.h"
#include "base/Component.h"
#include "base/Error.h"

namespace pandrel {

// Number of native error codes (0 to 92) and of message texts (0 to 63).
constexpr int ZFNativeErrorCount = 93;
constexpr int ZFMessageCount = 64;

// The engine's native error codes. The number names the place and kind of a failure and is what users quote;
// the code table pairs each with its message. Codes marked "unused" are never raised but keep their number.
enum class TZFNativeError : std::int32_t {
    neUnknown = 0,
    neSetItemIndex = 1,            // TZFDirArray::SetItem
    neGetItemIndex = 2,            // TZFDirArray::GetItem
    neGetItemPtrIndex = 3,         // TZFDirArray::GetItemPtr
    neDeleteItemIndex = 4,         // TZFDirArray::DeleteItem
    neCompressionMode = 5,         // CompressionMode outside 0..9
    neCommitNoStream = 6,          // committing an update without its stream
    neCopyItemIndex = 7,           // copying an unchanged item while committing
    neItemCorrupt = 8,             // an item's data fail to read, inflate or check
    neOpenNoFileName = 9,          // OpenArchive()
    neOpenModeNoFileName = 10,     // OpenArchive(mode)
    neUnused11 = 11,
    neArchiveNotFound = 12,        // OpenArchive(mode)
    neNotActive = 13,              // an operation that needs an open archive
    neUnused14 = 14,
    neExtractNotFound = 15,        // ExtractToStream, ExtractToBuffer, ExtractToString
    neReadItemIndex = 16,          // reading an item by a bad index
    neSFXStubNotSet = 17,          // MakeSFX
    neSFXFileNotFound = 18,        // MakeSFX
    neCreateOutputFile = 19,       // writing an extracted file
    neCreateOutputFolder = 20,     // writing an extracted file
    neDeleteTaggedIndex = 21,      // deleting a tagged item
    neDeleteNotInUpdate = 22,      // deleting a tagged item
    neUnused23 = 23,
    neUpdateTaggedIndex = 24,      // updating an item from its disk file
    neUpdateNotInUpdate = 25,      // updating an item from its disk file
    neInUpdate = 26,               // an operation that may not run inside an update
    neDeleteMovedFile = 27,        // committing a move
    neInMemoryCreateOnly = 28,     // OpenArchive(mode) on an in-memory archive
    neInMemoryNoFileName = 29,     // setting InMemory
    neRenameNotFound = 30,         // RenameFile
    neChangeNotFound = 31,         // ChangeFilesAttr, ChangeFilesComment
    neReadOnly = 32,               // BeginUpdate on a read-only archive
    neOpenSourceFile = 33,         // adding an item
    neCompressedSize = 34,         // compressing an item: the source changed size
    neInvalidArchive = 35,         // loading the central directory
    neRepairOutputFile = 36,       // RepairArchive
    neRepairArchiveOpen = 37,      // RepairArchive
    neIntAttrNotFound = 38,        // ChangeFilesIntAttr
    neUnused39 = 39,
    neZip64EndNotFound = 40,       // loading the central directory
    neCompressNeedsZip64 = 41,     // compressing an item
    nePasswordItemNotFound = 42,   // IsFilePasswordValid
    neAddNeedsZip64 = 43,          // adding an item
    neOpenAborted = 44,            // loading the central directory
    neVolumeRequestCancelled = 45, // a volume request cancelled
    neVolumeWrite = 46,            // writing to volumes
    neStubTooLarge = 47,           // creating an archive with a stub on volumes
    neArchiveDamaged = 48,         // opening an archive
    neMakeSFXMultiVolume = 49,     // MakeSFX
    neHasSFXStub = 50,             // MakeSFX
    neMultiVolumeStream = 51,      // OpenArchive on a stream
    neMultiVolumeModify = 52,      // modifying a multi-volume archive outside an update
    neUnused53 = 53,
    neUnused54 = 54,
    neDeflate64 = 55,              // extracting an item
    neMakeSFX = 56,                // MakeSFX
    neDirectoryDamaged = 57,       // loading the central directory
    neSetItemHash = 58,            // TZFDirArray::SetItem
    neSetItemNameHash = 59,        // TZFDirArray::SetItemName
    neDeleteMovedFolder = 60,      // committing a move
    neNameTooLong = 61,            // adding an item
    neMultipleTransactions = 62,   // BeginUpdate on a multi-volume archive
    neUnused63 = 63,
    neUnused64 = 64,
    neDiskFull = 65,               // DoDiskFull without a handler
    neUnused66 = 66,
    neWrongPassword = 67,          // the password handler repeats the refused password
    neInterruptedUpdate = 68,      // opening an archive whose update was cut short
    neRenameRefused = 69,          // RenameFile onto a name another item has
    neOverlappingItems = 70,       // committing an update over entries that share their data
    neUnicodeNameTooLong = 71,     // writing an item whose Unicode-name record does not fit its extra area
    neMergeIntoItself = 72,        // MergeWith naming the open archive
    neArchiveChanged = 73,         // a commit over a file another process changed since it was opened
    neArchiveBusy = 74,            // an open or commit while another process updates the archive
    neJournalInTheWay = 75,        // a file in the journal's place that is not the archive's own journal
    neFolderReadOnly = 76,         // a change, or putting one back, in a folder this user may not write
    neEndSignatureWritten = 77,    // a new name, extra field or comment holding the end record's signature
    neLocatorWritten = 78,         // a directory that would end in the bytes of a Zip64 locator
    neReadBackDiffers = 79,        // a commit whose archive would read back otherwise than it was written
    neFieldTooLong = 80,           // an extra area or comment longer than its 16-bit length
    neNoRoomForChange = 81,        // a change the disk of the archive's folder lacks room for
    neJournalStays = 82,           // the journal of an ended update that this user may not remove
    neOtherNames = 83,             // a change through one of several names of a file that cannot be marked
    neChangedAfterInterruption = 84,  // a change of an archive another program wrote after an interrupted update
    neUnused85 = 85,
    neRebuildLeftOut = 86,         // a commit over a rebuilt directory that left out entries the file may hold
    neDataInDirectory = 87,        // a commit over an entry whose data reach into the archive's directory
    neMergeItemDamaged = 88,       // MergeWith bringing in an entry that fails its check
    neUnused89 = 89,
    neRepairWouldLose = 90,        // RepairArchive in place, whose copy would lack entries the archive holds
    neRepairGuessedHeader = 91,    // RepairArchive in place, whose copy would rest on a guessed local header
    neRepairCopyIncomplete = 92,   // RepairArchive, whose copy did not take every item read
};

// Message number paired with a native code; 0 for a code outside the table.
int ZFMessageIndexOf(std::int32_t nativeError) noexcept;
// Message text by number ("Unknown error" for a number outside the table).
const char* ZFMessageText(int messageIndex) noexcept;

// The text reads "[Name: ]message - Native error: NNNNN". The component's name (when it has one) and the
// arguments are inserted as plain text, never read as format text, and building the text never throws.
// Beside the fixed text, Detail() says what exactly went wrong ("CRC mismatch in a.jpg"); windows show it
// under the message.
class EZFException : public EPandrelError {
public:
    explicit EZFException(TZFNativeError nativeError, const TComponent* component = nullptr);
    EZFException(TZFNativeError nativeError, std::initializer_list<TZFFormatArg> args,
                 const TComponent* component = nullptr);

    std::int32_t ErrorCode() const noexcept { return FErrorCode; }
    std::int32_t NativeError() const noexcept { return FNativeError; }
    TZFNativeError Code() const noexcept { return static_cast<TZFNativeError>(FNativeError); }
    // The reason, with the entry or file it concerns; empty when the message says it all.
    const std::string& Detail() const noexcept { return FDetail; }
    EZFException&& WithDetail(std::string detail) && {
        FDetail = std::move(detail);
        return std::move(*this);
    }

private:
    std::int32_t FErrorCode = 0;
    std::int32_t FNativeError = 0;
    std::string FDetail;
};

// The message and, when there is one, the detail on the line below: what a window shows of an error.
std::string ZFErrorText(const std::exception& e);

// Builds the message text of an EZFException without raising it.
std::string ZFErrorMessage(TZFNativeError nativeError, std::initializer_list<TZFFormatArg> args,
                           const TComponent* component) noexcept;

}  // namespace pandrel
