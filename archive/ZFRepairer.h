// Repairing a damaged archive: every item that can still be read is taken by index into a new archive beside
// the target, which takes the target's place only once it is complete. The archive component supplies the
// damaged archive, its reading and its events through IZFRepairHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "archive/ZipArchiver.h"

namespace pandrel {

class TFileStream;
class TZFDirManager;
class TZFRepairChecks;
class TZFReplaceFile;
struct TDirItem;
enum class TZFReadFailure : std::uint8_t;

// What the repair needs from the component that holds the damaged archive. Events reach that component's
// handlers; reading an item prompts for its password as the read path does.
class IZFRepairHost {
public:
    // The component, named in the errors the repair raises.
    virtual const TComponent* Component() const = 0;
    virtual const std::string& FileName() const = 0;
    // Names without flag bit 11 are in the OEM code page.
    virtual bool OEMFileNames() const = 0;
    // The password that opened the last item read (the prompt may have changed it).
    virtual const TSecureString& Password() const = 0;

    // Opens the damaged archive for reading, leniently: one without end record is read from its local headers,
    // and what a damaged item gives before its check fails is kept. CloseDamaged closes it and puts those
    // settings back; it never raises, also when the archive never opened.
    virtual void OpenDamaged() = 0;
    virtual void CloseDamaged() noexcept = 0;
    virtual TZFDirManager& Directory() = 0;
    virtual TStream& Stream() = 0;
    // Volumes are read as they come, never copied as they stand.
    virtual bool HasVolumes() const = 0;

    // Reads item Index whole into Sink, as a copy of its data as they stand needs; what failed, or rfNone.
    virtual TZFReadFailure CheckItem(std::int32_t Index, TStream& Sink, std::string& Detail) = 0;
    // Extracts what can be read of item Index into Output; raises as extracting does.
    virtual void ExtractItem(std::int32_t Index, TStream& Output) = 0;
    // The items read from now on take the local header at At as theirs, though its signature is damaged
    // (-1: none).
    virtual void TrustDamagedSignature(std::int64_t At) = 0;

    // Progress over the damaged archive's items.
    virtual void StartProgress(std::int32_t ItemCount) = 0;
    virtual void StartItem(std::int32_t Index) = 0;
    // The events of a check that ran on a worker, as the read path raises them; true when a handler cancels.
    virtual bool CheckProgress(const TDirItem& Item, std::int64_t Bytes) = 0;
    virtual bool Cancelled() const = 0;
    // The password prompt skipped the item last read; ClearSkipped forgets it.
    virtual bool Skipped() const = 0;
    virtual void ClearSkipped() = 0;
    // The output's events, passed on to the component's handlers.
    virtual void FileProgress(const std::string& Name, double Progress, TZFProcessOperation Operation,
                              TZFProgressPhase Phase, bool& Cancel) = 0;
    virtual void OverallProgress(double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase,
                                 bool& Cancel) = 0;
    virtual void DiskFull(std::int32_t Volume, const std::string& Name, bool& Cancel) = 0;

    // Gives the output the component's compression settings and name handling.
    virtual void ConfigureOutput(TZipArchiver& Output) = 0;
    // Makes entry Index of the output, already named Name, an item as adding would (attributes Attr, date now).
    virtual void BuildOutputItem(TZipArchiver& Output, std::int32_t Index, const std::string& Name,
                                 std::uint32_t Attr) = 0;

protected:
    ~IZFRepairHost() = default;
};

// One repair, made for one call of RepairArchive, whose component has no archive open; Run leaves it so,
// however it ends.
class TZFRepairer final {
public:
    TZFRepairer(IZFRepairHost& Host, const std::string& OutputFileName);
    ~TZFRepairer();
    TZFRepairer(const TZFRepairer&) = delete;
    TZFRepairer& operator=(const TZFRepairer&) = delete;

    TZFRepairResult Run();

private:
    // How an item's local header is shared with other records: its own, or held by another record that it
    // copies (a second record of one entry, under its name or another), or by another entry's record (its own
    // header is lost).
    enum class TShare : std::uint8_t { shOwn, shSecondRecord, shOthers };
    // What is known of an entry before its turn: where its data start when they lie whole (-2 cut short, -1
    // not there), and the ticket of its check on a worker.
    struct TPlan {
        std::int64_t WholeAt = -2;
        bool AsTheyStand = false;
        // Whole, and checked already by the rebuild that measured them.
        bool Checked = false;
        std::ptrdiff_t Ticket = -1;
        // Behind its own local header: where the data start and how many of them the file holds, and whether
        // that header has lost its signature.
        std::int64_t DataAt = -1;
        std::int64_t Room = 0;
        bool DamagedSignature = false;
        // Taken for its own though its method and a byte of its name differ from the record's.
        bool NearHeader = false;
        // The name of that header, where it stands for a damaged name of the record; else empty.
        std::string LocalName;
        TShare Share = TShare::shOwn;
        // Its sizes were left to a data descriptor that is not there, and its data are no Deflate stream that
        // measures itself: where they end is not known.
        bool Unmeasured = false;
        // The method, CRC and sizes of its local header (under flag bit 3, the CRC and sizes of the data
        // descriptor after the data) where they differ from the central record's: the data may check out under
        // them instead. LocalActualMethod: the method of the data (an AES field's for an AES entry).
        bool HasLocalValues = false;
        std::uint16_t LocalMethod = 0, LocalActualMethod = 0;
        std::uint32_t LocalCrc = 0;
        std::int64_t LocalCompSize = 0, LocalUncompSize = 0;
        // Whole by a record of the directory, though the data descriptor after the data does not show their
        // CRC (one of its bytes damaged, or the record's sizes): whole only where the data check out.
        bool DescriptorDoubt = false;
    };
    // How an item goes into the copy and under which list: its data as they stand (RawSize bytes from RawAt)
    // or read into the scratch file (Size bytes from Start). Kind is null when nothing of it goes in.
    struct TCopy {
        std::vector<std::string>* Kind = nullptr;
        bool Folder = false;
        bool Encrypted = false;
        bool AsTheyStand = false;
        std::int64_t RawAt = -1, RawSize = 0;
        std::int64_t Start = 0, Size = 0;
    };
    // What of an item's central record the output keeps that its commit writes anew.
    struct TKept {
        std::uint16_t VersionMadeBy;
        std::uint32_t ExternalAttr;
    };

    // The repair's refusal: by default of the file to be written (36).
    EZFException Refused(const std::string& Name, const std::string& Reason,
                         TZFNativeError Code = TZFNativeError::neRepairOutputFile) const;
    void ProbeTarget() const;
    void CreateOutput();
    void SetOutputEvents();
    // False when cancelled; the damaged archive is closed again either way.
    bool CopyFromDamaged();
    // Opens the damaged archive and finds every entry whose local header it holds.
    void OpenDamaged();
    void ListDroppedHeaders();
    // In place, raises unless the copy keeps every entry whose data the archive holds.
    void RefuseLosses();
    void SettleSharedHeaders();
    bool CopyItems();
    void StartChecks();
    TPlan NextPlan();
    TPlan Plan(std::int32_t Index);
    bool IsFolder(const TDirItem& Item) const;
    void RepairItem(std::int32_t Index, const TPlan& Next);
    // Lists an item nothing of which goes into the copy; false when it has something to copy.
    bool LeftOut(const TDirItem& Src, const TPlan& Next);
    void Leave(const TDirItem& Src, bool Lost);
    // How the item goes into the copy; its Kind is null when cancelled.
    TCopy ChooseCopy(std::int32_t Index, TDirItem& Src, const TPlan& Next);
    void ChooseForCut(const TDirItem& Src, const TPlan& Next, TCopy& Copy);
    // Where a whole item's check files it: Copied, Unchecked or Damaged; null when cancelled.
    std::vector<std::string>* CheckWhole(std::int32_t Index, const TDirItem& Src, const TPlan& Next);
    // Checks item Index under its local header's values instead of its central record's; when its data
    // check out, the item (and Src) takes them and true is returned, else it stays as it was.
    bool TakeLocalValues(std::int32_t Index, TDirItem& Src, const TPlan& Next);
    // Commits the output's transaction where the next item needs another; false when cancelled.
    bool MakeRoom(const TDirItem& Src, const TCopy& Copy);
    // Reads the item into the scratch file, or keeps it as it stands where nothing can be read of data the
    // file holds; false when it is left out (or the repair was cancelled).
    bool ReadIntoScratch(std::int32_t Index, const TDirItem& Src, const TPlan& Next, TCopy& Copy);
    // Extracts what can be read of an item into the scratch file from Start on; false when nothing could be
    // of data the file holds (or the password prompt skipped it, or the repair was cancelled).
    bool Salvage(std::int32_t Index, const TPlan& Next, std::int64_t Start, std::int64_t& Size);
    void OpenBatch();
    void CommitBatch();
    // Enters one item with its own name, attributes, date, comment and encryption, its data as Copy says.
    void Enter(const TDirItem& Src, const TCopy& Copy);
    void EnterItem(const TDirItem& Src, const TCopy& Copy);
    void SetRawData(TDirItem& Item, const TDirItem& Src, std::int64_t RawAt, std::int64_t RawSize);
    void SetSalvagedData(TDirItem& Item, std::int64_t Start, std::int64_t Size);
    // Gives the committed output's entries the host, version and attributes their commit wrote anew, and the
    // archive its comment, in one more write of its directory.
    void KeepCentralRecords();

    IZFRepairHost& FHost;
    const bool FInPlace;
    const std::string FTarget;
    mode_t FMode = 0;
    std::unique_ptr<TZFReplaceFile> FOut;
    std::shared_ptr<TFileStream> FScratch;  // salvaged data, nameless
    TZipArchiver FOutput;
    bool FCancelled = false;  // a cancel answered to an event of the output's commit
    TZFRepairResult FResult;
    // Entries left out whose data the damaged archive holds, or may hold elsewhere: an in-place repair
    // would lose them.
    std::vector<std::string> FLost;
    // Entries kept under a local header whose method and name differ from their record's: an in-place repair
    // would rest on that guess.
    std::vector<std::string> FNear;
    // The output's open transaction, the encryption method of its salvaged encrypted items, and the entries
    // it must hold once committed.
    bool FBatchOpen = false;
    int FBatchMethod = -1;
    std::int32_t FExpected = 0;
    // The damaged archive's directory was rebuilt from local headers; where its data end. Items from FListed
    // on were found by their local headers, not named by its directory.
    bool FRebuilt = false;
    std::int64_t FDataEnd = 0;
    std::int32_t FListed = 0;
    // Per item of the damaged archive: how its local header is shared (empty when no header is).
    std::vector<TShare> FShare;
    // Per entry of the output, in its order.
    std::vector<TKept> FKept;
    TRawByteString FArchiveComment;
    std::unique_ptr<TZFRepairChecks> FChecks;
    std::deque<TPlan> FAhead;
    std::int32_t FPlanned = 0;
};

}  // namespace pandrel
