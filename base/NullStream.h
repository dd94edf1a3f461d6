// A stream that swallows everything written to it: the sink of test decompressions.
#pragma once

#include "base/Stream.h"

namespace pandrel {

// Write and Read report count bytes moved and touch nothing; size and position stay 0.
class TNullStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t count) override { return count; }
    std::int64_t Write(const void*, std::int64_t count) override { return count; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
    std::int64_t Size() override { return 0; }
    void SetSize(std::int64_t) override {}
};

}  // namespace pandrel
