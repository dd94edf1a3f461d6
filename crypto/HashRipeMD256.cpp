// RIPEMD-256 (Dobbertin, Bosselaers, Preneel): the RIPEMD-128 rounds on two lines of four words each, with
// one word exchanged between the lines after every round; each line adds into its own half of the state.
#include "crypto/HashRipeMD256.h"

#include <utility>

#include "base/SecureBytes.h"
#include "crypto/DecUtil.h"

namespace pandrel {

namespace {

// The class reference gives a 32-byte digest, all eight state words.
TRef<THash> Create(TProtection* p) { return TRef<THash>(new THash_RipeMD256(p)); }
const THashClassInfo RipeMD256Class{"THash_RipeMD256", 32, Create};

// R and RR pick the message word for each of the 64 steps of the left and right line; S and SS
// give each step's rotation.
const int R[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
                   7, 4, 13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,   //
                   3, 10, 14, 4, 9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,  //
                   1, 9, 11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
const int RR[64] = {5,  14, 7,  0, 9,  2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
                    6,  11, 3,  7, 0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
                    15, 5,  1,  3, 7,  14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
                    8,  6,  4,  1, 3,  11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
const int S[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
                   7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
                   11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
                   11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
const int SS[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
                    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
                    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
                    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// There is one constant per round; the left line adds 0 in its first round and the right line in
// its last.
const std::uint32_t K[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
const std::uint32_t KK[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

std::uint32_t F(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
        case 0: return x ^ y ^ z;
        case 1: return (x & y) | (~x & z);
        case 2: return (x | ~y) ^ z;
        default: return (x & z) | (y & ~z);
    }
}

std::uint32_t Load32LE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

THashClass THash_RipeMD256::Class() { return &RipeMD256Class; }

const std::uint8_t* THash_RipeMD256::KnownAnswer() const { RaiseNotImplemented("Not implemented 31"); }

// The first four words seed the left line and the last four the right line. Calc and Done are
// inherited unchanged from MD4, so buffering and padding are the same and only the compression
// differs.
void THash_RipeMD256::Init() {
    static const std::uint32_t iv[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                        0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
    SetInitialState(iv, 8);
}

void THash_RipeMD256::CompressBlock(const std::uint8_t* Block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(Block + 4 * i);
    std::uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    std::uint32_t aa = FDigest[4], bb = FDigest[5], cc = FDigest[6], dd = FDigest[7];
    for (int round = 0; round < 4; ++round) {
        for (int j = round * 16; j < round * 16 + 16; ++j) {
            // Each step computes t from a, then moves d to a, c to d and b to c, and puts t in b,
            // so the registers shift by one name per step.
            std::uint32_t t = RotateLeft32(a + F(round, b, c, d) + x[R[j]] + K[round], static_cast<unsigned>(S[j]));
            a = d;
            d = c;
            c = b;
            b = t;
            // The right line runs the boolean functions in the opposite order.
            t = RotateLeft32(aa + F(3 - round, bb, cc, dd) + x[RR[j]] + KK[round], static_cast<unsigned>(SS[j]));
            aa = dd;
            dd = cc;
            cc = bb;
            bb = t;
        }
        // After round n, the nth register of the left line is exchanged with its right
        // counterpart: a with aa after the first round, b with bb after the second, and so on.
        switch (round) {
            case 0: std::swap(a, aa); break;
            case 1: std::swap(b, bb); break;
            case 2: std::swap(c, cc); break;
            default: std::swap(d, dd); break;
        }
    }
    // Words 0 to 3 take the left line's result and words 4 to 7 the right line's, the same halves
    // Init seeded.
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
    FDigest[4] += aa;
    FDigest[5] += bb;
    FDigest[6] += cc;
    FDigest[7] += dd;
    SecureWipe(x, sizeof(x));
}

}  // namespace pandrel
