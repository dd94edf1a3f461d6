// The archive component's side of a repair: RepairArchive, and the component as TZFRepairer reaches it.
#include <algorithm>

#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZFRepairer.h"
#include "archive/ZipArchiver.h"
#include "archive/ZipRecords.h"

namespace pandrel {

// The settings the repair changes while it reads the damaged archive are taken when the host is made and put
// back when the archive closes.
class TZFRepairHost final : public IZFRepairHost {
public:
    explicit TZFRepairHost(TZFBaseArchiver& Archiver)
        : A(Archiver), FExtractCorrupted(Archiver.FExtractCorruptedFiles), FOpenCorrupted(Archiver.FOpenCorruptedArchives) {}

    const TComponent* Component() const override { return &A; }
    const std::string& FileName() const override { return A.FFileName; }
    bool OEMFileNames() const override { return A.FOptions.OEMFileNames; }
    const TSecureString& Password() const override { return A.FPassword; }

    void OpenDamaged() override {
        A.FOpenCorruptedArchives = true;  // a file without end record is read from its local headers
        A.OpenArchive(fmOpenRead);
        A.FOpenCorruptedArchives = FOpenCorrupted;
        A.FExtractCorruptedFiles = true;  // what a damaged item gives before its check fails is kept
    }
    void CloseDamaged() noexcept override {
        A.FDamagedSignatureAt = -1;
        A.FExtractCorruptedFiles = FExtractCorrupted;
        A.FOpenCorruptedArchives = FOpenCorrupted;
        A.CloseArchive();
    }
    TZFDirManager& Directory() override { return *A.DMHandle; }
    TStream& Stream() override { return *A.FCompressedStream; }
    bool HasVolumes() const override { return A.FSpanningMode != TZFSpanningMode::smNone; }

    TZFReadFailure CheckItem(std::int32_t Index, TStream& Sink, std::string& Detail) override {
        return A.ReadItemToStream(Index, Sink, 0, 0, Detail, true);
    }
    void ExtractItem(std::int32_t Index, TStream& Output) override { A.ExtractItemToStream(Index, Output, 0, 0); }
    void TrustDamagedSignature(std::int64_t At) override { A.FDamagedSignatureAt = At; }

    void StartProgress(std::int32_t ItemCount) override {
        A.FProgressEnabled = true;
        A.FProcessedFileCount = ItemCount;
        FShowProgress = A.OnFileProgress || A.OnOverallProgress;
    }
    void StartItem(std::int32_t Index) override { A.FProcessedFileNo = Index; }
    bool CheckProgress(const TDirItem& Item, std::int64_t Bytes) override {
        if (!FShowProgress) return false;
        A.FProgress = Bytes;
        A.FProgressMax = Item.UncompressedSize() != 0 ? Item.UncompressedSize() : 2;
        const double part = static_cast<double>(A.FProgress) / static_cast<double>(A.FProgressMax);
        A.DoFileProgress(Item.Name, part * 100, TZFProcessOperation::poExtract, TZFProgressPhase::ppProcess,
                         A.FProgressCancel);
        if (A.FProgressCancel) return true;
        const double files = std::max<std::int32_t>(A.FProcessedFileCount, 1);
        A.DoOverallProgress((part + A.FProcessedFileNo) / files * 100, TZFProcessOperation::poExtract,
                            TZFProgressPhase::ppProcess, A.FProgressCancel);
        return A.FProgressCancel;
    }
    bool Cancelled() const override { return A.FProgressCancel; }
    bool Skipped() const override { return A.FSkipFile; }
    void ClearSkipped() override { A.FSkipFile = false; }
    void FileProgress(const std::string& Name, double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase,
                      bool& Cancel) override {
        A.DoFileProgress(Name, Progress, Operation, Phase, Cancel);
    }
    void OverallProgress(double Progress, TZFProcessOperation Operation, TZFProgressPhase Phase, bool& Cancel) override {
        A.DoOverallProgress(Progress, Operation, Phase, Cancel);
    }
    void DiskFull(std::int32_t Volume, const std::string& Name, bool& Cancel) override {
        A.DoDiskFull(Volume, Name, Cancel);
    }

    // Compression set after the Zip64 mode. An item too large for 32-bit fields is kept with Zip64 records
    // rather than lost, whatever the mode says.
    void ConfigureOutput(TZipArchiver& Output) override {
        Output.SetZip64Mode(A.FZip64Mode == TZip64Mode::zmDisabled ? TZip64Mode::zmAuto : A.FZip64Mode);
        Output.SetCompressionMode(A.FCompressionMode);
        if (A.FCompressionMethod == ZipMethodStored || A.FCompressionMethod == ZipMethodDeflate)
            static_cast<TZFBaseArchiver&>(Output).FCompressionMethod = A.FCompressionMethod;
        // Names are written with the bytes they stand with, and a Unicode name field only where they had one.
        Output.SetUnicodeFilenames(false);
        Output.Options().OEMFileNames = A.FOptions.OEMFileNames;
        Output.SetTempDir(A.FTempDir);
    }
    void BuildOutputItem(TZipArchiver& Output, std::int32_t Index, const std::string& Name,
                         std::uint32_t Attr) override {
        static_cast<TZFBaseArchiver&>(Output).BuildDirItem(Index, Name, 0, static_cast<std::int32_t>(Attr), false);
    }

private:
    TZFBaseArchiver& A;
    const bool FExtractCorrupted, FOpenCorrupted;
    bool FShowProgress = false;
};

TZFRepairResult TZFBaseArchiver::RepairArchive(const std::string& OutputFileName) {
    StartOperation();
    if (FActive) throw EZFException(TZFNativeError::neRepairArchiveOpen, this);
    TZFRepairHost host(*this);
    return TZFRepairer(host, OutputFileName).Run();
}

}  // namespace pandrel
