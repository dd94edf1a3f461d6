// Reading WinZip AES entries through the engine: 7-Zip's AES-128, -192 and -256 archives (AE-2) and an AE-1
// variant, wrong passwords, damaged entries, and the number of key derivations an item and a check cost.
#include <gtest/gtest.h>

#include <map>

#include <zlib.h>

#include "TestUtil.h"
#include "archive/ZipArchiver.h"
#include "crypto/AESCryptoTransform.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

constexpr std::int32_t AllItems = TZFSearchAttr::EveryItem;
const std::string Password = "Pass w0rd";

// One archive per key length made by 7-Zip: an empty entry, a tiny one stored, text deflated, and bytes 7-Zip
// stores because Deflate does not shrink them.
class AESFixtures {
public:
    static const AESFixtures& Get() {
        static AESFixtures f;
        return f;
    }
    std::string Archive(int bits) const { return FDir / ("aes" + std::to_string(bits) + ".zip"); }
    const std::map<std::string, std::string>& Files() const { return FFiles; }
    const TTempDir& Dir() const { return FDir; }

private:
    AESFixtures() {
        FFiles["empty.txt"] = "";
        FFiles["tiny.txt"] = "hi\n";
        std::string text;
        for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
        FFiles["notes/text.txt"] = text;
        FFiles["photo.jpg"] = RandomData(70000, 5);
        for (const auto& [name, data] : FFiles) WriteFile(FDir.Path() / "src" / name, data);
        for (int bits : {128, 192, 256}) {
            const std::string cmd = "cd " + ShellQuote((FDir.Path() / "src").string()) + " && 7zz a -tzip -mem=AES" +
                                    std::to_string(bits) + " -p" + ShellQuote(Password) + " " +
                                    ShellQuote(Archive(bits)) + " empty.txt tiny.txt notes/text.txt photo.jpg >/dev/null";
            if (RunCommand(cmd) != 0) throw std::runtime_error("7zz failed");
        }
    }
    TTempDir FDir;
    std::map<std::string, std::string> FFiles;
};

// A copy of the AES-256 archive changed by winzip_aes.py patch (OPS as "op:name").
std::string Patched(const std::string& name, const std::vector<std::string>& ops) {
    const std::string out = AESFixtures::Get().Dir() / name;
    std::string cmd = std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/winzip_aes.py patch " +
                      ShellQuote(AESFixtures::Get().Archive(256)) + " " + ShellQuote(out) + " " + ShellQuote(Password);
    for (const auto& op : ops) cmd += " " + ShellQuote(op);
    if (RunCommand(cmd) != 0) throw std::runtime_error("winzip_aes.py patch failed");
    return out;
}

std::uint64_t Derivations() { return TAESCryptoTransform::DerivationCount(); }

// The item's bytes, or the native error that stopped it.
std::string Read(TZipArchiver& z, const std::string& name, int* error = nullptr) {
    TMemoryStream m;
    try {
        z.ExtractToStream(name, m);
    } catch (const EZFException& e) {
        if (error) *error = e.NativeError();
        return "";
    }
    if (error) *error = 0;
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
}

TEST(AESRead, SevenZipArchivesOfEveryKeyLength) {
    const auto& f = AESFixtures::Get();
    for (int bits : {128, 192, 256}) {
        SCOPED_TRACE(bits);
        TZipArchiver z;
        z.SetFileName(f.Archive(bits));
        z.OpenArchive(fmOpenRead);
        z.SetPassword(TSecureString(Password));
        for (const auto& [name, data] : f.Files()) {
            SCOPED_TRACE(name);
            TZFArchiveItem item;
            ASSERT_TRUE(z.FindFirst(name, item, AllItems));
            EXPECT_TRUE(item.Encrypted);
            EXPECT_EQ(item.CRC, 0u);  // AE-2: other tools store no CRC
            const std::uint64_t before = Derivations();
            int error = -1;
            EXPECT_TRUE(Read(z, name, &error) == data);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(Derivations() - before, 1u) << "one key derivation per item read";
        }
        bool failed = false;
        z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                     std::int32_t, const std::string&, TZFAction& action) {
            failed = true;
            action = TZFAction::fxaIgnore;
        };
        z.TestFiles("*.*", AllItems);
        EXPECT_FALSE(failed);
    }

    // Extracted to disk as well, folders and all.
    TTempDir out;
    TZipArchiver z;
    z.SetFileName(f.Archive(192));
    z.OpenArchive(fmOpenRead);
    z.SetPassword(TSecureString(Password));
    z.SetBaseDir(out.Path().string());
    z.ExtractFiles("*.*", AllItems);
    for (const auto& [name, data] : f.Files()) EXPECT_TRUE(ReadFile(out.Path() / name) == data) << name;
}

// A wrong password costs one derivation to refuse; the handler's right one another, and nothing more.
TEST(AESRead, WrongPasswordsAndDerivationsPerCheck) {
    const auto& f = AESFixtures::Get();
    const std::string text = f.Files().at("notes/text.txt");
    TZipArchiver z;
    z.SetFileName(f.Archive(256));
    z.OpenArchive(fmOpenRead);

    std::uint64_t before = Derivations();
    EXPECT_TRUE(z.IsFilePasswordValid("notes/text.txt", TSecureString(Password)));
    EXPECT_EQ(Derivations() - before, 1u) << "the confirming test goes on with the checked key";
    before = Derivations();
    EXPECT_FALSE(z.IsFilePasswordValid("notes/text.txt", TSecureString("pass w0rd")));
    EXPECT_EQ(Derivations() - before, 1u);
    before = Derivations();
    EXPECT_TRUE(z.IsFilePasswordValid("empty.txt", TSecureString(Password)));
    EXPECT_EQ(Derivations() - before, 1u);

    z.SetPassword(TSecureString("wrong"));
    int prompts = 0;
    z.OnPassword = [&](TZFBaseArchiver*, const std::string& name, TSecureString& pw, bool&) {
        EXPECT_EQ(name, "notes/text.txt");
        ++prompts;
        pw = TSecureString(Password);
    };
    before = Derivations();
    EXPECT_TRUE(Read(z, "notes/text.txt") == text);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(Derivations() - before, 2u) << "one per password tried";

    // A handler that keeps answering the refused password ends the item with 67, and nothing is extracted.
    z.SetPassword(TSecureString("wrong"));
    z.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool&) {};
    int error = 0;
    EXPECT_EQ(Read(z, "tiny.txt", &error), "");
    EXPECT_EQ(error, 67);
}

// An AE-1 entry stores the real CRC-32 and is checked by it after the code: the variant is made by patching
// 7-Zip's entries, and 7-Zip itself agrees with both the sound and the damaged variant.
TEST(AESRead, AE1EntriesAreCheckedByTheirCrc) {
    const auto& f = AESFixtures::Get();
    const std::string ae1 = Patched("ae1.zip", {"ae1:notes/text.txt", "ae1:tiny.txt", "ae1:empty.txt"});
    std::string out;
    ASSERT_EQ(RunCommand("7zz t -p" + ShellQuote(Password) + " " + ShellQuote(ae1) + " 2>&1", &out), 0) << out;
    const std::string badCrc = Patched("ae1-badcrc.zip", {"ae1:notes/text.txt", "badcrc:notes/text.txt"});
    EXPECT_NE(RunCommand("7zz t -p" + ShellQuote(Password) + " " + ShellQuote(badCrc) + " >/dev/null 2>&1"), 0);

    TZipArchiver z;
    z.SetFileName(ae1);
    z.OpenArchive(fmOpenRead);
    z.SetPassword(TSecureString(Password));
    for (const char* name : {"notes/text.txt", "tiny.txt", "empty.txt"}) {
        TZFArchiveItem item;
        ASSERT_TRUE(z.FindFirst(name, item, AllItems));
        const std::string& data = f.Files().at(name);
        EXPECT_EQ(static_cast<std::uint32_t>(item.CRC), crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))) << name;
        EXPECT_TRUE(Read(z, name) == f.Files().at(name)) << name;
    }
    z.CloseArchive();

    z.SetFileName(badCrc);
    z.OpenArchive(fmOpenRead);
    int error = 0;
    EXPECT_EQ(Read(z, "notes/text.txt", &error), "");
    EXPECT_EQ(error, 8);
}

// Altered data, an altered code, and a wrong password that slips past the 2-byte verifier are damaged items:
// an error, never extracted data. A changed CRC-32 of an AE-2 entry means nothing; a file cut inside the start
// block never passes the password check.
TEST(AESRead, TamperedEntries) {
    const auto& f = AESFixtures::Get();
    const std::string text = f.Files().at("notes/text.txt");
    const struct {
        const char* What;
        std::vector<std::string> Ops;
        const char* Password;
        bool Sound;
    } cases[] = {
        {"a flipped cipher text byte", {"flipdata:notes/text.txt"}, "", false},
        {"a flipped code byte", {"flipcode:notes/text.txt"}, "", false},
        {"a flipped code byte of a stored entry", {"flipcode:photo.jpg"}, "", false},
        {"a wrong password past the verifier", {"verifier=guess:notes/text.txt"}, "guess", false},
        {"a changed AE-2 CRC-32", {"badcrc:notes/text.txt"}, "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string zip = Patched("tampered" + std::to_string(n++) + ".zip", c.Ops);
        const std::string name = c.Ops[0].substr(c.Ops[0].find(':') + 1);
        const std::string password = *c.Password ? c.Password : Password;
        TZipArchiver z;
        z.SetFileName(zip);
        z.OpenArchive(fmOpenRead);
        z.SetPassword(TSecureString(password));
        int error = -1;
        const std::string data = Read(z, name, &error);
        EXPECT_EQ(error, c.Sound ? 0 : 8);
        EXPECT_EQ(data == f.Files().at(name), c.Sound);
        EXPECT_EQ(z.IsFilePasswordValid(name, TSecureString(password)), c.Sound);

        // To disk: a damaged item leaves no file behind.
        TTempDir out;
        z.SetBaseDir(out.Path().string());
        z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                    std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaIgnore; };
        z.ExtractFiles(name, AllItems);
        EXPECT_EQ(fs::exists(out.Path() / name), c.Sound);
    }

    // Cut inside the start block of the last entry: the directory is rebuilt from the local headers, and the
    // entry, whether kept or dropped as damaged, never passes the check and gives no data.
    const std::string cut = Patched("cut.zip", {"cut:tiny.txt"});
    TZipArchiver z;
    z.SetFileName(cut);
    z.OpenArchive(fmOpenRead);
    z.SetPassword(TSecureString(Password));
    bool valid = true;
    try {
        valid = z.IsFilePasswordValid("tiny.txt", TSecureString(Password));
    } catch (const EZFException&) {
        valid = false;
    }
    EXPECT_FALSE(valid);
    int error = 0;
    EXPECT_EQ(Read(z, "tiny.txt", &error), "");
    EXPECT_NE(error, 0);
    Read(z, "empty.txt", &error);
    EXPECT_EQ(error, 0) << "the entries before it are sound";
}

}  // namespace
