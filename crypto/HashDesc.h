// Descriptors of hash algorithms and the registry through which a hash is found by number or by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pandrel {

inline constexpr std::uint16_t C_HashSig = 0x3D7A;
inline constexpr std::uint16_t C_HashDescSize = 80;  // the descriptor size its readers check, a fixed value
inline constexpr std::int32_t C_HashVers = 0x00010003;
inline constexpr int C_HashMaxAlgNum = 8;
inline constexpr std::size_t C_MaxHashNameLen = 19;
// The largest block and digest lengths the hash buffers hold: a context's block buffer and the HMAC pad are
// 128 bytes, a digest (and PBKDF2's accumulator) 64.
inline constexpr std::uint16_t C_HashMaxBlockLen = 128;
inline constexpr std::uint16_t C_HashMaxDigestLen = 64;

// The running state of one hash computation. Wiped when released.
struct THashContext {
    std::uint32_t Hash[16] = {};   // chaining state (SHA-1 uses 5 words)
    std::uint32_t MLen[4] = {};    // message length in bits (SHA-1: 64-bit count in words 0 and 1, low first)
    std::uint8_t Buffer[128] = {}; // the partly filled block (SHA-1 uses 64 bytes)
    std::int32_t Index = 0;        // bytes waiting in Buffer

    THashContext() = default;
    THashContext(const THashContext&) = default;
    THashContext& operator=(const THashContext&) = default;
    ~THashContext();
};

// A digest: the first HDigestlen bytes hold it, the rest is zero.
struct THashDigest {
    std::uint8_t Bytes[64] = {};
    ~THashDigest();
};

using HashInitProc = void (*)(THashContext& Context);
using HashFinalProc = void (*)(THashContext& Context, THashDigest& Digest);
using HashUpdateXLProc = void (*)(THashContext& Context, const void* Msg, std::size_t Len);

struct THashDesc {
    std::uint16_t HSig = 0;
    std::uint16_t HDSize = 0;
    std::int32_t HDVersion = 0;
    std::uint16_t HBlockLen = 0;
    std::uint16_t HDigestlen = 0;
    HashInitProc HInit = nullptr;
    HashFinalProc HFinal = nullptr;
    HashUpdateXLProc HUpdateXL = nullptr;
    std::int32_t HAlgNum = 0;
    std::string_view HName;             // at most 19 characters
    const std::uint32_t* HPtrOID = nullptr;
    std::uint16_t HLenOID = 0;
    std::uint8_t HReserved[26] = {};
};
using PHashDesc = const THashDesc*;

// Whether the descriptor's block and digest lengths fit the hash, HMAC and PBKDF2 buffers.
inline bool HashDescFitsBuffers(PHashDesc Desc) {
    return Desc && Desc->HBlockLen <= C_HashMaxBlockLen && Desc->HDigestlen <= C_HashMaxDigestLen;
}

// Enters the descriptor in slot AlgNum when it is not null, its HAlgNum equals AlgNum, its signature, version
// and size are right and its block and digest lengths fit the buffers above; otherwise nothing happens.
// Numbers above 8 are outside the table.
void HashDescAdd(std::uint8_t AlgNum, PHashDesc Desc);
// Null for numbers above 8, empty slots and damaged entries.
PHashDesc HashDescFindById(std::uint8_t AlgNum);
// Compares the first 19 characters, ASCII letters without regard to case, in slot order.
PHashDesc HashDescFindByName(std::string_view Name);
// Hashes the message in one go; the digest is left untouched for a null or damaged descriptor.
void HashDescDigest(PHashDesc Desc, THashDigest& Digest, const void* Msg, std::size_t Len);

}  // namespace pandrel
