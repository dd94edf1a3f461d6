// Speed of AES-CTR, SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 beside OpenSSL's figures for the same work on this
// machine (`openssl speed -elapsed`, and the system Python's hashlib, which calls OpenSSL, for PBKDF2). Both
// sides time their own loops by the wall clock, in rounds taken in turn (ours, then the peer's), both bound to
// the same processor; the ratio is the median and the least of the rounds' ratios of the time the same work
// takes. Every row names the path it runs: the processor's AES or SHA instructions, or the portable code
// (beside OpenSSL with the same instructions turned off).
//
//   bench_crypto [--smoke] [--rounds N] [--cpus LIST]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchHarness.h"
#include "crypto/Crypto.h"

using namespace pandrel;
using namespace pandrel::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BlockSize = 16384;

int Seconds = 2;  // per figure of `openssl speed` (its least is 1)
double OurSeconds = 2;

// What a peer printed, run through the launcher on the given processors; empty when it failed.
std::string Output(TBench& bench, const std::vector<std::string>& argv, const std::vector<int>& cpus) {
    const std::string out = bench.Work() + "/crypto-peer.txt";
    const TRun run = Launch(argv, out, bench.Work() + "/stderr.log", cpus);
    if (!run.Ok) {
        bench.Note(run.Error);
        return "";
    }
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What OpenSSL is told to leave out of the processor's abilities: the SHA extensions are bit 29 of the
// second word (CPUID leaf 7, EBX). Without them it runs the SIMD code it has for processors that lack them.
const char* const OpenSslWithoutSha = "OPENSSL_ia32cap=:~0x20000000";

// Bytes per second by the wall clock of `openssl speed -elapsed -mr` for the 16 KiB block
// ("+F:n:name:bytes_per_second"); 0 if unknown. environment: a VAR=VALUE for it, or none.
double OpenSslBytesPerSecond(TBench& bench, const std::string& what, const std::string& name,
                             const std::vector<int>& cpus, const char* environment = nullptr) {
    std::vector<std::string> argv = {"openssl", "speed", "-elapsed", "-mr", "-seconds", std::to_string(Seconds),
                                     "-bytes", std::to_string(BlockSize)};
    if (environment) argv.insert(argv.begin(), {"env", environment});
    argv.push_back(what);
    argv.push_back(name);
    const std::string out = Output(bench, argv, cpus);
    const auto pos = out.rfind("+F:");
    if (pos == std::string::npos) return 0;
    const auto colon = out.rfind(':', out.find('\n', pos));
    return std::atof(out.c_str() + colon + 1);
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

// Takes Rounds() pairs in turn, ours first, both on the processors of a single-threaded row; shows the median
// rates (higher is faster) and the median and least of the rounds' ratios of the time the same work takes.
void Compare(TBench& bench, const std::string& what, const char* unit, const std::function<double()>& ours,
             const std::function<double(const std::vector<int>&)>& peer, const std::string& peerProgram,
             const std::string& peerLabel) {
    const std::vector<int> cpus = bench.CpusFor(1);
    const bool installed = TBench::Installed(peerProgram);
    if (!installed) bench.Note(peerProgram + " is not installed: its comparison is skipped");
    std::vector<double> oursRates, peerRates, ratios;
    for (int round = 0; round < bench.Rounds(); ++round) {
        BindTo(cpus);
        oursRates.push_back(ours());
        BindTo({});
        if (!installed) continue;
        const double p = peer(cpus);
        if (p <= 0) {
            bench.Fail(peerLabel + " gave no figure for " + what);
            break;
        }
        peerRates.push_back(p);
        ratios.push_back(p / oursRates.back());
    }
    TFigure f{peerLabel, "", 0, 0};
    if (!ratios.empty()) {
        f.Text = RateText(Median(peerRates), unit);
        f.Ratio = Median(ratios);
        f.Least = *std::min_element(ratios.begin(), ratios.end());
    }
    bench.Row(what, RateText(Median(oursRates), unit), {f});
}

}  // namespace

int main(int argc, char** argv) {
    TBench bench(argc, argv, std::string("bench_crypto: ciphers and hashes in-process, both sides (AES instructions: ") +
                                 (TCipher_Rijndael::HardwareAvailable() ? "yes" : "no") +
                                 "; SHA instructions: " + (Sha1HardwareAvailable() ? "yes" : "no") + ")");
    bench.Describe(bench.Smoke() ? "smoke run: rates over a moment"
                                 : "rates by the wall clock over about 2 s on each side, " +
                                       std::to_string(bench.Rounds()) + " rounds taken in turn on one processor");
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
            const std::string name = "aes-" + std::to_string(bits) + "-ctr";
            Compare(
                bench, "AES-" + std::to_string(bits) + "-CTR" + (hardware ? " (AES instructions)" : " (table path)"), "MB/s",
                [&] { return Rate([&] { cipher.EncodeBuffer(data.data(), data.data(), BlockSize); }) * BlockSize / 1e6; },
                [&](const std::vector<int>& cpus) { return OpenSslBytesPerSecond(bench, "-evp", name, cpus) / 1e6; },
                "openssl", "openssl speed -elapsed");
        }
    }

    // SHA-1 on both paths: with the processor's SHA instructions beside OpenSSL's own use of them, and the
    // portable code beside OpenSSL told not to use them (as on a processor without them, where it still runs
    // its SSSE3 or AVX2 code).
    PHashDesc sha1 = HashDescFindByName("SHA1");
    for (bool hardware : {true, false}) {
        if (hardware && !Sha1HardwareAvailable()) continue;
        Sha1UseHardware(hardware);
        Compare(
            bench, hardware ? "SHA-1 (SHA instructions)" : "SHA-1 (portable path)", "MB/s",
            [&] {
                return Rate([&] {
                           THashDigest digest;
                           HashDescDigest(sha1, digest, data.data(), BlockSize);
                       }) * BlockSize / 1e6;
            },
            [&](const std::vector<int>& cpus) {
                return OpenSslBytesPerSecond(bench, "-evp", "sha1", cpus, hardware ? nullptr : OpenSslWithoutSha) / 1e6;
            },
            "openssl", hardware ? "openssl speed -elapsed" : "openssl speed -elapsed, SHA instructions off");
    }
    Sha1UseHardware(true);

    {
        const char key[] = "0123456789abcdef0123";
        Compare(
            bench, Sha1HardwareAvailable() ? "HMAC-SHA1 (SHA instructions)" : "HMAC-SHA1 (portable path)", "MB/s",
            [&] {
                return Rate([&] {
                           THMAC_Context ctx;
                           HmacStart(ctx, sha1, key, 20);
                           HmacFeed(ctx, data.data(), BlockSize);
                           THashDigest mac;
                           HmacFinish(ctx, mac);
                       }) * BlockSize / 1e6;
            },
            [&](const std::vector<int>& cpus) { return OpenSslBytesPerSecond(bench, "-hmac", "sha1", cpus) / 1e6; },
            "openssl", "openssl speed -elapsed");
    }

    {
        const char salt[] = "0123456789abcdef";
        std::uint8_t dk[66];
        // timeit times by the wall clock (time.perf_counter), over about as long as our loop.
        const std::string python =
            "import hashlib,time\n"
            "f=lambda:hashlib.pbkdf2_hmac('sha1',b'password',b'0123456789abcdef',1000,66)\n"
            "f();n=0;s=time.perf_counter()\n"
            "while True:\n"
            "    for i in range(16): f()\n"
            "    n+=16;e=time.perf_counter()-s\n"
            "    if e>=" + std::to_string(OurSeconds) + ": break\n"
            "print(n/e)\n";
        Compare(
            bench,
            std::string("PBKDF2 66 bytes, 1000 it. (") + (Sha1HardwareAvailable() ? "SHA instructions" : "portable path") +
                ")",
            "/s",
            [&] { return Rate([&] { DerivePbkdf2Sha1("password", 8, salt, 16, 1000, dk, sizeof(dk)); }); },
            [&](const std::vector<int>& cpus) {
                return std::atof(Output(bench, {TBench::Python(), "-c", python}, cpus).c_str());
            },
            TBench::Python(), "python3 hashlib");
    }
    return bench.Finish();
}
