// The archives of tests/scripts/extract_fixtures.py, made once per test program for the extract tests.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "TestUtil.h"

namespace pandrel::test {

// Runs the fixture script once into a temporary folder and keeps the key=value pairs of its
// manifest.
class TExtractFixtures {
public:
    static const TExtractFixtures& Get() {
        // Built on the first call and kept until the program ends, so the folder lives across all
        // tests. If construction throws, the next call tries again.
        static const TExtractFixtures fixtures;
        return fixtures;
    }
    std::string Path(const std::string& name) const { return FDir / name; }
    // A value the script wrote to its manifest beside the archives.
    std::string Manifest(const std::string& key) const {
        const auto it = FManifest.find(key);
        if (it == FManifest.end()) throw std::runtime_error("no " + key + " in the fixtures' manifest");
        return it->second;
    }

private:
    TExtractFixtures() {
        std::string out;
        // TZ=UTC makes the script's local times agree with the tests, which also run in UTC.
        const std::string cmd = "TZ=UTC " + std::string(PANDREL_PYTHON) + " " +
                                ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/extract_fixtures.py") + " " +
                                ShellQuote(FDir.Path().string());
        if (RunCommand(cmd, &out) != 0) throw std::runtime_error("extract_fixtures.py failed");
        std::istringstream in(ReadFile(FDir / "manifest.txt"));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            // Lines without '=' are skipped. The value is everything after the first '=', and a
            // repeated key keeps its last value.
            if (eq != std::string::npos) FManifest[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    TTempDir FDir;
    std::map<std::string, std::string> FManifest;
};

}  // namespace pandrel::test
