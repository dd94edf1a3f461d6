// The work buffers and the deflate state an archive component keeps for writing items.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <zlib.h>

#include "archive/ZlibCheck.h"
#include "base/SecureBytes.h"

namespace pandrel {

namespace ZFWriteBuffersDetail {

// zlib keeps up to 32 KiB of the plain input in its window; that memory is wiped before it goes back, since
// it may hold the plain text of an encrypted item. The block size is kept in front of each block.
constexpr std::size_t AllocHeader = 16;

inline voidpf WipingAlloc(voidpf, uInt items, uInt size) {
    std::size_t n = static_cast<std::size_t>(items) * size;
    auto* p = static_cast<unsigned char*>(std::malloc(n + AllocHeader));
    if (!p) return Z_NULL;
    std::memcpy(p, &n, sizeof n);
    return p + AllocHeader;
}

inline void WipingFree(voidpf, voidpf address) {
    auto* p = static_cast<unsigned char*>(address) - AllocHeader;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    SecureWipe(address, n);
    std::free(p);
}

}  // namespace ZFWriteBuffersDetail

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
        Z.zalloc = ZFWriteBuffersDetail::WipingAlloc;
        Z.zfree = ZFWriteBuffersDetail::WipingFree;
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
