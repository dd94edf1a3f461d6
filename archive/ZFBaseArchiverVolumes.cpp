// Multi-volume archives: the names of the volume files, opening the volume an operation needs (asking for it
// through the volume events), writing across volume boundaries (with TZFVolumeWriter), and naming the last
// volume once the directory stands. Split volumes lie side by side in one folder; spanned volumes are one file
// per removable disk.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFDriveInfo.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFFormat.h"
#include "archive/ZFVolumeWriter.h"

namespace pandrel {

namespace {

// A disk with this much free space or less is full for a new volume, whatever the volume's size.
constexpr std::int64_t MinVolumeFreeSpace = 0x10000;
// A volume request answered this many times in a row with the same missing name, or a full disk offered again
// and again unchanged, counts as cancelled: a handler that never changes its answer would be asked for ever.
constexpr int MaxUnchangedAnswers = 3;

bool UpperCaseExtension(const std::string& ext) {
    bool letter = false;
    for (char c : ext) {
        if (c >= 'a' && c <= 'z') return false;
        if (c >= 'A' && c <= 'Z') letter = true;
    }
    return letter;
}

std::string InCase(std::string s, bool upper) {
    for (char& c : s) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

// The volume names, before any look-up on the disk. The letters the engine adds follow the case of the
// archive's extension, as Info-ZIP and 7-Zip name and look for split volumes on case-sensitive systems.
std::string VolumeName(TZFSpanningMode mode, const std::string& fileName, std::int32_t n, bool advanced, bool stub) {
    if (mode == TZFSpanningMode::smNone) return fileName;
    const std::string folder = ZFExtractFilePath(fileName);
    const std::string ext = ZFExtractFileExt(fileName);
    const std::string file = ZFExtractFileName(fileName);
    const std::string base = file.substr(0, file.size() - ext.size());
    const bool upper = UpperCaseExtension(ext);
    const std::string number3 = ZFFormat("_%.3u", {n + 1});
    if (mode == TZFSpanningMode::smSplitting) {
        if (n < 0) return stub ? folder + base + InCase(".ZIP", upper) : fileName;
        if (n == 0 && stub) return folder + base + InCase(".EXE", upper);
        if (advanced) return folder + base + number3 + ext;
        return folder + base + InCase(".Z", upper) + ZFFormat("%.2d", {n + 1});
    }
    if (n < 0) return fileName;
    const std::string e = stub ? InCase(".EXE", upper) : ext;
    return folder + base + (advanced ? number3 : std::string()) + e;
}

}  // namespace

bool TZFBaseArchiver::IsStubCarrying(const std::string& fileName) const {
    return (DMHandle && DMHandle->StubSize != 0) || !FSFXStub.empty() || IsExeFileName(fileName);
}

std::string TZFBaseArchiver::GetVolumeFileName(const std::string& fileName, std::int32_t volumeNumber, bool search) {
    const bool stub = IsStubCarrying(fileName);
    const std::string name = VolumeName(FSpanningMode, fileName, volumeNumber, FSpanningOptions.AdvancedNaming, stub);
    if (!search || FSpanningMode == TZFSpanningMode::smNone) return name;
    std::string found;
    if (ZFFindFileNoCase(name, found)) return found;
    if (FSpanningMode == TZFSpanningMode::smSpanning && volumeNumber >= 0) {
        const std::string other =
            VolumeName(FSpanningMode, fileName, volumeNumber, !FSpanningOptions.AdvancedNaming, stub);
        if (ZFFindFileNoCase(other, found)) return found;
    }
    return name;
}

std::int64_t TZFBaseArchiver::GetDiskFreeBytes(const std::string& fileName) { return pandrel::GetDiskFreeBytes(fileName); }

void TZFBaseArchiver::OpenVolume(const TZFVolumeNumberInfo& info) {
    if (!IsMultiVolume()) {
        if (!FCompressedStream) OpenVolumeFile(FFileName);
        FVolumeNumberInfo = info;
        return;
    }
    if (FFileOpenMode == fmCreate)
        CreateVolume(info);
    else
        RequestVolume(info);
}

void TZFBaseArchiver::CreateVolume(const TZFVolumeNumberInfo& info) {
    FreeArchiveStream();
    const std::int32_t number = std::max(info.VolumeNumber(), 0);
    const std::int64_t limit = FSpanningOptions.GetVolumeSize(info);
    const bool spanning = FSpanningMode == TZFSpanningMode::smSpanning;
    std::string name, previous;
    std::int64_t previousFree = -2;
    int unchanged = 0;
    bool cancel = false;
    for (;;) {
        name = FFileName;
        DoRequestBlankVolume(number, name, cancel);
        if (cancel || name.empty()) {
            cancel = true;
            break;
        }
        const std::int64_t free = GetDiskFreeBytes(name);
        // Unknown free space does not stop the writing here; the room of each write is asked again.
        const bool full = free >= 0 && (free <= MinVolumeFreeSpace || (spanning && limit > 0 && free < limit));
        if (!full) break;
        unchanged = name == previous && free == previousFree ? unchanged + 1 : 1;
        previous = name;
        previousFree = free;
        if (unchanged >= MaxUnchangedAnswers) {
            cancel = true;
            break;
        }
        DoDiskFull(number, name, cancel);
        if (cancel) break;
    }
    if (cancel)
        throw EZFException(TZFNativeError::neVolumeRequestCancelled, this)
            .WithDetail("No blank volume #" + std::to_string(number + 1) + " for \"" + FFileName + "\"");
    OpenVolumeFile(name);
    FVolumeNumberInfo = info;
    if (spanning) {
        // A disk that cannot be labelled is still a good disk.
        try {
            ZFGetDriveInfo()->SetLabel(name, ZFFormat("pkback# %.3d", {number + 1}));
        } catch (...) {
        }
    }
}

void TZFBaseArchiver::RequestVolume(const TZFVolumeNumberInfo& info) {
    if (FCompressedStream && FVolumeNumberInfo.IsEqualTo(info)) return;
    // The disk in the drive is about to be changed: nothing of it stays open. Every spanned disk holds a file
    // of the same name, so the one that was open is remembered: found again, it means the disk was not changed.
    struct stat left {};
    bool leftKnown = false;
    if (FSpanningMode == TZFSpanningMode::smSpanning) {
        if (auto* file = dynamic_cast<TFileStream*>(FCompressedStream)) leftKnown = ::fstat(file->Handle(), &left) == 0;
        FreeArchiveStream();
    }
    auto sameFile = [&](const std::string& name) {
        struct stat st;
        return leftKnown && ::stat(name.c_str(), &st) == 0 && st.st_dev == left.st_dev && st.st_ino == left.st_ino;
    };
    std::string previous;
    int unchanged = 0;
    for (;;) {
        std::string name = FFileName;
        bool cancel = true;
        if (info.FirstVolume())
            DoRequestFirstVolume(name, cancel);
        else if (info.LastVolume())
            DoRequestLastVolume(name, cancel);
        else
            DoRequestMiddleVolume(info.VolumeNumber(), name, cancel);
        // An empty answer names no volume: reading on from whatever is open would hand another volume's bytes
        // to the item.
        if (!cancel && !name.empty()) {
            std::string found;
            bool there = ZFFindFileNoCase(name, found) && !sameFile(found);
            // A handler that only changes disks answers with the archive's name, while each disk of a set
            // written with the other naming holds the volume under its own: that is looked for too.
            if (!there && FSpanningMode == TZFSpanningMode::smSpanning && info.VolumeNumber() >= 0) {
                const bool stub = IsStubCarrying(name);
                for (const bool advanced : {!FSpanningOptions.AdvancedNaming, FSpanningOptions.AdvancedNaming}) {
                    const std::string other = VolumeName(FSpanningMode, name, info.VolumeNumber(), advanced, stub);
                    if (other != name && ZFFindFileNoCase(other, found) && !sameFile(found)) {
                        there = true;
                        break;
                    }
                }
            }
            if (there) {
                OpenVolumeFile(found);
                FVolumeNumberInfo = info;
                return;
            }
            unchanged = name == previous ? unchanged + 1 : 1;
            previous = name;
        }
        if (cancel || name.empty() || unchanged >= MaxUnchangedAnswers) {
            const std::string which = info.FirstVolume()  ? std::string("The first volume")
                                      : info.LastVolume() ? std::string("The last volume")
                                                          : "Volume #" + std::to_string(info.VolumeNumber() + 1);
            throw EZFException(TZFNativeError::neVolumeRequestCancelled, this)
                .WithDetail(which + " of \"" + FFileName + "\" was not given" +
                            (name.empty() || cancel ? std::string() : " (\"" + name + "\" is not there, or is the disk that was in)"));
        }
    }
}

// The component's volumes as TZFVolumeWriter reaches them.
class TZFVolumeHost final : public IZFVolumeWriterHost {
public:
    explicit TZFVolumeHost(TZFBaseArchiver& Archiver) : A(Archiver) {}

    const TComponent* Component() const override { return &A; }
    bool IsMultiVolume() const override { return A.IsMultiVolume(); }
    const std::string& VolumeFileName() const override { return A.FVolumeFileName; }
    const TZFVolumeNumberInfo& VolumeNumberInfo() const override { return A.FVolumeNumberInfo; }
    std::int64_t VolumeSize(const TZFVolumeNumberInfo& Info) const override {
        return A.FSpanningOptions.GetVolumeSize(Info);
    }
    std::int64_t DiskFreeBytes(const std::string& FileName) override { return A.GetDiskFreeBytes(FileName); }
    TStream* OpenNextVolume(TStream& Full) override {
        // A spanned disk can be taken out as soon as the next one is asked for; a full split volume is flushed
        // when the archive would be (the sources of moved items are deleted once the commit ends).
        if (auto* file = dynamic_cast<TFileStream*>(&Full);
            file && (A.FSpanningMode == TZFSpanningMode::smSpanning || A.FOptions.FlushBuffers))
            ZFGetDriveInfo()->Flush(*file);
        TZFVolumeNumberInfo next = A.FVolumeNumberInfo;
        next.SetVolumeNumber(A.FVolumeNumberInfo.VolumeNumber() + 1);
        A.OpenVolume(next);
        return A.FCompressedStream;
    }
    void CopyProgress(double Progress, TZFProgressPhase Phase, bool& Cancel) override {
        A.DoCopyTempFileProgress(Progress, Phase, Cancel);
    }
    std::uint8_t* CopyBuffer(std::size_t Size) override {
        if (A.FCopyScratch.size() < Size) A.FCopyScratch.resize(Size);
        return A.FCopyScratch.data();
    }

private:
    TZFBaseArchiver& A;
};

std::int64_t TZFBaseArchiver::WriteToVolumes(const void* Buffer, std::int64_t Count, TStream*& Stream,
                                             std::int64_t KeepTogether, TMemoryStream* Cache) {
    TZFVolumeHost host(*this);
    return TZFVolumeWriter(host).Write(Buffer, Count, Stream, KeepTogether, Cache);
}

void TZFBaseArchiver::WriteToVolumesChecked(TStream*& stream, const void* data, std::int64_t count,
                                            std::int64_t keepTogether, TMemoryStream* cache) {
    TZFVolumeHost host(*this);
    TZFVolumeWriter(host).WriteChecked(stream, data, count, keepTogether, cache);
}

void TZFBaseArchiver::CopyToVolumes(TStream& Source, TStream*& Stream, bool& Cancel, std::int64_t Count,
                                    std::int64_t KeepTogether, TMemoryStream* Cache, bool ShowProgress) {
    TZFVolumeHost host(*this);
    TZFVolumeWriter(host).Copy(Source, Stream, Cancel, Count, KeepTogether, Cache, ShowProgress);
}

TStream* TZFBaseArchiver::FinishVolumes(TStream* stream) {
    if (!IsMultiVolume()) return stream;
    const std::int32_t last = CurrentVolumeNumber();
    if (FVolumeFileName != FFileName) {
        const std::string lastName = GetVolumeFileName(FFileName, -1, false);
        const std::string written = FVolumeFileName;
        FreeArchiveStream();
        if (lastName != written) {
            ZFDeleteFile(lastName);
            if (!ZFRenameFile(written, lastName)) {
                const std::string reason = std::strerror(errno);
                FVolumeFileName = written;
                throw EFCreateError(lastName, "cannot rename \"" + written + "\" to it: " + reason);
            }
        }
        FOwnedStream = std::make_unique<TFileStream>(lastName, ZFOpenModeFlags(fmOpenReadWrite | fmShareDenyNone));
        FCompressedStream = FOwnedStream.get();
        FVolumeFileName = lastName;
        if (DMHandle && !DMHandle->IsCustomStream()) DMHandle->SetCompressedStream(FCompressedStream);
    }
    FVolumeNumberInfo.LastVolumeNumber = last;
    FVolumeNumberInfo.SetLastVolume(true);
    return FCompressedStream;
}

void TZFBaseArchiver::AbandonVolumes() {
    const std::int32_t current = FVolumeNumberInfo.VolumeNumber();
    const std::string currentFile = FVolumeFileName;
    FreeArchiveStream();
    if (!currentFile.empty()) ZFDeleteFile(currentFile);
    // Split volumes lie beside it; spanned ones left with their disks.
    if (FSpanningMode == TZFSpanningMode::smSplitting)
        for (std::int32_t n = 0; n < current; ++n) ZFDeleteFile(GetVolumeFileName(FFileName, n, false));
    FVolumeNumberInfo.Init();
}

}  // namespace pandrel
