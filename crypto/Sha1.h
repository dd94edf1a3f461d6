// SHA-1 (FIPS 180-4) behind its hash descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/HashDesc.h"

namespace pandrel {

inline constexpr std::uint8_t C_SHA1_AlgNum = 3;

// Zeroes the context and loads the initial words.
void Sha1Start(THashContext& Context);
// Adds Len bytes; the bit count is 64-bit, so any length counts right.
void Sha1Feed(THashContext& Context, const void* Msg, std::size_t Len);
// Pads, writes the 20-byte digest (the rest of Digest zeroed) and wipes the context.
void Sha1Finish(THashContext& Context, THashDigest& Digest);
// The 80-step compression of whole 64-byte blocks into the five state words. Uses the processor's SHA
// instructions when it has them.
void Sha1Compress(std::uint32_t State[5], const std::uint8_t* Blocks, std::size_t BlockCount);

// The SHA-1 descriptor (slot 3, name "SHA1", OID 1.3.14.3.2.26).
PHashDesc Sha1Descriptor();

// For tests and benchmarks: whether the processor has the SHA instructions, a switch to the portable code,
// and whether the instructions are in use (there and not switched off).
bool Sha1HardwareAvailable();
void Sha1UseHardware(bool Use);
bool Sha1HardwareInUse();

}  // namespace pandrel
