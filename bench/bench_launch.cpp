// Starts one command of a benchmark from a process that has not grown, so that its peak memory is its own.
//
// Linux hands the high-water mark of the memory a process leaves at exec on to the program it becomes, and a
// child started with vfork or posix_spawn leaves its parent's memory: every command started straight from a
// benchmark that holds a big directory would "peak" at the benchmark's size. This launcher is small; it forks
// the command, waits for it and reports the command's own figures, as /usr/bin/time does.
//
//   bench_launch CPUS OUT ERR COMMAND [ARG ...]
//
// CPUS is a comma-separated list of processors the command is bound to (as taskset binds it), or "-" for no
// binding; OUT and ERR are files for the command's standard output and error ("-": inherited). Standard input
// is /dev/null. One line goes to file descriptor 3:
//   "exit STATUS SECONDS PEAK_KB USER_SECONDS SYSTEM_SECONDS" (STATUS as wait4 gives it), or "error TEXT".
// Kept to the C library: what the launcher maps itself is part of every command's peak.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

FILE* Report = nullptr;

int Fail(const char* what, int error) {
    std::fprintf(Report, "error %s: %s\n", what, std::strerror(error));
    return 1;
}

bool Redirect(int fd, const char* path, int flags) {
    if (std::strcmp(path, "-") == 0) return true;
    const int opened = open(path, flags | O_CLOEXEC, 0644);
    if (opened < 0) return false;
    if (dup2(opened, fd) < 0) return false;  // dup2's copy does not keep O_CLOEXEC
    close(opened);
    return true;
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    Report = fdopen(3, "w");
    if (!Report) return 127;
    fcntl(3, F_SETFD, FD_CLOEXEC);
    if (argc < 5) {
        std::fprintf(Report, "error usage: bench_launch CPUS OUT ERR COMMAND [ARG ...]\n");
        return 2;
    }
    if (std::strcmp(argv[1], "-") != 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (char* p = argv[1]; *p;) {
            char* end = nullptr;
            const long cpu = std::strtol(p, &end, 10);
            if (end == p || cpu < 0 || cpu >= CPU_SETSIZE) {
                std::fprintf(Report, "error bad processor list \"%s\"\n", argv[1]);
                return 2;
            }
            CPU_SET(int(cpu), &set);
            p = *end == ',' ? end + 1 : end;
        }
        // Bound here, before the fork: the command inherits the binding from its first instruction.
        if (sched_setaffinity(0, sizeof set, &set) != 0) return Fail("sched_setaffinity", errno);
    }
    int ready[2];  // closed by exec; a message on it means the command could not be started
    if (pipe2(ready, O_CLOEXEC) != 0) return Fail("pipe", errno);
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) return Fail("fork", errno);
    if (pid == 0) {
        close(ready[0]);
        int error = 0;
        if (!Redirect(0, "/dev/null", O_RDONLY) || !Redirect(1, argv[2], O_WRONLY | O_CREAT | O_TRUNC) ||
            !Redirect(2, argv[3], O_WRONLY | O_CREAT | O_TRUNC))
            error = errno;
        else {
            execvp(argv[4], argv + 4);
            error = errno;
        }
        (void)!write(ready[1], &error, sizeof error);
        _exit(127);
    }
    close(ready[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    close(ready[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return Fail("wait4", errno);
    }
    const double seconds = Now() - start;
    if (got == sizeof error) {
        std::fprintf(Report, "error cannot start %s: %s\n", argv[4], std::strerror(error));
        return 1;
    }
    std::fprintf(Report, "exit %d %.9f %ld %.6f %.6f\n", status, seconds, usage.ru_maxrss, Seconds(usage.ru_utime),
                 Seconds(usage.ru_stime));
    return 0;
}
