// Helpers of the window tests: waiting for a signal or a condition without ever hanging the run.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <functional>
#include <string>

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

// Sets an environment variable for the life of the object.
class TEnv {
public:
    TEnv(const char* name, const std::string& value)
        : FName(name), FHad(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~TEnv() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    TEnv(const TEnv&) = delete;
    TEnv& operator=(const TEnv&) = delete;

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

}  // namespace pandrel::test
