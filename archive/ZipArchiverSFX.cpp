// Self-extracting files: a stub program followed by the archive, its directory written anew with every offset
// counting the stub; and the block copy with progress that makes them.
#include <algorithm>
#include <fcntl.h>
#include <memory>

#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZipRecords.h"
#include "base/Error.h"
#include "base/ScopeGuard.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;
constexpr std::int64_t AppendBlock = 0x100000;

}  // namespace

bool TZFBaseArchiver::FastFileAppend(TStream& OutStream, TStream& InStream, const std::string& FileName) {
    OutStream.Seek(0, TSeekOrigin::soEnd);
    const std::int64_t total = InStream.Size();
    FProgressMax = total;
    FProgress = 0;
    if (FProgressEnabled) {
        DoFileProgress(FileName, 0, P::poMakeSFX, TZFProgressPhase::ppStart, FProgressCancel);
        if (!FProgressCancel) DoOverallProgress(0, P::poMakeSFX, TZFProgressPhase::ppStart, FProgressCancel);
    }
    while (FProgress < total && !FProgressCancel) {
        if (FProgressEnabled) {
            const double done = static_cast<double>(FProgress) * 100 / static_cast<double>(total);
            DoFileProgress(FileName, done, P::poMakeSFX, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) break;
            DoOverallProgress(done, P::poMakeSFX, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) break;
        }
        const std::int64_t block = std::min(AppendBlock, total - FProgress);
        std::int64_t copied;
        try {
            copied = CopyStreamRange(InStream, FProgress, OutStream, block, FCopyScratch);
        } catch (const EStreamError&) {
            return false;  // the output took fewer bytes than it was given
        }
        if (copied != block) return false;  // the input ended early
        FProgress += block;
    }
    if (FProgressCancel) return true;
    if (FProgressEnabled) {
        bool cancel = false;
        DoFileProgress(FileName, 100, P::poMakeSFX, TZFProgressPhase::ppEnd, cancel);
        DoOverallProgress(100, P::poMakeSFX, TZFProgressPhase::ppEnd, cancel);
    }
    return true;
}

void TZFBaseArchiver::MakeSFX(const std::string& SFXFileName) {
    StartOperation();
    // Everything that can be refused is refused before a file is made.
    if (FSFXStub.empty()) throw EZFException(TZFNativeError::neSFXStubNotSet, this);
    if (!ZFFileExists(FSFXStub)) throw EZFException(TZFNativeError::neSFXFileNotFound, {FSFXStub}, this);
    if (FSpanningMode != TZFSpanningMode::smNone) throw EZFException(TZFNativeError::neMakeSFXMultiVolume, this);
    if (SFXFileName.empty() || ZFDirectoryExists(SFXFileName))
        throw EZFException(TZFNativeError::neMakeSFX, this)
            .WithDetail("\"" + SFXFileName + "\" is no name for the self-extracting file");
    const bool ownFile = !FActive || (!FIsCustomStream && !FInMemory);
    const std::string target = ZFExpandFileName(SFXFileName);
    if (ZFSameFile(SFXFileName, FSFXStub) || target == ZFExpandFileName(FSFXStub))
        throw EZFException(TZFNativeError::neMakeSFX, this)
            .WithDetail("The self-extracting file \"" + SFXFileName + "\" would replace its own stub");
    if (ownFile && (ZFSameFile(SFXFileName, FFileName) || target == ZFExpandFileName(FFileName)))
        throw EZFException(TZFNativeError::neMakeSFX, this)
            .WithDetail("The self-extracting file \"" + SFXFileName + "\" would replace its own archive");

    if (FActive && InUpdate()) CommitUpdate();

    // The archive as it stands: the open one, or the file read here.
    std::unique_ptr<TFileStream> file;
    std::unique_ptr<TZFDirManager> loaded;
    TStream* source = FCompressedStream;
    TZFDirManager* dir = DMHandle.get();
    if (!FActive) {
        file = std::make_unique<TFileStream>(FFileName, O_RDONLY | O_CLOEXEC);
        loaded = std::make_unique<TZFDirManager>(file.get(), false, this);
        // The last volume of a split or spanned set, named as the archive: its end record names a disk other
        // than the first, and a copy of this one file would hold a directory that leads to the others.
        TZFZipCentralDirEnd end;
        std::int64_t at;
        if (loaded->FindCentralDirEnd(end, at, ZipCentralDirEndSignature) && end.diskNumber != 0 &&
            end.diskNumber != Zip64Marker16)
            throw EZFException(TZFNativeError::neMakeSFXMultiVolume, this);
        loaded->LoadDir();
        source = file.get();
        dir = loaded.get();
    }
    if (dir->LastVolumeNumber() != 0) throw EZFException(TZFNativeError::neMakeSFXMultiVolume, this);
    if (dir->IsSFXArchive()) throw EZFException(TZFNativeError::neHasSFXStub, this);
    // Where the archive's own directory begins: the copy is cut there and gets a directory of its own.
    const std::int64_t dirStart = dir->DirectoryStart();

    TFileStream stub(FSFXStub, O_RDONLY | O_CLOEXEC);
    const std::int64_t stubSize = stub.Size();
    TZFReplaceFile out(SFXFileName);
    TFileStream& sfx = out.Stream();
    if (CopyStreamRange(stub, 0, sfx, stubSize, FCopyScratch) != stubSize)
        throw EZFException(TZFNativeError::neMakeSFX, this).WithDetail("The stub \"" + FSFXStub + "\" could not be read");

    FProgressEnabled = true;
    if (!FastFileAppend(sfx, *source, FFileName))
        throw EZFException(TZFNativeError::neMakeSFX, this)
            .WithDetail("The archive could not be copied into \"" + SFXFileName + "\"");
    if (FProgressCancel) return;  // the partial file goes with out

    // The stub's length is known: it is added to every offset (folders and Zip64 values too), and the
    // directory and end records are written anew after the copied items, rather than found again by a
    // search that a stub holding zip signatures could mislead.
    TZFDirManager made(&sfx, false, this);
    made.CDir.Assign(dir->CDir);
    made.ArchiveComment = dir->ArchiveComment;
    made.StubSize = stubSize;
    made.ApplyStubOffset();
    sfx.SetSize(stubSize + dirStart);
    {
        // A one-file archive: its records name volume 0, whatever an earlier open of this component left.
        TZFVolumeNumberInfo first;
        first.SetFirstVolume(true);
        TScopedValue<TZFVolumeNumberInfo> volume(FVolumeNumberInfo, first);
        made.SaveDir(true);
    }
    if (made.CDir.Count() == 0) {
        // An empty archive's directory offset counts from the archive's own start, as a stub put in front
        // leaves it: with the stub's size there, unzip finds no directory and 7-Zip no archive.
        const std::uint8_t zero[4] = {};
        sfx.SetPosition(sfx.Size() - static_cast<std::int64_t>(made.ArchiveComment.size() + ZipCentralDirEndSize) + 16);
        sfx.WriteBuffer(zero, sizeof zero);
    }

    // A stub that is a program makes the file one too.
    const int stubMode = ZFFileMode(FSFXStub);
    const int oldMode = ZFFileMode(SFXFileName);
    const mode_t mode = oldMode >= 0 ? static_cast<mode_t>(oldMode)
                                     : ZFNewFileMode(0666 | (stubMode >= 0 ? (stubMode & 0111) : 0));
    try {
        out.Commit(mode, FOptions.FlushBuffers);
    } catch (const EStreamError& e) {
        throw EZFException(TZFNativeError::neMakeSFX, this).WithDetail(e.what());
    }
}

}  // namespace pandrel
