// Renames, comment changes and cancelled updates on a hostile archive held in memory: a cancel writes nothing,
// a refused change puts every byte back, and what a change commits opens strictly with what was written.
#include <cstddef>
#include <cstdint>

#include "fuzz/ChangeRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pandrel::fuzz::ChangeRoundTrip(data, size);
    return 0;
}
