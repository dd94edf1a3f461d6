// Scripted answers for window tests.
#include "app/widgets/ScriptedPrompter.h"

#include "app/widgets/MainThread.h"

namespace pandrel::app {

void TScriptedPrompter::Push(TAnswer answer) {
    std::lock_guard lock(FLock);
    FScript.push_back(std::move(answer));
}

std::vector<TScriptedPrompter::TCall> TScriptedPrompter::Calls() const {
    std::lock_guard lock(FLock);
    return FCalls;
}

int TScriptedPrompter::Remaining() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FScript.size());
}

void TScriptedPrompter::Clear() {
    std::lock_guard lock(FLock);
    FScript.clear();
    FCalls.clear();
}

TScriptedPrompter::TAnswer TScriptedPrompter::Next(TCall call, TModalResult whenEmpty) {
    // OnMainThread is taken from the calling thread before the lock, so a test can tell whether a
    // worker or the main thread asked.
    call.OnMainThread = IsMainThread();
    std::lock_guard lock(FLock);
    // Every question is recorded, even when the script is used up.
    FCalls.push_back(std::move(call));
    // A used-up script answers only with whenEmpty, with no text, no files and Verified false.
    if (FScript.empty()) return TAnswer{whenEmpty, {}, {}, false};
    TAnswer a = std::move(FScript.front());
    FScript.pop_front();
    return a;
}

namespace {
// The answer to a message once the script is used up is Cancel if offered, otherwise No, then
// Abort, otherwise Ok; mbYes | mbNo gives mrNo.
TModalResult ClosedResult(TMsgButtons buttons) {
    if (buttons & mbCancel) return TModalResult::mrCancel;
    if (buttons & mbNo) return TModalResult::mrNo;
    if (buttons & mbAbort) return TModalResult::mrAbort;
    return TModalResult::mrOk;
}
}  // namespace

TModalResult TScriptedPrompter::MessageBox(const TMessage& m) {
    return Next({TKind::Message, m.Caption, m.Text, m.Icon, m.Buttons}, ClosedResult(m.Buttons)).Result;
}

TModalResult TScriptedPrompter::VerifyMessage(const TMessage& m, const QString& verificationText, bool& verified) {
    // The verification text is recorded in Text after the message text, on its own line.
    TAnswer a = Next({TKind::Verify, m.Caption, m.Text + QLatin1Char('\n') + verificationText, m.Icon, m.Buttons},
                     ClosedResult(m.Buttons));
    verified = a.Verified;
    return a.Result;
}

TModalResult TScriptedPrompter::AskPassword(const TPasswordRequest& r, QString& password) {
    // The recorded buttons are OK and Cancel, plus Abort when the request allows it, together with
    // the owner window taken from r.Owner.
    TAnswer a = Next({TKind::Password, r.Title, r.Instruction, TMsgIcon::None,
                      mbOK | mbCancel | (r.WithAbort ? mbAbort : 0u), false, r.Owner.data()},
                     TModalResult::mrCancel);
    // The caller's password is overwritten only on mrOk; any other result leaves it as it was.
    if (a.Result == TModalResult::mrOk) password = a.Text;
    return a.Result;
}

bool TScriptedPrompter::BrowseForFolder(const QString& statusText, QString& folder) {
    // The folder the picker starts in is recorded as Text; folder changes only on an Ok answer.
    TAnswer a = Next({TKind::Folder, statusText, folder, TMsgIcon::None, 0}, TModalResult::mrCancel);
    if (a.Result != TModalResult::mrOk) return false;
    folder = a.Text;
    return true;
}

bool TScriptedPrompter::OpenFiles(const QString& title, const QString& filter, const QString& folder,
                                  QStringList& files) {
    TAnswer a = Next({TKind::OpenFiles, title, filter, TMsgIcon::None, 0, false, nullptr, folder}, TModalResult::mrCancel);
    // An Ok answer that carries no files counts as a cancel, and files keeps its earlier content.
    if (a.Result != TModalResult::mrOk || a.Files.isEmpty()) return false;
    files = a.Files;
    return true;
}

}  // namespace pandrel::app
