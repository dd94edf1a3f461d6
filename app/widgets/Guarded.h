// Runs a window's command so that an exception it raises is shown to the user and goes no further:
// exceptions must never unwind through Qt's event loop.
#pragma once

#include <functional>

namespace pandrel::app {

class TPrompter;

// Runs command; when it raises, shows the exception's message in the program's error box (on the main
// thread) and returns false.
bool Guarded(TPrompter& prompter, const std::function<void()>& command);

}  // namespace pandrel::app
