// Batch processing of the archive component: tagging the items a search selects, visiting them under the
// process-wide lock with the retry, ignore and abort answers, and the extract, test, delete and update steps.
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/DosDateTime.h"
#include "archive/DirItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCriticalSection.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFExtractPath.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFOutputFile.h"
#include "archive/ZFOutputFolder.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZipRecords.h"
#include "base/NullStream.h"
#include "base/ScopeGuard.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

bool IsFolderItem(const TDirItem& item) {
    return (item.CentralDir.externalAttr & faDirectory) || (!item.Name.empty() && item.Name.back() == '/');
}

// The item's DOS date-time as one number: date in the high 16 bits, time in the low 16 bits.
std::uint32_t ItemDateTime(const TDirItem& item) {
    return MakeDosDateTime(item.CentralDir.lastModDate, item.CentralDir.lastModTime);
}

// The plain file an entry name stands for beneath folder, as extraction would write it there (the name
// reduced to a relative path), reached component by component without following a link; empty when there is
// none, or when a component is a link.
std::string FileBeneath(const std::string& folder, const std::string& name) {
    std::string rel;
    if (!ZFSafeRelativePath(name, rel) || rel.empty() || rel.back() == '/') return std::string();
    int at = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return std::string();
    bool found = false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            struct stat st;
            found = ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            break;
        }
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
        if (at < 0) return std::string();
        start = slash + 1;
    }
    ::close(at);
    return found ? ZFIncludeTrailingBackslash(folder) + rel : std::string();
}

}  // namespace

void TZFBaseArchiver::TagItemsByMask(const std::string& fileMask, std::int32_t searchAttr,
                                     const std::string& exclusionMask) {
    TZFDirArray& dir = DMHandle->CDir;
    dir.ClearTags();
    TZFArchiveItem f;
    for (bool found = FindFirst(fileMask, f, searchAttr, exclusionMask); found; found = FindNext(f))
        dir.GetItemPtr(f.Handle.ItemNo)->Tagged = true;
}

void TZFBaseArchiver::TagItemsByMaskLists() {
    TZFDirArray& dir = DMHandle->CDir;
    dir.ClearTags();
    TZFArchiveItem f;
    for (bool found = FindFirst(f); found; found = FindNext(f)) dir.GetItemPtr(f.Handle.ItemNo)->Tagged = true;
}

void TZFBaseArchiver::ProcessFiles(TZFProcessOperation operation, std::int32_t itemNo) {
    TZFCriticalSectionLock lock;
    // The output folder is opened afresh for every batch and let go when it ends.
    FOutputFolder.reset();
    struct TRelease {
        std::unique_ptr<TZFOutputFolder>& Folder;
        ~TRelease() { Folder.reset(); }
    } release{FOutputFolder};
    TZFDirArray& dir = DMHandle->CDir;

    FProcessedFileNo = 0;
    FProgressCancel = false;
    FProgressEnabled = true;
    if (itemNo >= 0) {
        FProcessedFileCount = 1;
    } else {
        FProcessedFileCount = 0;
        for (std::int32_t i = 0; i < dir.Count(); ++i) FProcessedFileCount += dir[i].Tagged ? 1 : 0;
    }
    const bool reports = operation == P::poExtract || operation == P::poTest;
    if (reports) DoOverallProgress(0, operation, TZFProgressPhase::ppStart, FProgressCancel);

    // Deleted items leave the directory together once the batch is through: one pass over the directory
    // instead of one per deleted item.
    std::vector<bool> deletions;
    struct TPending {
        std::vector<bool>*& Slot;
        ~TPending() { Slot = nullptr; }
    } pending{FBatchDeletions};
    if (operation == P::poDelete) {
        deletions.assign(static_cast<std::size_t>(dir.Count()), false);
        FBatchDeletions = &deletions;
    }

    // The failure that an fxaAbort answer stopped the batch on; raised once the batch is rolled back, so a
    // caller never takes a stopped batch for a finished one.
    std::exception_ptr stoppedBy;
    if (!FProgressCancel) {
        std::int32_t i = itemNo >= 0 ? itemNo : 0;
        while (i >= 0 && i < dir.Count()) {
            if (!dir[i].Tagged) {
                if (itemNo >= 0) break;
                ++i;
                continue;
            }
            dir.GetItemPtr(i)->Operation = operation;
            TZFAction action;
            do {
                action = TZFAction::fxaIgnore;
                const std::string name = dir[i].Name;
                try {
                    bool confirm = true;
                    DoConfirmProcessFile(name, operation, confirm);
                    if (!confirm) break;
                    if (FCurrentDir.empty()) FCurrentDir = ZFGetCurrentDir();
                    const std::string folder = ZFBaseDirectory(FBaseDir, FCurrentDir);
                    if (reports) {
                        DoFileProgress(name, 0, operation, TZFProgressPhase::ppStart, FProgressCancel);
                        if (FProgressCancel) break;
                    }
                    switch (operation) {
                    case P::poDelete: DeleteTaggedItem(i, name, folder); break;
                    case P::poUpdate: UpdateTaggedItem(i, name, folder); break;
                    case P::poExtract: ExtractTaggedItem(i, name, folder); break;
                    case P::poTest: TestTaggedItem(i); break;
                    default: break;
                    }
                    if (reports) {
                        // A cancel raised during the step stays set whatever this report answers.
                        bool cancel = FProgressCancel;
                        DoFileProgress(name, 100, operation, TZFProgressPhase::ppEnd, cancel);
                        FProgressCancel = FProgressCancel || cancel;
                    }
                    if (!FProgressCancel) ++FProcessedFileNo;
                } catch (const EZFException& e) {
                    DoProcessFileFailure(name, operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
                    if (action == TZFAction::fxaAbort) stoppedBy = std::current_exception();
                }
            } while (action == TZFAction::fxaRetry);

            if (action == TZFAction::fxaAbort || FProgressCancel || itemNo >= 0) break;
            ++i;
        }
    }
    FBatchDeletions = nullptr;
    if (operation == P::poDelete) dir.DeleteItems(deletions);

    if (reports) {
        bool cancel = FProgressCancel;
        DoOverallProgress(100, operation, TZFProgressPhase::ppEnd, cancel);
        FProgressCancel = FProgressCancel || cancel;
    }
    if (FProgressCancel || stoppedBy) CancelUpdate();
    if (stoppedBy) std::rethrow_exception(stoppedBy);
}

void TZFBaseArchiver::ExtractTaggedItem(std::int32_t index, const std::string& name, const std::string& folder) {
    const TDirItem& item = DMHandle->CDir[index];
    const bool storedAsFolder = IsFolderItem(item);
    const std::uint32_t dateTime = ItemDateTime(item);
    std::uint32_t attr = item.CentralDir.externalAttr;
    std::string fileName = name;
    DoExtractFile(fileName, attr, item.Comment);

    // Names from elsewhere are reduced to a path inside the output folder; a NUL byte names no file, also
    // where decoding the stored name stopped at it.
    std::string rel;
    if (item.StoredBytes().find('\0') != std::string_view::npos || !ZFSafeRelativePath(fileName, rel))
        throw EZFException(TZFNativeError::neCreateOutputFile, {fileName}, this);
    const bool isFolder = storedAsFolder || (attr & faDirectory) || (!rel.empty() && rel.back() == '/');
    rel = ZFExcludeTrailingBackslash(rel);

    // Every folder below the output folder is reached component by component from its descriptor, never
    // through a symbolic link that stands inside it.
    if (!FOutputFolder || FOutputFolder->Root() != ZFIncludeTrailingBackslash(folder)) {
        FOutputFolder = std::make_unique<TZFOutputFolder>();
        if (!FOutputFolder->Open(folder)) {
            const int err = errno;
            FOutputFolder.reset();
            throw EZFException(TZFNativeError::neCreateOutputFolder, {folder}, this)
                .WithDetail("Cannot open the output folder \"" + folder + "\": " + std::strerror(err));
        }
    }
    auto folderFailure = [&] {
        return EZFException(TZFNativeError::neCreateOutputFolder, {FOutputFolder->FailedPath()}, this)
            .WithDetail(FOutputFolder->Failure());
    };
    if (isFolder) {
        // The folder itself is made, also for a folder entry stored without its trailing "/".
        if (!FOptions.CreateDirs) return;
        if (FOutputFolder->Folder(rel, true) < 0) throw folderFailure();
        return;
    }
    if (rel.empty()) throw EZFException(TZFNativeError::neCreateOutputFile, {folder + fileName}, this);
    std::string relFolder = ZFExcludeTrailingBackslash(ZFExtractFilePath(rel));
    if (!FOptions.CreateDirs) {
        rel = ZFExtractFileName(rel);
        relFolder.clear();
    }
    int folderFd = FOutputFolder->Folder(relFolder, FOptions.CreateDirs);
    if (folderFd < 0) throw folderFailure();
    std::string leaf = ZFExtractFileName(rel);
    std::string outPath = folder + rel;

    // The archive being read is never replaced by one of its own entries (a zip holding an entry with its
    // own name, extracted into its own folder).
    struct stat archive {};
    if (auto* file = dynamic_cast<TFileStream*>(FCompressedStream); !file || ::fstat(file->Handle(), &archive) != 0)
        archive = {};
    auto isArchive = [&](const struct stat& st) { return archive.st_ino != 0 && st.st_dev == archive.st_dev && st.st_ino == archive.st_ino; };
    auto refuseArchive = [&] {
        return EZFException(TZFNativeError::neCreateOutputFile, {outPath}, this)
            .WithDetail("\"" + outPath + "\" is the archive being read; it is not replaced");
    };

    // What stands at the output path is looked at itself: a symbolic link there is replaced, never followed.
    struct stat st;
    std::unique_ptr<TZFOutputFile> out;
    if (::fstatat(folderFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A prompt's handler hears of it first (it may skip the item quietly or name another file).
        if (isArchive(st) && FOptions.OverwriteMode != TZFOverwriteMode::omPrompt) throw refuseArchive();
        const bool readOnly = !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
        if (readOnly && !FOptions.ReplaceReadOnly) return;
        const std::uint32_t existing = static_cast<std::uint32_t>(ZFDateTimeToFileDate(st.st_mtime));
        switch (FOptions.OverwriteMode) {
        case TZFOverwriteMode::omPrompt: {
            bool confirm = true;
            const std::string asked = outPath;
            DoConfirmOverwrite(fileName, outPath, confirm);
            if (!confirm) return;
            if (outPath == asked && isArchive(st)) throw refuseArchive();
            if (outPath != asked) {
                // The handler chose another name: its own choice of place, taken as it stands.
                if (ZFExtractFilePath(outPath) == ZFExtractFilePath(asked)) {
                    leaf = ZFExtractFileName(outPath);
                } else {
                    out = std::make_unique<TZFOutputFile>(outPath);
                }
                if (struct stat other; ::stat(outPath.c_str(), &other) == 0 && isArchive(other)) throw refuseArchive();
            }
            break;
        }
        case TZFOverwriteMode::omAlways: break;
        case TZFOverwriteMode::omNever: return;
        case TZFOverwriteMode::omIfNewer:
            if (!(existing < dateTime)) return;
            break;
        case TZFOverwriteMode::omIfOlder:
            if (!(existing > dateTime)) return;
            break;
        }
    }

    // The data go to a file beside the target, which takes the target's place only when the item is
    // complete: a failed, skipped or cancelled item leaves an existing file as it was.
    if (!out) out = std::make_unique<TZFOutputFile>(folderFd, leaf, outPath);
    if (!out->Create())
        throw EZFException(TZFNativeError::neCreateOutputFile, {outPath}, this)
            .WithDetail("Cannot create \"" + outPath + "\": " + std::strerror(errno));
    ExtractItemToStream(index, *out, 0, 0);
    if (FSkipFile || FProgressCancel) return;
    const bool readOnly = FOptions.SetAttributes && (attr & faReadOnly);
    const bool flush = FOptions.FlushBuffers && FOutputFolder->Removable();
    if (!out->Commit(dateTime, readOnly, flush, archive.st_dev, archive.st_ino)) {
        if (errno == EBUSY) throw refuseArchive();
        throw EZFException(TZFNativeError::neCreateOutputFile, {outPath}, this)
            .WithDetail("Cannot write \"" + outPath + "\": " + std::strerror(errno));
    }
}

void TZFBaseArchiver::TestTaggedItem(std::int32_t index) {
    if (IsFolderItem(DMHandle->CDir[index])) return;
    TNullStream sink;
    ExtractItemToStream(index, sink, 0, 0);
}

void TZFBaseArchiver::GetTempArchiveFileName(std::string& fileName) const { fileName = ZFCreateTempFile(FTempDir); }

void TZFBaseArchiver::DeleteItemAt(std::int32_t Index) {
    if (!DMHandle || Index < 0 || Index >= DMHandle->CDir.Count())
        throw EZFException(TZFNativeError::neDeleteTaggedIndex, this);
    if (!InUpdate()) throw EZFException(TZFNativeError::neDeleteNotInUpdate, this);
    if (FBatchDeletions && static_cast<std::size_t>(Index) < FBatchDeletions->size())
        (*FBatchDeletions)[static_cast<std::size_t>(Index)] = true;
    else
        DMHandle->CDir.DeleteItem(Index);
}

void TZFBaseArchiver::DeleteTaggedItem(std::int32_t index, const std::string&, const std::string&) {
    DeleteItemAt(index);
}

void TZFBaseArchiver::UpdateItemFromFile(std::int32_t Index, const std::string& FileName) {
    if (!DMHandle || Index < 0 || Index >= DMHandle->CDir.Count())
        throw EZFException(TZFNativeError::neUpdateTaggedIndex, this);
    if (!InUpdate()) throw EZFException(TZFNativeError::neUpdateNotInUpdate, this);
    BuildDirItem(Index, FileName, 0, 0, true);
    TDirItem& item = *DMHandle->CDir.GetItemPtr(Index);
    item.ExtraFields.clear();
    item.Operation = item.OldIndex < 0 ? P::poAdd : P::poUpdate;
    // The size is known now; the commit reads the file as it is then.
    const std::int64_t size = ZFFileSize(FileName);
    item.SetUncompressedSize(std::max<std::int64_t>(size, 0),
                             FZip64Mode == TZip64Mode::zmAlways ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded);
}

void TZFBaseArchiver::UpdateTaggedItem(std::int32_t index, const std::string& name, const std::string& folder) {
    const TDirItem& item = DMHandle->CDir[index];
    if (item.CentralDir.externalAttr & faDirectory) return;
    const std::string file = FileBeneath(ZFExpandPath(folder, "", FCurrentDir), name);
    if (file.empty()) return;
    if (!FOptions.ReplaceReadOnly && (item.CentralDir.externalAttr & faReadOnly)) return;
    const std::uint32_t stored = MakeDosDateTime(item.CentralDir.lastModDate, item.CentralDir.lastModTime);
    const auto onDisk = static_cast<std::uint32_t>(ZFFileAge(file));
    switch (FOptions.OverwriteMode) {
    case TZFOverwriteMode::omPrompt: {
        bool confirm = true;
        std::string dest = name;  // a name the handler gives back is not used
        DoConfirmOverwrite(file, dest, confirm);
        if (!confirm) return;
        break;
    }
    case TZFOverwriteMode::omAlways: break;
    case TZFOverwriteMode::omNever: return;
    case TZFOverwriteMode::omIfNewer:
        if (!(stored < onDisk)) return;
        break;
    case TZFOverwriteMode::omIfOlder:
        if (!(stored > onDisk)) return;
        break;
    }
    const TScopedValue<std::string> current(FCurrentDir, ZFExpandPath(FBaseDir, "", FCurrentDir));
    UpdateItemFromFile(index, file);
}

}  // namespace pandrel
