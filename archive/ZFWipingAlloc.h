// The allocator the engine gives zlib, so that its window and state are wiped before the memory goes back.
#pragma once

#include <zlib.h>

namespace pandrel {

// zlib keeps up to 32 KiB of plain data in its window, whether inflating or deflating; for an encrypted
// item that is plain text the archive never holds, so it must not linger in freed memory.
voidpf WipingAlloc(voidpf opaque, uInt items, uInt size);
void WipingFree(voidpf opaque, voidpf address);

}  // namespace pandrel
