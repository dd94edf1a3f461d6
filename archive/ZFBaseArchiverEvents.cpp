// The archive component's questions and reports: its events, and the built-in prompts when none is assigned.
#include "archive/ZFBaseArchiver.h"

#include "archive/ZFCodePage.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFFormat.h"
#include "archive/ZFPrompt.h"
#include "archive/ZFResourceStrings.h"

namespace pandrel {

namespace {

using B = TZFPromptButton;

// Shows a modal question titled "Confirmation" with the given buttons and returns the one pressed.
TZFPromptButton Ask(const std::string& text, std::vector<TZFPromptButton> buttons) {
    return ZFConfirm({"Confirmation", text, std::move(buttons)});
}

// OK pressed in an OK/Cancel question; a closed window counts as Cancel.
bool AskOk(const std::string& text) { return Ask(text, {B::pbOK, B::pbCancel}) == B::pbOK; }

// A percentage as handlers see it: within 0 to 100, also when an archive's records understate its data.
double Percent(double progress) { return progress >= 0 ? (progress <= 100 ? progress : 100) : 0; }

}  // namespace

// With no handler the flag is set to false, so an earlier true cannot stop the work; with one, the
// handler sees the clamped value, e.g. 120 arrives as 100 and -5 as 0.
void TZFBaseArchiver::DoOverallProgress(double progress, TZFProcessOperation operation, TZFProgressPhase phase,
                                        bool& cancel) {
    if (OnOverallProgress)
        OnOverallProgress(this, Percent(progress), operation, phase, cancel);
    else
        cancel = false;
}

void TZFBaseArchiver::DoFileProgress(const std::string& fileName, double progress, TZFProcessOperation operation,
                                     TZFProgressPhase phase, bool& cancel) {
    if (OnFileProgress)
        OnFileProgress(this, fileName, Percent(progress), operation, phase, cancel);
    else
        cancel = false;
}

// Unlike the other progress reports, the value goes to the handler unclamped; cancel is cleared
// first, so a handler that leaves it alone continues.
void TZFBaseArchiver::DoCopyTempFileProgress(double progress, TZFProgressPhase phase, bool& cancel) {
    cancel = false;
    if (OnCopyTempFileProgress) OnCopyTempFileProgress(this, progress, phase, cancel);
}

// A handler alone decides; without one the user is asked, with the destination named before the
// source.
void TZFBaseArchiver::DoConfirmOverwrite(const std::string& sourceFileName, std::string& destFileName,
                                         bool& confirm) {
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
        return;
    }
    switch (Ask(ZFFormat(SConfirmOverwrite, {destFileName, sourceFileName}),
                {B::pbYes, B::pbNo, B::pbNoToAll, B::pbYesToAll})) {
    case B::pbYes: confirm = true; break;
    // The "to all" answers also store omNever or omAlways in the options, beyond this one file.
    case B::pbNoToAll:
        confirm = false;
        FOptions.OverwriteMode = TZFOverwriteMode::omNever;
        break;
    case B::pbYesToAll:
        confirm = true;
        FOptions.OverwriteMode = TZFOverwriteMode::omAlways;
        break;
    // No, or a closed window, keeps the existing file.
    default: confirm = false; break;
    }
}

void TZFBaseArchiver::DoConfirmProcessFile(const std::string& fileName, TZFProcessOperation operation,
                                           bool& confirm) {
    // True by default: without a handler every file is processed.
    confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(this, fileName, operation, confirm);
}

// A handler fills the password itself; otherwise the user types one, and cancelling the dialog
// skips the file.
void TZFBaseArchiver::DoPassword(const std::string& fileName, TSecureString& newPassword, bool& skipFile) {
    if (OnPassword) {
        OnPassword(this, fileName, newPassword, skipFile);
        return;
    }
    TSecureString typed;
    if (ZFInputPassword(ZFFormat(SPasswordTitle, {fileName}), SPasswordPrompt, typed)) {
        // Passwords are bytes in the ANSI code page; a character it lacks becomes "?".
        TRawByteString bytes;
        ZFUtf8ToCodePage(std::string_view(typed.data(), typed.size()), TZFCodePage::cpAnsi, bytes);
        newPassword.assign(bytes.data(), bytes.size());
        // The converted copy is wiped once the password holds its bytes, so no plain copy is left
        // in the freed buffer.
        SecureWipe(bytes.data(), bytes.size());
        skipFile = false;
    } else {
        skipFile = true;
    }
}

void TZFBaseArchiver::DoProcessFileFailure(const std::string& fileName, TZFProcessOperation operation,
                                           std::int32_t nativeError, std::int32_t errorCode,
                                           const std::string& errorMessage, TZFAction& action) {
    // Ignore is the answer when a handler leaves action untouched.
    action = TZFAction::fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage, action);
        return;
    }
    if (nativeError == 45) {  // a volume request was cancelled: stop without asking
        action = TZFAction::fxaAbort;
        return;
    }
    // Native error 61 shows its message as it stands with only Abort and Ignore; other failures
    // are wrapped in the failure text and also offer Retry.
    const TZFPromptButton answer =
        nativeError == 61 ? Ask(errorMessage, {B::pbAbort, B::pbIgnore})
                          : Ask(ZFFormat(SProcessFileFailure, {errorMessage}), {B::pbAbort, B::pbRetry, B::pbIgnore});
    // Abort, or a closed window, maps to fxaAbort.
    action = answer == B::pbRetry ? TZFAction::fxaRetry : answer == B::pbIgnore ? TZFAction::fxaIgnore : TZFAction::fxaAbort;
}

// A negative number is treated as volume 0; handler and prompt see one-based numbers, so volume 2
// is shown as 3.
void TZFBaseArchiver::DoRequestBlankVolume(std::int32_t volumeNumber, std::string& volumeFileName, bool& cancel) {
    if (volumeNumber < 0) volumeNumber = 0;
    volumeFileName = GetVolumeFileName(volumeFileName, volumeNumber, false);
    cancel = false;
    // Without a handler only spanning asks for a disk; split volumes go ahead under the computed
    // name.
    if (OnRequestBlankVolume)
        OnRequestBlankVolume(this, volumeNumber + 1, volumeFileName, cancel);
    else if (FSpanningMode == TZFSpanningMode::smSpanning)
        cancel = !AskOk(ZFFormat(SRequestBlankDisk, {volumeNumber + 1}));
}

void TZFBaseArchiver::DoRequestFirstVolume(std::string& volumeFileName, bool& cancel) {
    const std::string kept = volumeFileName;
    // The last argument is true only when no handler is assigned.
    volumeFileName = GetVolumeFileName(volumeFileName, 0, !OnRequestFirstVolume);
    cancel = false;
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(this, volumeFileName, cancel);
    } else if (FSpanningMode == TZFSpanningMode::smSpanning) {
        // After the user confirms, the name is rebuilt from the caller's original one.
        cancel = !AskOk(SRequestFirstDisk);
        volumeFileName = GetVolumeFileName(kept, 0, true);
    } else {
        // A missing first volume cancels, unless the archive is being created.
        cancel = !ZFFileExists(volumeFileName) && FFileOpenMode != fmCreate;
    }
}

void TZFBaseArchiver::DoRequestLastVolume(std::string& volumeFileName, bool& cancel) {
    // Volume number -1 names the last volume.
    volumeFileName = GetVolumeFileName(volumeFileName, -1, true);
    cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(this, volumeFileName, cancel);
    } else if (FSpanningMode != TZFSpanningMode::smSpanning) {
        cancel = !ZFFileExists(volumeFileName);
    } else {
        // Each round waits for a button; Cancel (or a closed window) ends the loop.
        bool first = true;
        do {
            cancel = !AskOk(first ? std::string(SRequestLastDisk) : ZFFormat(SFileNotFoundOnDisk, {volumeFileName}));
            first = false;
        } while (!cancel && !ZFFileExists(volumeFileName));
    }
}

void TZFBaseArchiver::DoRequestMiddleVolume(std::int32_t volumeNumber, std::string& volumeFileName, bool& cancel) {
    const std::string kept = volumeFileName;
    // As in DoRequestFirstVolume, the last argument depends on whether a handler is assigned.
    volumeFileName = GetVolumeFileName(volumeFileName, volumeNumber, !OnRequestMiddleVolume);
    cancel = false;
    if (OnRequestMiddleVolume) {
        // The handler's answer stands: it may name the volume itself.
        OnRequestMiddleVolume(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == TZFSpanningMode::smSpanning)
        cancel = !AskOk(ZFFormat(SRequestMiddleDisk, {volumeNumber + 1}));
    else
        cancel = !ZFFileExists(volumeFileName);
    // Whichever way the answer was reached, the name handed back is rebuilt from the caller's
    // original.
    volumeFileName = GetVolumeFileName(kept, volumeNumber, true);
}

// A handler may choose to go on; without one, a full disk is fatal unless spanning, where the user
// sees the volume's size and the free bytes and can cancel.
void TZFBaseArchiver::DoDiskFull(std::int32_t volumeNumber, const std::string& volumeFileName, bool& cancel) {
    cancel = false;
    if (OnDiskFull) {
        OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode != TZFSpanningMode::smSpanning) throw EZFException(TZFNativeError::neDiskFull);
    TZFVolumeNumberInfo info;
    info.SetVolumeNumber(volumeNumber);
    cancel = !AskOk(ZFFormat(SDiskFull, {FSpanningOptions.GetVolumeSize(info), GetDiskFreeBytes(volumeFileName)}));
}

void TZFBaseArchiver::DoProcessVolumeFailure(TZFProcessOperation operation, std::int32_t volumeNumber,
                                             const std::string& volumeFileName, bool& cancel) {
    // With no handler, cancel keeps whatever the caller passed in.
    if (FOnProcessVolumeFailure) FOnProcessVolumeFailure(this, operation, volumeNumber, volumeFileName, cancel);
}

void TZFBaseArchiver::DoStoreFile(std::string& fileName, std::int32_t& fileAttr, TRawByteString& comment,
                                  const std::string& originalFileName) {
    // Without a handler the name, attributes and comment are left exactly as given, and no slash
    // conversion happens.
    if (!OnStoreFile) return;
    OnStoreFile(this, fileName, fileAttr, comment, originalFileName);
    // The handler may answer with backslashes; stored names use "/".
    for (char& c : fileName)
        if (c == '\\') c = '/';
}

void TZFBaseArchiver::DoExtractFile(std::string& fileName, std::uint32_t& fileAttr, const TRawByteString& comment) {
    if (OnExtractFile) OnExtractFile(this, fileName, fileAttr, comment);
}

}  // namespace pandrel
