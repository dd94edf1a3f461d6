// The engine's built-in prompts (overwrite, failure, volume questions, password window) shown through the
// program's prompter, so they appear as the program's own dialogs and tests can answer them.
#pragma once

#include "archive/ZipArchiver.h"

namespace pandrel::app {

class TPrompter;

// Called on the engine's thread, usually a worker; the prompter shows the dialog on the main thread while
// the worker waits. Install it with ZFSetPrompt at start-up.
class TEnginePrompt : public pandrel::TZFPrompt {
public:
    explicit TEnginePrompt(TPrompter& prompter) : FPrompter(prompter) {}

    pandrel::TZFPromptButton Confirm(const pandrel::TZFConfirmation& c) override;
    bool InputPassword(const std::string& caption, const std::string& prompt, pandrel::TSecureString& value) override;

private:
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
