// The archive component: settings, opening, closing and the update transaction.
#include "archive/ZFBaseArchiver.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "archive/ZFDirManager.h"
#include "archive/ZFDriveInfo.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"
#include "archive/ZFOutputFolder.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZFJournal.h"
#include "archive/ZFReadAhead.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZFTempTail.h"
#include "archive/ZFWriteBuffers.h"
#include "archive/ZipRecords.h"
#include "base/ScopeGuard.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

int ZFOpenModeFlags(std::uint16_t mode) {
    if (mode == fmCreate) return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    switch (mode & 3) {
    case 1: return O_WRONLY | O_CLOEXEC;
    case 2: return O_RDWR | O_CLOEXEC;
    default: return O_RDONLY | O_CLOEXEC;
    }
}

bool IsExeFileName(const std::string& name) {
    return ZFLowerCase(ZFExtractFileExt(name)).find(".exe") != std::string::npos;
}

TZFBaseArchiver::TZFBaseArchiver(TComponent*) {
    SetCompressionLevel(TZFCompressionLevel::clFastest);
}

TZFBaseArchiver::~TZFBaseArchiver() { CloseArchive(); }

TZFDirManager* DirManagerOf(const TZFBaseArchiver& Zip) { return Zip.DirManager(); }

void TZFBaseArchiver::StartOperation() {
    FProgressCancel = false;
    FSkipFile = false;
}

void TZFBaseArchiver::SetCompressionLevel(TZFCompressionLevel v) {
    FCompressionLevel = v;
    FCompressionMode = CompressionLevelToMode(v);
    UpdateCompressionMethod();
}

void TZFBaseArchiver::SetCompressionMode(std::uint8_t v) {
    if (v >= 10) throw EZFException(TZFNativeError::neCompressionMode, this);
    FCompressionMode = v;
    FCompressionLevel = CompressionModeToLevel(v);
    UpdateCompressionMethod();
}

void TZFBaseArchiver::UpdateCompressionMethod() { FCompressionMethod = 0xFFFF; }

void TZFBaseArchiver::SetPassword(const TSecureString& value) { FPassword = value; }

void TZFBaseArchiver::SetSpanningMode(TZFSpanningMode v) {
    if (FActive) throw EPandrelError("Cannot set spanning mode on open archive");
    FSpanningMode = v;
}

bool TZFBaseArchiver::Exists() const { return ZFFileExists(FFileName); }

void TZFBaseArchiver::CheckActive() const {
    if (!FActive) throw EZFException(TZFNativeError::neNotActive, this);
}

void TZFBaseArchiver::CheckNoUpdate() const {
    if (InUpdate()) throw EZFException(TZFNativeError::neInUpdate, this);
}

void TZFBaseArchiver::CheckMultiVolumeUpdate() const {
    if (!InUpdate() && DMHandle && DMHandle->CDir.Count() > 0 && FSpanningMode != TZFSpanningMode::smNone)
        throw EZFException(TZFNativeError::neMultiVolumeModify, this);
}

std::int64_t TZFBaseArchiver::Size() {
    CheckActive();
    return FCompressedStream ? FCompressedStream->Size() : 0;
}

std::int32_t TZFBaseArchiver::FileCount() {
    CheckActive();
    // Folders are the items a search with the folder attribute finds and whose attributes say folder.
    std::int32_t folders = 0;
    TScopedValue<bool> recurse(FOptions.Recurse, true);
    TZFArchiveItem f;
    for (bool found = FindFirst("*.*", f, faDirectory, ""); found; found = FindNext(f))
        if (f.ExternalFileAttributes & faDirectory) ++folders;
    return DMHandle->CDir.Count() - folders;
}

void TZFBaseArchiver::SetActive(bool v) {
    if (v == FActive) return;
    if (v)
        OpenArchive();
    else
        CloseArchive();
}

TRawByteString TZFBaseArchiver::Comment() const {
    return FActive && DMHandle ? DMHandle->ArchiveComment : TRawByteString();
}

std::string TZFBaseArchiver::DirectoryReport() const {
    return FActive && DMHandle ? DMHandle->LoadReport() : std::string();
}

void TZFBaseArchiver::SetComment(const TRawByteString& v) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    // A read-only archive gets the engine's own error, not a stream error from the write below.
    if (ZFIsReadOnlyMode(FFileOpenMode) && !FIsCustomStream && !FInMemory)
        throw ReadOnlyError();
    ZFCheckArchiveComment(v, this);
    if (InUpdate() || FSpanningMode != TZFSpanningMode::smNone) {
        DMHandle->ArchiveComment = v;
        return;
    }
    // Outside a transaction the change is committed as one, journaled like every other: a failed or killed
    // write leaves the old comment and a readable archive.
    if (FReadAhead) FReadAhead->Invalidate();
    BeginUpdate();
    try {
        DMHandle->ArchiveComment = v;
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

void TZFBaseArchiver::DoAfterOpen() {
    if (AfterOpen) AfterOpen(this);
}

void TZFBaseArchiver::FreeArchiveStream() {
    if (FReadAhead) FReadAhead->Attach(nullptr);
    // The directory manager works on the component's stream; it must not keep a stream that is gone.
    if (DMHandle && !DMHandle->IsCustomStream() && DMHandle->CompressedStream() == FCompressedStream)
        DMHandle->SetCompressedStream(nullptr);
    FCompressedStream = nullptr;
    FOwnedStream.reset();
}

void TZFBaseArchiver::OpenVolumeFile(const std::string& name) {
    FreeArchiveStream();
    FOwnedStream = std::make_unique<TFileStream>(name, ZFOpenModeFlags(FFileOpenMode));
    FCompressedStream = FOwnedStream.get();
    FVolumeFileName = name;
    if (DMHandle && !DMHandle->IsCustomStream()) DMHandle->SetCompressedStream(FCompressedStream);
}

TStream* TZFBaseArchiver::OpenVolume(std::int32_t volumeNumber, std::int32_t lastVolumeNumber) {
    TZFVolumeNumberInfo info;
    info.LastVolumeNumber = lastVolumeNumber;
    info.SetVolumeNumber(volumeNumber);
    OpenVolume(info);
    return FCompressedStream;
}

std::int64_t TZFBaseArchiver::FirstVolumeSize() const {
    TZFVolumeNumberInfo first;
    first.SetFirstVolume(true);
    return FSpanningOptions.GetVolumeSize(first);
}

void TZFBaseArchiver::OpenArchive() {
    StartOperation();
    FUpdated = false;
    if (!FInMemory && ZFExtractFileName(FFileName).empty()) throw EZFException(TZFNativeError::neOpenNoFileName, this);
    std::uint16_t mode = fmCreate;
    if (!FInMemory && ZFFileExists(FFileName)) {
        // Read and write when the file allows it. The owner's write bit is the read-only attribute; root could
        // open such a file for writing anyway, so the bit is looked at first.
        mode = fmOpenRead | fmShareDenyNone;
        struct stat st;
        if (::stat(FFileName.c_str(), &st) == 0 && (st.st_mode & S_IWUSR)) {
            int fd = ::open(FFileName.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                mode = fmOpenReadWrite | fmShareDenyWrite;
            }
        }
    }
    FFileOpenMode = mode;
    OpenArchive(FFileOpenMode);
}

void TZFBaseArchiver::OpenArchive(std::uint16_t mode) {
    StartOperation();
    FUpdated = false;
    if (!FInMemory && ZFExtractFileName(FFileName).empty()) throw EZFException(TZFNativeError::neOpenModeNoFileName, this);
    if (mode != fmCreate && !FInMemory && !ZFFileExists(FFileName) && FSpanningMode != TZFSpanningMode::smSpanning &&
        !IsRemovableDrive(FFileName))
        throw EZFException(TZFNativeError::neArchiveNotFound, {FFileName}, this);
    if (mode != fmCreate && FInMemory) throw EZFException(TZFNativeError::neInMemoryCreateOnly, {FFileName}, this);
    CloseArchive();
    FIsCustomStream = false;
    FFileOpenMode = mode;
    InternalOpenArchive();
}

bool TZFBaseArchiver::RestoreInterruptedUpdate() {
    if (FActive) CheckNoUpdate();
    const bool restored = PutBackInterruptedUpdate(true);
    if (FInMemory || FFileName.empty()) return restored;
    // The caller is about to take the file from its name (move, rename, copy or delete it). A journal still
    // beside it, whatever kept it there, would stay behind where no open of the file looks again, or a copy
    // would be taken of a file it may yet have to put back: the caller is stopped with the reason.
    TZFJournal journal(FArchivePath);
    const TZFJournalState state = journal.Check(false);
    if (state == TZFJournalState::jsNone) return restored;
    const std::string& name = journal.FileName();
    if (state == TZFJournalState::jsBusy)
        throw EZFException(TZFNativeError::neArchiveBusy, {FFileName}, this)
            .WithDetail("Its journal is \"" + name + "\"; try again once that update has ended.");
    if (FJournalReport.empty())
        FJournalReport = "The journal \"" + name + "\" of an update of \"" + FFileName +
                         "\" that has ended stays beside it. It is never followed; the next open by a user who may "
                         "write the archive and its folder removes it.";
    const std::string detail = FJournalReport + " Until the journal is gone, leave the archive where it is: a "
                                                "journal is looked for only beside the archive, under its name.";
    if (state == TZFJournalState::jsForeign)
        throw EZFException(TZFNativeError::neJournalInTheWay, {name}, this).WithDetail(detail);
    if (state == TZFJournalState::jsChanged)
        throw EZFException(TZFNativeError::neChangedAfterInterruption, {FFileName}, this).WithDetail(detail);
    throw EZFException(TZFNativeError::neInterruptedUpdate, {name}, this).WithDetail(detail);
}

namespace {

// The owner's write bit is the read-only attribute (root may write any file, so the system alone cannot
// say it); beyond that, whether the caller may write is asked of the system, so that a file of a group the
// caller shares is written too.
bool WritableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) && ::access(path.c_str(), W_OK) == 0;
}

std::string FolderOf(const std::string& path) {
    const std::string folder = ZFExcludeTrailingBackslash(ZFExtractFilePath(path));
    return folder.empty() ? std::string(".") : folder;
}

// As for files, the owner's write bit is the folder's read-only attribute; beyond it the system is asked.
bool WritableFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// "user alice (1001)", or "user 1001" for a number without an account.
std::string UserName(std::uint32_t uid) {
    struct passwd pw, *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return "user " + std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
    return "user " + std::to_string(uid);
}

// What the user can do about a file in the journal's place that is not the archive's own journal.
std::string WhatToDoWithAForeignJournal(const TZFJournal& journal) {
    if (journal.JournalOwner() == ::geteuid())
        return "Look at it and, when it is not needed, move it away; the archive can then be changed.";
    return "It belongs to " + UserName(journal.JournalOwner()) +
           ": ask them about it. The archive can be changed once it is gone.";
}

bool ReadOnlyFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

// Whether the file system that holds path is mounted read-only: nobody may write there, its owner neither.
bool ReadOnlyMount(const std::string& path) {
    struct statvfs vfs;
    return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

// Another program wrote the archive after its update was interrupted: what happened, and what the user can do.
std::string ChangedAfterInterruption(const TZFJournal& journal, const std::string& archive) {
    const TZFJournalRecord& rec = journal.Record();
    const std::string name = journal.FileName();
    const std::string from = std::to_string(rec.From), kept = std::to_string(rec.TailSize);
    return "An update of \"" + archive + "\" was interrupted, and another program wrote the file since: " +
           journal.Reason() + ". The file is kept as it now is, and so is the journal \"" + name +
           "\", which holds the archive's bytes from offset " + from + " on as they were before that update. To "
           "keep the file as it is, remove the journal. To get the old archive back, join the file's first " + from +
           " bytes, when they are still the old ones, and the " + kept + " bytes the journal holds after its first " +
           std::to_string(rec.InlineAt) + ": head -c " + from + " \"" + archive + "\" > \"" + archive +
           ".old\"; tail -c +" + std::to_string(rec.InlineAt + 1) + " \"" + name + "\" | head -c " + kept + " >> \"" +
           archive + ".old\"";
}

}  // namespace

EZFException TZFBaseArchiver::ReadOnlyError() const {
    const std::string why =
        ReadOnlyMount(FFileName)
            ? "\"" + FFileName + "\" lies on a file system that is mounted read-only; copy it to a disk that may be "
              "written, to change it."
        : ReadOnlyFile(FFileName)
            ? "\"" + FFileName + "\" is a read-only file; make it writable and open it again to change it."
        : !WritableFile(FFileName)
            ? "\"" + FFileName + "\" may not be written by this user; ask its owner for write permission."
            : "\"" + FFileName + "\" was opened read-only; open it with write access to change it.";
    return EZFException(TZFNativeError::neReadOnly, this).WithDetail(why);
}

int TZFBaseArchiver::JournalArchiveHandle() const {
    if (FInMemory || FIsCustomStream || IsMultiVolume()) return -1;
    const auto* file = dynamic_cast<const TFileStream*>(FCompressedStream);
    return file ? file->Handle() : -1;
}

void TZFBaseArchiver::NoteArchiveIdentity() {
    FIdentity = TArchiveIdentity{};
    const int fd = JournalArchiveHandle();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    const TZFFileStamp stamp = ZFFileStampOf(fd);
    FIdentity = {true,
                 static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::int64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                 stamp.Kind,
                 stamp.A,
                 stamp.B};
}

void TZFBaseArchiver::HoldArchive() {
    const int fd = JournalArchiveHandle();
    if (fd < 0 || FHeld) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw EZFException(TZFNativeError::neArchiveBusy, {FFileName}, this)
            .WithDetail("Nothing was written. Change it again once that update has ended.");
    FHeld = true;
    TScopeGuard unlock([&] {
        ::flock(fd, LOCK_UN);
        FHeld = false;
    });
    // Written over anything else, the directory this object holds would erase what another process wrote.
    struct stat now, named;
    const TZFFileStamp stamp = ZFFileStampOf(fd);
    const bool same = ::fstat(fd, &now) == 0 && ::stat(FArchivePath.c_str(), &named) == 0 &&
                      named.st_dev == now.st_dev && named.st_ino == now.st_ino &&
                      (!FIdentity.Known ||
                       (FIdentity.Dev == static_cast<std::uint64_t>(now.st_dev) &&
                        FIdentity.Ino == static_cast<std::uint64_t>(now.st_ino) &&
                        FIdentity.StampKind == stamp.Kind && FIdentity.StampA == stamp.A &&
                        FIdentity.StampB == stamp.B &&
                        FIdentity.Size == static_cast<std::int64_t>(now.st_size) &&
                        FIdentity.MtimeSec == static_cast<std::int64_t>(now.st_mtim.tv_sec) &&
                        FIdentity.MtimeNsec == static_cast<std::int64_t>(now.st_mtim.tv_nsec)));
    if (!same)
        throw EZFException(TZFNativeError::neArchiveChanged, {FFileName}, this)
            .WithDetail("Nothing was written. Open it again to change it.");
    // The bytes a change overwrites are kept beside the archive until it is complete.
    if (!WritableFolderOf(FArchivePath))
        throw EZFException(TZFNativeError::neFolderReadOnly, {FolderOf(FArchivePath)}, this)
            .WithDetail("A change of \"" + FFileName + "\" keeps the bytes it overwrites in a journal beside it "
                        "until it is complete, and this user may not write in that folder; nothing was written. Ask "
                        "for write permission on the folder, or copy the archive to a folder you may write, to "
                        "change it.");
    ZFRemoveLeftovers(FArchivePath);
    TZFJournal journal(FArchivePath, fd);
    const std::string& name = journal.FileName();
    switch (journal.Check(true)) {
    case TZFJournalState::jsNone:
    case TZFJournalState::jsBusy: break;
    case TZFJournalState::jsPending:
        // The folder may be written; its sticky bit keeps another user's file.
        if (!journal.Drop())
            throw EZFException(TZFNativeError::neJournalStays, {name}, this)
                .WithDetail("The journal \"" + name + "\" of an update of \"" + FFileName +
                            "\" that has ended stays in its place: " + journal.Reason() + ". Nothing was written. Ask " +
                            UserName(journal.JournalOwner()) + " to open the archive once, which removes it.");
        break;
    case TZFJournalState::jsChanged:
        throw EZFException(TZFNativeError::neChangedAfterInterruption, {FFileName}, this)
            .WithDetail(ChangedAfterInterruption(journal, FFileName) + ". Nothing was written.");
    case TZFJournalState::jsValid:
        throw EZFException(TZFNativeError::neInterruptedUpdate, {name}, this)
            .WithDetail("An update of \"" + FFileName + "\" was interrupted, and the journal \"" + name +
                        "\" holds what puts it back; nothing was written. Open the archive again, which puts it "
                        "back, then change it.");
    case TZFJournalState::jsForeign:
        throw EZFException(TZFNativeError::neJournalInTheWay, {name}, this)
            .WithDetail("\"" + name + "\" takes the name of the journal of \"" + FFileName +
                        "\" but is not its own: " + journal.Reason() + ". It was kept, and nothing was written. " +
                        WhatToDoWithAForeignJournal(journal));
    }
    // A file with other names (hard links) is changed only when it can be marked with its journal, so that an
    // open through any of them finds and puts back what this change leaves should it be interrupted.
    if (now.st_nlink > 1) {
        if (!ZFMarkArchive(fd, ZFJournalFileName(FArchivePath)))
            throw EZFException(TZFNativeError::neOtherNames, {FFileName}, this)
                .WithDetail("\"" + FFileName + "\" has " + std::to_string(now.st_nlink) + " names, and its file system "
                            "keeps no mark that would lead an open through another of them to the journal of this "
                            "change, should it be interrupted; nothing was written. Remove its other names, or change "
                            "a copy of it, to change it.");
        ZFUnmarkArchive(fd);
    }
    unlock.Dismiss();
}

void TZFBaseArchiver::ReleaseArchive() {
    if (!FHeld) return;
    FHeld = false;
    NoteArchiveIdentity();
    const int fd = JournalArchiveHandle();
    if (fd >= 0) ::flock(fd, LOCK_UN);
}

bool TZFBaseArchiver::PutBackInterruptedUpdate(bool mayWrite) {
    FInterruptedUpdateRestored = false;
    FJournalReport.clear();
    if (FInMemory || FFileName.empty()) return false;
    // One file, one journal: whatever name led here, the journal is looked for beside the file itself.
    FArchivePath = ZFResolvedArchivePath(FFileName);
    const bool fileWritable = WritableFile(FArchivePath);
    const bool folderWritable = WritableFolderOf(FArchivePath);
    const bool allowed = mayWrite && fileWritable && folderWritable;
    TZFJournal journal(FArchivePath);
    const TZFJournalState state = journal.Check(allowed);
    // What a killed process left beside the archive goes, under the archive's lock: never a file that a
    // running update is still making.
    if (allowed && state != TZFJournalState::jsBusy) {
        if (journal.HoldsArchive()) {
            ZFRemoveLeftovers(FArchivePath);
        } else if (const int fd = ::open(FArchivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ZFRemoveLeftovers(FArchivePath);
            ::close(fd);
        }
    }
    const std::string& name = journal.FileName();
    switch (state) {
    case TZFJournalState::jsNone: return false;
    case TZFJournalState::jsChanged:
        // Nothing is written: the file another program left stays, with the journal for whoever wants it back.
        FJournalReport = ChangedAfterInterruption(journal, FFileName) + ".";
        return false;
    case TZFJournalState::jsBusy:
        throw EZFException(TZFNativeError::neArchiveBusy, {FFileName}, this)
            .WithDetail("Its journal is \"" + name + "\"; open it again once that update has ended.");
    case TZFJournalState::jsForeign:
        // Nothing the journal says is believed, and reading goes on with the archive as it stands.
        FJournalReport = "The journal \"" + name + "\" was not followed: " + journal.Reason() +
                         ". It was kept, and \"" + FFileName + "\" was left as it is. " +
                         WhatToDoWithAForeignJournal(journal);
        return false;
    case TZFJournalState::jsPending:
        // The archive was never cut under it, or was done with: only the journal is left to clear.
        if (allowed && !journal.Drop())
            FJournalReport = "The journal \"" + name + "\" of an update that has ended stays: " + journal.Reason() +
                             ". It is never followed; ask " + UserName(journal.JournalOwner()) +
                             " to open the archive once, which removes it.";
        return false;
    case TZFJournalState::jsValid: break;
    }
    if (!allowed) {
        if (mayWrite && fileWritable)
            throw EZFException(TZFNativeError::neFolderReadOnly, {FolderOf(FArchivePath)}, this)
                .WithDetail("An update of \"" + FFileName + "\" was interrupted, and the journal \"" + name +
                            "\" holds what puts it back; putting it back removes the journal, and this user may "
                            "not write in that folder. Ask for write permission on the folder, or ask its owner to "
                            "open the archive, which puts it back.");
        const std::string what =
            ReadOnlyMount(FArchivePath)
                ? "\"" + FFileName + "\" lies on a file system that is mounted read-only: once it is mounted to be "
                  "written, opening the archive with write access puts it back."
            : ReadOnlyFile(FArchivePath)
                ? "\"" + FFileName + "\" is a read-only file: make it writable, then open it again, which puts it back."
            : !fileWritable
                ? "\"" + FFileName + "\" may not be written by this user: ask its owner to open it, which puts it back."
            : !folderWritable
                ? "Putting it back removes the journal, and this user may not write in the folder \"" +
                      FolderOf(FArchivePath) + "\": ask for write permission on the folder, or ask its owner to open "
                      "the archive, which puts it back."
                : "Opening the archive with write access puts it back.";
        throw EZFException(TZFNativeError::neInterruptedUpdate, {name}, this)
            .WithDetail("An update of \"" + FFileName + "\" was interrupted, and the journal \"" + name +
                        "\" holds what puts it back. " + what);
    }
    try {
        if (!journal.RollBack())
            FJournalReport = "The journal \"" + name + "\" of the update put back stays: " + journal.Reason() +
                             ". It is never followed; ask " + UserName(journal.JournalOwner()) +
                             " to open the archive once, which removes it.";
    } catch (const std::exception& e) {
        throw EZFException(TZFNativeError::neInterruptedUpdate, {name}, this)
            .WithDetail(std::string("The interrupted update could not be put back: ") + e.what() +
                        ". The journal was kept; opening the archive with write access tries again.");
    }
    FInterruptedUpdateRestored = true;
    return true;
}

void TZFBaseArchiver::InternalOpenArchive() {
    FInterruptedUpdateRestored = false;
    FJournalReport.clear();
    FIdentity = TArchiveIdentity{};
    if (FFileOpenMode == fmCreate || FInMemory) {
        // A new file over the old one: a journal of the old one must never be applied to it. One that is not
        // the old file's own is kept, and nothing it names is touched.
        if (!FInMemory && FSpanningMode == TZFSpanningMode::smNone) {
            FArchivePath = ZFResolvedArchivePath(FFileName);
            TZFJournal journal(FArchivePath);
            switch (journal.Check(true)) {
            case TZFJournalState::jsNone: break;
            case TZFJournalState::jsBusy:
                throw EZFException(TZFNativeError::neArchiveBusy, {FFileName}, this)
                    .WithDetail("Nothing was written. Create it again once that update has ended.");
            case TZFJournalState::jsValid:
            case TZFJournalState::jsChanged:
            case TZFJournalState::jsPending: journal.Drop(); break;
            case TZFJournalState::jsForeign:
                FJournalReport = "The journal \"" + journal.FileName() + "\" was not followed: " + journal.Reason() +
                                 ". It was kept. " + WhatToDoWithAForeignJournal(journal);
                break;
            }
        }
        CreateNewArchive();
    } else {
        // An update that was cut short is put back before anything is read, or the open stops and says why.
        const bool restored = PutBackInterruptedUpdate(!ZFIsReadOnlyMode(FFileOpenMode));
        FInterruptedUpdateRestored = restored;
        try {
            OpenExisting();
        } catch (const std::exception& e) {
            // A journal that was not followed may be why the archive cannot be read: both are said.
            if (FJournalReport.empty()) throw;
            throw EZFException(TZFNativeError::neJournalInTheWay, {ZFJournalFileName(FArchivePath)}, this)
                .WithDetail(FJournalReport + " The archive cannot be read as it stands: " + e.what());
        }
    }
    // The name now leads to a file (a new one too): its journal and checks go by the file itself.
    if (!FInMemory) FArchivePath = ZFResolvedArchivePath(FFileName);
    NoteArchiveIdentity();
    FActive = true;
    DoAfterOpen();
}

void TZFBaseArchiver::OpenExisting() {
    FSpanningMode = TZFSpanningMode::smNone;
    FVolumeNumberInfo.Init();
    if (IsExeFileName(FFileName))
        OpenSFXArchive();
    else
        OpenExistingArchive();
    if (!DMHandle->HasCentralDirEnd()) {
        DMHandle.reset();
        FreeArchiveStream();
        throw ZFDirDamageError(TZFDirDamage::ddNoEndRecord, -1, this);
    }
    DMHandle->LoadDir();
}

void TZFBaseArchiver::CreateNewArchive() {
    if (FInMemory) {
        FreeArchiveStream();
        FOwnedStream = std::make_unique<TMemoryStream>();
        FCompressedStream = FOwnedStream.get();
    } else {
        TZFVolumeNumberInfo first;
        first.SetFirstVolume(true);
        OpenVolume(first);
    }
    DMHandle = std::make_unique<TZFDirManager>(FCompressedStream, true, this);
}

void TZFBaseArchiver::OpenExistingArchive() {
    // The search for the end record runs strictly; whether a damaged archive may open is decided afterwards.
    TScopedValue<bool> strict(FOpenCorruptedArchives, false);
    SearchEndRecord(true);
}

void TZFBaseArchiver::SearchEndRecord(bool removableTest) {
    // Until an end record is found or the archive is known to be a single file: a spanned archive whose disk in
    // the drive holds no end record asks for its last disk.
    do {
        DMHandle.reset();
        FVolumeNumberInfo.Init();
        TZFVolumeNumberInfo last;
        last.SetLastVolume(true);
        if (removableTest && !ZFFileExists(FFileName) && IsRemovableDrive(FFileName))
            FSpanningMode = TZFSpanningMode::smSpanning;
        OpenVolume(last);
        DMHandle = std::make_unique<TZFDirManager>(FCompressedStream, false, this);
        const bool found = DMHandle->HasCentralDirEnd();
        DetectSpanningMode();
        if (found) break;
    } while (FSpanningMode != TZFSpanningMode::smNone);
}

void TZFBaseArchiver::OpenSFXArchive() {
    TScopedValue<bool> strict(FOpenCorruptedArchives, false);
    DMHandle.reset();
    TZFVolumeNumberInfo last;
    last.SetLastVolume(true);
    OpenVolume(last);
    DMHandle = std::make_unique<TZFDirManager>(FCompressedStream, false, this);
    if (DMHandle->HasCentralDirEnd()) {
        DetectSpanningMode();
        return;
    }
    // The first volume of a split self-extracting archive holds the stub and no end record; its last volume
    // ("a.zip" beside "a.exe") does.
    DMHandle.reset();
    FSpanningMode = TZFSpanningMode::smSplitting;
    if (std::string lastName; ZFFindFileNoCase(GetVolumeFileName(FFileName, -1, false), lastName)) {
        FVolumeNumberInfo.Init();
        OpenVolume(last);
    }
    FSpanningMode = TZFSpanningMode::smNone;
    SearchEndRecord(false);
}

void TZFBaseArchiver::DetectSpanningMode() {
    const TZFZipCentralDirEnd& end = DMHandle->CentralDirEnd;
    if (end.signature == 0) {
        FSpanningMode = IsRemovableDrive(FFileName) ? TZFSpanningMode::smSpanning : TZFSpanningMode::smNone;
        return;
    }
    if (end.diskNumber == 0) {
        FSpanningMode = TZFSpanningMode::smNone;
        return;
    }
    // Split volumes lie beside the last one: the volume before it is looked for under either naming, letters
    // in any case (another tool may have named "a.z01" what this one would call "a.Z01").
    FSpanningMode = TZFSpanningMode::smSplitting;
    std::string found;
    if (ZFFindFileNoCase(GetVolumeFileName(FFileName, end.diskNumber - 1, false), found)) return;
    FSpanningOptions.AdvancedNaming = !FSpanningOptions.AdvancedNaming;
    if (ZFFindFileNoCase(GetVolumeFileName(FFileName, end.diskNumber - 1, false), found)) return;
    FSpanningOptions.AdvancedNaming = !FSpanningOptions.AdvancedNaming;
    // No such volume here: the earlier volumes are on other disks, unless this is a self-extracting file.
    FSpanningMode = IsExeFileName(FFileName) ? TZFSpanningMode::smNone : TZFSpanningMode::smSpanning;
}

void TZFBaseArchiver::OpenArchive(TStream& stream, bool create) {
    StartOperation();
    if (FSpanningMode != TZFSpanningMode::smNone) throw EZFException(TZFNativeError::neMultiVolumeStream, this);
    CloseArchive();
    FIsCustomStream = true;
    FUpdated = false;
    if (create) stream.SetSize(0);
    FCompressedStream = &stream;
    DMHandle = std::make_unique<TZFDirManager>(&stream, create, this);
    if (create)
        DMHandle->SaveDir(true);
    else
        DMHandle->LoadDir();
    FActive = true;
    DoAfterOpen();
}

void TZFBaseArchiver::FlushArchive() {
    if (auto* file = dynamic_cast<TFileStream*>(FCompressedStream); file && !FIsCustomStream && !FInMemory) file->Flush();
}

void TZFBaseArchiver::CloseArchive() {
    if (FActive) {
        // Closing always completes: a failing commit or directory write is dropped here (EndUpdate reports it).
        try {
            CommitUpdate();
            if (FCompressedStream && DMHandle && FCompressedStream->Size() == DMHandle->StubSize)
                DMHandle->SaveDir(true);
        } catch (...) {
        }
        FActive = false;
    }
    FUpdateCount = 0;
    DMHandle.reset();
    FreeArchiveStream();
}

void TZFBaseArchiver::SetInMemory(bool v) {
    if (v == FInMemory) return;
    if (!FActive) {
        FInMemory = v;
        return;
    }
    if (FInMemory) {
        if (FFileName.empty()) throw EZFException(TZFNativeError::neInMemoryNoFileName, this);
        // A pending transaction goes into the memory archive first, so the file gets everything; a new
        // archive without entries gets its end record, as closing would write it.
        if (InUpdate()) CommitUpdate();
        if (FCompressedStream->Size() == DMHandle->StubSize) DMHandle->SaveDir(true);
        {
            // The file is replaced, never rewritten in place: a crash leaves the old file or the new one. An
            // interrupted update of the old file is put back first, so that its journal can never be applied
            // to the new one.
            {
                TScopedValue<bool> onDisk(FInMemory, false);
                PutBackInterruptedUpdate(true);
            }
            TZFReplaceFile file(FFileName);
            FCompressedStream->SetPosition(0);
            file.Stream().CopyFrom(*FCompressedStream, 0);
            const int mode = ZFFileMode(FFileName);
            file.Commit(mode >= 0 ? static_cast<mode_t>(mode) : ZFNewFileMode(0666), FOptions.FlushBuffers);
        }
        CloseArchive();
        FInMemory = false;
        OpenArchive();
    } else {
        CloseArchive();
        FInMemory = true;
        OpenArchive();
    }
}

void TZFBaseArchiver::BeginUpdate() {
    StartOperation();
    // A multi-volume archive is written by the one transaction that creates it: an existing one (whose
    // volumes may be on other disks) is never rewritten.
    if (FSpanningMode != TZFSpanningMode::smNone && (FUpdated || (FActive && FFileOpenMode != fmCreate)))
        throw EZFException(TZFNativeError::neMultipleTransactions);
    if (FUpdateCount == 0) {
        SetActive(true);
        if (ZFIsReadOnlyMode(FFileOpenMode) && !FIsCustomStream && !FInMemory) throw ReadOnlyError();
        for (std::int32_t i = 0; i < DMHandle->CDir.Count(); ++i) {
            TDirItem& item = *DMHandle->CDir.GetItemPtr(i);
            item.Modified = false;
            item.OldIndex = i;  // the item as the file holds it, known by this from now on
        }
        DMHandle->RBCDir.Assign(DMHandle->CDir);
        FRollbackComment = DMHandle->ArchiveComment;
    }
    ++FUpdateCount;
}

void TZFBaseArchiver::EndUpdate() {
    if (FUpdateCount <= 0) return;
    if (FUpdateCount == 1) {
        FUpdated = true;
        CommitUpdate();
        if (FSpanningMode != TZFSpanningMode::smNone && FFileOpenMode == fmCreate)
            FFileOpenMode = fmOpenReadWrite | fmShareDenyWrite;
    } else {
        --FUpdateCount;
    }
}

void TZFBaseArchiver::CancelUpdate() {
    if (FUpdateCount <= 0) return;
    FUpdateCount = 0;
    // The entries of the cancelled transaction must not be listed, extracted or written later.
    if (DMHandle) {
        DMHandle->CDir.Assign(DMHandle->RBCDir);
        DMHandle->ArchiveComment = FRollbackComment;
    }
}

}  // namespace pandrel
