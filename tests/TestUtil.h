// Small helpers shared by the test programs: temporary folders, files, and running the oracle tools.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pandrel::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TTempDir {
public:
    TTempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pandrel-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FPath = tmpl;
    }
    ~TTempDir() {
        std::error_code ec;
        // Tests make files read-only; give the owner write access back so removal works everywhere.
        for (auto it = fs::recursive_directory_iterator(FPath, ec); it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const fs::path& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }

private:
    fs::path FPath;
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& p, const std::string& data) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Deterministic pseudo-random bytes for test data.
inline std::string RandomData(std::size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Runs a shell command; returns its exit status and, when asked, what it printed on standard output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    if (output) *output = std::move(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes one argument for the shell.
inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += '\'';
    return q;
}

#ifdef PANDREL_PYTHON
// Runs a Python snippet with the given arguments (sys.argv[1:]); throws when it fails.
inline std::string RunPython(const std::string& code, const std::vector<std::string>& args = {}) {
    std::string cmd = PANDREL_PYTHON;
    cmd += " -c ";
    cmd += ShellQuote(code);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += ShellQuote(a);
    }
    std::string out;
    if (RunCommand(cmd, &out) != 0) throw std::runtime_error("python failed: " + code.substr(0, 200));
    return out;
}
#endif

#if defined(PANDREL_PYTHON) && defined(PANDREL_TEST_SCRIPTS)
// One entry of a zip file written at test time by Python's zipfile (tests/scripts/browse_fixtures.py):
// deflated, DOS attributes, a fixed date.
struct TZipFixtureEntry {
    std::string Name;
    std::string Data;
    bool BadCrc = false;  // the stored CRC-32 flipped in both headers; the data stay readable
    // The stored date and time (year, month, day, hour, minute, second); month 0 makes an invalid DOS date.
    std::array<int, 6> Date{2015, 6, 22, 0, 30, 0};
    bool Hidden = false;  // the DOS hidden bit
    bool Dir = false;     // a folder entry, stored without data
};

// Writes the zip file; each entry's data passes through a file of its own in `scratch`. Throws when Python
// fails.
inline void WriteZipFixture(const fs::path& scratch, const std::string& zipPath,
                            const std::vector<TZipFixtureEntry>& entries) {
    static int files = 0;
    auto json = [](const std::string& s) {
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + '"';
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string spec = "[";
    for (const TZipFixtureEntry& e : entries) {
        const std::string data = (scratch / ("entry" + std::to_string(files++))).string();
        WriteFile(data, e.Data);
        std::string date;
        for (int v : e.Date) date += (date.empty() ? "" : ",") + std::to_string(v);
        if (spec.size() > 1) spec += ",";
        spec += "{\"name\":" + json(e.Name) + ",\"file\":" + json(data) + ",\"bad_crc\":" + flag(e.BadCrc) +
                ",\"hidden\":" + flag(e.Hidden) + ",\"dir\":" + flag(e.Dir) + ",\"date\":[" + date + "]}";
    }
    spec += "]";
    const std::string specFile = (scratch / "spec.json").string();
    WriteFile(specFile, spec);
    if (RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/browse_fixtures.py zip " +
                   ShellQuote(zipPath) + " " + ShellQuote(specFile)) != 0)
        throw std::runtime_error("browse_fixtures.py could not write " + zipPath);
}
#endif

}  // namespace pandrel::test
