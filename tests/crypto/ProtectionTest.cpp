// The protection base: chains and reference counts, coding of buffers, streams, files and strings, and the
// string formats with their messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CryptoTestUtil.h"
#include "TestUtil.h"
#include "base/Stream.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

using test::ToHex;

// Counts the objects alive, to see that references free what they hold.
struct TCounted : TProtection {
    static inline int Alive = 0;
    explicit TCounted(TProtection* p = nullptr) : TProtection(p) { ++Alive; }
    ~TCounted() override { --Alive; }
};

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(Protection, ChainsReferencesAndMessages) {
    {
        TRef<TCounted> a = MakeRef<TCounted>();
        TRef<TCounted> b = MakeRef<TCounted>(a.Get());
        TRef<TCounted> c = MakeRef<TCounted>(b.Get());
        EXPECT_EQ(TCounted::Alive, 3);
        EXPECT_EQ(b->Protection().Get(), a.Get());
        a = nullptr;  // b still holds it
        EXPECT_EQ(TCounted::Alive, 3);
        EXPECT_TRUE(IsLiveObjectOf<TCounted>(b->Protection().Get()));
        EXPECT_FALSE(IsLiveObjectOf<THash>(b->Protection().Get()));
        EXPECT_FALSE(IsLiveObjectOf<TCounted>(static_cast<TProtection*>(nullptr)));
        b->SetProtection(nullptr);  // releases the last reference to a
        EXPECT_EQ(TCounted::Alive, 2);
        b->SetProtection(MakeRef<TCounted>().Get());
        EXPECT_EQ(TCounted::Alive, 3);
    }
    EXPECT_EQ(TCounted::Alive, 0);

    TRef<TCounted> x = MakeRef<TCounted>(), y = MakeRef<TCounted>(x.Get()), z = MakeRef<TCounted>(y.Get());
    const std::string circular = "Circular Protection detected, Protection Object is invalid.";
    const struct {
        const char* What;
        std::function<void()> Call;
        std::string Expected;
    } cases[] = {
        {"a chain back to itself", [&] { x->SetProtection(z.Get()); }, circular},
        {"itself", [&] { x->SetProtection(x.Get()); }, circular},
        {"unknown format", [] { EncodeToFormat("ab", 2, 2); }, "String Format \"2\" not exists."},
        {"unknown format decoding", [] { DecodeFromFormat("ab", 2, 77); }, "String Format \"77\" not exists."},
        {"hexadecimal", [] { EncodeToFormat("ab", 2, 16); }, "Not Implemented 2"},
        {"hexadecimal lowercase", [] { DecodeFromFormat("ab", 2, 1016); }, "Not implemented 3"},
        {"MIME base 64", [] { EncodeToFormat("ab", -1, -1); }, "Not Implemented 4"},
        {"UU", [] { EncodeToFormat("ab", 2, 21845); }, "Not implemented 5"},
        {"XX", [] { TStringFormat_XX::Class()->ToStr("ab", 2); }, "Not implemented 6"},
        {"identity", [] { TProtection::Identity(); }, "Not implemented 13"},
        {"word swap", [] { SwapBytesOf32Buffer(nullptr, nullptr, 1); }, "Not implemented 8"},
        {"hash wipe", [] { MakeRef<THash_MD4>()->CodeBuffer(nullptr, 0, TPAction::paWipe); }, "Not implemented 12"},
        {"cipher wipe", [] { MakeRef<TCipher_Rijndael>("k")->CodeBuffer(nullptr, 0, TPAction::paWipe); }, "Not implemented 11"},
        {"cipher without key", [] { MakeRef<TCipher_Rijndael>()->CodeBuffer(nullptr, 0, TPAction::paCalc); },
         "TCipher_Rijndael is not initialized call Init() or InitKey() before."},
    };
    for (const auto& c : cases) EXPECT_EQ(Message(c.Call), c.Expected) << c.What;
    EXPECT_EQ(x->Protection().Get(), nullptr);  // the refused settings changed nothing

    // The registry and its names.
    EXPECT_EQ(DefaultFormatNumber(), 4196);
    EXPECT_EQ(FindStringFormat(-1), TStringFormat_MIME64::Class());
    EXPECT_EQ(FindStringFormat(2), nullptr);
    const struct {
        std::int32_t Number;
        const char* Name;
    } names[] = {{1, "copy Input to Output"}, {16, "Hexadecimal"}, {1016, "Hexadecimal lowercase"},
                 {4196, "MIME Base 64"},     {21845, "UU Coding"}, {22616, "XX Coding"}};
    for (const auto& n : names) {
        ASSERT_NE(FindStringFormat(n.Number), nullptr) << n.Number;
        EXPECT_EQ(FindStringFormat(n.Number)->Name(), n.Name);
        EXPECT_EQ(FindStringFormat(n.Number)->Format(), n.Number);
    }
    EXPECT_EQ(ClassNameWithoutPrefix(TStringFormat_MIME64::Class()), "MIME64");
    EXPECT_EQ(ClassNameWithoutPrefix(nullptr), "");
    // Empty input gives empty text in every format; format 1 copies.
    for (const auto& n : names) EXPECT_EQ(EncodeToFormat("", 0, n.Number), "");
    EXPECT_EQ(EncodeToFormat("a\0b", 3, 1), std::string("a\0b", 3));
    EXPECT_EQ(EncodeToFormat("abc", -1, 1), "abc");
    EXPECT_EQ(EncodeToFormat(nullptr, 3, 1), "");
    EXPECT_EQ(EncodeToFormat("abc", 3, 0), "");

    // A format added later replaces the one with its number, in its place.
    struct TMyHex : TStringFormat_HEX {
        TRawByteString StrTo(const void* v, std::int64_t n) const override { return "hex:" + TStringFormat::StrTo(v, n); }
        bool IsValid(const void*, std::int64_t, bool) const override { return true; }
        const char* ClassName() const override { return "TStringFormat_MyHex"; }
    };
    static const TMyHex myHex;
    AddStringFormats({nullptr, &myHex});
    EXPECT_EQ(EncodeToFormat("ab", 2, 16), "hex:ab");
    EXPECT_EQ(myHex.Name(), "Hexadecimal");
    AddStringFormats({TStringFormat_HEX::Class()});
    EXPECT_EQ(Message([] { EncodeToFormat("ab", 2, 16); }), "Not Implemented 2");

    EXPECT_EQ(CompareBytes("abc", "abd", 3), 'c' - 'd');
    EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
    EXPECT_EQ(RotateLeft32(0x80000001u, 33), 0x00000003u);
    EXPECT_EQ(SwapBytesOf32(0x11223344u), 0x44332211u);
}

TRef<TCipher_Rijndael> Keyed(const std::string& pass, TProtection* link = nullptr) {
    auto c = MakeRef<TCipher_Rijndael>(pass, link);
    c->SetMode(TCipherMode::cmCTR);
    return c;
}

TEST(Protection, CodingBuffersStreamsStringsAndChains) {
    const std::string data = test::RandomData(10000, 4);

    // A chain encodes from its far end towards the first object and decodes the other way round.
    auto inner = Keyed("inner");
    auto outer = Keyed("outer", inner.Get());
    std::string buf = data;
    outer->CodeBuffer(buf.data(), static_cast<std::int64_t>(buf.size()), TPAction::paEncode);
    std::string twice = data;
    Keyed("inner")->CodeBuffer(twice.data(), static_cast<std::int64_t>(twice.size()), TPAction::paEncode);
    Keyed("outer")->CodeBuffer(twice.data(), static_cast<std::int64_t>(twice.size()), TPAction::paEncode);
    EXPECT_EQ(buf, twice);
    auto inner2 = Keyed("inner");
    Keyed("outer", inner2.Get())->CodeBuffer(buf.data(), static_cast<std::int64_t>(buf.size()), TPAction::paDecode);
    EXPECT_EQ(buf, data);

    // A stream coded in place with the whole-stream size, from position 0.
    TMemoryStream ms;
    ms.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    Keyed("s")->CodeStream(&ms, nullptr, -1, TPAction::paEncode);
    EXPECT_EQ(ms.Size(), 10000);
    std::string coded(reinterpret_cast<const char*>(ms.Memory()), 10000);
    std::string expect = data;
    Keyed("s")->CodeBuffer(expect.data(), 10000, TPAction::paEncode);
    EXPECT_EQ(coded, expect);

    // Strings: format 1 returns the coded bytes; format 0 nothing; decoding takes format 1 back.
    auto sc = Keyed("str");
    const std::string enc = sc->CodeString("hello world", TPAction::paEncode, 1);
    EXPECT_EQ(enc.size(), 11u);
    EXPECT_NE(enc, "hello world");
    EXPECT_EQ(Keyed("str")->CodeString(enc, TPAction::paDecode, 1), "hello world");
    EXPECT_EQ(Keyed("str")->CodeString("hello", TPAction::paEncode, 0), "");
    EXPECT_EQ(Keyed("str")->CodeString("", TPAction::paEncode, 1), "");

    // A hash in a chain: paCalc digests what passes; encoding and decoding apply the same keystream.
    auto h = MakeRef<THash_RipeMD256>();
    h->CodeBuffer(buf.data(), static_cast<std::int64_t>(buf.size()), TPAction::paCalc);
    EXPECT_EQ(ToHex(h->DigestKey(), 32), ToHex(THash_RipeMD256::Class()->CalcString(data, nullptr, 1)));
    std::string hs = data;
    MakeRef<THash_MD4>()->CodeBuffer(hs.data(), 100, TPAction::paEncode);
    EXPECT_NE(hs, data);
    MakeRef<THash_MD4>()->CodeBuffer(hs.data(), 100, TPAction::paDecode);
    EXPECT_EQ(hs, data);
    // A hash without a digest does nothing rather than loop.
    struct TNoDigest : THash {
        void Calc(const void*, std::int64_t) override {}
    };
    MakeRef<TNoDigest>()->ApplyAction(hs.data(), 100, TPAction::paScramble);
}

TEST(Protection, CodeFileKnowsTheSameFileByIdentity) {
    test::TTempDir dir;
    const std::string data = test::RandomData(9000, 5);
    std::string expect = data;
    Keyed("f")->CodeBuffer(expect.data(), static_cast<std::int64_t>(expect.size()), TPAction::paEncode);

    // A separate destination, longer before: it ends right after the coded bytes; the source stays.
    test::WriteFile(dir / "src", data);
    test::WriteFile(dir / "dst", std::string(20000, 'x'));
    Keyed("f")->CodeFile(dir / "src", dir / "dst", TPAction::paEncode);
    EXPECT_EQ(test::ReadFile(dir / "dst"), expect);
    EXPECT_EQ(test::ReadFile(dir / "src"), data);

    // A blank destination codes in place.
    Keyed("f")->CodeFile(dir / "src", "  ", TPAction::paEncode);
    EXPECT_EQ(test::ReadFile(dir / "src"), expect);

    // Another name of the same file (a link) is the same file; a name differing in case is another file.
    test::WriteFile(dir / "same", data);
    std::filesystem::create_symlink(dir / "same", dir / "link");
    Keyed("f")->CodeFile(dir / "same", dir / "link", TPAction::paEncode);
    EXPECT_EQ(test::ReadFile(dir / "same"), expect);
    test::WriteFile(dir / "Case", data);
    Keyed("f")->CodeFile(dir / "Case", dir / "case", TPAction::paEncode);
    EXPECT_EQ(test::ReadFile(dir / "Case"), data);
    EXPECT_EQ(test::ReadFile(dir / "case"), expect);

    // paCalc reads only.
    auto h = MakeRef<THash_MD4>();
    h->CodeFile(dir / "Case", dir / "nothing", TPAction::paCalc);
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
    EXPECT_EQ(ToHex(h->DigestKey(), 16), ToHex(THash_MD4::Class()->CalcString(data, nullptr, 1)));
    EXPECT_THROW(Keyed("f")->CodeFile(dir / "missing", "", TPAction::paEncode), EFOpenError);
}

}  // namespace
}  // namespace pandrel
