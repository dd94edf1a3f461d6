// The operation an event reports, and the pending operation on a directory item.
#pragma once

#include <cstdint>

namespace pandrel {

enum class TZFProcessOperation : std::uint8_t {
    poAdd = 0,
    poMove = 1,
    poDelete = 2,
    poUpdate = 3,
    poExtract = 4,
    poTest = 5,
    poRename = 6,
    poChangeAttr = 7,
    poChangeComment = 8,
    poMakeSFX = 9,
    poMerge = 10
};

}  // namespace pandrel
