// AES: key schedule, the table-driven block coding, and the AES-NI path.
// Timing: the AES instructions come first whenever the processor has them; their time depends on neither key
// nor data. The table path indexes memory by secret bytes and is not constant-time against a cache observer;
// it stays for processors without them, since the threat here is archive files at rest, not a co-resident spy.
#include "crypto/CipherRijndael.h"

#include <array>
#include <cstring>

#include "base/SecureBytes.h"
#include "crypto/DecUtil.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PANDREL_AES_NI 1
#endif

namespace pandrel {

namespace {

// Multiplies by x in GF(2^8), folding the carry back with 0x1B; for example, XTime(0x80) = 0x00 ^
// 0x1B = 0x1B and XTime(0x57) = 0xAE.
constexpr std::uint8_t XTime(std::uint8_t x) { return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add product in GF(2^8): for each set bit of b, the current multiple of a is XORed in,
// and a is doubled by XTime. So GMul(x, 3) = XTime(x) ^ x, the step used to walk the powers of the
// generator.
constexpr std::uint8_t GMul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return p;
}

// Called only with n from 1 to 4 by the affine map, so neither shift is by 8.
constexpr std::uint8_t Rotl8(std::uint8_t x, int n) { return static_cast<std::uint8_t>((x << n) | (x >> (8 - n))); }

// S and IS are inverse permutations of one another. Te[k] and Td[k] are the same column word
// rotated right by 8k bits, so one lookup per state byte selects both the byte's row and its
// MixColumns coefficients.
struct TTables {
    std::array<std::uint8_t, 256> S{}, IS{};
    std::array<std::uint32_t, 256> Te[4]{}, Td[4]{};
};

// Used only for n = 8, 16 and 24; the k == 0 case bypasses it.
constexpr std::uint32_t Ror32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The S-box from the multiplicative inverse in GF(2^8) and the affine map (FIPS 197, 5.1.1), and the round
// tables that fold SubBytes, ShiftRows and MixColumns into four lookups per column.
constexpr TTables MakeTables() {
    TTables t;
    // Inverses through powers of the generator 3.
    std::uint8_t exp[256] = {}, log[256] = {};
    // x runs through 3^0 to 3^254. Since 3 generates the 255 nonzero elements, every nonzero byte
    // gets exactly one log, and exp[255] is never used.
    std::uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = static_cast<std::uint8_t>(i);
        x = GMul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of i is 3^(255 - log i). The % 255 maps i = 1, with log 0, to exp[0] = 1.
        // Zero has no inverse and is sent to 0, so S[0] = 0 ^ 0x63 = 0x63.
        std::uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        std::uint8_t s = static_cast<std::uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.S[static_cast<std::size_t>(i)] = s;
        t.IS[s] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t s = t.S[static_cast<std::size_t>(i)], is = t.IS[static_cast<std::size_t>(i)];
        // The column word holds 2s, s, s, 3s from the top byte down: the MixColumns column for a
        // byte in row 0. The rotations move it to the other rows.
        std::uint32_t e = std::uint32_t(GMul(s, 2)) << 24 | std::uint32_t(s) << 16 | std::uint32_t(s) << 8 | GMul(s, 3);
        // The inverse column holds 14, 9, 13 and 11 times IS[i]. Because it is built from IS,
        // Td[k][S[v]] undoes the S-box and leaves InvMixColumns of v, which Init uses to make the
        // decryption keys.
        std::uint32_t d = std::uint32_t(GMul(is, 14)) << 24 | std::uint32_t(GMul(is, 9)) << 16 |
                          std::uint32_t(GMul(is, 13)) << 8 | GMul(is, 11);
        for (int k = 0; k < 4; ++k) {
            t.Te[k][static_cast<std::size_t>(i)] = k ? Ror32(e, 8 * k) : e;
            t.Td[k][static_cast<std::size_t>(i)] = k ? Ror32(d, 8 * k) : d;
        }
    }
    return t;
}

// Built once by constant evaluation, so no run-time initialisation order touches the tables.
constexpr TTables T = MakeTables();

// The raw copy and byte swap make p[0] the top byte on a little-endian host, matching the
// big-endian words of the tables and the key schedule.
inline std::uint32_t Load32BE(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void Store32BE(std::uint8_t* p, std::uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// 60 schedule words times 4 bytes, the size needed for 14 rounds. The decryption keys start here.
constexpr std::size_t HalfWorkArea = 240;

// State words s0 to s3 are the four columns, with row 0 in the top byte. The first four key words
// are added before round 1, and each inner round reads 16 bytes further into rk.
void EncryptTable(const std::uint8_t* rk, int rounds, std::uint8_t* block) {
    std::uint32_t s0 = Load32BE(block) ^ Load32BE(rk), s1 = Load32BE(block + 4) ^ Load32BE(rk + 4),
                  s2 = Load32BE(block + 8) ^ Load32BE(rk + 8), s3 = Load32BE(block + 12) ^ Load32BE(rk + 12);
    for (int r = 1; r < rounds; ++r) {
        const std::uint8_t* k = rk + 16 * r;
        // Row r of output column c comes from column c + r: t0 takes row 0 of s0, row 1 of s1, and
        // so on. This is ShiftRows folded into the choice of source words.
        std::uint32_t t0 = T.Te[0][s0 >> 24] ^ T.Te[1][(s1 >> 16) & 0xFF] ^ T.Te[2][(s2 >> 8) & 0xFF] ^ T.Te[3][s3 & 0xFF] ^ Load32BE(k);
        std::uint32_t t1 = T.Te[0][s1 >> 24] ^ T.Te[1][(s2 >> 16) & 0xFF] ^ T.Te[2][(s3 >> 8) & 0xFF] ^ T.Te[3][s0 & 0xFF] ^ Load32BE(k + 4);
        std::uint32_t t2 = T.Te[0][s2 >> 24] ^ T.Te[1][(s3 >> 16) & 0xFF] ^ T.Te[2][(s0 >> 8) & 0xFF] ^ T.Te[3][s1 & 0xFF] ^ Load32BE(k + 8);
        std::uint32_t t3 = T.Te[0][s3 >> 24] ^ T.Te[1][(s0 >> 16) & 0xFF] ^ T.Te[2][(s1 >> 8) & 0xFF] ^ T.Te[3][s2 & 0xFF] ^ Load32BE(k + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so it takes bare S-box bytes with the same shifted pattern
    // and then adds key rounds.
    const std::uint8_t* k = rk + 16 * rounds;
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return std::uint32_t(T.S[a >> 24]) << 24 | std::uint32_t(T.S[(b >> 16) & 0xFF]) << 16 |
               std::uint32_t(T.S[(c >> 8) & 0xFF]) << 8 | T.S[d & 0xFF];
    };
    Store32BE(block, last(s0, s1, s2, s3) ^ Load32BE(k));
    Store32BE(block + 4, last(s1, s2, s3, s0) ^ Load32BE(k + 4));
    Store32BE(block + 8, last(s2, s3, s0, s1) ^ Load32BE(k + 8));
    Store32BE(block + 12, last(s3, s0, s1, s2) ^ Load32BE(k + 12));
}

// The equivalent inverse cipher (FIPS 197, 5.3.5) with the decryption round keys dk.
void DecryptTable(const std::uint8_t* dk, int rounds, std::uint8_t* block) {
    // Walks the same array in reverse: it starts with the last round key and ends with dk at
    // offset 0, so dk stays in encryption order.
    const std::uint8_t* k = dk + 16 * rounds;
    std::uint32_t s0 = Load32BE(block) ^ Load32BE(k), s1 = Load32BE(block + 4) ^ Load32BE(k + 4),
                  s2 = Load32BE(block + 8) ^ Load32BE(k + 8), s3 = Load32BE(block + 12) ^ Load32BE(k + 12);
    for (int r = rounds - 1; r >= 1; --r) {
        k = dk + 16 * r;
        // The inverse shift takes row r from column c − r, hence the order s0, s3, s2, s1.
        std::uint32_t t0 = T.Td[0][s0 >> 24] ^ T.Td[1][(s3 >> 16) & 0xFF] ^ T.Td[2][(s2 >> 8) & 0xFF] ^ T.Td[3][s1 & 0xFF] ^ Load32BE(k);
        std::uint32_t t1 = T.Td[0][s1 >> 24] ^ T.Td[1][(s0 >> 16) & 0xFF] ^ T.Td[2][(s3 >> 8) & 0xFF] ^ T.Td[3][s2 & 0xFF] ^ Load32BE(k + 4);
        std::uint32_t t2 = T.Td[0][s2 >> 24] ^ T.Td[1][(s1 >> 16) & 0xFF] ^ T.Td[2][(s0 >> 8) & 0xFF] ^ T.Td[3][s3 & 0xFF] ^ Load32BE(k + 8);
        std::uint32_t t3 = T.Td[0][s3 >> 24] ^ T.Td[1][(s2 >> 16) & 0xFF] ^ T.Td[2][(s1 >> 8) & 0xFF] ^ T.Td[3][s0 & 0xFF] ^ Load32BE(k + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return std::uint32_t(T.IS[a >> 24]) << 24 | std::uint32_t(T.IS[(b >> 16) & 0xFF]) << 16 |
               std::uint32_t(T.IS[(c >> 8) & 0xFF]) << 8 | T.IS[d & 0xFF];
    };
    Store32BE(block, last(s0, s3, s2, s1) ^ Load32BE(dk));
    Store32BE(block + 4, last(s1, s0, s3, s2) ^ Load32BE(dk + 4));
    Store32BE(block + 8, last(s2, s1, s0, s3) ^ Load32BE(dk + 8));
    Store32BE(block + 12, last(s3, s2, s1, s0) ^ Load32BE(dk + 12));
}

#ifdef PANDREL_AES_NI
// In and out may be the same buffer, since each 8-block group is fully loaded before it is stored.
// k has room for 14 rounds plus the initial key.
__attribute__((target("aes,sse2"))) void EncryptAesNi(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                                                     std::uint8_t* out, std::size_t count) {
    // The round keys stay in registers where they fit; the copy and the blocks in flight are wiped at the end
    // (WipeStackBelow in the callers takes what the compiler spilled elsewhere).
    __m128i k[15] = {};
    __m128i b[8] = {};
    for (int r = 0; r <= rounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
    // Eight independent blocks keep the AES unit busy; its latency is several cycles per round.
    for (; count >= 8; count -= 8, in += 128, out += 128) {
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)), k[0]);
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k[r]);
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_aesenclast_si128(b[j], k[rounds]));
    }
    // Leftover blocks, fewer than 8, go one at a time; with count 0 only the key copy and wipe
    // run.
    for (; count > 0; --count, in += 16, out += 16) {
        b[0] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), k[0]);
        for (int r = 1; r < rounds; ++r) b[0] = _mm_aesenc_si128(b[0], k[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(b[0], k[rounds]));
    }
    SecureWipe(k, sizeof(k));
    SecureWipe(b, sizeof(b));
}

// Counter mode with the counter in a register: on x86 the low 8 bytes of the block, read little-endian, are
// the low 64-bit lane, so one 64-bit add steps it (wrapping within those 8 bytes as the mode wants).
__attribute__((target("aes,sse2"))) void CounterAesNi(const std::uint8_t* rk, int rounds, std::uint8_t* nonce,
                                                     std::uint8_t* data, std::size_t count, std::uint8_t* lastBlock) {
    __m128i k[15] = {};
    __m128i b[8] = {};
    for (int r = 0; r <= rounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
    // The counter is added to before each block, so the first block uses nonce + 1. For count 3
    // and a low lane N, the blocks use N+1, N+2 and N+3, and the nonce is left at N+3.
    __m128i ctr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nonce));
    const __m128i one = _mm_set_epi64x(0, 1);
    // If count were 0, this zero block would be stored to lastBlock; CodeCounterBlocks avoids that
    // by calling here only for Count > 0.
    __m128i last = _mm_setzero_si128();
    for (; count >= 8; count -= 8, data += 128) {
        for (int j = 0; j < 8; ++j) {
            ctr = _mm_add_epi64(ctr, one);
            b[j] = _mm_xor_si128(ctr, k[0]);
        }
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k[r]);
        for (int j = 0; j < 8; ++j) {
            b[j] = _mm_aesenclast_si128(b[j], k[rounds]);
            __m128i* p = reinterpret_cast<__m128i*>(data + 16 * j);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b[j]));
        }
        // The key stream of the group's last block is kept for lastBlock, and the tail loop
        // overwrites it if any blocks follow.
        last = b[7];
    }
    for (; count > 0; --count, data += 16) {
        ctr = _mm_add_epi64(ctr, one);
        b[0] = _mm_xor_si128(ctr, k[0]);
        for (int r = 1; r < rounds; ++r) b[0] = _mm_aesenc_si128(b[0], k[r]);
        b[0] = _mm_aesenclast_si128(b[0], k[rounds]);
        __m128i* p = reinterpret_cast<__m128i*>(data);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b[0]));
        last = b[0];
    }
    // The updated counter is written back so that the next call continues the stream.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nonce), ctr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lastBlock), last);
    SecureWipe(k, sizeof(k));
    SecureWipe(b, sizeof(b));
}

// AESDEC computes the equivalent inverse cipher's round, so it needs the same
// InvMixColumns-adjusted keys as DecryptTable, read from the top key down.
__attribute__((target("aes,sse2"))) void DecryptAesNi(const std::uint8_t* dk, int rounds, std::uint8_t* block) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk + 16 * rounds)));
    for (int r = rounds - 1; r >= 1; --r)
        b = _mm_aesdec_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk + 16 * r)));
    b = _mm_aesdeclast_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), b);
}

bool DetectAesNi() {
    // AesNiAvailable is set during static initialisation, possibly before the compiler's CPU data
    // is filled in. This call fills it first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}
#else
bool DetectAesNi() { return false; }
#endif

// Read once per process; every constructor copies it into FUseHardware.
const bool AesNiAvailable = DetectAesNi();

TRef<TCipher> Create() { return TRef<TCipher>(new TCipher_Rijndael()); }
const TCipherClassInfo RijndaelClass{"TCipher_Rijndael", 16, 32, 480, Create};

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TCipher(&RijndaelClass, nullptr), FUseHardware(AesNiAvailable) {}

TCipher_Rijndael::TCipher_Rijndael(std::string_view Password, TProtection* AProtection)
    : TCipher(&RijndaelClass, AProtection), FUseHardware(AesNiAvailable) {
    // An empty pass-phrase leaves the object without a key.
    if (!Password.empty()) InitKey(Password, nullptr);
}

TCipher_Rijndael::TCipher_Rijndael(std::uint8_t* Key, std::size_t KeyLength)
    : TCipher(&RijndaelClass), FUseHardware(AesNiAvailable) {
    // A null Key leaves the object without a key, whatever KeyLength is.
    if (Key) InitKey(Key, KeyLength, nullptr);
}

TCipherClass TCipher_Rijndael::Class() { return &RijndaelClass; }

bool TCipher_Rijndael::HardwareAvailable() { return AesNiAvailable; }

const std::uint8_t* TCipher_Rijndael::KnownAnswer() const { RaiseNotImplemented("Not implemented 20"); }

void TCipher_Rijndael::Init(const void* Key, std::int64_t Size, const void* IVector) {
    Size = PrepareKeySetup(Size);
    // Sizes up to 16 give 10 rounds and up to 24 give 12; anything larger gives 14. For example, a
    // 20-byte key gets 12 rounds and is zero-padded to 24 bytes in key.
    FRounds = Size <= 16 ? 10 : Size <= 24 ? 12 : 14;
    // nk is the key length in words: 4, 6 or 8. words is 44, 52 or 60, which fills at most the 60
    // entries of w and the 240 bytes of each half.
    const int nk = FRounds - 6, words = 4 * (FRounds + 1);
    std::uint8_t key[32] = {};
    if (Key && Size > 0) std::memcpy(key, Key, static_cast<std::size_t>(Size));

    // The key schedule (FIPS 197, 5.2) into the first half of the work area, as bytes in FIPS order.
    std::uint32_t w[60];
    for (int i = 0; i < nk; ++i) w[i] = Load32BE(key + 4 * i);
    // Doubled by XTime after each use: 01, 02, 04, up to 80, then 1B, 36.
    std::uint32_t rcon = 0x01;
    for (int i = nk; i < words; ++i) {
        std::uint32_t t = w[i - 1];
        auto sub = [](std::uint32_t v) {
            return std::uint32_t(T.S[v >> 24]) << 24 | std::uint32_t(T.S[(v >> 16) & 0xFF]) << 16 |
                   std::uint32_t(T.S[(v >> 8) & 0xFF]) << 8 | T.S[v & 0xFF];
        };
        // Every nk-th word gets RotWord, SubWord and the round constant in the top byte.
        if (i % nk == 0) {
            t = sub(RotateLeft32(t, 8)) ^ (rcon << 24);
            rcon = XTime(static_cast<std::uint8_t>(rcon));
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys (nk = 8) get this extra SubWord, halfway through each 8-word
            // group.
            t = sub(t);
        }
        // Each word depends on the word before it and the one nk back, so the loop must run in
        // index order.
        w[i] = w[i - nk] ^ t;
    }
    std::uint8_t* ek = User();
    std::uint8_t* dk = User() + HalfWorkArea;
    for (int i = 0; i < words; ++i) Store32BE(ek + 4 * i, w[i]);
    // The decryption keys: the same, with InvMixColumns applied to the inner round keys.
    for (int i = 0; i < words; ++i) {
        std::uint32_t v = w[i];
        // The first and last round keys, words 0 to 3 and 4·FRounds upward, are used as they are.
        // Only the inner rounds get InvMixColumns, which is what the equivalent inverse cipher
        // requires.
        if (i >= 4 && i < 4 * FRounds)
            v = T.Td[0][T.S[v >> 24]] ^ T.Td[1][T.S[(v >> 16) & 0xFF]] ^ T.Td[2][T.S[(v >> 8) & 0xFF]] ^ T.Td[3][T.S[v & 0xFF]];
        Store32BE(dk + 4 * i, v);
    }
    SecureWipe(w, sizeof(w));
    SecureWipe(key, sizeof(key));
    // FinishKeySetup, which receives the vector, runs after this mark, and EncryptBlock and
    // DecryptBlock refuse to run until the mark is set.
    SetKeyScheduled();
    FinishKeySetup(IVector);
}

void TCipher_Rijndael::EncryptBlock(void* Block) {
    CheckKeyScheduled();
    auto* b = static_cast<std::uint8_t*>(Block);
#ifdef PANDREL_AES_NI
    if (FUseHardware) {
        // Both the hardware and table paths read the encryption keys from the first half of the
        // work area.
        EncryptAesNi(User(), FRounds, b, b, 1);
        return;
    }
#endif
    EncryptTable(User(), FRounds, b);
}

void TCipher_Rijndael::DecryptBlock(void* Block) {
    CheckKeyScheduled();
    auto* b = static_cast<std::uint8_t*>(Block);
#ifdef PANDREL_AES_NI
    if (FUseHardware) {
        // The hardware path reads the same second-half keys as DecryptTable.
        DecryptAesNi(User() + HalfWorkArea, FRounds, b);
        return;
    }
#endif
    DecryptTable(User() + HalfWorkArea, FRounds, b);
}

void TCipher_Rijndael::EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
#ifdef PANDREL_AES_NI
    if (FUseHardware) {
        EncryptAesNi(User(), FRounds, In, Out, Count);
        return;
    }
#endif
    // The table path codes in place: each block is first copied to Out unless the buffers
    // coincide.
    for (std::size_t i = 0; i < Count; ++i) {
        if (Out != In) std::memcpy(Out + 16 * i, In + 16 * i, 16);
        EncryptTable(User(), FRounds, Out + 16 * i);
    }
}

void TCipher_Rijndael::CodeCounterBlocks(std::uint8_t* Nonce, std::uint8_t* Data, std::size_t Count,
                                         std::uint8_t* LastBlock) {
#ifdef PANDREL_AES_NI
    // Count 0 goes to the base class, so the hardware path never overwrites LastBlock with the
    // zero block it starts from.
    if (FUseHardware && Count > 0) {
        CounterAesNi(User(), FRounds, Nonce, Data, Count, LastBlock);
        return;
    }
#endif
    TCipher::CodeCounterBlocks(Nonce, Data, Count, LastBlock);
}

}  // namespace pandrel
