// The benchmark launcher's peak memory is the command's own: it agrees with /usr/bin/time, also when the
// benchmark that starts the command has grown far beyond it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchHarness.h"

using namespace pandrel::bench;
namespace fs = std::filesystem;

namespace {

// /usr/bin/time's %M for the same command, in KiB.
long TimePeakKB(const std::vector<std::string>& argv, const std::string& work) {
    const std::string report = work + "/time.txt";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    const TRun run = Launch(timed, "/dev/null", work + "/time-stderr.txt");
    EXPECT_TRUE(run.Ok) << run.Error;
    std::ifstream in(report);
    long kb = 0;
    in >> kb;
    return kb;
}

class LauncherMemory : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
        char pattern[] = "/tmp/pandrel-launcher-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Work = pattern;
        // The benchmark holds a big directory when it starts the peers: so does this test, touched page by
        // page so that it is resident. A launcher that handed this on would report it for every command.
        Grown.assign(std::size_t(300) << 20, 1);
        for (std::size_t i = 0; i < Grown.size(); i += 4096) Grown[i] = char(i);
    }
    void TearDown() override {
        if (!Work.empty()) RemoveTree(Work);
    }

    void ExpectAgrees(const std::vector<std::string>& argv, long atLeastKB) {
        const TRun run = Launch(argv, "/dev/null", Work + "/stderr.txt");
        ASSERT_TRUE(run.Ok) << run.Error;
        const long reference = TimePeakKB(argv, Work);
        ASSERT_GT(reference, 0);
        EXPECT_NEAR(double(run.PeakKB), double(reference), 0.10 * double(reference))
            << argv[0] << ": launcher " << run.PeakKB << " KiB, /usr/bin/time " << reference << " KiB";
        EXPECT_GE(run.PeakKB, atLeastKB);
        EXPECT_LT(run.PeakKB, long(Grown.size() >> 10)) << "the benchmark's own memory was counted";
    }

    std::string Work;
    std::vector<char> Grown;
};

TEST_F(LauncherMemory, AgreesWithTimeForUnzipListing) {
    if (!TBench::Installed("unzip")) GTEST_SKIP() << "unzip is not installed";
    const std::string zip = Work + "/names.zip";
    const TRun made = Launch({TBench::Python(), "-c",
                              "import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for i in range(2000): z.writestr(f'folder/name{i:05}.txt', b'x')\n",
                              zip},
                             "/dev/null", Work + "/make.txt");
    ASSERT_TRUE(made.Ok) << made.Error;
    ExpectAgrees({"unzip", "-Z1", zip}, 0);
}

TEST_F(LauncherMemory, AgreesWithTimeForAKnownAllocation) {
    // 96 MiB written byte by byte (a multiplied bytes object), so every page is resident.
    ExpectAgrees({TBench::Python(), "-c", "b = b'\\x01' * (96 << 20); print(len(b))"}, 96 << 10);
}

TEST(Launcher, ReportsFailuresAndBindsToProcessors) {
    const TRun failed = Launch({"/bin/sh", "-c", "exit 3"}, "/dev/null", "");
    EXPECT_FALSE(failed.Ok);
    EXPECT_NE(failed.Error.find("exited with 3"), std::string::npos) << failed.Error;

    const TRun missing = Launch({"/nonexistent/program"}, "/dev/null", "");
    EXPECT_FALSE(missing.Ok);
    EXPECT_NE(missing.Error.find("cannot start"), std::string::npos) << missing.Error;

    const std::vector<int> cpus = AllowedCpus();
    ASSERT_FALSE(cpus.empty());
    char pattern[] = "/tmp/pandrel-launcher-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/status.txt";
    const TRun bound = Launch({"grep", "Cpus_allowed_list", "/proc/self/status"}, out, "", {cpus.back()});
    ASSERT_TRUE(bound.Ok) << bound.Error;
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.substr(line.find_last_of(" \t") + 1), std::to_string(cpus.back())) << line;
    RemoveTree(pattern);
}

}  // namespace
