// The reading operations of the archive component: checking a file and a password, one item into a stream,
// buffer or string, and the test and extract batches.
#include <limits>
#include <memory>

#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCodePage.h"
#include "archive/ZFCryptoItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFItemDecoder.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/ScopeGuard.h"
#include "crypto/PkzipClassic.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

// A memory stream that counts every byte written to it, rewinds included, so that a window extraction can
// tell whether the item really reached the window's end.
class TCountingMemoryStream : public TMemoryStream {
public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        std::int64_t n = TMemoryStream::Write(buffer, count);
        FWritten += n;
        return n;
    }
    std::int64_t Written() const { return FWritten; }

private:
    std::int64_t FWritten = 0;
};

}  // namespace

bool TZFBaseArchiver::FindItemIndex(const std::string& fileName, std::int32_t& index) {
    if (DMHandle->CDir.FileExists(fileName, index)) return true;
    TZFArchiveItem f;
    if (!FindFirst(fileName, f, TZFSearchAttr::EveryItem, std::string())) return false;
    index = f.Handle.ItemNo;
    return true;
}

std::int32_t TZFBaseArchiver::ItemIndexOf(const std::string& FileName) const {
    if (!FActive || !DMHandle) return -1;
    std::int32_t index = -1;
    return DMHandle->CDir.FileExists(FileName, index) ? index : -1;
}

void TZFBaseArchiver::ExtractItem(std::int32_t Index) {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    if (Index < 0 || Index >= DMHandle->CDir.Count()) throw EZFException(TZFNativeError::neReadItemIndex, this);
    DMHandle->CDir.ClearTags();
    DMHandle->CDir.GetItemPtr(Index)->Tagged = true;
    ProcessFiles(P::poExtract, Index);
}

bool TZFBaseArchiver::IsValidArchiveFile() {
    if (FActive) return true;
    if (!ZFFileExists(FFileName)) return false;

    // Only a failure to open the file for reading leaves this function as an exception.
    auto file = std::make_unique<TFileStream>(FFileName, ZFOpenModeFlags(fmShareDenyNone));
    TScopedValue<bool> corrupted(FOpenCorruptedArchives, false);
    // Damaged data must fail the check, as in IsFilePasswordValid.
    TScopedValue<bool> extractCorrupted(FExtractCorruptedFiles, false);
    bool result = false;
    try {
        auto manager = std::make_unique<TZFDirManager>(file.get(), false, this);
        if (manager->HasCentralDirEnd()) {
            // The items are not tested, but entries that share or quote each other's data (a zip bomb) make
            // the archive invalid, as Info-ZIP's unzip says. The directory is read leniently (its other damage
            // leads to a rebuild, not a refusal), so that only such entries change the answer.
            try {
                TScopedValue<bool> lenient(FOpenCorruptedArchives, true);
                manager->LoadDir();
            } catch (...) {
                return true;
            }
            return !manager->HasOverlappingItems();
        }

        // No end record: the items are read from their local headers and every one must pass a test. An entry
        // the rebuild had to drop (cut off by the end of the file) is a failure too.
        TScopedValue<TZFSpanningMode> spanning(FSpanningMode, TZFSpanningMode::smSplitting);
        bool loaded = false;
        try {
            manager->LoadDir();
            loaded = manager->CDir.Count() > 0 && manager->DroppedEntries() == 0;
        } catch (...) {
            // As one file its local headers are read (and streams measured) once, by the open below.
            FSpanningMode = TZFSpanningMode::smNone;
            loaded = true;
        }
        manager.reset();
        file.reset();
        if (loaded) {
            // The check asks nobody: a failing item is recorded by a handler of our own that stops the test,
            // the password event stays silent (an encrypted item is tried with the password as it stands),
            // and the caller's handlers come back afterwards.
            bool failed = false;
            TScopedValue<TZFProcessFileFailureEvent> failure(
                OnProcessFileFailure, [&failed](TZFBaseArchiver*, const std::string&, TZFProcessOperation,
                                                std::int32_t, std::int32_t, const std::string&, TZFAction& action) {
                    failed = true;
                    action = TZFAction::fxaAbort;
                });
            TScopedValue<TZFConfirmProcessFileEvent> confirm(OnConfirmProcessFile, nullptr);
            TScopedValue<bool> suppress(FSuppressPasswordEvent, true);
            TScopedValue<bool> recurse(FOptions.Recurse, true);
            FOpenCorruptedArchives = true;
            try {
                OpenArchive(fmShareDenyNone);
                if (DMHandle && DMHandle->CDir.Count() > 0 && DMHandle->DroppedEntries() == 0) {
                    TestFiles("*.*", TZFSearchAttr::EveryItem, std::string());
                    result = !failed && !FProgressCancel && !FSkipFile;
                }
            } catch (...) {
                result = false;
            }
            CloseArchive();
        }
    } catch (...) {
        result = false;
    }
    return result;
}

bool TZFBaseArchiver::IsFilePasswordValid(const std::string& fileName, const TSecureString& password) {
    CheckActive();
    StartOperation();
    TZFArchiveItem f;
    if (!FindFirst(fileName, f, TZFSearchAttr::EveryItem, std::string())) throw EZFException(TZFNativeError::nePasswordItemNotFound, {fileName}, this);
    if (!f.Encrypted) return true;
    const std::int32_t index = f.Handle.ItemNo;
    const TDirItem item = DMHandle->CDir[index];
    const TZFZipCentralDir& cd = item.CentralDir;

    OpenVolume(DMHandle->ItemVolume(item));

    // The data are found as reading finds them; a local header cut off by the end of the file is a short read.
    TStream& archive = *FCompressedStream;
    TZFLocalFileHeader local;
    const TZFReadFailure located = SeekItemData(archive, item, local);
    if (located == TZFReadFailure::rfLocalHeaderShort) throw EReadError();
    if (located != TZFReadFailure::rfNone) return false;

    if (item.CompressionMethod != 0 && item.CompressionMethod != 8) return false;

    const bool multiVolume = FSpanningMode != TZFSpanningMode::smNone;
    bool result = false;
    std::unique_ptr<TZFCryptoTransform> transform;
    if (item.ZFEncryptionAlgorithm == TZFCryptoAlgorithm::caPkzipClassic) {
        if (!multiVolume) {
            // The check byte comes from the central entry; the decrypted header is wiped as reading wipes it.
            TPkzipClassicKeys keys;
            result = CheckPkzipClassicHeader(archive, keys, password, cd.crc32, cd.lastModTime, cd.genPurposeFlag);
        }
    } else if ((transform = CreateDecryptionTransform(item))) {
        // The two-byte password verifier after the salt.
        const TZFCryptoItem info = ZFCryptoItem(item);
        transform->Initialize(TCryptoTransformMode::Decryption, info);
        transform->GenerateKey(ZFAESPasswordBytes(password).view());
        transform->LoadFileStorageStartBlock(archive, 0);
        result = ZFCheckAESPassword(*transform, password, info);
    }

    if (result || multiVolume) {
        // The whole item is decrypted, inflated and checked with the password. Damaged output must fail here,
        // so corrupted files are not let through, and nobody is asked for another password.
        result = false;
        TScopedValue<bool> suppress(FSuppressPasswordEvent, true);
        TScopedValue<bool> corrupted(FExtractCorruptedFiles, false);
        TScopedValue<bool> progress(FProgressEnabled, false);
        const TSecureString saved = FPassword;
        SetPassword(password);
        // The test goes on with the transform that checked the password: its key is not derived again.
        FCheckedTransform = std::move(transform);
        FCheckedItem = FCheckedTransform ? index : -1;
        try {
            TestTaggedItem(index);
            result = !FProgressCancel && !FSkipFile;
        } catch (...) {
            result = false;
        }
        FCheckedTransform.reset();
        FCheckedItem = -1;
        SetPassword(saved);
    }
    return result;
}

void TZFBaseArchiver::ExtractToStream(const std::string& fileName, TStream& stream) {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    TScopedValue<bool> recurse(FOptions.Recurse, false);
    FProgressEnabled = true;
    FProcessedFileNo = 0;
    FProcessedFileCount = 1;
    DoOverallProgress(0, P::poExtract, TZFProgressPhase::ppStart, FProgressCancel);
    std::int32_t index = -1;
    if (!FindItemIndex(fileName, index)) throw EZFException(TZFNativeError::neExtractNotFound, {fileName}, this);
    DMHandle->CDir.GetItemPtr(index)->Operation = P::poExtract;
    ExtractItemToStream(index, stream, 0, 0);
    const std::string name = DMHandle->CDir[index].Name;
    DoFileProgress(name, 100, P::poExtract, TZFProgressPhase::ppEnd, FProgressCancel);
    DoOverallProgress(100, P::poExtract, TZFProgressPhase::ppEnd, FProgressCancel);
}

void TZFBaseArchiver::ExtractToBuffer(const std::string& fileName, void* buffer, std::int32_t count,
                                      std::int64_t startPosition) {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    TScopedValue<bool> recurse(FOptions.Recurse, false);
    FProgressEnabled = false;
    std::int32_t index = -1;
    if (!FindItemIndex(fileName, index)) throw EZFException(TZFNativeError::neExtractNotFound, {fileName}, this);
    // A window that would end past the largest position a stream has is a short read too.
    if (count < 0 || startPosition < 0 || startPosition > std::numeric_limits<std::int64_t>::max() - count)
        throw EReadError();
    TCountingMemoryStream window;
    ExtractItemToStream(index, window, count, startPosition);
    // Bytes the item never produced must not be handed out as if it had: a window past the item's end (or an
    // item cut short) fails as a short read.
    if (window.Written() - startPosition < count) throw EReadError();
    if (startPosition == 0) window.SetPosition(0);
    window.ReadBuffer(buffer, count);
}

void TZFBaseArchiver::ExtractToString(const std::string& fileName, std::string& text) {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    TScopedValue<bool> recurse(FOptions.Recurse, false);
    FProgressEnabled = false;
    std::int32_t index = -1;
    if (!FindItemIndex(fileName, index)) throw EZFException(TZFNativeError::neExtractNotFound, {fileName}, this);
    TMemoryStream data;
    ExtractItemToStream(index, data, 0, 0);
    text = ZFCodePageToUtf8(std::string_view(reinterpret_cast<const char*>(data.Memory()),
                                             static_cast<std::size_t>(data.Size())),
                            TZFCodePage::cpAnsi);
}

void TZFBaseArchiver::TestFiles() {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    TagItemsByMaskLists();
    ProcessFiles(P::poTest, -1);
}

void TZFBaseArchiver::TestFiles(const std::string& fileMask, std::int32_t searchAttr,
                                const std::string& exclusionMask) {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    TagItemsByMask(fileMask, searchAttr, exclusionMask);
    ProcessFiles(P::poTest, -1);
}

void TZFBaseArchiver::ExtractFiles() {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    TagItemsByMaskLists();
    ProcessFiles(P::poExtract, -1);
}

void TZFBaseArchiver::ExtractFiles(const std::string& fileMask, std::int32_t searchAttr,
                                   const std::string& exclusionMask) {
    CheckActive();
    CheckNoUpdate();
    StartOperation();
    const bool plainName = fileMask.find_first_of("*?") == std::string::npos;
    if (!FOptions.Recurse && plainName && exclusionMask.empty() && searchAttr == TZFSearchAttr::EveryItem) {
        // One named item, extracted alone; tags left by an earlier search stay as they are.
        TZFArchiveItem f;
        if (!FindFirst(fileMask, f, searchAttr, exclusionMask)) return;
        DMHandle->CDir.GetItemPtr(f.Handle.ItemNo)->Tagged = true;
        ProcessFiles(P::poExtract, f.Handle.ItemNo);
        return;
    }
    TagItemsByMask(fileMask, searchAttr, exclusionMask);
    ProcessFiles(P::poExtract, -1);
}

}  // namespace pandrel
