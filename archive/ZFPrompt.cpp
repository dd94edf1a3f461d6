// The process-wide prompt of the engine.
#include "archive/ZFPrompt.h"

#include <mutex>

namespace pandrel {

namespace {

std::mutex& PromptLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<TZFPrompt>& Installed() {
    static std::shared_ptr<TZFPrompt> p;
    return p;
}

}  // namespace

std::shared_ptr<TZFPrompt> ZFSetPrompt(std::shared_ptr<TZFPrompt> prompt) {
    std::lock_guard<std::mutex> lock(PromptLock());
    std::swap(Installed(), prompt);
    return prompt;
}

std::shared_ptr<TZFPrompt> ZFGetPrompt() {
    std::lock_guard<std::mutex> lock(PromptLock());
    return Installed();
}

TZFPromptButton ZFConfirm(const TZFConfirmation& c) {
    // The lock is not held while asking: a window may take its time, and other threads may ask meanwhile.
    std::shared_ptr<TZFPrompt> p = ZFGetPrompt();
    return p ? p->Confirm(c) : TZFPromptButton::pbNone;
}

bool ZFInputPassword(const std::string& caption, const std::string& prompt, TSecureString& value) {
    std::shared_ptr<TZFPrompt> p = ZFGetPrompt();
    return p && p->InputPassword(caption, prompt, value);
}

}  // namespace pandrel
