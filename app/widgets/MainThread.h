// Runs a piece of work on the main (window) thread and waits for it: the workers' "synchronize" step.
#pragma once

#include <functional>

namespace pandrel::app {

bool IsMainThread();

// Runs fn on the main thread and returns when it has run; an exception it raises is raised again in the
// caller. On the main thread itself fn runs at once. The main thread must be running an event loop (it
// is, while a worker's modal progress dialog is up).
void RunOnMainThread(const std::function<void()>& fn);

}  // namespace pandrel::app
