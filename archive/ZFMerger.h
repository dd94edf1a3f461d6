// Merging another archive into the open one. The archive component supplies its archive, its settings and its
// events through IZFMergeHost.
#pragma once

#include <cstdint>
#include <string>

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

    virtual void ConfirmOverwrite(const std::string& Source, std::string& Dest, bool& Confirm) = 0;
    virtual void FileProgress(const std::string& Name, double Progress, TZFProcessOperation Operation,
                              TZFProgressPhase Phase, bool& Cancel) = 0;
    virtual void OverallProgress(double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase,
                                 bool& Cancel) = 0;

protected:
    ~IZFMergeHost() = default;
};

// One merge, made for one call of MergeWith once the component's own checks passed: the other archive's local
// records are copied where this archive's directory began, its items join the directory as the overwrite rule
// decides, and one directory is written after them. Until that directory stands, the old one is kept aside
// and put back byte for byte on any failure or cancel.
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
    // Their records run from the first local header (after any stub) to their directory.
    void FindTheirRecords();
    void SaveOurs();
    // False when cancelled.
    bool Place();
    void PutBack();
    // Places the other archive's items, their offsets moved by Shift, as the overwrite rule decides.
    void MergeDirItems(const TZFDirArray& Other, std::int64_t Shift);
    bool Replaces(const TDirItem& Existing, const TDirItem& Item);

    IZFMergeHost& FHost;
    const std::string FArchiveFileName;
    TZipArchiver FOther;
    // The other archive's records, and where they go in this one.
    std::int64_t FTheirStart = 0, FTheirEnd = 0, FStart = 0;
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
