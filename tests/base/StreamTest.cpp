// The base streams, the bounds-checked record reader and the UTF helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "base/ByteReader.h"
#include "base/Error.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"
#include "base/Utf.h"

using namespace pandrel;

// 50 4B 05 06 read little-endian give 0x06054B50; the 5th byte is the one left over.
TEST(ByteReader, ShortReadIsStickyAndYieldsZeros) {
    const std::uint8_t data[] = {0x50, 0x4B, 0x05, 0x06, 0x01};
    TByteReader r(data, sizeof data);
    EXPECT_EQ(r.U32(), 0x06054B50u);
    EXPECT_FALSE(r.Short());
    EXPECT_EQ(r.U16(), 0u);  // only one byte left
    EXPECT_TRUE(r.Short());
    // Once a read runs short every later read gives zero, even when enough bytes remain.
    EXPECT_EQ(r.U8(), 0u);  // stays short even though a byte is there
    // Peek also gives nullptr once short, even for zero bytes.
    EXPECT_EQ(r.Peek(0), nullptr);
}

TEST(ByteWriter, WritesLittleEndian) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    w.U16(0x0102);
    w.U32(0x03040506);
    w.U64(0x0708090A0B0C0D0EULL);
    // Each value's bytes come out lowest first: 0x0102 becomes 2, 1.
    const std::vector<std::uint8_t> want = {2, 1, 6, 5, 4, 3, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 9, 8, 7};
    EXPECT_EQ(out, want);
}

TEST(MemoryStream, ReadWriteSeekAndGrow) {
    TMemoryStream m;
    m.SetPosition(4);  // writing past the end fills the gap with zeros
    m.WriteBuffer("abc", 3);
    EXPECT_EQ(m.Size(), 7);
    m.SetPosition(0);
    char buf[8] = {};
    // Read returns what is there, 7 of the 8 requested.
    EXPECT_EQ(m.Read(buf, 8), 7);
    EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0abc", 7));
    m.SetPosition(5);
    // Only 2 bytes remain after position 5, and ReadBuffer throws rather than return fewer than
    // asked.
    EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
    m.SetSize(2);
    // Shrinking below the position pulls the position back to the new size.
    EXPECT_EQ(m.Position(), 2);
}

TEST(FileStream, RoundTripAndErrors) {
    // The process id keeps parallel runs from sharing the directory.
    auto dir = std::filesystem::temp_directory_path() / ("pandrel-base-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string name = (dir / "f.bin").string();
    {
        TFileStream f(name, O_RDWR | O_CREAT | O_TRUNC);
        f.WriteBuffer("hello world", 11);
        EXPECT_EQ(f.Size(), 11);
        f.SetPosition(6);
        char buf[5];
        f.ReadBuffer(buf, 5);
        EXPECT_EQ(std::string(buf, 5), "world");
        // At position 11, the end, Read returns 0 rather than throwing.
        EXPECT_EQ(f.Read(buf, 5), 0);
    }
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(m.Size(), 11);
    EXPECT_THROW(TFileStream((dir / "missing").string(), O_RDONLY), EFOpenError);
    // O_CREAT cannot make a file in a directory that does not exist, which is reported as a create
    // error, not an open error.
    EXPECT_THROW(TFileStream((dir / "no/such/dir").string(), O_WRONLY | O_CREAT), EFCreateError);
    std::filesystem::remove_all(dir);
}

TEST(Utf, ConversionsAndValidation) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xC3\xA4\xEF\xBF\xBD"));   // ä and a real U+FFFD
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));              // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));          // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));      // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));              // truncated
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600\u00E4"), "\xF0\x9F\x98\x80\xC3\xA4");
    // A lone high surrogate has no UTF-8 form and comes out as the replacement character.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(SecureBytes, RandomBytesDiffer) {
    std::uint8_t a[16], b[16];
    RandomBytes(a, sizeof a);
    RandomBytes(b, sizeof b);
    // Two independent 16-byte draws matching is practically impossible, so equality means the
    // bytes are not random.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// A password's bytes must reach the wiping allocator however short it is: none may sit inside the object,
// where a small-string buffer would keep them beyond the wipe.
TEST(SecureBytes, SecureStringKeepsEveryByteOnTheHeap) {
    // Lengths 0, 1, 15, 16 and 40 fall on both sides of common small-string buffer sizes.
    for (const char* text : {"", "a", "fifteen bytes!!", "sixteen bytes!!!", "a rather longer password of 40 bytes..."}) {
        SCOPED_TRACE(text);
        TSecureString s(text);
        TSecureString copy = s;
        TSecureString moved = std::move(copy);
        for (const TSecureString* p : {&s, &moved}) {
            const char* object = reinterpret_cast<const char*>(p);
            // Data within the object's own bytes would mean an inline buffer; only the empty
            // string may point there.
            const bool inside = p->data() >= object && p->data() < object + sizeof *p;
            EXPECT_FALSE(inside && !p->empty());
            EXPECT_EQ(p->view(), std::string_view(text));
            // The data stays NUL-terminated after copy and move.
            EXPECT_EQ(p->data()[p->size()], '\0');
        }
        moved.append(" more");
        EXPECT_EQ(moved.view(), std::string(text) + " more");
        moved.clear();
        EXPECT_TRUE(moved.empty());
    }
}
