// The checking operations and the single-item transfers: IsValidArchiveFile, IsFilePasswordValid,
// ExtractToStream, ExtractToBuffer and ExtractToString.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ExtractFixtures.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Resolves a fixture name to its path through the shared TExtractFixtures instance, so every test
// reads the same prepared archives.
std::string Fixture(const std::string& name) { return TExtractFixtures::Get().Path(name); }

// Reads one item with Python's zipfile module and returns its raw bytes, giving the tests an
// expected value that does not come from the archiver. An empty password becomes None through "or
// None", so unencrypted items are read without one.
std::string PythonRead(const std::string& archive, const std::string& name, const std::string& password = "") {
    return RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "sys.stdout.buffer.write(z.read(sys.argv[2], pwd=sys.argv[3].encode() or None))\n",
        {archive, name, password});
}

}  // namespace

TEST(ExtractToStream, FindsItemsAndWritesAtTheStreamPosition) {
    TZipArchiver z;
    z.SetFileName(Fixture("tree.zip"));
    z.OpenArchive(fmOpenRead);
    const std::string expected = PythonRead(Fixture("tree.zip"), "tree/sub/c.txt");

    // Backslashes, other case and a mask all reach the item stored as tree/sub/c.txt.
    for (const char* name : {"tree/sub/c.txt", "tree\\sub\\c.txt", "TREE/SUB/C.TXT", "tree/sub/*.txt"}) {
        // Each name gets a fresh stream that already holds two marker bytes, so the checks below
        // show the item lands at the current position after them instead of at offset zero.
        TMemoryStream s;
        s.WriteBuffer("XY", 2);
        z.ExtractToStream(name, s);
        // The size must be the item's length plus the two marker bytes; ASSERT stops this pass
        // before the reads below could run past a short stream.
        ASSERT_EQ(s.Size(), static_cast<std::int64_t>(expected.size()) + 2) << name;
        EXPECT_EQ(s.Position(), s.Size()) << name;  // not rewound afterwards
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 2), "XY");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()) + 2, expected.size()), expected) << name;
    }
    // Options.Recurse is set aside for the call and put back.
    EXPECT_TRUE(z.Options().Recurse);

    // Only phase boundaries are recorded, not ppProcess steps, so one item gives exactly three
    // events in order: overall start at 0, the item's end at 100, overall end at 100.
    std::vector<std::string> events;
    z.OnOverallProgress = [&](TZFBaseArchiver*, double p, TZFProcessOperation op, TZFProgressPhase phase, bool&) {
        EXPECT_EQ(op, TZFProcessOperation::poExtract);
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
        if (phase != TZFProgressPhase::ppProcess) events.push_back("overall " + std::to_string(int(p)));
    };
    z.OnFileProgress = [&](TZFBaseArchiver*, const std::string& name, double p, TZFProcessOperation,
                           TZFProgressPhase phase, bool&) {
        if (phase == TZFProgressPhase::ppEnd) events.push_back(name + " " + std::to_string(int(p)));
    };
    TMemoryStream s;
    z.ExtractToStream("tree/a.txt", s);
    EXPECT_EQ(events, (std::vector<std::string>{"overall 0", "tree/a.txt 100", "overall 100"}));

    // A missing item raises the same native error whether Recurse is on or off, and the call
    // leaves Recurse at the false the caller set.
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractToStream("tree/none.txt", s); }), 15);
    z.Options().Recurse = false;
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractToStream("tree/none.txt", s); }), 15);
    EXPECT_FALSE(z.Options().Recurse);
    z.CloseArchive();
    // Once CloseArchive has run, nothing is open, and the call fails with a native error different
    // from the one for a missing item.
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractToStream("tree/a.txt", s); }), 13);
}

TEST(ExtractToBuffer, WindowsOfTheItem) {
    TZipArchiver z;
    z.SetFileName(Fixture("big.zip"));
    z.OpenArchive(fmOpenRead);
    const std::string data = PythonRead(Fixture("big.zip"), "big.bin");
    ASSERT_EQ(data.size(), 3u << 20);
    const std::int64_t size = static_cast<std::int64_t>(data.size());

    // Each window is a start offset and a byte count inside the 3 MiB item. One crosses the 1 MiB
    // mark, running from (1<<20)-50 to (1<<20)+50. The others cover the last 100 bytes and a
    // single byte at offset 5.
    struct Window {
        std::int64_t start;
        std::int32_t count;
    } windows[] = {{0, 100}, {0, 1 << 20}, {2'000'000, 100}, {(1 << 20) - 50, 100}, {size - 100, 100}, {5, 1}};
    for (const Window& w : windows) {
        std::string buf(static_cast<std::size_t>(w.count), '\0');
        z.ExtractToBuffer("big.bin", buf.data(), w.count, w.start);
        EXPECT_EQ(buf, data.substr(static_cast<std::size_t>(w.start), static_cast<std::size_t>(w.count)))
            << w.start << "+" << w.count;
    }
    // The whole item at once.
    std::string whole(data.size(), '\0');
    // Casting to int32 is safe here because the ASSERT above fixes the item at 3 MiB, which is
    // 3145728 bytes.
    z.ExtractToBuffer("big.bin", whole.data(), static_cast<std::int32_t>(size), 0);
    EXPECT_EQ(whole, data);

    // A window past the item's end is a short read, never bytes the item does not hold.
    std::string buf(200, '\0');
    // Starting at size-100 and asking for 200 leaves only 100 bytes, so the read is short and
    // throws instead of padding. A start 5000 past the end and a count one byte larger than the
    // item fail the same way.
    EXPECT_THROW(z.ExtractToBuffer("big.bin", buf.data(), 200, size - 100), EReadError);
    EXPECT_THROW(z.ExtractToBuffer("big.bin", buf.data(), 200, size + 5000), EReadError);
    std::string more(data.size() + 1, '\0');
    EXPECT_THROW(z.ExtractToBuffer("big.bin", more.data(), static_cast<std::int32_t>(size + 1), 0), EReadError);

    // Setting a new file name and opening again switches the same component to tree.zip without an
    // explicit CloseArchive.
    z.SetFileName(Fixture("tree.zip"));
    z.OpenArchive(fmOpenRead);
    const std::string c = PythonRead(Fixture("tree.zip"), "tree/sub/c.txt");
    std::string part(1000, '\0');
    // Reads 1000 bytes at offset 70000, found through the backslash form of the name. This only
    // passes if c.txt holds at least 71000 bytes.
    z.ExtractToBuffer("tree\\sub\\c.txt", part.data(), 1000, 70000);
    EXPECT_EQ(part, c.substr(70000, 1000));
    // Starting at size-999 leaves 999 bytes for a 1000-byte request, one short, so it throws.
    EXPECT_THROW(z.ExtractToBuffer("tree/sub/c.txt", part.data(), 1000, static_cast<std::int64_t>(c.size()) - 999),
                 EReadError);
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractToBuffer("none", part.data(), 1, 0); }), 15);
}

TEST(ExtractToString, BytesReadInTheAnsiCodePage) {
    TTempDir dir;
    const std::string path = dir / "s.zip";
    // The item's content is single non-ASCII bytes. The expected text below differs from them,
    // showing that ExtractToString converts what it reads rather than copying the bytes.
    WriteZipFixture(dir.Path(), path, {{"s.txt", "caf\xE9 \x80"}});
    TZipArchiver z;
    z.SetFileName(path);
    z.OpenArchive();
    std::string text;
    // The upper-case name still finds the item stored as s.txt.
    z.ExtractToString("S.TXT", text);
    EXPECT_EQ(text, "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractToString("none", text); }), 15);
    // Between BeginUpdate and CancelUpdate, ExtractToString is refused with its own native error.
    // CancelUpdate then ends the update, so no changes are written.
    z.BeginUpdate();
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractToString("s.txt", text); }), 26);
    z.CancelUpdate();
}

TEST(IsValidArchiveFile, TellsArchivesFromOtherFiles) {
    struct Case {
        const char* file;
        bool valid;
    } cases[] = {
        {"tree.zip", true},
        {"three.zip", true},         // end record intact: its damaged item is not looked at
        {"tree_noend.zip", true},    // no end record, every item passes
        {"three_noend.zip", false},  // no end record and a damaged item
        {"enc_noend.zip", false},    // no end record and an item no empty password opens
        {"notzip.txt", false},
        {"missing.zip", false},
    };
    // Each case uses a fresh component whose handlers only count calls. IsValidArchiveFile must
    // fire neither handler and must leave the archive closed. Recurse, OpenCorruptedArchives and
    // SpanningMode must hold the values checked below.
    for (const Case& c : cases) {
        TZipArchiver z;
        z.SetFileName(Fixture(c.file));
        int passwordEvents = 0, failureEvents = 0;
        z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool&) { ++passwordEvents; };
        z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                     std::int32_t, const std::string&, TZFAction& a) {
            ++failureEvents;
            a = TZFAction::fxaIgnore;
        };
        z.Options().Recurse = false;
        EXPECT_EQ(z.IsValidArchiveFile(), c.valid) << c.file;
        EXPECT_EQ(passwordEvents, 0) << c.file;
        EXPECT_EQ(failureEvents, 0) << c.file;
        EXPECT_FALSE(z.Active()) << c.file;
        EXPECT_TRUE(z.OpenCorruptedArchives()) << c.file;
        EXPECT_FALSE(z.Options().Recurse) << c.file;
        EXPECT_EQ(z.SpanningMode(), TZFSpanningMode::smNone) << c.file;
        // The caller's handlers are back.
        ASSERT_TRUE(z.OnProcessFileFailure) << c.file;
        TZFAction a = TZFAction::fxaAbort;
        z.OnProcessFileFailure(&z, "", TZFProcessOperation::poTest, 0, 0, "", a);
        EXPECT_EQ(failureEvents, 1) << c.file;
    }

    // An open component answers at once, whatever its file is now.
    TTempDir dir;
    const std::string copy = dir / "copy.zip";
    fs::copy_file(Fixture("tree.zip"), copy);
    TZipArchiver z;
    z.SetFileName(copy);
    z.OpenArchive(fmOpenRead);
    // The file is overwritten only after opening, so a true result shows the answer does not come
    // from reading the file again.
    WriteFile(copy, "gone");
    EXPECT_TRUE(z.IsValidArchiveFile());
}

TEST(IsFilePasswordValid, EdgeCases) {
    // Both passwords are read from the fixture manifest rather than written here. The case
    // comments below say what each must provoke.
    const std::string chance = TExtractFixtures::Get().Manifest("chance");
    const std::string chanceCrc = TExtractFixtures::Get().Manifest("chance_crc");
    struct Case {
        const char* file;
        const char* item;
        std::string password;
        bool valid;
    } cases[] = {
        {"enc.zip", "plain.txt", "", true},
        {"enc.zip", "plain.txt", "anything", true},
        {"enc.zip", "secret.txt", "secret", true},
        {"enc.zip", "SECRET.TXT", "secret", true},
        {"enc.zip", "secret.txt", "Secret", false},
        {"enc.zip", "secret.txt", "", false},
        {"enc.zip", "secret.txt", chance, false},  // passes the check byte, fails the test decompression
        {"enc_crc.zip", "secret.txt", "secret", true},
        {"enc_crc.zip", "secret.txt", chanceCrc, false},
        {"enc_crc.zip", "secret.txt", "nope", false},
    };
    // Every case runs with ExtractCorruptedFiles off and then on, and the result must not depend
    // on it. Afterwards the component's own password "mine" and the setting must be unchanged,
    // with no OnPassword call.
    for (bool extractCorrupted : {false, true}) {
        for (const Case& c : cases) {
            TZipArchiver z;
            z.SetFileName(Fixture(c.file));
            z.SetPassword(ToSecure("mine"));
            z.SetExtractCorruptedFiles(extractCorrupted);
            int passwordEvents = 0;
            z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool&) { ++passwordEvents; };
            z.OpenArchive(fmOpenRead);
            EXPECT_EQ(z.IsFilePasswordValid(c.item, ToSecure(c.password)), c.valid)
                << c.file << " " << c.item << " '" << c.password << "' corrupted " << extractCorrupted;
            EXPECT_EQ(passwordEvents, 0);
            EXPECT_EQ(z.Password(), ToSecure("mine"));
            EXPECT_EQ(z.ExtractCorruptedFiles(), extractCorrupted);
        }
    }

    TZipArchiver z;
    z.SetFileName(Fixture("enc.zip"));
    // Before OpenArchive, the check fails with the same native error as extracting after
    // CloseArchive above.
    EXPECT_EQ(NativeErrorOf([&] { z.IsFilePasswordValid("secret.txt", ToSecure("secret")); }), 13);
    z.OpenArchive(fmOpenRead);
    // The try block lets both the native error and the message be checked. A missing item must
    // give error 42, and the message must quote the item's name.
    try {
        z.IsFilePasswordValid("none.txt", ToSecure("secret"));
        FAIL() << "no error";
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 42);
        EXPECT_NE(std::string(e.what()).find("\"none.txt\""), std::string::npos);
    }
    // The item extracts with the password found valid.
    z.SetPassword(ToSecure("secret"));
    TMemoryStream s;
    z.ExtractToStream("secret.txt", s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size())),
              PythonRead(Fixture("enc.zip"), "secret.txt", "secret"));
}

// One name means one entry: an entry named exactly is found before one whose name differs only in case,
// and a name stored with "\" is found under the "/" form the listing shows.
TEST(ExtractToStream, ExactNameBeforeCaseFoldedOne) {
    TTempDir dir;
    const std::string path = dir / "names.zip";
    WriteZipFixture(dir.Path(), path,
                    {{"cover.png", "lower"}, {"COVER.PNG", "upper"}, {"sub/cover.png", "sub"}, {"dir\\f.txt", "backslash"}});
    TZipArchiver z;
    z.SetFileName(path);
    z.OpenArchive(fmOpenRead);
    const std::pair<const char*, const char*> cases[] = {{"cover.png", "lower"},   {"COVER.PNG", "upper"},
                                                         {"Cover.png", "upper"},   {"sub/cover.png", "sub"},
                                                         {"dir/f.txt", "backslash"}, {"DIR\\F.TXT", "backslash"}};
    // Each name goes through all three extraction methods, which must agree on the entry found.
    // "Cover.png" matches no name exactly and is expected to resolve to COVER.PNG. "dir/f.txt"
    // finds the entry stored as dir\f.txt.
    for (auto [name, want] : cases) {
        TMemoryStream s;
        z.ExtractToStream(name, s);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size())), want)
            << name;
        std::string text;
        z.ExtractToString(name, text);
        EXPECT_EQ(text, want) << name;
        // The buffer is sized to the expected text, so ExtractToBuffer reads the whole item from
        // offset 0. Per WindowsOfTheItem, a request longer than the item throws EReadError.
        std::string buf(std::string_view(want).size(), '\0');
        z.ExtractToBuffer(name, buf.data(), static_cast<std::int32_t>(buf.size()), 0);
        EXPECT_EQ(buf, want) << name;
    }
}
