// Speed of AES-CTR, HMAC-SHA1 and PBKDF2-HMAC-SHA1 beside OpenSSL's figures for the same work on this machine
// (`openssl speed`, and Python's hashlib, which calls OpenSSL, for PBKDF2), printed as time ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "crypto/Crypto.h"

using namespace pandrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BlockSize = 16384;

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Bytes per second of `openssl speed -mr` for the 16 KiB block ("+F:n:name:bytes_per_second"); 0 if unknown.
double OpenSslBytesPerSecond(const std::string& args) {
    std::string out = Run("openssl speed -mr -seconds 2 -bytes " + std::to_string(BlockSize) + " " + args + " 2>/dev/null");
    auto pos = out.rfind("+F:");
    if (pos == std::string::npos) return 0;
    auto colon = out.rfind(':', out.find('\n', pos));
    return std::atof(out.c_str() + colon + 1);
}

// Calls work repeatedly for about a second; returns calls per second.
double Rate(const std::function<void()>& work) {
    work();  // warm up
    std::size_t calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i) work();
        calls += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 1.5);
    return calls / elapsed;
}

void Report(const char* what, double ours, double peer, const char* unit, const char* peerName) {
    if (peer > 0)
        std::printf("%-26s ours %10.1f %s   %-8s %10.1f %s   time ratio ours/%s %.2f\n", what, ours, unit, peerName, peer,
                    unit, peerName, peer / ours);
    else
        std::printf("%-26s ours %10.1f %s   (%s figure not available)\n", what, ours, unit, peerName);
}

}  // namespace

int main() {
    std::vector<std::uint8_t> data(BlockSize, 0x5A);
    std::printf("AES instructions: %s; SHA instructions: %s\n", TCipher_Rijndael::HardwareAvailable() ? "yes" : "no",
                Sha1HardwareAvailable() ? "yes" : "no");

    for (int bits : {128, 256}) {
        for (bool hardware : {true, false}) {
            if (hardware && !TCipher_Rijndael::HardwareAvailable()) continue;
            TSecureBytes key(static_cast<std::size_t>(bits / 8), 0x11);
            TCipher_Rijndael cipher(key);
            cipher.SetUseHardware(hardware);
            cipher.SetMode(TCipherMode::cmCTR);
            double mb = Rate([&] { cipher.EncodeBuffer(data.data(), data.data(), BlockSize); }) * BlockSize / 1e6;
            std::string name = "AES-" + std::to_string(bits) + "-CTR" + (hardware ? "" : " (table path)");
            double peer = OpenSslBytesPerSecond("-evp aes-" + std::to_string(bits) + "-ctr") / 1e6;
            Report(name.c_str(), mb, peer, "MB/s", "OpenSSL");
        }
    }

    {
        const char key[] = "0123456789abcdef0123";
        PHashDesc sha1 = HashDescFindByName("SHA1");
        double mb = Rate([&] {
                        THMAC_Context ctx;
                        HmacStart(ctx, sha1, key, 20);
                        HmacFeed(ctx, data.data(), BlockSize);
                        THashDigest mac;
                        HmacFinish(ctx, mac);
                    }) * BlockSize / 1e6;
        Report("HMAC-SHA1", mb, OpenSslBytesPerSecond("-hmac sha1") / 1e6, "MB/s", "OpenSSL");
    }

    {
        const char salt[] = "0123456789abcdef";
        std::uint8_t dk[66];
        double perSecond = Rate([&] { DerivePbkdf2Sha1("password", 8, salt, 16, 1000, dk, sizeof(dk)); });
        std::string py = Run(
            "python3 -c \"import hashlib,timeit;n=200;"
            "t=timeit.timeit(lambda:hashlib.pbkdf2_hmac('sha1',b'password',b'0123456789abcdef',1000,66),number=n);"
            "print(n/t)\" 2>/dev/null");
        Report("PBKDF2 66 bytes, 1000 it.", perSecond, std::atof(py.c_str()), "/s  ", "hashlib");
    }
    return 0;
}
