// Helpers of the window tests: waiting for a signal or a condition without ever hanging the run.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <cstdint>
#include <functional>
#include <string>

#include "TestUtil.h"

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

// Makes the directory of the zip file at zipPath say that its entry name holds size bytes, so that readers
// refuse it before a byte of it is read.
inline void ClaimEntrySize(const std::string& zipPath, const std::string& name, std::uint32_t size) {
    RunPython(R"(
import struct, sys
z = bytearray(open(sys.argv[1], 'rb').read())
name, size = sys.argv[2].encode(), int(sys.argv[3])
p = z.find(b'PK\x01\x02')
while p >= 0:
    n = struct.unpack_from('<H', z, p + 28)[0]
    if z[p + 46:p + 46 + n] == name:
        struct.pack_into('<I', z, p + 24, size)
    p = z.find(b'PK\x01\x02', p + 46)
open(sys.argv[1], 'wb').write(bytes(z))
)",
              {zipPath, name, std::to_string(size)});
}

}  // namespace pandrel::test
