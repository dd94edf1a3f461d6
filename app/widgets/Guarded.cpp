// Commands whose exceptions end in an error box.
#include "app/widgets/Guarded.h"

#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"

#include <exception>

namespace pandrel::app {

bool Guarded(TPrompter& prompter, const std::function<void()>& command, const std::function<void()>& beforeMessage) {
    std::exception_ptr error;
    try {
        command();
        return true;
    } catch (...) {
        error = std::current_exception();
    }
    // Shown after the handler has unwound, so that what the command freed on the way out is gone.
    if (beforeMessage) beforeMessage();
    prompter.ShowError(ExceptionMessage(error));
    return false;
}

}  // namespace pandrel::app
