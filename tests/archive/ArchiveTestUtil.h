// Helpers the engine's test programs share: what an engine call raised.
#pragma once

#include <string>
#include <vector>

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

}  // namespace pandrel::test
