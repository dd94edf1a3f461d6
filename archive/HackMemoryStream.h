// A memory stream whose CopyFrom moves data in blocks of at most 10000 bytes; it keeps private copies of
// data handed in as streams.
#pragma once

#include <algorithm>
#include <vector>

#include "base/Error.h"
#include "base/Stream.h"

namespace pandrel {

class THackMemoryStream : public TMemoryStream {
public:
    // count 0 copies the whole source from its start. A source that ends early raises EReadError.
    std::int64_t CopyFrom(TStream& source, std::int64_t count) {
        if (count == 0) {
            source.SetPosition(0);
            count = source.Size();
        }
        std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 10000)));
        for (std::int64_t left = count; left > 0;) {
            const std::int64_t n = std::min<std::int64_t>(left, 10000);
            source.ReadBuffer(buf.data(), n);
            WriteBuffer(buf.data(), n);
            left -= n;
        }
        return count;
    }
};

}  // namespace pandrel
