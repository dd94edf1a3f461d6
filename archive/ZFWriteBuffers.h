// The work buffers and the deflate state an archive component keeps for writing items.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <zlib.h>

#include "archive/ZFWipingAlloc.h"
#include "archive/ZlibCheck.h"
#include "base/SecureBytes.h"

namespace pandrel {

// The work buffers and the deflate state of the component, kept from item to item: allocating a megabyte
// or two per item and giving it back to the kernel costs more than compressing a small item.
struct TZFWriteBuffers {
    std::unique_ptr<std::uint8_t[]> In, Out;
    std::size_t InSize = 0, OutSize = 0;
    z_stream Z{};
    bool ZActive = false;
    int ZLevel = -1;
    // Bytes of In and Out that may hold plain data of an encrypted item, wiped when that item is done.
    bool HoldsSecret = false;

    ~TZFWriteBuffers() {
        Wipe();
        if (ZActive) deflateEnd(&Z);
    }
    void Reserve(std::size_t in, std::size_t out) {
        if (in > InSize) {
            Wipe();
            In = std::make_unique_for_overwrite<std::uint8_t[]>(in);
            InSize = in;
        }
        if (out > OutSize) {
            Wipe();
            Out = std::make_unique_for_overwrite<std::uint8_t[]>(out);
            OutSize = out;
        }
    }
    // A raw Deflate stream (no zlib header or trailer: what the archive stores) at level, fresh for an item.
    void StartDeflate(int level) {
        if (ZActive && ZLevel == level) {
            CompressionCheck(deflateReset(&Z));
            return;
        }
        EndDeflate();
        Z = z_stream{};
        Z.zalloc = WipingAlloc;
        Z.zfree = WipingFree;
        CompressionCheck(deflateInit2(&Z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
        ZActive = true;
        ZLevel = level;
    }
    void EndDeflate() {
        if (ZActive) deflateEnd(&Z);
        ZActive = false;
        ZLevel = -1;
    }
    void Wipe() {
        if (!HoldsSecret) return;
        if (In) SecureWipe(In.get(), InSize);
        if (Out) SecureWipe(Out.get(), OutSize);
        HoldsSecret = false;
    }
};

}  // namespace pandrel
