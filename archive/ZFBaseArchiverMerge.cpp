// The archive component's side of a merge: MergeArchive, the component as TZFMerger reaches it, and the copy
// of a range of another stream into the archive that merging and committing share.
#include <algorithm>

#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFMerger.h"
#include "archive/ZFReadAhead.h"
#include "archive/ZFReplaceFile.h"
#include "archive/ZFTempTail.h"
#include "archive/ZipRecords.h"
#include "base/ScopeGuard.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;
// Each pass of the copy loop moves at most this many bytes, so progress events and cancel checks
// come between blocks; a 2.5 MiB range goes as 1 MiB, 1 MiB and 0.5 MiB.
constexpr std::int64_t CopyBlock = 0x100000;

}  // namespace

// Gives TZFMerger the archiver's private state and hooks. It holds only a reference, so it lives
// as a local of MergeArchive and must not outlive the archiver.
class TZFMergeHost final : public IZFMergeHost {
public:
    explicit TZFMergeHost(TZFBaseArchiver& Archiver) : A(Archiver) {}

    const TComponent* Component() const override { return &A; }
    const std::string& FileName() const override { return A.FFileName; }
    const TZFOptions& Options() const override { return A.FOptions; }
    const std::string& TempDir() const override { return A.FTempDir; }
    // A caller's stream or an in-memory archive has no file path, so it gets an empty target; only
    // a file archive names its path.
    std::string JournalTarget() const override {
        return A.FIsCustomStream || A.FInMemory ? std::string() : A.FArchivePath;
    }
    TZFDirManager& Directory() override { return *A.DMHandle; }
    TStream& Stream() override { return *A.FCompressedStream; }

    // The merger writes to the archive stream from here on, so bytes cached by the read-ahead
    // buffer would be stale and are dropped.
    void StartWriting() override {
        A.FProgressEnabled = true;
        A.FProgressCancel = false;
        if (A.FReadAhead) A.FReadAhead->Invalidate();
    }
    bool CopyData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name) override {
        return A.CopyArchiveData(Source, From, Count, Name);
    }
    void Flush() override {
        if (A.FOptions.FlushBuffers) A.FlushArchive();
    }
    // The directory manager is pointed back at the archive stream before the tail is restored into
    // it, and the result is flushed.
    void PutBack(TZFTempTail& Tail) override {
        A.DMHandle->SetCompressedStream(A.FCompressedStream);
        Tail.Restore(*A.FCompressedStream, A.FCopyScratch);
        Flush();
    }
    std::vector<std::uint8_t>& CopyScratch() override { return A.FCopyScratch; }

    void ConfirmOverwrite(const std::string& Source, std::string& Dest, bool& Confirm) override {
        A.DoConfirmOverwrite(Source, Dest, Confirm);
    }
    void FileProgress(const std::string& Name, double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase,
                      bool& Cancel) override {
        A.DoFileProgress(Name, Progress, Operation, Phase, Cancel);
    }
    void OverallProgress(double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase, bool& Cancel) override {
        A.DoOverallProgress(Progress, Operation, Phase, Cancel);
    }

private:
    TZFBaseArchiver& A;
};

// The checks run before the merger is built, so a refused merge leaves the archive untouched.
void TZFBaseArchiver::MergeArchive(const std::string& ArchiveFileName) {
    StartOperation();
    CheckActive();
    CheckNoUpdate();
    if (FSpanningMode != TZFSpanningMode::smNone) throw EZFException(TZFNativeError::neMultiVolumeModify, this);
    if (ZFIsReadOnlyMode(FFileOpenMode) && !FIsCustomStream && !FInMemory) throw ReadOnlyError();
    // Its local records would be copied over its own directory and read on as they are being written.
    if (!FIsCustomStream && !FInMemory && ZFSameFile(ArchiveFileName, FFileName))
        throw EZFException(TZFNativeError::neMergeIntoItself, {ArchiveFileName}, this);
    TZFMergeHost host(*this);
    TZFMerger merger(host, ArchiveFileName);
    // The guard releases the hold on every exit, including a throw from Run or from the
    // translation below.
    HoldArchive();
    TScopeGuard release([&] { ReleaseArchive(); });
    try {
        merger.Run();
    } catch (const EZFNoRoom& e) {
        throw EZFException(TZFNativeError::neNoRoomForChange, {e.Folder}, this)
            .WithDetail("A merge into \"" + FFileName + "\" first keeps the " + std::to_string(e.Needed) +
                        " bytes it rewrites in a journal beside it, and the disk of that folder has " +
                        std::to_string(e.Free) + " bytes free; nothing was changed.");
    }
}

// Appends Count bytes of Source, starting at From, at the archive stream's current position. It
// returns false when a progress handler cancels and throws when Source runs short.
bool TZFBaseArchiver::CopyArchiveData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name,
                                      TZFProcessOperation Operation, std::int64_t Weight) {
    TStream& archive = *FCompressedStream;
    const bool merge = Operation == P::poMerge;
    if (FProgressEnabled) DoFileProgress(Name, 0, Operation, TZFProgressPhase::ppStart, FProgressCancel);
    for (std::int64_t done = 0; done < Count && !FProgressCancel;) {
        if (FProgressEnabled) {
            const double part = static_cast<double>(done) * 100 / static_cast<double>(Count);
            DoFileProgress(Name, part, Operation, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) break;
            // A merge reports the entry's own percentage. Otherwise the figure counts finished
            // work plus this entry's share of Weight: 100 bytes done, Weight 50, part 50 and total
            // 200 give (100 + 25) * 100 / 200 = 62.5. With no total it reports 50.
            const double overall =
                merge ? part
                : FProcessedFilesTotalSize > 0
                    ? (static_cast<double>(FProcessedFilesSize) + part / 100 * static_cast<double>(Weight)) * 100 /
                          static_cast<double>(FProcessedFilesTotalSize)
                    : 50;
            DoOverallProgress(std::clamp(overall, 0.0, 100.0), Operation, TZFProgressPhase::ppProcess, FProgressCancel);
            if (FProgressCancel) break;
        }
        const std::int64_t block = std::min(CopyBlock, Count - done);
        // A short copy means Source ended before the recorded range did, so the copy throws
        // instead of leaving a partial entry behind.
        if (CopyStreamRange(Source, From + done, archive, block, FCopyScratch) != block)
            throw EZFException(TZFNativeError::neUnknown, this)
                .WithDetail(merge ? "\"" + Name + "\" ends before its directory says"
                                  : "The data of \"" + Name + "\" end before their recorded size");
        done += block;
    }
    // The result is false only when a handler cancelled the copy.
    return !FProgressCancel;
}

}  // namespace pandrel
