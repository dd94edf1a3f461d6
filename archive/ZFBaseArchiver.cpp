// The archive component: settings, opening, closing and the update transaction.
#include "archive/ZFBaseArchiver.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

void TZFBaseArchiver::SetComment(const TRawByteString& v) {
    StartOperation();
    CheckActive();
    CheckMultiVolumeUpdate();
    // A read-only archive gets the engine's own error, not a stream error from the write below.
    if (ZFIsReadOnlyMode(FFileOpenMode) && !FIsCustomStream && !FInMemory)
        throw EZFException(TZFNativeError::neReadOnly, this);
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
    return PutBackInterruptedUpdate(true);
}

bool TZFBaseArchiver::PutBackInterruptedUpdate(bool mayWrite) {
    FInterruptedUpdateRestored = false;
    if (FInMemory || FFileName.empty()) return false;
    TZFJournalRecord record;
    std::string reason;
    const std::string journal = ZFJournalFileName(FFileName);
    const TZFJournalState state = ZFCheckJournal(FFileName, record, reason);
    switch (state) {
    case TZFJournalState::jsNone: return false;
    case TZFJournalState::jsInvalid:
        throw EZFException(TZFNativeError::neInterruptedUpdate, {journal}, this)
            .WithDetail("The journal \"" + journal + "\" cannot be followed: " + reason +
                        ". It was kept and the archive was left as it stands; move the journal away to open the "
                        "archive as it is.");
    case TZFJournalState::jsBusy:
        throw EZFException(TZFNativeError::neInterruptedUpdate, {journal}, this)
            .WithDetail("\"" + FFileName + "\" is being updated by another process (its journal is \"" + journal +
                        "\"); open it again once that update has ended.");
    case TZFJournalState::jsValid:
    case TZFJournalState::jsPending: break;
    }
    // The owner's write bit of the file and of its folder say whether it may be put back (root could write
    // either way).
    auto writable = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
    };
    const std::string folder = ZFExtractFilePath(FFileName);
    const bool allowed = mayWrite && writable(FFileName) && writable(folder.empty() ? std::string(".") : folder);
    if (state == TZFJournalState::jsPending) {
        // The archive was never cut under it, or was done with: only its files are left to clear.
        if (allowed) ZFDropJournal(FFileName, &record);
        return false;
    }
    if (!allowed)
        throw EZFException(TZFNativeError::neInterruptedUpdate, {journal}, this)
            .WithDetail("An update of \"" + FFileName + "\" was interrupted, and the journal \"" + journal +
                        "\" holds what puts it back. Opening the archive with write access puts it back.");
    try {
        ZFRollBackArchive(FFileName, record);
    } catch (const std::exception& e) {
        throw EZFException(TZFNativeError::neInterruptedUpdate, {journal}, this)
            .WithDetail(std::string("The interrupted update could not be put back: ") + e.what() +
                        ". The journal was kept; opening the archive with write access tries again.");
    }
    FInterruptedUpdateRestored = true;
    return true;
}

void TZFBaseArchiver::InternalOpenArchive() {
    FInterruptedUpdateRestored = false;
    if (FFileOpenMode == fmCreate || FInMemory) {
        // A new file over the old one: a journal of the old one must never be applied to it.
        if (!FInMemory && FSpanningMode == TZFSpanningMode::smNone) {
            TZFJournalRecord record;
            std::string reason;
            const TZFJournalState state = ZFCheckJournal(FFileName, record, reason);
            if (state == TZFJournalState::jsBusy)
                throw EZFException(TZFNativeError::neInterruptedUpdate, {ZFJournalFileName(FFileName)}, this)
                    .WithDetail("\"" + FFileName + "\" is being updated by another process");
            if (state != TZFJournalState::jsNone)
                ZFDropJournal(FFileName, state == TZFJournalState::jsInvalid ? nullptr : &record);
        }
        CreateNewArchive();
    } else {
        // An update that was cut short is put back before anything is read, or the open stops and says why.
        const bool restored = PutBackInterruptedUpdate(!ZFIsReadOnlyMode(FFileOpenMode));
        FInterruptedUpdateRestored = restored;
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
    FActive = true;
    DoAfterOpen();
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
        if (ZFIsReadOnlyMode(FFileOpenMode) && !FIsCustomStream && !FInMemory) throw EZFException(TZFNativeError::neReadOnly, this);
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
