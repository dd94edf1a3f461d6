// Speed of AES-CTR, HMAC-SHA1 and PBKDF2-HMAC-SHA1 beside OpenSSL's figures for the same work on this machine
// (`openssl speed`, and the system Python's hashlib, which calls OpenSSL, for PBKDF2). Both sides are timed
// in-process here: `openssl speed` and Python's timeit time their own loops, and so do we.
//
//   bench_crypto [--smoke] [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchHarness.h"
#include "crypto/Crypto.h"

using namespace pandrel;
using namespace pandrel::bench;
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

int Seconds = 2;  // per figure of `openssl speed` (its least is 1)
double OurSeconds = 1.5;

// Bytes per second of `openssl speed -mr` for the 16 KiB block ("+F:n:name:bytes_per_second"); 0 if unknown.
double OpenSslBytesPerSecond(const std::string& args) {
    static std::map<std::string, double> known;  // one figure per algorithm, for both of our paths
    if (auto it = known.find(args); it != known.end()) return it->second;
    std::string out = Run("openssl speed -mr -seconds " + std::to_string(Seconds) + " -bytes " + std::to_string(BlockSize) + " " + args + " 2>/dev/null");
    auto pos = out.rfind("+F:");
    if (pos == std::string::npos) return 0;
    auto colon = out.rfind(':', out.find('\n', pos));
    return known[args] = std::atof(out.c_str() + colon + 1);
}

// Calls work repeatedly for about OurSeconds; returns calls per second.
double Rate(const std::function<void()>& work) {
    work();  // warm up
    std::size_t calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i) work();
        calls += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < OurSeconds);
    return calls / elapsed;
}

std::string RateText(double v, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
    return buf;
}

// Rates (higher is faster) shown as they are; the ratio is of the time the same work takes, ours/peer.
void Report(TBench& bench, const std::string& what, double ours, double peer, const char* unit,
            const std::string& peerProgram, const std::string& peerLabel) {
    if (!TBench::Installed(peerProgram)) bench.Note(peerProgram + " is not installed: its comparison is skipped");
    else if (peer <= 0) bench.Fail(peerLabel + " gave no figure for " + what);
    bench.Row(what, RateText(ours, unit), {{peerLabel, peer > 0 ? RateText(peer, unit) : "", peer > 0 ? peer / ours : 0}});
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, std::string("bench_crypto: ciphers and hashes in-process, both sides (AES instructions: ") +
                                 (TCipher_Rijndael::HardwareAvailable() ? "yes" : "no") +
                                 "; SHA instructions: " + (Sha1HardwareAvailable() ? "yes" : "no") + ")");
    bench.Describe(bench.Smoke() ? "smoke run: rates over a moment" : "rates over about 2 s on each side");
    if (bench.Smoke()) {
        Seconds = 1;
        OurSeconds = 0.05;
    }
    std::vector<std::uint8_t> data(BlockSize, 0x5A);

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
            Report(bench, name, mb, peer, "MB/s", "openssl", "openssl speed");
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
        Report(bench, "HMAC-SHA1", mb, OpenSslBytesPerSecond("-hmac sha1") / 1e6, "MB/s", "openssl", "openssl speed");
    }

    {
        const char salt[] = "0123456789abcdef";
        std::uint8_t dk[66];
        double perSecond = Rate([&] { DerivePbkdf2Sha1("password", 8, salt, 16, 1000, dk, sizeof(dk)); });
        std::string py = Run(
            TBench::Python() + " -c \"import hashlib,timeit;n=" + std::to_string(bench.Smoke() ? 5 : 200) + ";"
            "t=timeit.timeit(lambda:hashlib.pbkdf2_hmac('sha1',b'password',b'0123456789abcdef',1000,66),number=n);"
            "print(n/t)\" 2>/dev/null");
        Report(bench, "PBKDF2 66 bytes, 1000 it.", perSecond, std::atof(py.c_str()), "/s", TBench::Python(), "python3 hashlib");
    }
    return bench.Finish();
}
