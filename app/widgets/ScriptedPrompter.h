// A prompter that answers from a script and records every question, for tests that drive the windows.
#pragma once

#include "app/widgets/Prompter.h"

#include <deque>
#include <mutex>
#include <vector>

namespace pandrel::app {

// Thread-safe: workers may ask while the test's main thread reads what was asked.
class TScriptedPrompter : public TPrompter {
public:
    enum class TKind { Message, Verify, Password, Folder, OpenFiles };

    // One scripted answer, used by the next question of any kind.
    struct TAnswer {
        TModalResult Result = TModalResult::mrOk;
        QString Text;        // the password typed or the folder chosen
        QStringList Files;   // the files chosen
        bool Verified = false;
    };
    // One question as it was asked.
    struct TCall {
        TKind Kind;
        QString Caption;  // message caption, password title, dialog title or status text
        QString Text;     // message text, password instruction, file filter, or the folder a folder picker starts in
        TMsgIcon Icon = TMsgIcon::None;
        TMsgButtons Buttons = 0;
        bool OnMainThread = false;
        QWidget* Owner = nullptr;  // the window a password dialog was asked over
        QString Folder = {};       // the folder a file picker starts in
    };

    void Push(TAnswer answer);
    void Push(TModalResult result) { Push(TAnswer{result, {}, {}, false}); }
    std::vector<TCall> Calls() const;
    int Remaining() const;
    void Clear();

    TModalResult MessageBox(const TMessage& message) override;
    TModalResult VerifyMessage(const TMessage& message, const QString& verificationText, bool& verified) override;
    TModalResult AskPassword(const TPasswordRequest& request, QString& password) override;
    bool BrowseForFolder(const QString& statusText, QString& folder) override;
    bool OpenFiles(const QString& title, const QString& filter, const QString& folder, QStringList& files) override;

private:
    // Records the call and takes the next answer; with the script used up the user "closes" the dialog:
    // Cancel (or the last button offered), no folder, no files.
    TAnswer Next(TCall call, TModalResult whenEmpty);

    mutable std::mutex FLock;
    std::deque<TAnswer> FScript;
    std::vector<TCall> FCalls;
};

}  // namespace pandrel::app
