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
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pandrel::bench {

namespace fs = std::filesystem;

namespace {

struct TExit {
    bool Ok = false;
    double Seconds = 0;
    double PeakMB = 0;
    std::string Error;
};

std::string Joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

std::string Tail(const std::string& path, std::size_t max) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > max) text = "..." + text.substr(text.size() - max);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Starts argv with stdin from /dev/null, stdout into outPath and stderr into errPath (or ours when empty),
// and waits for it: the wall time covers the whole process, start-up and exit included.
TExit Spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
    TExit r;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 2);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        r.Error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            r.Error = std::string("wait4: ") + std::strerror(errno);
            return r;
        }
    }
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.PeakMB = double(usage.ru_maxrss) * 1024 / 1e6;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        r.Ok = true;
    } else {
        r.Error = Joined(argv) + (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                                     : " died of signal " + std::to_string(WTERMSIG(status)));
        if (!errPath.empty()) {
            const std::string tail = Tail(errPath, 600);
            if (!tail.empty()) r.Error += ":\n" + tail;
        }
    }
    return r;
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

std::string FormatSeconds(double s) {
    if (s < 0.01) return Fixed(s * 1000, 2) + " ms";
    if (s < 1) return Fixed(s * 1000, 1) + " ms";
    return Fixed(s, 3) + " s";
}

std::string Thousands(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TBench::TBench(int argc, char** argv, const std::string& title) : FTitle(title) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            FSmoke = true;
        } else if (a == "--rounds" && i + 1 < argc) {
            FRounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--work" && i + 1 < argc) {
            FWork = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--smoke] [--rounds N] [--work DIR]\n", argv[0]);
            std::exit(2);
        }
    }
    if (FSmoke) FRounds = 1;
    std::error_code ec;
    FSelfDir = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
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

int TBench::Cores() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::string TBench::Tool(const std::string& name) const { return FSelfDir + "/" + name; }

bool TBench::ToolBuilt(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string TBench::FixtureScript() { return PANDREL_BENCH_SOURCE_DIR "/fixtures.py"; }

bool TBench::Installed(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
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
    if (fs::exists(path)) return path;
    const std::string part = path + ".part";
    RemoveTree(part);
    std::fprintf(stderr, "making %s ...\n", path.c_str());
    make(part);
    fs::rename(part, path);
    return path;
}

void TBench::Must(const std::vector<std::string>& argv) const {
    // Our standard error receives the command's output, so a fixture maker's complaint is seen.
    std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$@\" >&2", "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    TExit run = Spawn(wrapped, "/dev/null", "");
    if (!run.Ok) throw std::runtime_error("failed: " + Joined(argv) + (run.Error.empty() ? "" : " (" + run.Error + ")"));
}

void TBench::Capture(const std::vector<std::string>& argv, const std::string& outPath) const {
    TExit run = Spawn(argv, outPath, FWork + "/stderr.log");
    if (!run.Ok) throw std::runtime_error(run.Error);
}

std::vector<TResult> TBench::Race(const std::vector<TCommand>& commands) const {
    std::vector<TResult> results(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        results[i].Missing = !Installed(commands[i].Needs.empty() ? commands[i].Argv.at(0) : commands[i].Needs);
        results[i].Seconds = 1e300;
        results[i].PeakMB = 1e300;
        results[i].Ok = !results[i].Missing;
    }
    for (int round = 0; round < FRounds; ++round) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            TResult& r = results[i];
            if (!r.Ok) continue;
            if (commands[i].Before) commands[i].Before();
            const TExit run = Spawn(commands[i].Argv, "/dev/null", FWork + "/stderr.log");
            if (!run.Ok) {
                r.Ok = false;
                r.Error = run.Error;
                continue;
            }
            r.Seconds = std::min(r.Seconds, run.Seconds);
            r.PeakMB = std::min(r.PeakMB, run.PeakMB);
        }
    }
    return results;
}

void TBench::Header() {
    if (FHeaderShown) return;
    FHeaderShown = true;
    std::printf("%s\n", FTitle.c_str());
    const std::string method = !FMethod.empty() ? FMethod
                               : FSmoke     ? "smoke run: tiny inputs, one round"
                                            : "best of " + std::to_string(FRounds) + " interleaved rounds";
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("%d cores, load average %.1f; %s; ratio = ours/peer (below 1: ours is faster or "
                "smaller)\n\n", Cores(), load[0], method.c_str());
    std::printf("| task | ours | peer | peer's | ours/peer |\n|---|---|---|---|---|\n");
    std::fflush(stdout);
}

void TBench::Line(const std::string& task, const std::string& ours, const std::string& peer, const std::string& peerText,
                  double ratio) {
    Header();
    std::printf("| %s | %s | %s | %s | %s |\n", task.c_str(), ours.c_str(), peer.c_str(), peerText.c_str(),
                ratio > 0 ? Fixed(ratio, 2).c_str() : "");
    std::fflush(stdout);
}

void TBench::Row(const std::string& task, const std::string& ours, const std::vector<TFigure>& peers) {
    bool first = true;
    for (const TFigure& p : peers) {
        Line(first ? task : "", first ? ours : "", p.Label, p.Text.empty() ? "not available" : p.Text, p.Ratio);
        first = false;
    }
    if (peers.empty()) Line(task, ours, "", "", 0);
}

void TBench::TimeRow(const std::string& task, const std::vector<TCommand>& commands,
                     const std::vector<TResult>& results) {
    const TResult& ours = results.at(0);
    if (!ours.Ok) Fail(commands[0].Label + ": " + (ours.Missing ? "not built" : ours.Error));
    std::vector<TFigure> peers;
    for (std::size_t i = 1; i < results.size(); ++i) {
        const TResult& p = results[i];
        TFigure f{commands[i].Label, "", 0};
        if (p.Missing) {
            f.Text = "not installed";
            Note(commands[i].Label + " is not installed: its comparison is skipped");
        } else if (!p.Ok) {
            f.Text = "failed";
            Fail(commands[i].Label + ": " + p.Error);
        } else {
            f.Text = FormatSeconds(p.Seconds);
            if (ours.Ok) f.Ratio = ours.Seconds / p.Seconds;
        }
        peers.push_back(f);
    }
    Row(task, ours.Ok ? FormatSeconds(ours.Seconds) : "failed", peers);
}

void TBench::MemoryRow(const std::string& task, const std::vector<TCommand>& commands,
                       const std::vector<TResult>& results) {
    const TResult& ours = results.at(0);
    auto mb = [](double v) { return Fixed(v, v < 10 ? 1 : 0) + " MB"; };
    std::vector<TFigure> peers;
    for (std::size_t i = 1; i < results.size(); ++i) {
        const TResult& p = results[i];
        TFigure f{commands[i].Label, "", 0};
        if (p.Missing)
            f.Text = "not installed";
        else if (!p.Ok)
            f.Text = "failed";
        else {
            f.Text = mb(p.PeakMB);
            if (ours.Ok) f.Ratio = ours.PeakMB / p.PeakMB;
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
    Header();
    std::printf("\n");
    return FFailed ? 1 : 0;
}

bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0) return true;
    }
}

std::string CompareTrees(const std::string& a, const std::string& b) {
    auto list = [](const std::string& root) {
        std::vector<std::string> names;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            names.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto na = list(a), nb = list(b);
    if (na != nb) {
        std::size_t i = 0;
        while (i < na.size() && i < nb.size() && na[i] == nb[i]) ++i;
        return "the folders differ at \"" + (i < na.size() ? na[i] : std::string("(end)")) + "\" / \"" +
               (i < nb.size() ? nb[i] : std::string("(end)")) + "\" (" + std::to_string(na.size()) + " and " +
               std::to_string(nb.size()) + " names)";
    }
    for (const auto& n : na)
        if (n.back() != '/' && !SameFiles(a + "/" + n, b + "/" + n)) return "\"" + n + "\" differs";
    return "";
}

std::vector<std::string> SortedLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace pandrel::bench
