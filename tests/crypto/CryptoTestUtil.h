// Helpers of the cipher library tests: hex text and the call shapes every known answer is run in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/CipherRijndael.h"

namespace pandrel {

// A look into the cipher's work area (round keys of both directions), which tests check is filled and wiped.
struct TRijndaelInspector {
    static const std::uint8_t* WorkArea(TCipher_Rijndael& Cipher) { return Cipher.User(); }
};

}  // namespace pandrel

namespace pandrel::test {

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const void* p, std::size_t n) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", static_cast<const std::uint8_t*>(p)[i]);
        out += buf;
    }
    return out;
}
inline std::string ToHex(const std::string& s) { return ToHex(s.data(), s.size()); }

// Piece sizes for feeding data: 0 stands for all at once, then whole blocks, then odd sizes.
inline const std::vector<std::size_t>& CallShapes() {
    static const std::vector<std::size_t> shapes{0, 16, 64, 1, 3, 7, 63, 65};
    return shapes;
}

// Calls feed(pointer, length) over data in pieces of the given size (0: one call).
template <class F>
void FeedInPieces(const std::string& data, std::size_t piece, F feed) {
    if (piece == 0 || data.empty()) {
        feed(data.data(), data.size());
        return;
    }
    for (std::size_t pos = 0; pos < data.size(); pos += piece) feed(data.data() + pos, std::min(piece, data.size() - pos));
}

}  // namespace pandrel::test
