// The one door through which the windows ask the user anything: message boxes, questions, password
// dialogs, folder and file dialogs. Windows get a prompter, so tests can answer for the user.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace pandrel::app {

// Results of a modal dialog, with the values the windows compare against.
enum class TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

enum class TMsgIcon { None, Information, Warning, Error, Question };

// Buttons of a message box, combined with |.
enum TMsgButton : unsigned {
    mbOK = 1u << 0,
    mbCancel = 1u << 1,
    mbAbort = 1u << 2,
    mbRetry = 1u << 3,
    mbIgnore = 1u << 4,
    mbYes = 1u << 5,
    mbNo = 1u << 6,
    mbNoToAll = 1u << 7,
    mbYesToAll = 1u << 8,
};
using TMsgButtons = unsigned;

// Return answers with the default button and Escape (or the close box) with Cancel, else No, else Abort, else OK,
// the same on every desktop. A question (a box with Yes) answers Return as it answers Escape unless it names Yes
// as its default, which only a question whose Yes can be undone does: so no question whose Yes replaces or
// deletes something for good is one reflex away from it, also one written without thinking of it.
struct TMessage {
    QString Caption;  // "Error", "Confirmation", "Information", ...
    QString Text;
    TMsgIcon Icon = TMsgIcon::None;
    TMsgButtons Buttons = mbOK;
    // One of Buttons; 0 for the answer Escape gives in a question, else OK, else Retry, else the first offered.
    TMsgButtons Default = 0;
};

// The password dialog: OK and Cancel, optionally Abort, and "Show passwords as plain text".
struct TPasswordRequest {
    QString Title;        // the window's caption
    QString Instruction;  // the line above the edit field
    bool WithAbort = false;
    bool AllowPlainText = true;  // whether the "show as plain text" box may be ticked
    bool PlainTextBox = true;    // whether that box is there at all (the engine's own window has none)
    QString Initial;             // the edit field's text at the start, all selected
    int MaxLength = 0;           // the most characters the field takes; 0 for no limit
    QPointer<QWidget> Owner;     // the window the dialog belongs to; the prompter's own when null
};

// Every method may be called from any thread; a prompter that shows windows shows them on the main
// thread while the caller waits.
class TPrompter {
public:
    virtual ~TPrompter() = default;

    virtual TModalResult MessageBox(const TMessage& message) = 0;
    // A message dialog with a verification check box under the text; `verified` receives its state.
    virtual TModalResult VerifyMessage(const TMessage& message, const QString& verificationText,
                                       bool& verified) = 0;
    // mrOk with the typed password, mrCancel, or mrAbort (only when the request offers Abort).
    virtual TModalResult AskPassword(const TPasswordRequest& request, QString& password) = 0;
    // A folder chosen by the user (file-system folders only), the picker starting in `folder`; false when
    // cancelled.
    virtual bool BrowseForFolder(const QString& statusText, QString& folder) = 0;
    // Files chosen to open (several allowed), the picker starting in `folder`; `filter` as "Description|*.a;*.b";
    // false when cancelled.
    virtual bool OpenFiles(const QString& title, const QString& filter, const QString& folder, QStringList& files) = 0;

    // An error that ended a command, shown in an "Error" box.
    void ShowError(const QString& text);
};

}  // namespace pandrel::app
