// Helpers the engine's test programs share: what an engine call raised.
#pragma once

#include <string>
#include <vector>

#include "TestUtil.h"
#include "archive/ZipArchiver.h"

namespace pandrel::test {

// What a call raised: the native error of its EZFException and the detail it carried. Native is 0 when it
// raised nothing (code 0 is not raised on the paths the tests look at).
struct TRaised {
    int Native = 0;
    std::string Detail;
};

template <class F>
TRaised Raised(F&& f) {
    try {
        f();
    } catch (const EZFException& e) {
        return {e.NativeError(), e.Detail()};
    }
    return {};
}

template <class F>
int NativeErrorOf(F&& f) {
    return Raised(f).Native;
}

// Makes every item failure of z recorded as "name native" in failed, answered with action.
inline void RecordFailures(TZFBaseArchiver& z, std::vector<std::string>& failed,
                           TZFAction action = TZFAction::fxaIgnore) {
    z.OnProcessFileFailure = [&failed, action](TZFBaseArchiver*, const std::string& name, TZFProcessOperation,
                                               std::int32_t native, std::int32_t, const std::string&, TZFAction& answer) {
        failed.push_back(name + " " + std::to_string(native));
        answer = action;
    };
}

// What the other zip tools say of an archive: empty when `unzip -t`, `7zz t` and Python's zipfile all read
// every entry (with the password when one is given), else their complaints. Info-ZIP and Python know no AES:
// with aes they leave those entries to 7-Zip.
inline std::string OracleFailures(const std::string& path, const std::string& password = "", bool aes = false) {
    std::string failures, out;
    const std::string p = ShellQuote(path);
    const std::string unzip = "unzip -tq " + (password.empty() ? std::string() : "-P " + ShellQuote(password) + " ") + p + " 2>&1";
    if (!aes && RunCommand(unzip, &out) != 0) failures += "unzip: " + out + "\n";
    const std::string sevenZip = "7zz t -p" + ShellQuote(password) + " " + p + " 2>&1";
    if (RunCommand(sevenZip, &out) != 0 || out.find("Everything is Ok") == std::string::npos)
        failures += "7zz: " + out + "\n";
    const std::string python = std::string(PANDREL_PYTHON) + " -c " + ShellQuote(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    pwd = sys.argv[2].encode() or None\n"
        "    for i in z.infolist():\n"
        "        if i.flag_bits & 1 and i.compress_type == 99: continue  # AES: zipfile cannot\n"
        "        z.read(i, pwd=pwd)\n") + " " + p + " " + ShellQuote(password) + " 2>&1";
    if (RunCommand(python, &out) != 0) failures += "python: " + out + "\n";
    return failures;
}

}  // namespace pandrel::test
