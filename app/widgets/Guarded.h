// Runs a window's command so that an exception it raises is shown to the user and goes no further:
// exceptions must never unwind through Qt's event loop. Every window's handlers run through it.
#pragma once

#include <functional>

namespace pandrel::app {

class TPrompter;

// Runs command; when it raises anything, runs `beforeMessage` (when given), then shows the error with its
// reason in the program's error box (on the main thread) and returns false.
bool Guarded(TPrompter& prompter, const std::function<void()>& command,
             const std::function<void()>& beforeMessage = {});

}  // namespace pandrel::app
