// The archive component: one ZIP archive (a file, an archive in memory or a caller's stream), every setting of
// the engine, the events and built-in prompts, opening, closing and the update transaction.
//
// Threading: a component is used by one thread at a time and has no lock of its own; batch operations of all
// components take the process-wide ZFCriticalSection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZFArchiveItem.h"
#include "archive/ZFCryptoAlgorithm.h"
#include "archive/ZFDirManagerHost.h"
#include "archive/ZFEvents.h"
#include "archive/ZFException.h"
#include "archive/ZFFileAttr.h"
#include "archive/ZFOptions.h"
#include "archive/ZFSpanningOptions.h"
#include "archive/ZFVolumeNumberInfo.h"
#include "base/Bytes.h"
#include "base/Component.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

namespace pandrel {

class TZFDirManager;
struct TZFFoundEntry;
class TZFDirArray;
class TZFCryptoTransform;
class TZFOutputFolder;
class TZFReadAhead;
class TZFReadBuffers;
struct TZFWriteBuffers;
struct TDirItem;
struct TPkzipClassicKeys;
struct TZFLocalFileHeader;
enum class TZFReadFailure : std::uint8_t;

// File-open modes of the archive file and its volumes: access in the low two bits (0 read, 1 write, 2 both),
// sharing in bits 4 to 6, and fmCreate for a new (or emptied) file opened for reading and writing.
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFF00;
// The open(2) flags of a mode. Sharing is not enforced on POSIX.
int ZFOpenModeFlags(std::uint16_t mode);
// True when a transaction may not run on the mode (its access bits are 0 and it is not fmCreate).
constexpr bool ZFIsReadOnlyMode(std::uint16_t mode) { return (mode & 0xFF03) == 0; }

// The lower-cased extension of name contains ".exe": the file is (or is the first volume of) a self-extracting
// archive. Only the extension counts, never a folder of the path.
bool IsExeFileName(const std::string& name);

// What a disk search looks for (AddFiles, MoveFiles).
struct TZFDiskSearch {
    std::vector<std::string> FileMasks;
    std::int32_t SearchAttr = TZFSearchAttr::EveryItem;
    std::vector<std::string> ExclusionMasks;
    bool Move = false;
    bool Recurse = true;
};

// What a repair made of each entry of the damaged archive: the names, in directory order.
struct TZFRepairResult {
    std::vector<std::string> Copied;     // whole and sound (folders too): copied as they stand
    std::vector<std::string> Unchecked;  // whole but not checked (no or a refused password, a method or an
                                         // encryption not read here): copied as they stand
    std::vector<std::string> Damaged;    // whole but failing their CRC or authentication code (damage, or a wrong
                                         // password that passed the check byte): copied as they stand, damage
                                         // kept; or cut short and protected, whose end cannot be told (sizes
                                         // left to a lost data descriptor, not Deflate or past what the
                                         // rebuild may inflate, or sizes no file can hold), or not readable at
                                         // all: what the file holds of them, as it stands
    std::vector<std::string> Salvaged;   // cut short, or measured from their data where their data descriptor
                                         // is lost: what could be read, in a new entry
    std::vector<std::string> LeftOut;    // nothing of them could be kept, or a second record of an entry that
                                         // is kept under its first; and local headers that could not be taken
                                         // as entries, by name, or as "(local header at offset N)" where the
                                         // file holds no name
};

class TZFBaseArchiver : public TComponent, public TZFDirManagerHost {
public:
    explicit TZFBaseArchiver(TComponent* owner = nullptr);
    ~TZFBaseArchiver() override;

    // Settings (readable and writable at any time unless noted).
    bool ExtractCorruptedFiles() const { return FExtractCorruptedFiles; }
    void SetExtractCorruptedFiles(bool v) { FExtractCorruptedFiles = v; }
    TZFCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TZFCompressionLevel v);
    std::uint8_t CompressionMode() const { return FCompressionMode; }
    void SetCompressionMode(std::uint8_t v);  // 10 or more: EZFException 5
    // The block an item is compressed in for a compression mode: 512 KiB for 1 to 3, 1.5 MiB for 7 to 9,
    // else 1 MiB.
    static std::int32_t GetWorkBufferSize(std::uint8_t Mode);
    std::uint16_t CompressionMethod() const { return FCompressionMethod; }
    std::string CurrentVersion() const { return "6.50 "; }
    void SetCurrentVersion(const std::string&) {}
    const TSecureString& Password() const { return FPassword; }
    virtual void SetPassword(const TSecureString& value);  // bytes in the ANSI code page
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    const std::string& BaseDir() const { return FBaseDir; }
    void SetBaseDir(const std::string& v) { FBaseDir = v; }
    const std::string& TempDir() const { return FTempDir; }
    void SetTempDir(const std::string& v) { FTempDir = v; }
    TZFSpanningMode SpanningMode() const { return FSpanningMode; }
    void SetSpanningMode(TZFSpanningMode v);  // while open: EPandrelError "Cannot set spanning mode on open archive"
    TZFSpanningOptions& SpanningOptions() { return FSpanningOptions; }
    std::string SFXStub() const override { return FSFXStub; }
    void SetSFXStub(const std::string& v) { FSFXStub = v; }
    TZFOptions& Options() { return FOptions; }
    const TZFOptions& Options() const { return FOptions; }
    std::vector<std::string>& FileMasks() { return FFileMasks; }
    void SetFileMasks(const std::vector<std::string>& v) { FFileMasks = v; }
    std::vector<std::string>& ExclusionMasks() { return FExclusionMasks; }
    void SetExclusionMasks(const std::vector<std::string>& v) { FExclusionMasks = v; }
    std::vector<std::string>& NoCompressionMasks() { return FNoCompressionMasks; }
    void SetNoCompressionMasks(const std::vector<std::string>& v) { FNoCompressionMasks = v; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool v);
    // On (the default): a damaged directory is rebuilt from the local headers, and where the directory does
    // not stand where its end record says (bytes inserted between entries) the entries are looked for by
    // their local headers, as RepairArchive looks for them.
    bool OpenCorruptedArchives() const override { return FOpenCorruptedArchives; }
    void SetOpenCorruptedArchives(bool v) { FOpenCorruptedArchives = v; }

    // Events (names given to handlers use "/").
    TZFFileProgressEvent OnFileProgress;
    TZFProgressEvent OnOverallProgress;
    TZFCopyTempFileProgressEvent OnCopyTempFileProgress;
    TZFConfirmOverwriteEvent OnConfirmOverwrite;
    TZFConfirmProcessFileEvent OnConfirmProcessFile;
    TNotifyEvent AfterOpen;
    TZFOnPasswordEvent OnPassword;
    TZFProcessFileFailureEvent OnProcessFileFailure;
    TZFOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TZFOnRequestLastVolumeEvent OnRequestLastVolume;
    TZFOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TZFOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TZFOnDiskFullEvent OnDiskFull;
    TZFOnStoreFileEvent OnStoreFile;
    TZFOnExtractFileEvent OnExtractFile;

    // State of the open archive.
    TZFVolumeNumberInfo& VolumeNumberInfo() { return FVolumeNumberInfo; }
    std::int64_t Size();        // EZFException 13 when closed
    std::int32_t FileCount();   // items that are not folders; 13 when closed
    bool Exists() const;        // whether FileName exists (not whether it is an archive)
    bool InUpdate() const { return FUpdateCount > 0; }
    bool Active() const { return FActive; }
    void SetActive(bool v);
    TRawByteString Comment() const;
    void SetComment(const TRawByteString& v);
    // What the open took otherwise than the archive states it, until its directory is written anew: an entry
    // count or a comment length that does not fit what the file holds (read as other zip readers read them),
    // a directory rebuilt from the local headers, entries found by their local headers. Empty when the archive
    // was read as it stands, and while it is closed.
    std::string DirectoryReport() const;
    std::uint16_t FileOpenMode() const { return FFileOpenMode; }
    // The archive stream (file of the current volume, memory stream or the caller's stream), null when closed.
    TStream* ArchiveStream() const override { return FCompressedStream; }
    const std::string& VolumeFileName() const { return FVolumeFileName; }
    bool IsCustomStream() const { return FIsCustomStream; }
    bool IsZIPFormat() const { return FIsZIPFormat; }

    // Opening and closing.
    void OpenArchive();                            // mode 34, or 64 when the file cannot be written, or create
    void OpenArchive(std::uint16_t mode);          // 0, 2, 34, 64 or fmCreate
    void OpenArchive(TStream& stream, bool create);  // the stream stays the caller's
    void CloseArchive();                           // commits what is pending; never raises for that
    // An update of FileName that was cut short left a journal beside it (beside the file itself, whatever
    // link led to it): every open puts the archive back first when it may write, and raises EZFException with
    // the reason and what to do when it may not (68; 76 for a folder this user may not write), when the
    // archive is being updated by another process (74), or when putting back fails (68). A journal that is not this
    // archive's own as it is now (see JournalReport) is kept and never followed, and reading goes on.
    // RestoreInterruptedUpdate does only that (when the file and its folder may be written), for a caller
    // about to take the file from its name: true when it put an archive back, false when there was nothing to
    // put back. A journal that still stands beside the file afterwards (not the archive's own, or one that could
    // not be removed) raises EZFException with JournalReport's reason and what to do: 75 for a journal that is
    // not the archive's own, 84 for its own when another program wrote the file since the update was
    // interrupted, 68 for its own otherwise, 74 while another process updates the archive.
    // InterruptedUpdateRestored: the last open or call put an archive back (also when the call then raised).
    bool RestoreInterruptedUpdate();
    bool InterruptedUpdateRestored() const { return FInterruptedUpdateRestored; }
    // Why the journal found beside the archive by the last open or RestoreInterruptedUpdate was not followed,
    // naming it; empty when there was none or it was followed or cleared.
    const std::string& JournalReport() const { return FJournalReport; }

    // The update transaction.
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();  // drops the transaction and its changes to the in-memory directory

    // Finding entries.
    bool FindFirst(const std::string& fileMask, TZFArchiveItem& f, std::int32_t searchAttr,
                   const std::string& exclusionMask = std::string());
    bool FindFirst(TZFArchiveItem& f);  // over FileMasks and ExclusionMasks with Options().SearchAttr
    bool FindNext(TZFArchiveItem& f);
    // The search record of item Index, as FindFirst would fill it; false for an index outside the directory.
    bool ItemInfo(std::int32_t Index, TZFArchiveItem& f);

    // Checking and extracting. A batch that an OnProcessFileFailure answer of fxaAbort stops raises the
    // exception that stopped it; a cancel ends it quietly. Output never lands outside the output folder.
    bool IsValidArchiveFile();  // raises only when FileName cannot be opened for reading
    bool IsFilePasswordValid(const std::string& fileName, const TSecureString& password);
    void ExtractToStream(const std::string& fileName, TStream& stream);  // at the stream's position
    // Exactly count bytes from startPosition of the item's data; EReadError when the item holds fewer.
    void ExtractToBuffer(const std::string& fileName, void* buffer, std::int32_t count, std::int64_t startPosition);
    void ExtractToString(const std::string& fileName, std::string& text);  // bytes read as Windows-1252
    void TestFiles();  // over FileMasks and ExclusionMasks
    void TestFiles(const std::string& fileMask, std::int32_t searchAttr, const std::string& exclusionMask = std::string());
    void ExtractFiles();  // over FileMasks and ExclusionMasks, below BaseDir
    void ExtractFiles(const std::string& fileMask, std::int32_t searchAttr,
                      const std::string& exclusionMask = std::string());
    // Changing (ZFBaseArchiverAdd.cpp, ZFBaseArchiverChange.cpp). Each runs in an update transaction of its own
    // (inside the caller's when one is open) and is committed when the outermost one ends; a failure cancels
    // the transaction and passes on. Names use "/" (a "\" counts as one).
    // The bytes of Stream from Position to its end, or with CopyToBuffer a private copy of Count bytes from
    // Position (the whole stream from its start when Count is 0). Without CopyToBuffer the stream stays the
    // caller's and must live until the update is committed. DateTime 0 means now.
    void AddFromStream(const std::string& FileName, TStream& Stream, bool CopyToBuffer, std::int64_t Position,
                       std::int64_t Count, std::int32_t Attr = 0x20, std::time_t DateTime = 0);
    void AddFromBuffer(const std::string& FileName, const void* Buffer, std::int64_t Count, std::int32_t Attr = 0x20,
                       std::time_t DateTime = 0);
    // The text's bytes in the ANSI code page.
    void AddFromString(const std::string& FileName, const std::string& Text, std::int32_t Attr = 0x20,
                       std::time_t DateTime = 0);

    // Disk files below BaseDir (masks, exclusions and attributes as for FindFirst, Options.Recurse for the
    // walk); MoveFiles deletes them once the archive holding them is committed and flushed.
    void AddFiles();
    void AddFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask = std::string());
    void MoveFiles();
    void MoveFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask = std::string());
    void DeleteFiles();
    void DeleteFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask = std::string());
    void UpdateFiles();
    void UpdateFiles(const std::string& FileMask, std::int32_t SearchAttr, const std::string& ExclusionMask = std::string());
    // Renames the item OldName stands for (and, for a folder, every item in it): the leading OldName of each
    // name becomes NewName. EZFException 30 when nothing matches; a new name that another item has is refused.
    void RenameFile(const std::string& OldName, const std::string& NewName);
    void ChangeFilesAttr(const std::string& FileMask, std::uint32_t NewAttr);     // 31 when nothing matches
    void ChangeFilesIntAttr(const std::string& FileMask, std::uint32_t NewAttr);  // 38 when nothing matches
    void ChangeFilesComment(const std::string& FileMask, const TRawByteString& NewComment);  // 31
    // One item by its index, never through a name or a mask.
    void DeleteItem(std::int32_t Index);
    void ExtractItem(std::int32_t Index);  // below BaseDir, like ExtractFiles
    // The index of the item stored under exactly this name ("/" and "\" alike), else of one whose name differs
    // only in the case of ASCII letters; -1 when there is none. Never a mask.
    std::int32_t ItemIndexOf(const std::string& FileName) const;

    // Whole archives (ZFBaseArchiverRepair.cpp with ZFRepairer.cpp, ZFBaseArchiverSFX.cpp; merging is
    // TZipArchiver::MergeWith).
    // Rebuilds a damaged archive, which must be closed (EZFException 37), from every item that can still be
    // read: into OutputFileName, or in place when that is empty or names the archive itself. The copy is
    // written under a temporary name beside its target and renamed over it only when complete, so a failure
    // or a cancel leaves the archive (and an existing target) as it was; 36 when the target cannot be written.
    // Items are read by index; each keeps its name, attributes, date, comment and encryption. An item whose
    // data lie whole in the file is copied as it stands (the same compressed and encrypted bytes, method, CRC
    // and authentication code, behind new headers), also when it cannot be checked (no or a wrong password)
    // or fails its check, so its damage stays visible. Only one whose data are cut short is salvaged: the
    // bytes that can be read, compressed anew with this component's settings and protected again with the
    // password that opened it. An entry whose local header is not where the directory says is looked for by
    // its name and sizes; the central name stands where the local one differs, unless it is the damaged one.
    // In place, the archive is replaced only when the copy keeps every entry whose data it holds (a second
    // record of an entry aside) and rests on no guessed local header; otherwise nothing is written, and 90
    // says which entries would be lost, 91 which rest on a guess. 92 when the copy did not take every item read.
    TZFRepairResult RepairArchive(const std::string& OutputFileName);
    // Writes SFXStub followed by the archive (open or closed; a pending update is committed first) into
    // SFXFileName, through a temporary file renamed over it when complete. Every stored offset, and the
    // Zip64 end records, count the stub. 17, 18, 49, 50, or 56 with the reason (also for an output that is
    // the archive or the stub) are raised before anything is created; a cancel leaves no output.
    void MakeSFX(const std::string& SFXFileName);
    // Appends the whole of InStream (from its start) to the end of OutStream in 1 MiB blocks, with poMakeSFX
    // progress under FileName when progress is enabled. False on a short read or write; true when complete or
    // cancelled (a cancel sets the component's cancel flag).
    bool FastFileAppend(TStream& OutStream, TStream& InStream, const std::string& FileName);

    // A new empty file "FCxxxxxx.tmp" with a unique name in TempDir (or the system's temporary folder).
    void GetTempArchiveFileName(std::string& fileName) const;

    // ---- Volumes (ZFBaseArchiverVolumes.cpp; writing across them in ZFVolumeWriter.cpp) ----
    // Makes the given volume current. A one-file archive (smNone): FileName is opened with FileOpenMode when no
    // archive stream is open, nothing is asked. A new multi-volume archive (FileOpenMode fmCreate): a blank
    // volume is asked for (and OnDiskFull raised while its disk has 64 KiB or less free, or less than the volume
    // size when spanning) and created under its volume name; a spanned disk gets the label "pkback# 001" where
    // the drive allows. An existing one: the volume is asked for until its file is there. EZFException 45 when a
    // request is cancelled, answered with no name, or answered three times in a row with the same missing name.
    virtual void OpenVolume(const TZFVolumeNumberInfo& info);
    // Writes Count bytes to Stream (or, when given, into Cache, which gathers the current volume's share), moving
    // on to the next volume as one fills: the room of a volume is its drive's free space and what is left of
    // its size limit. With KeepTogether other than -1 the Count bytes go whole onto one volume, with room left
    // for KeepTogether more. Returns the bytes written: fewer when a volume has less than no room, or when a
    // volume that holds nothing yet cannot take what must stay together (the next one could not either).
    // Stream names the current volume's stream afterwards.
    std::int64_t WriteToVolumes(const void* Buffer, std::int64_t Count, TStream*& Stream, std::int64_t KeepTogether,
                                TMemoryStream* Cache);
    // The same; EZFException 46 when fewer bytes were written.
    void WriteToVolumesChecked(TStream*& stream, const void* data, std::int64_t count, std::int64_t keepTogether,
                               TMemoryStream* cache) override;
    // Copies Count bytes of Source from its position (-1: up to its end) through WriteToVolumes in pieces of
    // 1,000,000 bytes, KeepTogether applying to the first piece; with ShowProgress raises OnCopyTempFileProgress,
    // whose Cancel ends the copy. EZFException 46 when a piece cannot be read whole or written whole.
    void CopyToVolumes(TStream& Source, TStream*& Stream, bool& Cancel, std::int64_t Count, std::int64_t KeepTogether,
                       TMemoryStream* Cache, bool ShowProgress);
    // The volume written last becomes the last volume under its name (deleting any file of that name first)
    // and is opened again for reading and writing.
    TStream* FinishVolumes(TStream* stream) override;

    // What the directory manager asks of its component.
    const TComponent* Component() const override { return this; }
    bool OEMFileNames() const override { return FOptions.OEMFileNames; }
    bool IsSpanned() const override { return IsMultiVolume(); }
    TStream* OpenVolume(std::int32_t volumeNumber, std::int32_t lastVolumeNumber) override;
    void SetFirstVolume() override { FVolumeNumberInfo.SetFirstVolume(true); }
    std::int64_t FirstVolumeSize() const override;
    std::int32_t CurrentVolumeNumber() const override { return std::max(FVolumeNumberInfo.VolumeNumber(), 0); }

    // The questions and reports of the engine. Each raises its event when assigned and otherwise answers with
    // its default, through the installed prompt (ZFSetPrompt) where the default is a dialog.
    virtual void UpdateCompressionMethod();
    virtual void DoOverallProgress(double progress, TZFProcessOperation operation, TZFProgressPhase phase,
                                   bool& cancel);
    virtual void DoFileProgress(const std::string& fileName, double progress, TZFProcessOperation operation,
                                TZFProgressPhase phase, bool& cancel);
    virtual void DoCopyTempFileProgress(double progress, TZFProgressPhase phase, bool& cancel);
    virtual void DoConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName, bool& confirm);
    virtual void DoConfirmProcessFile(const std::string& fileName, TZFProcessOperation operation, bool& confirm);
    virtual void DoPassword(const std::string& fileName, TSecureString& newPassword, bool& skipFile);
    virtual void DoProcessFileFailure(const std::string& fileName, TZFProcessOperation operation,
                                      std::int32_t nativeError, std::int32_t errorCode,
                                      const std::string& errorMessage, TZFAction& action);
    virtual void DoRequestBlankVolume(std::int32_t volumeNumber, std::string& volumeFileName, bool& cancel);
    virtual void DoRequestFirstVolume(std::string& volumeFileName, bool& cancel);
    virtual void DoRequestLastVolume(std::string& volumeFileName, bool& cancel);
    virtual void DoRequestMiddleVolume(std::int32_t volumeNumber, std::string& volumeFileName, bool& cancel);
    virtual void DoDiskFull(std::int32_t volumeNumber, const std::string& volumeFileName, bool& cancel);
    virtual void DoProcessVolumeFailure(TZFProcessOperation operation, std::int32_t volumeNumber,
                                        const std::string& volumeFileName, bool& cancel);
    virtual void DoStoreFile(std::string& fileName, std::int32_t& fileAttr, TRawByteString& comment,
                             const std::string& originalFileName);
    virtual void DoExtractFile(std::string& fileName, std::uint32_t& fileAttr, const TRawByteString& comment);

    // The handler of the volume-failure report; no engine operation raises it.
    TZFProcessVolumeFailureEvent FOnProcessVolumeFailure;

    // The name of volume volumeNumber (-1: the last) of the archive fileName under the current SpanningMode:
    // split volumes "a.z01", "a.z02" ... (with AdvancedNaming "a_001.zip" ...), the last one the archive's own
    // name; spanned disks all "a.zip" (or "a_001.zip" ...); a stub-carrying archive's first split volume
    // "a.exe" and its last "a.zip". Letters follow the case of the archive's extension (".ZIP" gives ".Z01").
    // With search the name is looked up on the disk: a file whose name differs only in the case of letters is
    // taken, and for a spanned disk the other naming is tried; the computed name stays when neither is there.
    virtual std::string GetVolumeFileName(const std::string& fileName, std::int32_t volumeNumber, bool search);
    // The free bytes of the drive that holds fileName (the drive-information layer); -1 when unknown.
    virtual std::int64_t GetDiskFreeBytes(const std::string& fileName);
    // True when fileName stands for a stub-carrying archive: the open archive has a stub, SFXStub is set, or the
    // name's extension says ".exe".
    bool IsStubCarrying(const std::string& fileName) const;

    // Reading entry data (ZFBaseArchiverRead.cpp). Decompresses item ItemNo into Stream at its position: the whole
    // item when Count is 0, else the window of Count bytes from StartPosition (the stream is then left at the
    // window's first byte when StartPosition is above 0). EZFException 16 for a bad index, 8 for a failed item,
    // 55 for Deflate64, 67 when the password handler answers with the password just refused.
    void ExtractItemToStream(std::int32_t ItemNo, TStream& Stream, std::int32_t Count, std::int64_t StartPosition);
    // Writes a block; on a short write offers OnDiskFull, then retries, or cancels the operation (false).
    bool WriteBlockWithRetry(TStream& Stream, const void* Buffer, std::int32_t Count);

    // Guards of the public operations.
    void CheckActive() const;            // 13
    void CheckNoUpdate() const;          // 26
    void CheckMultiVolumeUpdate() const; // 52

protected:
    // The directory manager of the open archive; null when closed. Outside the engine's own classes it is
    // reached through DirManagerOf (ZFDirManager.h), which only the engine, tests and tools include.
    TZFDirManager* DirManager() const { return DMHandle.get(); }
    friend TZFDirManager* DirManagerOf(const TZFBaseArchiver& Zip);

    // Batch processing: tag the items a search selects, then visit them under ZFCriticalSection.
    void TagItemsByMask(const std::string& fileMask, std::int32_t searchAttr, const std::string& exclusionMask);
    void TagItemsByMaskLists();
    // The tagged items (itemNo -1) or the single tagged item itemNo.
    void ProcessFiles(TZFProcessOperation operation, std::int32_t itemNo);
    // The steps of ProcessFiles; name is the stored name, folder the output folder with a trailing "/".
    virtual void DeleteTaggedItem(std::int32_t index, const std::string& name, const std::string& folder);
    virtual void UpdateTaggedItem(std::int32_t index, const std::string& name, const std::string& folder);
    void ExtractTaggedItem(std::int32_t index, const std::string& name, const std::string& folder);
    void TestTaggedItem(std::int32_t index);
    // The item a name stands for: the name index first, then the first item the name matches as a mask.
    bool FindItemIndex(const std::string& fileName, std::int32_t& index);

    // Clears the cancel and skip flags a previous operation may have left; every public reading or changing
    // operation starts with it.
    void StartOperation();
    // ---- Committing (ZFBaseArchiverCommit.cpp, through TZFCommitter) ----
    // Writes the pending transaction into the archive (sets the nesting depth to 0 first): from the first
    // changed item on, the old tail is kept aside, unchanged items are copied raw, entered ones written from
    // their sources, and the directory saved; a failure, a cancel or an abort puts the file back byte for byte
    // and the directory in memory with it.
    virtual void CommitUpdate();
    friend class TZFCommitHost;
    // Before a commit or a merge writes anything to an archive file: takes the lock it holds to the end (two
    // writers of one archive never overlap), checks that the file is still the one that was opened, removes
    // its own leftovers and clears its own finished journal. Raises, having changed nothing, when the archive
    // is being updated or was changed by another process, or when a journal it may not follow or remove
    // takes its journal's name. ReleaseArchive takes the file as it now is for the one this object opened,
    // and unlocks.
    void HoldArchive();
    void ReleaseArchive();
    // Why the archive file may not be changed: a read-only file, one this user may not write, or a read-only
    // open.
    EZFException ReadOnlyError() const;
    // The archive file's descriptor, when the archive is one file on disk that a journal may go beside.
    int JournalArchiveHandle() const;
    // Takes the identity of the open archive file (device, inode, birth stamp, size, modification time).
    void NoteArchiveIdentity();
    // Opens the existing archive file and loads its directory.
    void OpenExisting();
    // Batch steps of deleting and updating (ZFBaseArchiverBatch.cpp).
    void DeleteItemAt(std::int32_t Index);
    void UpdateItemFromFile(std::int32_t Index, const std::string& FileName);

    // ---- Merging archives (ZFBaseArchiverMerge.cpp, the work in ZFMerger.cpp) ----
    // The component's checks of TZipArchiver::MergeWith, then the merge.
    void MergeArchive(const std::string& ArchiveFileName);
    // Count bytes of Source from From to the archive stream's position in blocks of 1 MiB, with progress
    // events under Name: a merge reports the copy as the whole operation, another operation (a commit) as a
    // share of its items' total size, of which the copy stands for Weight bytes. False when cancelled. A
    // short read or write raises.
    bool CopyArchiveData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name,
                         TZFProcessOperation Operation = TZFProcessOperation::poMerge, std::int64_t Weight = 0);

    // ---- Selecting files on disk (ZFBaseArchiverSearch.cpp) ----
    struct TZFDiskWalk;
    void SearchDiskFiles(const TZFDiskSearch& Search);
    void SearchDiskFolder(const std::string& Folder, const std::string& RootFolder, const std::string& Mask,
                          bool Recurse, const std::string& CurrentFolder, TZFDiskWalk& Walk);
    // FoundIn: the folder the entry was found in, expanded, with its trailing "/".
    bool AddFoundFile(const TZFFoundEntry& Found, const std::string& FoundIn, const std::string& RootFolder,
                      TZFDiskWalk& Walk);
    void AddDiskFileItem(const std::string& Path, const std::string& RootFolder, const TZFFoundEntry& Found,
                         TZFDiskWalk& Walk);
    // What the file system says of a disk file about to become an item: what the walk found for it a moment
    // ago when it is the file being added from the walk, else asked anew.
    TZFDiskFileInfo DiskFileInfo(const std::string& FileName) const;
    // The full path a mask stands for in Folder, and whether it was relative to it.
    void ResolveDiskMask(const std::string& Mask, const std::string& Folder, std::string& FullPath, bool& Relative) const;
    bool MatchDiskPath(const std::string& Path, const std::string& Mask, bool IsFolder) const;
    bool IsExcludedFromDisk(const std::string& Path, bool IsFolder, const TZFDiskWalk& Walk) const;

    // ---- Changing (ZFBaseArchiverChange.cpp) ----
    void RunInTransaction(const std::function<void()>& Work);
    std::vector<std::string> OwnFileExclusions(std::vector<std::string> Exclusions) const;
    // AddFiles and MoveFiles: the files the masks find on disk go in, in one transaction; Move deletes them after.
    void AddFromDisk(std::vector<std::string> FileMasks, std::int32_t SearchAttr,
                     std::vector<std::string> ExclusionMasks, bool Move);
    void RenameItem(std::int32_t Index, const std::string& NewName);
    void ChangeItems(const std::string& FileMask, TZFNativeError NotFound, TZFProcessOperation Operation,
                     const std::function<void(TDirItem&)>& Change);

    // ---- Adding (ZFBaseArchiverAdd.cpp; TZFItemWriter writes the items when the update is committed) ----
    void BuildDirItem(std::int32_t Index, const std::string& FileName, std::time_t DateTime, std::int32_t Attr,
                      bool FromDisk);
    // Enters an item for a disk file or a memory source; its index, or -1 when an item of that name stays.
    std::int32_t AddOrReplaceItem(const std::string& FileName, const std::string& BaseFolder, bool FromDisk,
                                  std::int32_t Attr, std::time_t DateTime);
    void InternalAddFromStream(const std::string& FileName, std::shared_ptr<TStream> Stream, bool Owned,
                               bool CopyToBuffer, std::int64_t Position, std::int64_t Count, std::int32_t Attr,
                               std::time_t DateTime);
    void DoAfterOpen();
    // The transform that encrypts an item under an AES EncryptionMethod, keyed with the item's password and a
    // fresh salt; null under traditional encryption.
    virtual std::unique_ptr<TZFCryptoTransform> CreateEncryptionTransform(const TDirItem& Item);

    // The steps of ExtractItemToStream (ZFBaseArchiverRead.cpp).
    // The read without the raise for a failed item: what failed (rfNone also for a cancel or a skip), with
    // the text of the failure in Detail. The other errors raise as they do there.
    // WholeStream: Deflate data must also reach their last block (what a copy of them as they stand needs).
    TZFReadFailure ReadItemToStream(std::int32_t ItemNo, TStream& Stream, std::int32_t Count,
                                    std::int64_t StartPosition, std::string& Detail, bool WholeStream = false);
    struct TZFItemReadResult {
        std::int64_t Written = 0;
        std::uint32_t Crc32 = 0;
        bool Ended = true;  // see TZFItemDecoder::StreamEnded
    };
    // What failed, or rfNone; a cancel or a skip is no failure. Checked: a transform that already checked the
    // item's password (see FCheckedTransform), else null. WholeStream as for ReadItemToStream.
    TZFReadFailure ExtractItemData(TStream& Archive, TStream& Output, const TDirItem& Item, std::int32_t Count,
                                   std::int64_t StartPosition, std::string& ZlibMessage,
                                   std::unique_ptr<TZFCryptoTransform> Checked = nullptr, bool WholeStream = false);
    // The one place that finds an item's data: reads the local header at Item's offset in Archive into
    // LocalHeader and leaves Archive at the data. rfLocalHeaderShort or rfLocalHeaderSignature when there is
    // no whole local header there.
    static TZFReadFailure SeekItemData(TStream& Archive, const TDirItem& Item, TZFLocalFileHeader& LocalHeader);
    TZFReadFailure InflateItemData(TStream& Archive, TStream& Output, const TDirItem& Item,
                                   const TZFLocalFileHeader& LocalHeader, TZFCryptoTransform* Transform,
                                   std::int64_t CompSize, std::int32_t Count, std::int64_t StartPosition,
                                   std::uint16_t Method, TZFItemReadResult& Result, std::string& ZlibMessage);
    bool ReadSpannedBlock(void* Buffer, std::int32_t n);
    bool CheckPkzipClassicHeader(TStream& Archive, TPkzipClassicKeys& Keys, const TSecureString& Password,
                                 std::uint32_t Crc32, std::uint16_t LastModTime, std::uint16_t GenPurposeFlag);
    // The transform of an AES entry (TAESCryptoTransform of the entry's key length); null for other entries.
    virtual std::unique_ptr<TZFCryptoTransform> CreateDecryptionTransform(const TDirItem& Item);
    friend class TZFReadHost;
    friend class TZFRepairHost;
    friend class TZFMergeHost;
    friend class TZFVolumeHost;

    std::string FCurrentDir;
    std::int32_t FUpdateCount = 0;
    bool FActive = false;
    bool FIsZIPFormat = false;
    bool FIsCustomStream = false;
    std::string FFileName;
    // FFileName resolved to the file itself when it was opened: its journal, lock and checks go by this.
    std::string FArchivePath;
    std::string FVolumeFileName;
    TZFVolumeNumberInfo FVolumeNumberInfo;
    std::uint16_t FFileOpenMode = 0;
    std::string FTempDir;
    std::string FBaseDir;
    std::string FSFXStub;
    TZFOptions FOptions;
    std::vector<std::string> FFileMasks, FExclusionMasks, FNoCompressionMasks;
    bool FInMemory = false;
    std::int32_t FProcessedFileNo = 0, FProcessedFileCount = 0;
    std::int64_t FProcessedFilesTotalSize = 0, FProcessedFilesSize = 0;
    bool FProgressCancel = false;
    bool FProgressEnabled = false;
    bool FSkipFile = false;
    TZFSpanningMode FSpanningMode = TZFSpanningMode::smNone;
    TZFSpanningOptions FSpanningOptions;
    bool FExtractCorruptedFiles = false;
    // Set by a repair for the item it reads: the local header at this offset is that item's own, though its
    // signature is damaged (-1: no such header).
    std::int64_t FDamagedSignatureAt = -1;
    bool FOpenCorruptedArchives = true;
    bool FUnicodeFilenames = false;
    std::int64_t FProgress = 0, FProgressMax = 0;
    bool FSuppressPasswordEvent = false;
    // The transform with which IsFilePasswordValid checked item FCheckedItem, handed to the test that confirms
    // the password, so that an item's key is derived once per password. Taken (or dropped) by the next read.
    std::unique_ptr<TZFCryptoTransform> FCheckedTransform;
    std::int32_t FCheckedItem = -1;
    bool FUpdated = false;
    std::unique_ptr<TZFDirManager> DMHandle;
    std::uint16_t FCompressionMethod = 0;
    TZFCompressionAlgorithm FCompressionAlgorithm = TZFCompressionAlgorithm::caZLIB;
    TZFCryptoAlgorithm FZFCryptoAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
    std::uint8_t FCompressionMode = 1;
    TZFCompressionLevel FCompressionLevel = TZFCompressionLevel::clFastest;
    TSecureString FPassword;
    TStream* FCompressedStream = nullptr;
    TZip64Mode FZip64Mode = TZip64Mode::zmAuto;

private:
    void InternalOpenArchive();
    bool PutBackInterruptedUpdate(bool mayWrite);
    void CreateNewArchive();
    void OpenExistingArchive();
    void SearchEndRecord(bool removableTest);
    void OpenSFXArchive();
    void DetectSpanningMode();
    void OpenVolumeFile(const std::string& name);
    // The steps of OpenVolume for a volume being written and for one being read.
    void CreateVolume(const TZFVolumeNumberInfo& info);
    void RequestVolume(const TZFVolumeNumberInfo& info);
    // After a commit of a new multi-volume archive failed: the volume files it wrote that can still be reached
    // are deleted and the component is left without an archive stream.
    void AbandonVolumes();
    bool IsMultiVolume() const { return FSpanningMode != TZFSpanningMode::smNone && !FIsCustomStream && !FInMemory; }
    void FreeArchiveStream();
    // Flushes the archive file to the disk (not an archive in memory or in a caller's stream).
    void FlushArchive();
    bool FindItem(TZFArchiveItem& f);
    void FillArchiveItem(std::int32_t Index, TZFArchiveItem& f);
    bool ItemMatchesSearch(const std::string& storedName, const TInternalSearchRec& h) const;

    std::unique_ptr<TStream> FOwnedStream;  // the archive stream when it is the component's own
    std::unique_ptr<TZFOutputFolder> FOutputFolder;  // the output folder of the running extraction batch
    std::unique_ptr<TZFWriteBuffers> FWriteBuffers;  // kept from item to item
    const std::string* FWalkPath = nullptr;          // the file AddDiskFileItem is adding, and what the walk
    TZFDiskFileInfo FWalkInfo;                       // found for it
    std::unique_ptr<TZFReadBuffers> FReadBuffers;    // kept from entry to entry
    std::unique_ptr<TZFReadAhead> FReadAhead;        // the archive's bytes last read, kept between entries
    TStream* FReadSource = nullptr;                  // what the entry being read is read from
    std::vector<std::uint8_t> FCopyScratch;
    TRawByteString FRollbackComment;        // the archive comment when the transaction began
    bool FInterruptedUpdateRestored = false;
    std::string FJournalReport;
    // The archive file as this object last opened or wrote it; a commit writes only over that file.
    struct TArchiveIdentity {
        bool Known = false;
        std::uint64_t Dev = 0, Ino = 0;
        std::int64_t Size = 0, MtimeSec = 0, MtimeNsec = 0;
        std::uint8_t StampKind = 0;  // what tells this file from a later one on its inode (see ZFFileStampOf)
        std::int64_t StampA = 0;
        std::uint32_t StampB = 0;
    } FIdentity;
    bool FHeld = false;  // HoldArchive took the lock
    std::vector<bool>* FBatchDeletions = nullptr;  // a delete batch's items to remove when it ends
};

}  // namespace pandrel
