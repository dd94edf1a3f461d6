// Helpers of the window tests: waiting for a signal or a condition without ever hanging the run.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <functional>

namespace pandrel::test {

// Runs the event loop until cond holds; gives up after a generous guard (a failure, never a hang).
inline bool WaitUntil(const std::function<bool()>& cond, int guardMs = 20000) {
    QDeadlineTimer guard(guardMs);
    while (!cond()) {
        if (guard.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace pandrel::test
