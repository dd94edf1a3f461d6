// Helpers the engine's test programs share: what an engine call raised.
#pragma once

#include <string>

#include "archive/ZFException.h"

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

}  // namespace pandrel::test
