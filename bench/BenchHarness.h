// What every benchmark shares: the --smoke convention, inputs made at run time, whole-process timing of our
// drivers and of the peer tools, and one table format whose ratios are always ours/peer (below 1: we are faster).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pandrel::bench {

// One contender of a row: a program started fresh for every round, its standard output sent to /dev/null.
struct TCommand {
    TCommand(std::string label, std::vector<std::string> argv, std::function<void()> before = {},
             std::string needs = {}, int threads = 1)
        : Label(std::move(label)), Argv(std::move(argv)), Before(std::move(before)), Needs(std::move(needs)),
          Threads(threads) {}

    std::string Label;               // as the table shows it, e.g. "unzip -Z1"
    std::vector<std::string> Argv;   // Argv[0] is looked up in PATH unless it holds a "/"
    std::function<void()> Before;    // untimed, before every run (empties an output folder, for instance)
    std::string Needs;               // the program that must be installed (default: Argv[0])
    int Threads = 1;                 // processors it may use; every side of a row is bound to the same ones
};

// The rounds of one contender.
struct TResult {
    bool Ok = false;
    bool Missing = false;        // the program is not installed: the row says so and the benchmark goes on
    std::vector<double> Times;   // wall time of each round, from the start of the process to its exit
    std::vector<double> Peaks;   // peak resident memory of each round's process, in MB
    double Seconds = 0;          // the median of Times
    double PeakMB = 0;           // the median of Peaks
    std::string Error;
};

// One process run through the launcher (bench_launch, built beside the benchmarks), which forks it from a
// small process of its own: the peak memory is then the command's, never the benchmark's (Linux carries a
// process's high-water mark across exec).
struct TRun {
    bool Ok = false;        // started, and exited with 0
    double Seconds = 0;     // wall time, from the fork to the exit
    long PeakKB = 0;        // ru_maxrss of the command, in KiB (as /usr/bin/time's %M)
    std::string Error;
};
// outPath and errPath receive standard output and error ("" for errPath: ours); cpus binds the command to
// those processors (empty: no binding).
TRun Launch(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
            const std::vector<int>& cpus = {});
// The processors this process may run on, in ascending order.
std::vector<int> AllowedCpus();
// Binds the calling thread to cpus (empty: to every processor it was allowed at start).
void BindTo(const std::vector<int>& cpus);
double Median(std::vector<double> v);

// A figure measured by other means (in-process rates, for instance), for Row.
struct TFigure {
    std::string Label;
    std::string Text;     // e.g. "1234 MB/s"; empty when the peer is not available
    double Ratio = 0;     // ours/peer of the time the work takes (the median of the rounds); 0 when unknown
    double Least = 0;     // the least of the rounds' ratios; 0 when unknown
};

class TBench {
public:
    // Reads the options every benchmark takes:
    //   --smoke      tiny inputs, one round, peers run too when installed; exit 0 on success
    //   --rounds N   rounds per contender (default 5; the median is reported, and the median and least of
    //                the ratios of the rounds taken side by side)
    //   --work DIR   where inputs are made and kept between runs (default /tmp/pandrel-bench; --smoke uses
    //                a new temporary folder, removed at the end)
    //   --cpus LIST  the processors the rows are bound to (default: those this process may use); a row of
    //                single-threaded sides runs on the last of them
    TBench(int argc, char** argv, const std::string& title);
    ~TBench();
    TBench(const TBench&) = delete;
    TBench& operator=(const TBench&) = delete;

    bool Smoke() const { return FSmoke; }
    int Rounds() const { return FRounds; }
    const std::string& Work() const { return FWork; }
    template <class T>
    T Pick(T real, T smoke) const { return FSmoke ? smoke : real; }
    static int Cores();
    // The processors a row of sides using `threads` processors is bound to: the last `threads` of --cpus;
    // none (no binding) in a smoke run.
    std::vector<int> CpusFor(int threads) const;

    // A program built beside this benchmark (a driver, or the photo maker).
    std::string Tool(const std::string& name) const;
    static bool ToolBuilt(const std::string& path);
    // The Python peer and fixture maker: the system's interpreter, never one from a user's PATH.
    static std::string Python() { return "/usr/bin/python3"; }
    // bench/fixtures.py in the source tree.
    static std::string FixtureScript();
    static bool Installed(const std::string& program);

    // Work()/name, made by `make(partPath)` when it is not there yet; `make` writes partPath (a file or a
    // folder), which takes the final name only once complete, so an interrupted run never leaves half an input.
    std::string Fixture(const std::string& name, const std::function<void(const std::string& part)>& make);
    // Runs a command to completion with its output on our standard error; raises when it fails.
    void Must(const std::vector<std::string>& argv) const;
    // Runs a command once, its standard output into the file `outPath`; raises when it fails.
    void Capture(const std::vector<std::string>& argv, const std::string& outPath) const;

    // Times each command Rounds() times, the rounds interleaved (ours, peer 1, peer 2, ours, ...) so that
    // the machine's other load falls on all of them alike, every command bound to the same processors
    // (CpusFor the most threads any of them uses). A failing run is recorded, not raised.
    std::vector<TResult> Race(const std::vector<TCommand>& commands) const;

    // Table rows: the first command is ours, the others are its peers; the times are medians, the ratio
    // columns the median and the least of the per-round ratios ours/peer. A failure of any contender that
    // is installed makes Finish return 1.
    void TimeRow(const std::string& task, const std::vector<TCommand>& commands, const std::vector<TResult>& results);
    void MemoryRow(const std::string& task, const std::vector<TCommand>& commands, const std::vector<TResult>& results);
    void Row(const std::string& task, const std::string& ours, const std::vector<TFigure>& peers);
    void Note(const std::string& text);
    // How the figures were taken, for the heading (default: the rounds, or the smoke run).
    void Describe(const std::string& method) { FMethod = method; }
    void Fail(const std::string& text);

    // The exit code: 0 when every row was measured and checked.
    int Finish();

private:
    void Header();
    void Line(const std::string& task, const std::string& ours, const std::string& peer, const std::string& peerText,
              double ratio, double least);

    bool FSmoke = false;
    int FRounds = 5;
    std::string FWork;
    bool FRemoveWork = false;
    std::string FSelfDir;
    std::vector<int> FCpus;
    std::string FTitle;
    std::string FMethod;
    bool FHeaderShown = false;
    bool FFailed = false;
};

// Checks used before timing, so that no row times a run that did not do the work.
bool SameFiles(const std::string& a, const std::string& b);             // byte for byte
std::string CompareTrees(const std::string& a, const std::string& b);   // empty when alike, else the first difference
std::vector<std::string> SortedLines(const std::string& path);
void RemoveTree(const std::string& path);

std::string FormatSeconds(double s);
std::string Thousands(long long n);  // 100000 as "100,000"
std::string Quote(const std::string& s);  // for a shell command line

}  // namespace pandrel::bench
