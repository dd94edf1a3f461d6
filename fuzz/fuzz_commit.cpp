// Commits one add and one delete into a hostile archive held in memory: the commit either puts every byte
// back or leaves every surviving entry reading exactly as before, and what it writes opens again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/CommitRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string result;
    pandrel::fuzz::CommitRoundTrip(data, size, result);
    return 0;
}
