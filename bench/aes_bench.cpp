// Reading speed of AES-protected archives made by 7-Zip, beside 7-Zip on the same files, as whole processes
// on one thread each, bound to the same processor, rounds taken in turn (bench/BenchHarness.h):
//   - every entry of a ~200 MB AES-256 archive extracted and written to standard output (/dev/null), beside
//     `7zz x -so -mmt=1 -p...`: once with the Deflate entries 7-Zip makes by default, where inflating weighs
//     as much as the cipher, and once with the same files stored, where only AES-CTR and HMAC-SHA1 count;
//   - 1,000 protected entries of 2 KB loaded into memory one by one, as the thumbnails load them (one key
//     derivation each dominates), beside `7zz t -mmt=1 -p...`; neither side writes anything.
//
// Usage: bench_aes [--smoke] [--rounds N] [--work DIR] [--cpus LIST]
//        bench_aes --read ARCHIVE PASSWORD [--stdout]   the measured side: every entry read into memory (and
//                                                        written to standard output), a summary on stderr
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "base/Stream.h"
#include "crypto/CipherRijndael.h"
#include "crypto/Sha1.h"
#include "bench/BenchHarness.h"
#include "crypto/AESCryptoTransform.h"

namespace {

const char* const Password = "bench pass";

// Files like read_bench's: "photos" of high-entropy bytes and text, scaled; or many small "photos". Deflated
// at 7-Zip's default level, or stored ("-stored" after the kind).
const char* FixtureScript = R"PY(
import os, random, subprocess, sys
out, work, kind, scale, password = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
level = ["-mx=0"] if kind.endswith("-stored") else []
kind = kind.removesuffix("-stored")
os.makedirs(work, exist_ok=True)
rnd = random.Random(1)
table = bytes(i * 200 // 256 for i in range(256))
if kind == "large":
    for i in range(80):
        with open(os.path.join(work, f"photo{i:03}.jpg"), "wb") as f:
            f.write(rnd.randbytes(int((1_800_000 + rnd.randrange(400_000)) * scale)).translate(table))
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 10))) for _ in range(5000)]
    for i in range(20):
        with open(os.path.join(work, f"notes{i:02}.txt"), "w") as f:
            f.write(" ".join(rnd.choices(words, k=int(330_000 * scale))))
else:
    for i in range(int(1000 * scale)):
        with open(os.path.join(work, f"thumb{i:04}.jpg"), "wb") as f:
            f.write(rnd.randbytes(2048).translate(table))
subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", *level, "-p" + password, out, "."], cwd=work, check=True,
               stdout=subprocess.DEVNULL)
)PY";

std::string MakeArchive(pandrel::bench::TBench& bench, const std::string& kind, double scale) {
    return bench.Fixture("aes-" + kind + (bench.Smoke() ? "-smoke" : "") + ".zip", [&](const std::string& part) {
        const std::string source = bench.Work() + "/aes-" + kind + "-src";
        bench.Must({pandrel::bench::TBench::Python(), "-c", FixtureScript, part, source, kind, std::to_string(scale),
                    Password});
        pandrel::bench::RemoveTree(source);
    });
}

// The measured side: every entry into one reused memory stream, as the thumbnail loader does.
int Read(const std::string& archive, const std::string& password, bool toStdout) {
    const std::uint64_t before = pandrel::TAESCryptoTransform::DerivationCount();
    pandrel::TZipArchiver zip;
    zip.SetFileName(archive);
    zip.OpenArchive(0);
    zip.SetPassword(pandrel::TSecureString(std::string_view(password)));
    pandrel::TMemoryStream out;
    std::int64_t total = 0;
    const int entries = DirManagerOf(zip)->CDir.Count();
    for (int i = 0; i < entries; ++i) {
        out.SetSize(0);
        zip.ExtractItemToStream(i, out, 0, 0);
        total += out.Size();
        if (toStdout && std::fwrite(out.Memory(), 1, std::size_t(out.Size()), stdout) != std::size_t(out.Size()))
            throw std::runtime_error("cannot write to standard output");
    }
    zip.CloseArchive();
    if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write to standard output");
    std::fprintf(stderr, "%d %lld %llu\n", entries, static_cast<long long>(total),
                static_cast<unsigned long long>(pandrel::TAESCryptoTransform::DerivationCount() - before));
    return 0;
}

// Whether every entry of the archive is kept with method ("AES-256 Deflate", "AES-256 Store"), as 7-Zip lists it:
// the row names the method, and 7-Zip stores an entry that would not shrink whatever it was asked.
bool EveryEntryIs(pandrel::bench::TBench& bench, const std::string& archive, const std::string& method) {
    const std::string listing = bench.Work() + "/aes-methods.txt";
    bench.Capture({"7zz", "l", "-slt", std::string("-p") + Password, archive}, listing);
    int entries = 0, others = 0;
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Method = ", 0) == 0) {
            ++entries;
            others += line != "Method = " + method;
        }
    pandrel::bench::RemoveTree(listing);
    return entries > 0 && others == 0;
}

// Checks the reading side once (its bytes against 7-Zip's, one key derivation an entry, the entries' method
// when the task names one), then races both.
void Compare(pandrel::bench::TBench& bench, const std::string& task, const std::string& archive, bool extract,
             const std::string& method = {}) {
    using namespace pandrel::bench;
    if (!method.empty() && !EveryEntryIs(bench, archive, method))
        bench.Fail(task + ": not every entry is kept as " + method);
    std::vector<std::string> ours = {bench.Tool("bench_aes"), "--read", archive, Password};
    std::vector<std::string> peer = {"7zz", extract ? "x" : "t", "-mmt=1", std::string("-p") + Password, archive};
    if (extract) {
        ours.push_back("--stdout");
        peer.insert(peer.begin() + 2, "-so");
    }
    const std::string oursOut = bench.Work() + "/aes-ours.out", peerOut = bench.Work() + "/aes-7zz.out",
                      summary = bench.Work() + "/aes-summary.txt";
    const TRun run = Launch(ours, oursOut, summary);
    if (!run.Ok) throw std::runtime_error("the reading side failed: " + run.Error);
    int entries = 0;
    long long bytes = 0;
    unsigned long long derivations = 0;
    std::ifstream in(summary);
    if (!(in >> entries >> bytes >> derivations)) throw std::runtime_error("the reading side printed no summary");
    bench.Note(task + ": " + std::to_string(entries) + " entries, " + std::to_string(bytes) + " bytes, " +
               std::to_string(derivations) + " key derivations");
    if (derivations != static_cast<unsigned long long>(entries))
        bench.Fail("expected one key derivation per entry");
    if (extract && TBench::Installed("7zz")) {
        bench.Capture(peer, peerOut);
        if (!SameFiles(oursOut, peerOut)) bench.Fail("our bytes differ from 7zz x -so's");
    }
    RemoveTree(oursOut);
    RemoveTree(peerOut);
    const std::vector<TCommand> commands = {
        {"bench_aes --read", ours},
        {std::string("7zz ") + (extract ? "x -so" : "t") + " -mmt=1", peer},
    };
    bench.TimeRow(task, commands, bench.Race(commands));
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--read") == 0) {
        try {
            return Read(argv[2], argv[3], argc == 5 && std::strcmp(argv[4], "--stdout") == 0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_aes --read: %s\n", e.what());
            return 1;
        }
    }
    // Every row rests on the processor: AES-CTR on its AES instructions, the key derivation and the HMAC on its
    // SHA instructions; the heading says which it has.
    pandrel::bench::TBench bench(
        argc, argv,
        std::string("bench_aes: reading AES-256 archives made by 7-Zip, whole processes (AES instructions: ") +
            (pandrel::TCipher_Rijndael::HardwareAvailable() ? "yes" : "no") +
            "; SHA instructions: " + (pandrel::Sha1HardwareAvailable() ? "yes" : "no") + ")");
    try {
        const std::string large = bench.Smoke() ? "extract a small AES-256 archive of " : "extract a 200 MB AES-256 archive of ";
        Compare(bench, large + "Deflate entries to standard output", MakeArchive(bench, "large", bench.Pick(1.0, 0.01)),
                true, "AES-256 Deflate");
        Compare(bench, large + "stored entries to standard output",
                MakeArchive(bench, "large-stored", bench.Pick(1.0, 0.01)), true, "AES-256 Store");
        const double small = bench.Pick(1.0, 0.02);
        Compare(bench, "load " + pandrel::bench::Thousands(static_cast<long long>(1000 * small)) +
                           " AES-256 entries of 2 KB one by one",
                MakeArchive(bench, "small", small), false);
    } catch (const std::exception& e) {
        bench.Fail(e.what());
    }
    return bench.Finish();
}
