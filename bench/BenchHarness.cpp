// The benchmarks' common ground: options, inputs, whole-process timing and the table.
#include "bench/BenchHarness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <tuple>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the launcher inherits this process's environment.
extern char** environ;

namespace pandrel::bench {

namespace fs = std::filesystem;

namespace {

// Space-separated and without quoting; used only in messages.
std::string Joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// Reads the whole file, keeps its last max bytes behind "..." and drops trailing newlines and
// spaces; an unreadable file yields an empty string.
std::string Tail(const std::string& path, std::size_t max) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > max) text = "..." + text.substr(text.size() - max);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string SelfDir() {
    std::error_code ec;
    // On failure the error is swallowed and the result is empty, so Tool names then start at "/".
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

std::string CpuList(const std::vector<int>& cpus) {
    std::string s;
    for (int c : cpus) {
        if (!s.empty()) s += ',';
        s += std::to_string(c);
    }
    // An empty list becomes "-", which Launch passes for no binding.
    return s.empty() ? "-" : s;
}

// The processors this process was allowed when the benchmark started, for BindTo({}).
const std::vector<int>& StartCpus() {
    // Captured once, at the first call, and reused by BindTo({}) and the constructor.
    static const std::vector<int> cpus = AllowedCpus();
    return cpus;
}

}  // namespace

std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity cannot be read the list is empty.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

void BindTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus.empty() ? StartCpus() : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error(std::string("sched_setaffinity: ") + std::strerror(errno));
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the middle pair: {3, 1, 2, 4} sorts to 1 2 3 4 and gives 2.5; an
    // empty list gives 0.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TRun Launch(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
            const std::vector<int>& cpus) {
    TRun r;
    static const std::string launcher = SelfDir() + "/bench_launch";
    // The launcher's arguments are the processor list, the output path, the error path or "-",
    // then the command itself.
    std::vector<std::string> full = {launcher, CpuList(cpus), outPath, errPath.empty() ? "-" : errPath};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers point into full, which must outlive posix_spawn.
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        r.Error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The launcher reports on descriptor 3; dup2 clears close-on-exec on that copy, while both
    // pipe ends themselves close at exec.
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, launcher.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our write end must close, or read would never see end of file.
    close(report[1]);
    std::string line;
    if (rc == 0) {
        char buf[512];
        ssize_t n;
        // Reads until every writer has closed the pipe; EINTR retries, any other error keeps what
        // was read so far.
        while ((n = read(report[0], buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            line.append(buf, std::size_t(n));
        }
        int status = 0;
        // Reaps the launcher; its own status is not used, the command's comes from the report
        // line.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    close(report[0]);
    if (rc != 0) {
        // posix_spawn returns the error number rather than setting errno.
        r.Error = "cannot start " + launcher + ": " + std::strerror(rc);
        return r;
    }
    int status = 0;
    double user = 0, system = 0;
    // The report must have five fields, e.g. "exit 0 1.25 20480 1.1 0.1" gives Seconds 1.25 and
    // PeakKB 20480; otherwise a line beginning "error " supplies the message.
    if (std::sscanf(line.c_str(), "exit %d %lf %ld %lf %lf", &status, &r.Seconds, &r.PeakKB, &user, &system) != 5) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        r.Error = line.rfind("error ", 0) == 0 ? line.substr(6)
                                               : "the launcher reported nothing for " + Joined(argv);
        return r;
    }
    // status is a raw wait status, decoded with the W macros.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        r.Ok = true;
    } else {
        r.Error = Joined(argv) + (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                                     : " died of signal " + std::to_string(WTERMSIG(status)));
        if (!errPath.empty()) {
            // Up to the last 600 bytes of the command's error output follow the message.
            const std::string tail = Tail(errPath, 600);
            if (!tail.empty()) r.Error += ":\n" + tail;
        }
    }
    return r;
}

namespace {

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

// 0.0042 gives "4.20 ms", 0.25 gives "250.0 ms", 2 gives "2.000 s".
std::string FormatSeconds(double s) {
    if (s < 0.01) return Fixed(s * 1000, 2) + " ms";
    if (s < 1) return Fixed(s * 1000, 1) + " ms";
    return Fixed(s, 3) + " s";
}

std::string Thousands(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: 1234567
        // gets commas before indexes 1 and 4, "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    // A quote ends the quoted text, adds an escaped quote and reopens: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TBench::TBench(int argc, char** argv, const std::string& title) : FTitle(title) {
    // An unknown option, or one missing its value, prints the usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            FSmoke = true;
        } else if (a == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so the count is clamped to at least 1.
            FRounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--work" && i + 1 < argc) {
            FWork = argv[++i];
        } else if (a == "--cpus" && i + 1 < argc) {
            // Parses a comma list such as "2,5,7"; parsing stops at the first piece that is not a
            // number.
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long c = std::strtol(p, &end, 10);
                if (end == p) break;
                FCpus.push_back(int(c));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--smoke] [--rounds N] [--work DIR] [--cpus LIST]\n", argv[0]);
            std::exit(2);
        }
    }
    // A smoke run keeps one round even when --rounds was given.
    if (FSmoke) FRounds = 1;
    if (FCpus.empty()) FCpus = StartCpus();
    FSelfDir = SelfDir();
    // Only a smoke run without --work gets a fresh mkdtemp folder, which the destructor removes; a
    // named or default folder is kept.
    if (FWork.empty() && FSmoke) {
        std::string pattern = (fs::temp_directory_path() / "pandrel-bench-smoke-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        FWork = pattern;
        FRemoveWork = true;
    } else if (FWork.empty()) {
        FWork = (fs::temp_directory_path() / "pandrel-bench").string();
    }
    fs::create_directories(FWork);
}

TBench::~TBench() {
    if (FRemoveWork) RemoveTree(FWork);
}

// Counts online processors, which can exceed those this process may use.
int TBench::Cores() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::vector<int> TBench::CpusFor(int threads) const {
    // A smoke run measures nothing, and runs the sanitized build, whose leak checker can fail on a
    // single processor (its thread stop reads a bogus dynamic TLS range): it binds nothing.
    if (FSmoke) return {};
    // threads is clamped to 1..FCpus.size(): with --cpus 0,1,2,3 and threads 2 the row gets {2,
    // 3}; an empty FCpus gives no binding.
    const std::size_t n = std::min<std::size_t>(std::max(threads, 1), FCpus.size());
    return std::vector<int>(FCpus.end() - std::ptrdiff_t(n), FCpus.end());
}

std::string TBench::Tool(const std::string& name) const { return FSelfDir + "/" + name; }

bool TBench::ToolBuilt(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string TBench::FixtureScript() { return PANDREL_BENCH_SOURCE_DIR "/fixtures.py"; }

bool TBench::Installed(const std::string& program) {
    // A name with a slash is checked as given; otherwise each PATH entry is tried, empty entries
    // skipped, with "/usr/bin:/bin" when PATH is unset.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // start <= size lets the last entry, which has no colon after it, be tried; end + 1 then ends
    // the loop.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string TBench::Fixture(const std::string& name, const std::function<void(const std::string&)>& make) {
    const std::string path = FWork + "/" + name;
    // An existing input is reused as it is; a leftover .part from an interrupted run is removed
    // before make starts.
    if (fs::exists(path)) return path;
    const std::string part = path + ".part";
    RemoveTree(part);
    std::fprintf(stderr, "making %s ...\n", path.c_str());
    make(part);
    // The rename publishes the input only after make returns; if make raises, the .part stays for
    // the next call to remove.
    fs::rename(part, path);
    return path;
}

void TBench::Must(const std::vector<std::string>& argv) const {
    // Our standard error receives the command's output, so a fixture maker's complaint is seen.
    std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$@\" >&2", "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    // An empty errPath leaves the command our standard error.
    TRun run = Launch(wrapped, "/dev/null", "");
    if (!run.Ok) throw std::runtime_error("failed: " + Joined(argv) + (run.Error.empty() ? "" : " (" + run.Error + ")"));
}

void TBench::Capture(const std::vector<std::string>& argv, const std::string& outPath) const {
    TRun run = Launch(argv, outPath, FWork + "/stderr.log");
    if (!run.Ok) throw std::runtime_error(run.Error);
}

std::vector<TResult> TBench::Race(const std::vector<TCommand>& commands) const {
    std::vector<TResult> results(commands.size());
    int threads = 1;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // Argv.at(0) raises for an empty command without Needs.
        results[i].Missing = !Installed(commands[i].Needs.empty() ? commands[i].Argv.at(0) : commands[i].Needs);
        results[i].Ok = !results[i].Missing;
        threads = std::max(threads, commands[i].Threads);
    }
    // One set of processors serves every command and round, sized for the widest command.
    const std::vector<int> cpus = CpusFor(threads);
    for (int round = 0; round < FRounds; ++round) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            TResult& r = results[i];
            // A command that fails once drops out of the later rounds, keeping the times of the
            // rounds before.
            if (!r.Ok) continue;
            if (commands[i].Before) commands[i].Before();
            const TRun run = Launch(commands[i].Argv, "/dev/null", FWork + "/stderr.log", cpus);
            if (!run.Ok) {
                r.Ok = false;
                r.Error = run.Error;
                continue;
            }
            r.Times.push_back(run.Seconds);
            // KiB to decimal MB: 20480 KiB gives 20.97 MB.
            r.Peaks.push_back(double(run.PeakKB) * 1024 / 1e6);
        }
    }
    for (TResult& r : results) {
        // Medians of the rounds recorded; none recorded gives 0.
        r.Seconds = Median(r.Times);
        r.PeakMB = Median(r.Peaks);
    }
    return results;
}

namespace {

// The median and the least of ours[i] / peer[i], round by round.
std::pair<double, double> PairRatios(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    // Rounds pair by index, up to the shorter list, and a zero peer figure is skipped: ours {1, 2}
    // against {2, 2} gives ratios 0.5 and 1, median 0.75, least 0.5.
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        if (peer[i] > 0) ratios.push_back(ours[i] / peer[i]);
    if (ratios.empty()) return {0, 0};
    return {Median(ratios), *std::min_element(ratios.begin(), ratios.end())};
}

}  // namespace

void TBench::Header() {
    // Shown once, on the first row or at Finish, so Describe must be called before any row.
    if (FHeaderShown) return;
    FHeaderShown = true;
    std::printf("%s\n", FTitle.c_str());
    const std::string method = !FMethod.empty() ? FMethod
                               : FSmoke     ? "smoke run: tiny inputs, one round"
                                            : "median of " + std::to_string(FRounds) +
                                                  " interleaved rounds, both sides bound to the same processors";
    double load[3] = {0, 0, 0};
    // If the load cannot be read the zeros are shown.
    getloadavg(load, 3);
    // In a smoke run CpusFor binds nothing and the heading shows "-".
    const std::vector<int> one = CpusFor(1);
    std::printf("%d cores (single-threaded rows on processor %s), load average %.2f %.2f %.2f at the start; %s; "
                "ratio = ours/peer, the median and the least of the rounds' ratios (below 1: ours is faster or "
                "smaller)\n\n", Cores(), CpuList(one).c_str(), load[0], load[1], load[2], method.c_str());
    std::printf("| task | ours | peer | peer's | ours/peer | least |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
}

void TBench::Line(const std::string& task, const std::string& ours, const std::string& peer, const std::string& peerText,
                  double ratio, double least) {
    Header();
    // A ratio of 0, meaning unknown, leaves its cell empty.
    std::printf("| %s | %s | %s | %s | %s | %s |\n", task.c_str(), ours.c_str(), peer.c_str(), peerText.c_str(),
                ratio > 0 ? Fixed(ratio, 2).c_str() : "", least > 0 ? Fixed(least, 2).c_str() : "");
    std::fflush(stdout);
}

void TBench::Row(const std::string& task, const std::string& ours, const std::vector<TFigure>& peers) {
    bool first = true;
    for (const TFigure& p : peers) {
        // Only the first peer's line carries the task and our figure; later lines leave them
        // empty.
        Line(first ? task : "", first ? ours : "", p.Label, p.Text.empty() ? "not available" : p.Text, p.Ratio,
             p.Least);
        first = false;
    }
    // With no peers a single line still shows our figure.
    if (peers.empty()) Line(task, ours, "", "", 0, 0);
}

void TBench::TimeRow(const std::string& task, const std::vector<TCommand>& commands,
                     const std::vector<TResult>& results) {
    const TResult& ours = results.at(0);
    // A failure of ours is recorded, but the row is still printed, as "failed" with no ratios.
    if (!ours.Ok) Fail(commands[0].Label + ": " + (ours.Missing ? "not built" : ours.Error));
    std::vector<TFigure> peers;
    for (std::size_t i = 1; i < results.size(); ++i) {
        const TResult& p = results[i];
        TFigure f{commands[i].Label, "", 0, 0};
        // A missing peer only earns a note; an installed peer that failed sets the failure flag.
        if (p.Missing) {
            f.Text = "not installed";
            Note(commands[i].Label + " is not installed: its comparison is skipped");
        } else if (!p.Ok) {
            f.Text = "failed";
            Fail(commands[i].Label + ": " + p.Error);
        } else {
            f.Text = FormatSeconds(p.Seconds);
            if (ours.Ok) std::tie(f.Ratio, f.Least) = PairRatios(ours.Times, p.Times);
        }
        peers.push_back(f);
    }
    Row(task, ours.Ok ? FormatSeconds(ours.Seconds) : "failed", peers);
}

void TBench::MemoryRow(const std::string& task, const std::vector<TCommand>& commands,
                       const std::vector<TResult>& results) {
    const TResult& ours = results.at(0);
    // One decimal below 10 MB, none above: 4.26 gives "4.3 MB", 123.4 gives "123 MB".
    auto mb = [](double v) { return Fixed(v, v < 10 ? 1 : 0) + " MB"; };
    std::vector<TFigure> peers;
    for (std::size_t i = 1; i < results.size(); ++i) {
        const TResult& p = results[i];
        TFigure f{commands[i].Label, "", 0, 0};
        // Unlike TimeRow this records no failure; only Fail sets the exit code.
        if (p.Missing)
            f.Text = "not installed";
        else if (!p.Ok)
            f.Text = "failed";
        else {
            f.Text = mb(p.PeakMB);
            if (ours.Ok) std::tie(f.Ratio, f.Least) = PairRatios(ours.Peaks, p.Peaks);
        }
        peers.push_back(f);
    }
    Row(task, ours.Ok ? mb(ours.PeakMB) : "failed", peers);
}

void TBench::Note(const std::string& text) { std::fprintf(stderr, "note: %s\n", text.c_str()); }

void TBench::Fail(const std::string& text) {
    FFailed = true;
    std::fprintf(stderr, "FAILED: %s\n", text.c_str());
}

int TBench::Finish() {
    // Prints the heading even when no row was written.
    Header();
    std::printf("\n");
    return FFailed ? 1 : 0;
}

bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    // A file that cannot be opened makes the pair differ.
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Differing read counts mean differing lengths; two empty reads mean both files ended
        // together.
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0) return true;
    }
}

std::string CompareTrees(const std::string& a, const std::string& b) {
    auto list = [](const std::string& root) {
        std::vector<std::string> names;
        // Folders get a trailing "/", so a file and a folder of the same name differ; the iterator
        // raises on an unreadable folder.
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            names.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto na = list(a), nb = list(b);
    if (na != nb) {
        std::size_t i = 0;
        while (i < na.size() && i < nb.size() && na[i] == nb[i]) ++i;
        // Reports the first name where the sorted lists part, "(end)" when one list ran out, with
        // both counts.
        return "the folders differ at \"" + (i < na.size() ? na[i] : std::string("(end)")) + "\" / \"" +
               (i < nb.size() ? nb[i] : std::string("(end)")) + "\" (" + std::to_string(na.size()) + " and " +
               std::to_string(nb.size()) + " names)";
    }
    // Contents are compared only once the names agree, and only for files.
    for (const auto& n : na)
        if (n.back() != '/' && !SameFiles(a + "/" + n, b + "/" + n)) return "\"" + n + "\" differs";
    return "";
}

std::vector<std::string> SortedLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // getline drops the newlines; a missing file gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // Errors are ignored, so a path that does not exist is fine.
    fs::remove_all(path, ec);
}

}  // namespace pandrel::bench
