// The engine's prompts as the program's dialogs.
#include "app/widgets/EnginePrompt.h"

#include "app/widgets/Prompter.h"

#include <QString>

namespace pandrel::app {

using pandrel::TZFPromptButton;

namespace {

// One row ties an engine button to the prompter's button flag and to the result that button gives
// back.
struct TMap {
    TZFPromptButton Engine;
    TMsgButton Button;
    TModalResult Result;
};
// Confirm goes through these rows both ways; an engine button with no row here adds nothing to the
// dialog and can never be the answer.
constexpr TMap kMap[] = {
    {TZFPromptButton::pbOK, mbOK, TModalResult::mrOk},
    {TZFPromptButton::pbCancel, mbCancel, TModalResult::mrCancel},
    {TZFPromptButton::pbAbort, mbAbort, TModalResult::mrAbort},
    {TZFPromptButton::pbRetry, mbRetry, TModalResult::mrRetry},
    {TZFPromptButton::pbIgnore, mbIgnore, TModalResult::mrIgnore},
    {TZFPromptButton::pbYes, mbYes, TModalResult::mrYes},
    {TZFPromptButton::pbNo, mbNo, TModalResult::mrNo},
    {TZFPromptButton::pbYesToAll, mbYesToAll, TModalResult::mrYesToAll},
    {TZFPromptButton::pbNoToAll, mbNoToAll, TModalResult::mrNoToAll},
};

}  // namespace

// Two passes: the offered buttons become one set of flags (a button named twice still adds one
// flag), and the dialog's result maps back only if its button was in that set.
TZFPromptButton TEnginePrompt::Confirm(const pandrel::TZFConfirmation& c) {
    TMsgButtons buttons = 0;
    for (TZFPromptButton b : c.Buttons)
        for (const auto& m : kMap)
            if (m.Engine == b) buttons |= m.Button;
    const TModalResult r = FPrompter.MessageBox(
        {QString::fromStdString(c.Caption), QString::fromStdString(c.Text), TMsgIcon::Question, buttons});
    for (const auto& m : kMap)
        if (m.Result == r && (buttons & m.Button)) return m.Engine;
    return TZFPromptButton::pbNone;
}

bool TEnginePrompt::InputPassword(const std::string& caption, const std::string& prompt, pandrel::TSecureString& value) {
    TPasswordRequest request;
    request.Title = QString::fromStdString(caption);
    request.Instruction = QString::fromStdString(prompt);
    request.PlainTextBox = false;
    // The current value is offered as the starting text, read as UTF-8.
    request.Initial = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    request.MaxLength = 255;
    QString typed;
    // Any answer but OK leaves value untouched and returns false.
    if (FPrompter.AskPassword(request, typed) != TModalResult::mrOk) return false;
    const QByteArray utf8 = typed.toUtf8();
    value.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return true;
}

}  // namespace pandrel::app
