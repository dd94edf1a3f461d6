// Merging another archive into the open one. The archive component supplies its archive, its settings and its
// events through IZFMergeHost.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/ZFDirArray.h"
#include "archive/ZFTempTail.h"
#include "archive/ZipArchiver.h"
#include "archive/ZipRecords.h"

namespace pandrel {

class TZFDirManager;

// What a merge needs from the component whose archive takes the other one's items.
class IZFMergeHost {
public:
    // The component, named in the errors the merge raises.
    virtual const TComponent* Component() const = 0;
    // The archive's name, as the overwrite prompt shows it.
    virtual const std::string& FileName() const = 0;
    virtual const TZFOptions& Options() const = 0;
    virtual const std::string& TempDir() const = 0;
    // Where the journal of the merge goes: the archive file, or empty for an archive in memory or in a
    // caller's stream.
    virtual std::string JournalTarget() const = 0;
    virtual TZFDirManager& Directory() = 0;
    virtual TStream& Stream() = 0;

    // The archive's bytes change from here on: progress on, no cancel left over, nothing read ahead kept.
    virtual void StartWriting() = 0;
    // Copies Count bytes of Source from From to the archive stream's position, with progress under Name;
    // false when cancelled. A short read or write raises.
    virtual bool CopyData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name) = 0;
    // Flushes the archive file to the disk when the settings ask for it.
    virtual void Flush() = 0;
    // Writes Tail back into the archive stream, which the directory manager works on again; raises when it
    // cannot.
    virtual void PutBack(TZFTempTail& Tail) = 0;
    // The buffer copies within the archive go through.
    virtual std::vector<std::uint8_t>& CopyScratch() = 0;

    virtual void ConfirmOverwrite(const std::string& Source, std::string& Dest, bool& Confirm) = 0;
    virtual void FileProgress(const std::string& Name, double Progress, TZFProcessOperation Operation,
                              TZFProgressPhase Phase, bool& Cancel) = 0;
    virtual void OverallProgress(double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase,
                                 bool& Cancel) = 0;

protected:
    ~IZFMergeHost() = default;
};

// One merge, made for one call of MergeWith once the component's own checks passed: the other archive's items
// join the directory as the overwrite rule decides, and the local records of those that do are copied where
// this archive's directory began, and one directory is written after them. A record of this archive that one
// of theirs replaces goes: the records after it move up over it. No record stays that no entry names, so no
// reader that scans the local headers finds an entry the directory does not list. Until the new directory
// stands, the old bytes from the first that change are kept aside and put back byte for byte on any failure
// or cancel.
class TZFMerger final {
public:
    TZFMerger(IZFMergeHost& Host, const std::string& ArchiveFileName);
    TZFMerger(const TZFMerger&) = delete;
    TZFMerger& operator=(const TZFMerger&) = delete;

    void Run();

private:
    EZFException SeveralVolumes() const;
    // Refuses this archive when its directory was rebuilt, or an item's local header or data are not where
    // its directory says; nothing is written then.
    void CheckOurs();
    EZFException Mended(const TZFDirManager& Dir, const std::string& Name, const std::string& Advice) const;
    void OpenOther();
    // Refuses an archive (Name) when an item's local header or data are not where its directory says; the
    // detail ends with Advice.
    void CheckEntries(const TZFDirManager& Dir, TStream& Stream, const std::string& Name,
                      const std::string& Advice) const;
    // Places the other archive's items in the directory to be, as the overwrite rule decides; nothing is
    // written yet.
    void MergeDirItems();
    bool Replaces(const TDirItem& Existing, const TDirItem& Item);
    // Refuses, before anything is written, an item to be merged whose data fail their check.
    void CheckTheirs();
    // Where the writing starts, the records of ours that move, and the old bytes from there kept aside.
    void SaveOurs();
    // False when cancelled.
    bool Place();
    // Copies their records of the items merged, a run of adjacent ones at a time; false when cancelled.
    bool CopyTheirRecords();
    void PutBack();

    // A record in a file: where its local header stands and how long it is (data descriptor included).
    struct TRecord {
        std::int32_t Index;
        std::int64_t At, Length;
    };

    IZFMergeHost& FHost;
    const std::string FArchiveFileName;
    TZipArchiver FOther;
    // The directory to be, and per item whether it is theirs and its index in their directory or ours.
    TZFDirArray FMerged;
    std::vector<std::pair<bool, std::int32_t>> FOrigin;
    // Where the writing starts: this archive's directory, or the first record of ours that one of theirs
    // replaces. Our records after it that stay, in file order.
    std::int64_t FStart = 0;
    std::vector<TRecord> FOursMoved;
    // Per item of theirs: where its record lands, counted from where their records begin; -1 when not merged.
    std::vector<std::int64_t> FTheirPlace;
    // What a failure puts back: the directory in memory, the end records, and the file's bytes from where the
    // merged records go (only the old directory and end records). For an archive file they sit in a journal
    // beside it, so that the next open puts them back should the process die meanwhile.
    TZFDirArray FSavedDir;
    TZFZipCentralDirEnd FSavedEnd;
    TZFZip64CentralDirEnd FSavedZip64End;
    TZFZip64CentralDirEndLocator FSavedLocator;
    std::int64_t FSavedOffset = 0;
    TZFTempTail FTail;
};

}  // namespace pandrel
