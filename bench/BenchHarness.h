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
             std::string needs = {})
        : Label(std::move(label)), Argv(std::move(argv)), Before(std::move(before)), Needs(std::move(needs)) {}

    std::string Label;               // as the table shows it, e.g. "unzip -Z1"
    std::vector<std::string> Argv;   // Argv[0] is looked up in PATH unless it holds a "/"
    std::function<void()> Before;    // untimed, before every run (empties an output folder, for instance)
    std::string Needs;               // the program that must be installed (default: Argv[0])
};

// The best of the rounds of one contender.
struct TResult {
    bool Ok = false;
    bool Missing = false;   // the program is not installed: the row says so and the benchmark goes on
    double Seconds = 0;     // the shortest wall time, from the start of the process to its exit
    double PeakMB = 0;      // the smallest peak resident memory of the process (ru_maxrss), in MB
    std::string Error;
};

// A figure measured by other means (in-process rates, for instance), for Row.
struct TFigure {
    std::string Label;
    std::string Text;     // e.g. "1234 MB/s"; empty when the peer is not available
    double Ratio = 0;     // ours/peer of the time the work takes; 0 when unknown
};

class TBench {
public:
    // Reads the options every benchmark takes:
    //   --smoke      tiny inputs, one round, peers run too when installed; exit 0 on success
    //   --rounds N   rounds per contender (default 5; best of N is reported)
    //   --work DIR   where inputs are made and kept between runs (default /tmp/pandrel-bench; --smoke uses
    //                a new temporary folder, removed at the end)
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
    // the machine's other load falls on all of them alike. A failing run is recorded, not raised.
    std::vector<TResult> Race(const std::vector<TCommand>& commands) const;

    // Table rows: the first command is ours, the others are its peers. A failure of any contender that is
    // installed makes Finish return 1.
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
              double ratio);

    bool FSmoke = false;
    int FRounds = 5;
    std::string FWork;
    bool FRemoveWork = false;
    std::string FSelfDir;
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
