// The archive component's side of committing an update and writing its items: what the committer and the
// item writer reach the component through, and the commit itself handed to them.
#include <algorithm>
#include <limits>
#include <memory>

#include "archive/DirItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCommitter.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFItemWriter.h"
#include "archive/ZFReadAhead.h"
#include "base/ScopeGuard.h"
#include "archive/ZFWriteBuffers.h"
#include "archive/ZFCryptoItem.h"
#include "crypto/AESCryptoTransform.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

// Gives the committer and the item writer access to the archiver's private state through one
// object, serving as both hosts (WriterHost returns itself); it holds only a reference, so it
// lives on the stack of CommitUpdate and must not outlive the archiver.
class TZFCommitHost final : public IZFCommitHost, public IZFItemWriterHost {
public:
    explicit TZFCommitHost(TZFBaseArchiver& Archiver) : A(Archiver) {}

    // Shared by both.
    const TComponent* Owner() const override { return &A; }
    TStream* ArchiveStream() override { return A.FCompressedStream; }
    bool MultiVolume() const override { return A.IsMultiVolume(); }
    const std::string& TempDir() const override { return A.FTempDir; }
    bool Cancelled() const override { return A.FProgressCancel; }
    // Starts at fxaIgnore, then hands the exception's native error, code and message to
    // DoProcessFileFailure, whose handler or prompt writes the action that is returned.
    TZFAction ProcessFileFailure(const std::string& Name, TZFProcessOperation Operation,
                                 const EZFException& Failure) override {
        TZFAction action = TZFAction::fxaIgnore;
        A.DoProcessFileFailure(Name, Operation, Failure.NativeError(), Failure.ErrorCode(), Failure.Message(), action);
        return action;
    }

    // Committing.
    TZFDirManager& Directory() override { return *A.DMHandle; }
    const TRawByteString& RollbackComment() const override { return A.FRollbackComment; }
    // Only a one-file archive has a journal: the volumes of a new multi-volume archive are written once.
    std::string JournalArchivePath() const override {
        // An in-memory archive or a custom stream also gets an empty path, which means no journal.
        return !A.FInMemory && !A.FIsCustomStream && !A.IsMultiVolume() ? A.FArchivePath : std::string();
    }
    void HoldArchive() override { A.HoldArchive(); }
    void ReleaseArchive() override { A.ReleaseArchive(); }
    bool FlushBuffers() const override { return A.FOptions.FlushBuffers; }
    void FlushArchive() override { A.FlushArchive(); }
    // Bytes the read-ahead holds may no longer match the archive once the committer writes, so its
    // cache is dropped first.
    void ArchiveBytesChanging() override {
        if (A.FReadAhead) A.FReadAhead->Invalidate();
    }
    std::vector<std::uint8_t>& CopyScratch() override { return A.FCopyScratch; }
    // Volume numbering is reset and marked as the first volume before a new set of volumes is
    // written.
    void StartAtFirstVolume() override {
        A.FVolumeNumberInfo.Init();
        A.FVolumeNumberInfo.SetFirstVolume(true);
    }
    std::string VolumeFileName() const override { return A.FVolumeFileName; }
    void AbandonVolumes() override { A.AbandonVolumes(); }
    // Clears any cancel left from an earlier operation, so the commit does not stop at once, and
    // enables progress so that DataProgress reports and counts against the new totals.
    void StartProgress(std::int32_t FileCount, std::int64_t TotalSize) override {
        A.FProcessedFileNo = 0;
        A.FProcessedFileCount = FileCount;
        A.FProgressCancel = false;
        A.FProgressEnabled = true;
        A.FProcessedFilesTotalSize = TotalSize;
        A.FProcessedFilesSize = 0;
    }
    void NextFile() override { ++A.FProcessedFileNo; }
    void OverallProgress(double Percent, TZFProcessOperation Operation, TZFProgressPhase Phase) override {
        // The handler's answer lands in FProgressCancel, which Cancelled() and DataProgress read.
        A.DoOverallProgress(Percent, Operation, Phase, A.FProgressCancel);
    }
    void OverallProgressEnd(TZFProcessOperation Operation) override {
        // The closing report uses a local flag, so a cancel pressed at the very end cannot mark
        // the finished commit as cancelled.
        bool cancel = false;
        A.DoOverallProgress(100, Operation, TZFProgressPhase::ppEnd, cancel);
    }
    IZFItemWriterHost& WriterHost() override { return *this; }
    TZFWriteBuffers& WriteBuffers() override {
        // Created on first use and kept on the archiver, so later commits reuse the same buffers.
        if (!A.FWriteBuffers) A.FWriteBuffers = std::make_unique<TZFWriteBuffers>();
        return *A.FWriteBuffers;
    }

    // Writing items.
    const TZFOptions& Options() const override { return A.FOptions; }
    TZip64Mode Zip64Mode() const override { return A.FZip64Mode; }
    TZFCryptoAlgorithm CryptoAlgorithm() const override { return A.FZFCryptoAlgorithm; }
    bool UnicodeFilenames() const override { return A.FUnicodeFilenames; }
    void UpdateCompressionMethod() override { A.UpdateCompressionMethod(); }
    std::unique_ptr<TZFCryptoTransform> CreateEncryptionTransform(const TDirItem& Item) override {
        return A.CreateEncryptionTransform(Item);
    }
    std::int32_t CurrentVolumeNumber() const override { return A.CurrentVolumeNumber(); }
    void CopyToVolumes(TStream& Source, TStream*& Volume, bool& Cancel, std::int64_t Count, std::int64_t KeepTogether,
                       bool ShowProgress) override {
        A.CopyToVolumes(Source, Volume, Cancel, Count, KeepTogether, nullptr, ShowProgress);
    }
    bool WriteBlockWithRetry(TStream& Stream, const void* Buffer, std::int32_t Count) override {
        return A.WriteBlockWithRetry(Stream, Buffer, Count);
    }
    bool CopyArchiveData(TStream& Source, std::int64_t From, std::int64_t Count, const std::string& Name,
                         TZFProcessOperation Operation, std::int64_t Weight) override {
        return A.CopyArchiveData(Source, From, Count, Name, Operation, Weight);
    }
    void FileProgress(const std::string& Name, double Percent, TZFProcessOperation Operation,
                      TZFProgressPhase Phase) override {
        A.DoFileProgress(Name, Percent, Operation, Phase, A.FProgressCancel);
    }
    bool DataProgress(const std::string& Name, TZFProcessOperation Operation, std::int64_t Done,
                      std::int64_t Size) override {
        // Position and size are recorded even when progress is off, and then the call reports
        // nothing and never cancels.
        A.FProgress = Done;
        A.FProgressMax = Size;
        if (!A.FProgressEnabled) return true;
        // A zero size gives 0% rather than dividing by zero.
        A.DoFileProgress(Name, Size ? 100.0 * Done / Size : 0, Operation, TZFProgressPhase::ppProcess,
                         A.FProgressCancel);
        if (!A.FProgressCancel) {
            // Overall share counts bytes of finished files plus this file's done part: with 300 of
            // 1000 bytes finished and Done 200, it is 50%; an unknown total (0) shows 50%, and the
            // clamp keeps understated totals within 0 to 100.
            const double overall = A.FProcessedFilesTotalSize > 0
                                       ? 100.0 * (static_cast<double>(A.FProcessedFilesSize) + static_cast<double>(Done)) /
                                             static_cast<double>(A.FProcessedFilesTotalSize)
                                       : 50;
            A.DoOverallProgress(std::clamp(overall, 0.0, 100.0), Operation, TZFProgressPhase::ppProcess,
                                A.FProgressCancel);
        }
        // False tells the writer the user cancelled.
        return !A.FProgressCancel;
    }
    // Adds a finished file's size to the running total that DataProgress divides by
    // FProcessedFilesTotalSize.
    void DataDone(std::int64_t Size) override {
        // A raw copy declares its uncompressed size from the file, up to 2^63 - 1: the sum stops at the largest.
        A.FProcessedFilesSize += std::min(Size, std::numeric_limits<std::int64_t>::max() - A.FProcessedFilesSize);
    }

private:
    TZFBaseArchiver& A;
};

// Does nothing unless an update is open.
void TZFBaseArchiver::CommitUpdate() {
    if (FUpdateCount <= 0) return;
    // The count drops to zero before the handle and stream are checked, so update mode ends even
    // when there is nothing to commit.
    FUpdateCount = 0;
    if (!DMHandle || !FCompressedStream) return;
    TZFCommitHost host(*this);
    // Whatever the commit did, the bytes and the size read ahead of it may be the old ones.
    const TScopeGuard forget([this] {
        if (FReadAhead) FReadAhead->Invalidate();
    });
    TZFCommitter(host).Run();
}

std::int32_t TZFBaseArchiver::GetWorkBufferSize(std::uint8_t Mode) { return TZFItemWriter::WorkBufferSize(Mode); }

// Maps the AES variant to its key length; classic PKZIP encryption gets no transform (nullptr).
std::unique_ptr<TZFCryptoTransform> TZFBaseArchiver::CreateEncryptionTransform(const TDirItem& Item) {
    std::int32_t bits = 0;
    switch (FZFCryptoAlgorithm) {
    case TZFCryptoAlgorithm::caAES_128: bits = 128; break;
    case TZFCryptoAlgorithm::caAES_192: bits = 192; break;
    case TZFCryptoAlgorithm::caAES_256: bits = 256; break;
    case TZFCryptoAlgorithm::caPkzipClassic: return nullptr;
    }
    // AE-2 with the item's own method (stored for an item with no data); one key derivation, with a new salt.
    auto transform = std::make_unique<TAESCryptoTransform>(bits, 2, Item.CompressionMethod);
    transform->Initialize(TCryptoTransformMode::Encryption, ZFCryptoItem(Item));
    transform->GenerateKey(ZFAESPasswordBytes(Item.Password).view());
    return transform;
}

}  // namespace pandrel
