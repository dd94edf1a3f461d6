// Helpers of the window tests: waiting for a signal or a condition without ever hanging the run.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// The account "nobody", which owns none of the test's files.
inline constexpr uid_t kOtherAccount = 65534;

// Runs body in a child process as kOtherAccount (tests run as root) and gives back the text it returns. The child
// ends at once afterwards, so nothing of the test is torn down twice; it runs on this thread alone, so body must
// not wait for another thread. A child that cannot become that account or fails gives a text that says so.
inline std::string AsAnotherAccount(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(120);  // a child that hangs fails the test instead
        const gid_t gid = kOtherAccount;
        std::string out = "the child could not become another account";
        if (::setgroups(1, &gid) == 0 && ::setresgid(gid, gid, gid) == 0 &&
            ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) == 0) {
            try {
                out = body();
            } catch (const std::exception& e) {
                out = std::string("the child threw: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(the child did not end normally)";
    return out;
}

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
