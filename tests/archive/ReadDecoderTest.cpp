// The entry decoding core over raw Deflate and stored data made here with zlib: blocks, windows, the
// declared-size limit, cancel, short reads and writes, decryption in place, and the CRC helpers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "archive/ZFCrc32.h"
#include "archive/ZFItemDecoder.h"
#include "base/Stream.h"

namespace pandrel {
namespace {

constexpr std::int64_t MiB = 1 << 20;

std::string RawDeflate(const std::string& data, int level = 6, int flush = Z_FINISH) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_GE(deflate(&z, flush), 0);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint32_t ZlibCrc(const std::string& s) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// Reads from a string, optionally "encrypted" by xor with a running counter so a decryption that skips or
// repeats a byte shows.
struct TTestHost : IZFItemDecoderHost {
    std::string Input;
    std::size_t Pos = 0;
    bool Xor = false;
    std::uint8_t XorState = 0x5A;
    std::int64_t FailWriteAfter = -1;  // bytes accepted before writes come up short
    int DiskFullCalls = 0;
    bool Cancel = false;
    std::vector<std::int64_t> Progress;
    std::function<void(std::int64_t)> OnProgress;
    std::int64_t Accepted = 0;

    bool ReadSpannedBlock(std::uint8_t* Buffer, std::int32_t n) override {
        std::size_t k = std::min<std::size_t>(n, Input.size() - Pos);
        std::memcpy(Buffer, Input.data() + Pos, k);
        Pos += k;
        return k == static_cast<std::size_t>(n);
    }
    void DecryptBlock(std::uint8_t* Buffer, std::int32_t n) override {
        for (std::int32_t i = 0; i < n; ++i) Buffer[i] ^= XorState++;
    }
    bool WriteBlockWithRetry(TStream& Stream, const std::uint8_t* Buffer, std::int32_t Count) override {
        if (FailWriteAfter >= 0 && Accepted + Count > FailWriteAfter) {
            ++DiskFullCalls;
            Cancel = true;
            return false;
        }
        Accepted += Count;
        Stream.WriteBuffer(Buffer, Count);
        return true;
    }
    void ItemProgress(std::int64_t p) override {
        Progress.push_back(p);
        if (OnProgress) OnProgress(p);
    }
    bool ProgressCancelled() override { return Cancel; }

    void Encrypt() {
        std::uint8_t s = XorState;
        for (auto& c : Input) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ s++);
    }
};

std::string Contents(TMemoryStream& m) { return std::string(reinterpret_cast<char*>(m.Memory()), m.Size()); }

TEST(ReadCrc32, RegisterMatchesZlibAndSplitsAnywhere) {
    std::string data = test::RandomData(100000, 3);
    std::uint32_t reg = ZFCrc32Init;
    for (std::size_t off = 0, step = 1; off < data.size(); off += step, step = step * 3 + 1)
        UpdateCrc32(data.data() + off, static_cast<std::int32_t>(std::min(step, data.size() - off)), reg);
    EXPECT_EQ(~reg, ZlibCrc(data));
    EXPECT_EQ(~CalcCrc32(ZFCrc32Init, "123456789", 9), 0xCBF43926u);  // the check value of CRC-32
    EXPECT_EQ(CalcCrc32(0x1234, "x", 0), 0x1234u);
    EXPECT_EQ(CalcCrc32(0x1234, "x", -1), 0x1234u);
}

TEST(ReadCrc32, ZlibHeaderForLevel) {
    const std::pair<int, std::uint16_t> cases[] = {{0, 0x7801}, {1, 0x7801}, {2, 0x785E}, {5, 0x785E},
                                                   {6, 0x789C}, {7, 0x78DA}, {9, 0x78DA}};
    for (auto [level, header] : cases) {
        EXPECT_EQ(ZlibHeaderForLevel(level), header) << level;
        EXPECT_EQ(header % 31, 0);
    }
}

struct TRun {
    bool Ok;
    std::string Out;
    TTestHost Host;
    std::int64_t Written, Position;
    std::uint32_t Crc;
    bool Overflow;
    TZFReadFailure Failure;
    std::string ZlibMessage;
};

TRun Decode(const std::string& input, TZFItemDecodeParams p, std::function<void(TTestHost&)> setup = {}) {
    TRun r;
    r.Host.Input = input;
    if (setup) setup(r.Host);
    if (r.Host.Xor) r.Host.Encrypt();
    p.Encrypted = r.Host.Xor;
    TMemoryStream out;
    TZFItemDecoder d(r.Host, out, p);
    r.Ok = d.Run();
    r.Out = Contents(out);
    r.Written = d.Written();
    r.Position = out.Position();
    r.Crc = ~d.CrcRegister();
    r.Overflow = d.Overflowed();
    r.Failure = d.Failure();
    r.ZlibMessage = d.ZlibMessage();
    return r;
}

TEST(ReadDecoder, WholeEntriesRoundTrip) {
    // Sizes around the stored piece and the block; random data (incompressible) and text (highly compressible).
    const std::int64_t sizes[] = {0, 1, 65535, 65536, MiB - 1, MiB, MiB + 1, 3 * MiB};
    for (bool encrypted : {false, true})
        for (std::uint16_t method : {0, 8})
            for (auto size : sizes)
                for (bool text : {false, true}) {
                    std::string data = text ? std::string(size, 'a') : test::RandomData(size, 11);
                    if (text)
                        for (std::int64_t i = 0; i < size; i += 7) data[i] = static_cast<char>('a' + i % 26);
                    std::string input = method == 8 ? RawDeflate(data) : data;
                    TZFItemDecodeParams p{.Method = method, .DataSize = static_cast<std::int64_t>(input.size()),
                                          .SizeLimit = size};
                    auto r = Decode(input, p, [&](TTestHost& h) { h.Xor = encrypted; });
                    SCOPED_TRACE(testing::Message() << "method " << method << " size " << size << " text "
                                                    << text << " encrypted " << encrypted);
                    ASSERT_TRUE(r.Ok);
                    EXPECT_EQ(r.Written, size);
                    EXPECT_TRUE(r.Out == data);
                    EXPECT_EQ(r.Crc, ZlibCrc(data));
                    EXPECT_TRUE(r.Host.Progress.empty());
                }
}

TEST(ReadDecoder, DeflateEdges) {
    std::string data = test::RandomData(300000, 5);
    std::string input = RawDeflate(data, 6, Z_SYNC_FLUSH);  // no final-block marker: ends with the input
    auto r = Decode(input, {.Method = 8, .DataSize = (std::int64_t)input.size(), .SizeLimit = 300000});
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Out == data);

    // Bytes after the end of the Deflate stream are consumed and ignored.
    std::string tail = RawDeflate(data) + "garbage";
    r = Decode(tail, {.Method = 8, .DataSize = (std::int64_t)tail.size()});
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Out == data);

    // Damaged data fails the entry.
    std::string bad = RawDeflate(data);
    bad[0] = static_cast<char>(0xFF);  // reserved block type 3
    EXPECT_FALSE(Decode(bad, {.Method = 8, .DataSize = (std::int64_t)bad.size()}).Ok);

    // A method the decoder does not know fails, and so does a negative data size.
    EXPECT_FALSE(Decode(data, {.Method = 12, .DataSize = 10}).Ok);
    EXPECT_FALSE(Decode(data, {.Method = 0, .DataSize = -1}).Ok);
}

TEST(ReadDecoder, OutputPastTheDeclaredSizeStops) {
    // 50 MiB of zeros declared as 1000 bytes: the decoder must stop at once, keeping what was declared.
    std::string zeros(50 * MiB, '\0');
    std::string input = RawDeflate(zeros, 9);
    for (std::uint16_t method : {0, 8}) {
        const std::string& in = method == 8 ? input : zeros;
        auto r = Decode(in, {.Method = method, .DataSize = (std::int64_t)in.size(), .SizeLimit = 1000});
        EXPECT_FALSE(r.Ok) << method;
        EXPECT_TRUE(r.Overflow);
        EXPECT_EQ(r.Written, 1000);
        EXPECT_EQ(r.Out.size(), 1000u);
        EXPECT_EQ(r.Host.Accepted, 1000);
    }
    // Exactly the declared size passes.
    auto r = Decode(input, {.Method = 8, .DataSize = (std::int64_t)input.size(), .SizeLimit = 50 * MiB});
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Written, 50 * MiB);
}

TEST(ReadDecoder, WholeEntriesHoldToTheirDeclaredSize) {
    // An entry read whole is inflated in one call (one that fits a buffer, or a larger one bound for memory);
    // around its declared size it must end exactly as the streamed path ends: cut at the declared size and
    // failed one byte past it and far past it, short output left to the caller's size check, the CRC over
    // what was kept.
    for (const std::int64_t n : {std::int64_t{3000}, 3 * MiB + 5}) {
        std::string data = test::RandomData(n, 8);
        for (std::size_t i = 0; i < data.size(); i += 2) data[i] = 'q';
        const std::string input = RawDeflate(data);
        struct TCase {
            std::int64_t Declared;
            bool Ok;
            TZFReadFailure Failure;
        };
        const TCase cases[] = {{n, true, TZFReadFailure::rfNone},         {n - 1, false, TZFReadFailure::rfTooLarge},
                               {n / 3, false, TZFReadFailure::rfTooLarge}, {0, false, TZFReadFailure::rfTooLarge},
                               {n + 1, true, TZFReadFailure::rfNone},     {n + 5000, true, TZFReadFailure::rfNone}};
        for (bool encrypted : {false, true})
            for (const TCase& c : cases) {
                SCOPED_TRACE(testing::Message() << "size " << n << " declared " << c.Declared << " encrypted "
                                                << encrypted);
                auto r = Decode(input, {.Method = 8, .DataSize = (std::int64_t)input.size(), .SizeLimit = c.Declared},
                                [&](TTestHost& h) { h.Xor = encrypted; });
                EXPECT_EQ(r.Ok, c.Ok);
                EXPECT_EQ(r.Failure, c.Failure);
                const auto kept = static_cast<std::size_t>(std::min(n, c.Declared));
                EXPECT_EQ(r.Written, static_cast<std::int64_t>(kept));
                EXPECT_TRUE(r.Out == data.substr(0, kept));
                EXPECT_EQ(r.Crc, ZlibCrc(data.substr(0, kept)));
            }
    }
    std::string data = test::RandomData(3000, 8);
    const std::string input = RawDeflate(data);
    const auto n = static_cast<std::int64_t>(data.size());

    // Damaged data: zlib's own reason, whichever path ran first.
    std::string bad = input;
    bad[0] = static_cast<char>(0xFF);
    auto r = Decode(bad, {.Method = 8, .DataSize = (std::int64_t)bad.size(), .SizeLimit = n});
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Failure, TZFReadFailure::rfDeflateData);
    EXPECT_EQ(r.ZlibMessage, "invalid block type");
    // Cut data that still give every declared byte read as the streamed path reads them: no stream end.
    auto cut = Decode(input.substr(0, input.size() - 1), {.Method = 8, .DataSize = (std::int64_t)input.size() - 1,
                                                          .SizeLimit = n});
    std::string cutOut = cut.Out;
    EXPECT_LE(static_cast<std::int64_t>(cutOut.size()), n);
    EXPECT_TRUE(data.compare(0, cutOut.size(), cutOut) == 0);
}

TEST(ReadDecoder, ShortInputFails) {
    std::string data = test::RandomData(2 * MiB, 9);
    for (std::uint16_t method : {0, 8}) {
        std::string in = method == 8 ? RawDeflate(data) : data;
        auto r = Decode(in.substr(0, in.size() - 10), {.Method = method, .DataSize = (std::int64_t)in.size()});
        EXPECT_FALSE(r.Ok) << method;
    }
}

TEST(ReadDecoder, Windows) {
    // Count, StartPosition; the window must stand at the stream's position afterwards (or at 0 when the
    // start is 0), and the stream must never hold much more than a block in front of it.
    std::string data = test::RandomData(3 * MiB, 21);
    for (std::int64_t i = 0; i < 3 * MiB; i += 3) data[i] = 'z';  // compressible a little
    const std::pair<std::int32_t, std::int64_t> windows[] = {
        {100, 2000000}, {1, 0}, {1000, 0}, {1000, MiB - 500}, {MiB, MiB}, {2 * MiB + 10, 100},
        {10, 3 * MiB - 10}, {1, 3 * MiB - 1}, {65535, 65535}, {70000, 2 * MiB - 1}};
    for (std::uint16_t method : {0, 8}) {
        std::string in = method == 8 ? RawDeflate(data) : data;
        for (auto [count, start] : windows) {
            SCOPED_TRACE(testing::Message() << "method " << method << " count " << count << " start " << start);
            auto r = Decode(in, {.Method = method, .DataSize = (std::int64_t)in.size(), .Count = count,
                                 .StartPosition = start});
            ASSERT_TRUE(r.Ok);
            std::int64_t pos = start > 0 ? r.Position : 0;
            ASSERT_LE(pos + count, (std::int64_t)r.Out.size());
            EXPECT_TRUE(r.Out.substr(pos, count) == data.substr(start, count));
            EXPECT_LE((std::int64_t)r.Out.size(), count + 2 * MiB);
        }
    }
    // The stored case of the design notes: the second block overwrites the first, the window starts at
    // 2,000,000 - 1 MiB, and reading stops there.
    auto r = Decode(data, {.Method = 0, .DataSize = 3 * MiB, .Count = 100, .StartPosition = 2000000});
    EXPECT_EQ(r.Position, 951424);
    EXPECT_EQ(r.Host.Pos, static_cast<std::size_t>(2 * MiB));

    // A window of 50 MiB of zeros far in holds only about one buffer in front of it.
    std::string zeros = RawDeflate(std::string(50 * MiB, '\0'), 9);
    r = Decode(zeros, {.Method = 8, .DataSize = (std::int64_t)zeros.size(), .Count = 10, .StartPosition = 40 * MiB});
    EXPECT_TRUE(r.Ok);
    EXPECT_LE((std::int64_t)r.Out.size(), 2 * MiB);
    EXPECT_EQ(r.Out.substr(r.Position, 10), std::string(10, '\0'));
    EXPECT_LE(r.Written, 41 * MiB);
}

TEST(ReadDecoder, ProgressAndCancel) {
    std::string data = test::RandomData(3 * MiB, 4);
    for (std::uint16_t method : {0, 8}) {
        std::string in = method == 8 ? RawDeflate(data) : data;
        auto r = Decode(in, {.Method = method, .DataSize = (std::int64_t)in.size(), .ProgressEnabled = true});
        ASSERT_TRUE(r.Ok);
        ASSERT_FALSE(r.Host.Progress.empty());
        EXPECT_TRUE(std::is_sorted(r.Host.Progress.begin(), r.Host.Progress.end()));
        EXPECT_LE(r.Host.Progress.back(), 3 * MiB);
        if (method == 0) {
            EXPECT_EQ(r.Host.Progress.size(), 3u * ((MiB + 65534) / 65535));
        }

        // Cancel from the progress handler once past half a MiB: reading stops early and short.
        r = Decode(in, {.Method = method, .DataSize = (std::int64_t)in.size(), .ProgressEnabled = true},
                   [](TTestHost& h) { h.OnProgress = [&h](std::int64_t p) { h.Cancel = p > MiB / 2; }; });
        EXPECT_TRUE(r.Ok);
        EXPECT_LT(r.Written, 3 * MiB);
        EXPECT_LE(r.Host.Pos, static_cast<std::size_t>(2 * MiB));
    }
}

TEST(ReadDecoder, WriteGivenUpEndsTheEntry) {
    std::string data = test::RandomData(3 * MiB, 8);
    for (std::uint16_t method : {0, 8}) {
        std::string in = method == 8 ? RawDeflate(data) : data;
        auto r = Decode(in, {.Method = method, .DataSize = (std::int64_t)in.size()},
                        [](TTestHost& h) { h.FailWriteAfter = 100000; });
        EXPECT_TRUE(r.Ok) << method;  // not a damaged entry: the caller sees the cancel
        EXPECT_EQ(r.Host.DiskFullCalls, 1);
        EXPECT_LT(r.Written, 3 * MiB);
        EXPECT_LE(r.Host.Pos, static_cast<std::size_t>(MiB));
    }
}

}  // namespace
}  // namespace pandrel
