// Repairing damaged archives: archives of other tools damaged in several ways against Info-ZIP's `zip -FF`, the
// repair in place that never loses the original or an entry it holds whole, what each item keeps (encryption,
// date, duplicates, its damage), protected entries without their password, and a killed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "archive/ZipRecords.h"
#include "base/ByteReader.h"
#include "crypto/PkzipClassic.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Each entry as Python reads it: name, date, folder or not, CRC of the content, encrypted, method 99.
std::string Listing(const std::string& path, const std::string& password = "") {
    return RunPython(
        "import sys, zipfile, zlib\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        aes = i.compress_type == 99\n"
        "        try: data = zlib.crc32(b'' if aes else z.read(i, pwd=sys.argv[2].encode() or None))\n"
        "        except Exception: data = 'damaged'\n"
        "        print(i.filename, i.date_time, i.is_dir(), data, i.flag_bits & 1, aes)\n",
        {path, password});
}

// Each entry of a repaired archive against the original: "whole" when its data are the original's, "cut" when
// they are only a beginning of them (or cannot be read at all), with the entry's name and date.
std::string SalvageReport(const std::string& repaired, const std::string& original) {
    return RunPython(
        "import sys, zipfile\n"
        "rep, orig = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])\n"
        "for i in rep.infolist():\n"
        "    try: data = rep.read(i)\n"
        "    except Exception: data = None\n"
        "    whole = orig.read(i.filename)\n"
        "    state = 'whole' if data == whole else 'cut' if data is None or whole.startswith(data) else 'WRONG'\n"
        "    print(i.filename, i.date_time, state)\n",
        {repaired, original});
}

// The entries `7zz t` finds damaged, one name a line, sorted; "(archive)" when the archive itself is.
std::string SevenZipFailures(const std::string& path, const std::string& password = "") {
    std::string out;
    RunCommand("7zz t -p" + ShellQuote(password) + " " + ShellQuote(path) + " 2>&1", &out);
    return RunPython("import sys, re\n"
                     "names = set()\n"
                     "for line in sys.argv[1].splitlines():\n"
                     "    m = re.match(r'ERROR: (?:Data Error|CRC Failed|Headers Error|Unsupported Method)[^:]* : (.*)$', line)\n"
                     "    if m: names.add(m.group(1))\n"
                     "    elif re.match(r'(ERROR|Open ERROR|ERRORS):', line) or 'Is not archive' in line: names.add('(archive)')\n"
                     "if 'Everything is Ok' not in sys.argv[1] and not names: names.add('(archive)')\n"
                     "for n in sorted(names): print(n)\n",
                     {out});
}

// Each entry of a repaired archive against the original: "whole" when it reads back as the original, "cut N"
// when it reads back as its first N bytes, "raw N" when it fails its check and its N bytes stand as they are
// in the damaged file, "folder", or "WRONG".
std::string EntryStates(const std::string& repaired, const std::string& damaged, const std::string& password) {
    return RunPython("import sys, struct, zipfile\n"
                     "rep, bad, pwd = sys.argv[1], open(sys.argv[2], 'rb').read(), sys.argv[3].encode() or None\n"
                     "orig = zipfile.ZipFile(sys.argv[2] + '.orig')\n"
                     "data = open(rep, 'rb').read()\n"
                     "z = zipfile.ZipFile(rep)\n"
                     "for i in z.infolist():\n"
                     "    if i.is_dir(): print(i.filename, 'folder'); continue\n"
                     "    n, m = struct.unpack_from('<HH', data, i.header_offset + 26)\n"
                     "    start = i.header_offset + 30 + n + m\n"
                     "    raw = data[start:start + i.compress_size]\n"
                     "    try: got = z.read(i, pwd=pwd)\n"
                     "    except Exception: got = None\n"
                     "    whole = orig.read(i.filename) if i.filename in orig.namelist() else None\n"
                     "    if got is not None and got == whole: state = 'whole'\n"
                     "    elif got is not None and whole is not None and whole.startswith(got):\n"
                     "        state = 'cut %d' % len(got)\n"
                     "    elif got is None and raw and raw in bad: state = 'raw %d' % len(raw)\n"
                     "    else: state = 'WRONG'\n"
                     "    print(i.filename, state)\n",
                     {repaired, damaged, password});
}

// The entries each reader fails on, a line per reader: `7zz t`, `unzip -t` and Python's zipfile.
std::string ReaderFailures(const std::string& path, const std::string& password) {
    std::string unzip;
    RunCommand("unzip -t -P " + ShellQuote(password) + " " + ShellQuote(path) + " 2>&1", &unzip);
    std::string seven = SevenZipFailures(path, password);
    std::replace(seven.begin(), seven.end(), '\n', ' ');
    return "7zz: " + seven + "\n" +
           RunPython("import re, sys, zipfile\n"
                     "bad = [m.group(1) for m in re.finditer(r'^ +testing: (\\S+) +(.*)$', sys.argv[2], re.M)\n"
                     "       if m.group(2).strip() != 'OK']\n"
                     "if not re.search(r'^ +testing: ', sys.argv[2], re.M): bad = ['(archive)']\n"
                     "print('unzip:', ' '.join(bad))\n"
                     "try: z = zipfile.ZipFile(sys.argv[1])\n"
                     "except Exception: z = None  # also a name that is no UTF-8 under flag bit 11\n"
                     "bad = [] if z else ['(archive)']\n"
                     "for i in z.infolist() if z else []:\n"
                     "    try: z.read(i, pwd=sys.argv[3].encode() or None)\n"
                     "    except Exception: bad.append(i.filename)\n"
                     "print('python:', ' '.join(bad))\n",
                     {path, unzip, password});
}

// The entries an archive opened with OpenCorruptedArchives reads whole, one a line (a folder reads as nothing).
std::string ReadableEntries(const std::string& path, const TSecureString& password) {
    TZipArchiver z;
    z.SetFileName(path);
    z.SetPassword(password);
    z.OpenArchive(fmOpenRead);
    std::string names;
    for (std::int32_t i = 0; i < DirManagerOf(z)->CDir.Count(); ++i) {
        TMemoryStream m;
        if (Raised([&] { z.ExtractItemToStream(i, m, 0, 0); }).Native == 0)
            names += std::string(DirManagerOf(z)->CDir[i].Name) + "\n";
    }
    return names;
}

// The names of the lines of EntryStates that read whole (or are folders), but for one name.
std::string WholeEntries(const std::string& states, const std::string& except = "") {
    std::istringstream in(states);
    std::string names;
    for (std::string name, state; in >> name >> state;) {
        if ((state == "whole" || state == "folder") && name != except) names += name + "\n";
        std::getline(in, state);
    }
    return names;
}

// What the readers fail in after that they did not fail in before (both from ReaderFailures).
std::string NewFailures(const std::string& before, const std::string& after) {
    std::set<std::string> known;
    std::istringstream b(before);
    for (std::string line; std::getline(b, line);) {
        std::istringstream words(line);
        std::string reader, name;
        for (words >> reader; words >> name;) known.insert(reader + " " + name);
    }
    std::string worse;
    std::istringstream a(after);
    for (std::string line; std::getline(a, line);) {
        std::istringstream words(line);
        std::string reader, name;
        for (words >> reader; words >> name;)
            if (!known.count(reader + " " + name)) worse += reader + " " + name + "\n";
    }
    return worse;
}

std::string Names(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

struct TRepairTest : ::testing::Test {
    TTempDir Dir;
    // No temporary file of ours may stay beside the archives.
    void TearDown() override {
        for (const auto& e : fs::directory_iterator(Dir.Path()))
            EXPECT_NE(e.path().filename().string().rfind("FC", 0), 0u) << e.path();
    }
};

}  // namespace

TEST_F(TRepairTest, TruncatedArchivesGiveWhatZipFFSalvages) {
    for (const std::string kind : {"plain", "descriptors"}) {
        const std::string zip = Dir / (kind + ".zip");
        RunPython(
            "import sys, zipfile, random\n"
            "class Stream:\n"
            "    def __init__(s, f): s.f = f\n"
            "    def write(s, b): return s.f.write(b)\n"
            "    def flush(s): pass\n"
            "f = open(sys.argv[2], 'wb')\n"
            "r = random.Random(5)\n"
            "with zipfile.ZipFile(Stream(f) if sys.argv[1] == 'descriptors' else f, 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    z.writestr(zipfile.ZipInfo('pics/', (2021, 5, 6, 7, 8, 10)), '')\n"
            "    for i in range(6):\n"
            "        data = bytes(r.getrandbits(8) for _ in range(20000)) if i % 2 else b'line %d\\n' % i * 3000\n"
            "        z.writestr(zipfile.ZipInfo('pics/f%d.txt' % i, (2020, 1, 2, 3, 4, 2 * i)), data,\n"
            "                   zipfile.ZIP_STORED if i == 3 else zipfile.ZIP_DEFLATED)\n"
            "f.close()\n",
            {kind, zip});
        const std::string whole = ReadFile(zip);
        const std::size_t size = whole.size();
        // Cut inside the directory, in the middle of an entry's data, and just after a local header.
        const std::size_t headerOfLast = whole.rfind(std::string("PK\x03\x04", 4));
        for (std::size_t cut : {size - 30, size / 2, size / 3, headerOfLast + 40}) {
            SCOPED_TRACE(kind + " cut at " + std::to_string(cut) + " of " + std::to_string(size));
            const std::string bad = Dir / "bad.zip", ours = Dir / "ours.zip", ref = Dir / "ref.zip";
            WriteFile(bad, whole.substr(0, cut));
            fs::remove(ref);
            ASSERT_EQ(RunCommand("printf 'y\\n' | zip -FF " + ShellQuote(bad) + " --out " + ShellQuote(ref) +
                                 " >/dev/null 2>&1"),
                      0);
            TZipArchiver z;
            z.SetFileName(bad);
            const TZFRepairResult result = z.RepairArchive(ours);
            EXPECT_EQ(ReadFile(bad), whole.substr(0, cut)) << "the damaged archive is not touched";
            // What zip -FF keeps whole we keep alike (name, date, data); an entry it keeps damaged (a stored one
            // cut short) we keep with the bytes that could be read.
            const std::string report = SalvageReport(ours, zip), peer = SalvageReport(ref, zip);
            EXPECT_EQ(report.find("WRONG"), std::string::npos) << report;
            if (RunCommand("unzip -tq " + ShellQuote(ref) + " >/dev/null 2>&1") == 0) {
                EXPECT_EQ(report, peer);
            } else {
                // zip -FF made a damaged archive itself (it does so for entries cut in the middle): whatever it
                // kept whole, we keep whole too.
                std::istringstream lines(peer);
                for (std::string line; std::getline(lines, line);)
                    if (line.ends_with(" whole")) { EXPECT_NE(report.find(line + "\n"), std::string::npos) << line; }
            }
            // The readers fail only on what is kept damaged: a stored entry whose descriptor is cut off, whose
            // end no one can tell.
            const std::string d = Names(result.Damaged);
            EXPECT_EQ(ReaderFailures(ours, ""), "7zz: " + (d.empty() ? d : d + " ") + "\nunzip: " + d +
                                                    "\npython: " + d + "\n");
            EXPECT_EQ(d, kind == "descriptors" && cut == size / 2 ? "pics/f3.txt" : "");
        }
    }
}

namespace {

// Each entry as `unzip -Z` shows it: name, permissions and host system, one a line, sorted.
std::string ZipInfoAttributes(const std::string& path) {
    std::string out;
    RunCommand("unzip -Z " + ShellQuote(path) + " 2>/dev/null", &out);
    return RunPython("import sys\n"
                     "rows = []\n"
                     "for line in sys.argv[1].splitlines():\n"
                     "    f = line.split(None, 8)\n"
                     "    if len(f) == 9 and f[2] in ('unx', 'fat', 'ntf', 'hpf'): rows.append('%s %s %s' % (f[8], f[0], f[2]))\n"
                     "sys.stdout.write(''.join(r + '\\n' for r in sorted(rows)))\n",
                     {out});
}

// The archive comment and each entry's in order, as Python reads them; empty when it cannot read the archive.
std::string Comments(const std::string& path) {
    return RunPython("import sys, zipfile\n"
                     "try:\n"
                     "    z = zipfile.ZipFile(sys.argv[1])\n"
                     "    print(z.comment, [i.comment for i in z.infolist()])\n"
                     "except Exception: pass\n",
                     {path});
}

// The lines of a that b holds too (for comparing what two listings say of the entries both name).
std::string Shared(const std::string& a, const std::string& b) {
    std::set<std::string> names;
    std::istringstream in(b);
    for (std::string line; std::getline(in, line);) names.insert(line.substr(0, line.find(' ')));
    std::string out;
    std::istringstream again(a);
    for (std::string line; std::getline(again, line);)
        if (names.count(line.substr(0, line.find(' ')))) out += line + "\n";
    return out;
}

}  // namespace

// Archives of 17 entries as other tools write them, damaged in code, repaired beside Info-ZIP's `zip -FF`: we
// keep every entry it keeps, each one it keeps byte-exact byte-exact too (the same compressed bytes, method
// and CRC), and every output passes `7zz t` but for the entries kept raw with their damage, which the result
// names. Entries are counted "kept" and "raw" (copied as they stood in the intact archive). Repaired in place,
// the archive becomes that same copy byte for byte, or is refused and stays byte for byte; the entries that
// `unzip -Z` lists before and after show the same names, permissions and host system.
TEST_F(TRepairTest, DamagedArchivesOfOtherToolsKeepWhatZipFFKeeps) {
    const std::string script = std::string(PANDREL_TEST_SCRIPTS) + "/repair_fixtures.py";
    auto fixture = [&](const std::vector<std::string>& args) {
        std::string cmd = std::string(PANDREL_PYTHON) + " " + ShellQuote(script);
        for (const auto& a : args) cmd += " " + ShellQuote(a);
        std::string out;
        EXPECT_EQ(RunCommand(cmd + " 2>&1", &out), 0) << cmd << "\n" << out;
        return out;
    };
    struct TCase {
        const char* Tool;
        const char* Damage;
        int Kept, Raw;  // ours
        bool InPlace;   // false: refused in place
        // The name zip -FF keeps an entry under, and ours: the central name stands where the local one differs.
        const char* PeerName = "";
        const char* OurName = "";
    } cases[] = {
        {"python", "truncated", 13, 12, true},
        {"infozip", "dir-wiped", 17, 17, true},
        {"python", "garbage-between", 17, 17, true},
        {"infozip", "garbage-between", 17, 17, true},
        {"7zip", "garbage-between", 17, 17, true},
        {"python", "garbage-inside", 17, 16, true},
        {"infozip", "wrong-offset", 17, 17, true},
        // Its offset leads to another entry's header and its own is gone: left out, never that one's data; its
        // data are still in the file, so it is not repaired in place.
        {"python", "lost-header", 16, 16, false},
        {"infozip-zip64", "prefixed", 17, 17, true},
        {"7zip-aes", "flipped-aes", 17, 16, true},
        {"python", "flipped-plain", 17, 16, true},
        // One entry of 100,000 bytes, stored, cut to 60 percent: what is left of it is salvaged.
        {"infozip-one", "truncated", 1, 0, true},
        {"python", "count-short", 17, 17, true},
        {"infozip", "count-short", 17, 17, true},
        {"python", "concatenated", 20, 20, true},
        {"infozip", "concatenated", 20, 20, true},
        {"python", "flipped-signature", 17, 17, true},
        {"7zip", "flipped-signature", 17, 17, true},
        {"python", "flipped-central", 17, 17, true, "pics/f06.bin", "pics/g06.bin"},
        {"infozip", "flipped-central", 17, 17, true, "pics/f06.bin", "pics/g06.bin"},
        // A central record's uncompressed size, and another's method: the local header's values, under which
        // the data check out, are taken.
        {"python", "flipped-values", 17, 17, true},
        {"infozip-zip64", "flipped-values", 17, 17, true},
        {"7zip-aes", "flipped-values", 17, 17, true},
        {"python-intl", "garbage-between", 17, 17, true},
        {"infozip-intl", "garbage-between", 17, 17, true},
    };
    // Name and state of each entry, one a line.
    auto parse = [](const std::string& lines) {
        std::map<std::string, std::string> m;
        std::istringstream in(lines);
        for (std::string name, state; in >> name >> state;) m[name] = state;
        return m;
    };
    auto count = [](const std::map<std::string, std::string>& m, const std::string& state) {
        return std::count_if(m.begin(), m.end(), [&](const auto& e) { return e.second == state; });
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Tool) + " " + c.Damage);
        const std::string original = Dir / (std::string(c.Tool) + ".zip"), bad = Dir / "bad.zip",
                          ours = Dir / "ours.zip", ref = Dir / "ref.zip";
        if (!fs::exists(original)) fixture({"build", c.Tool, original});
        fixture({"damage", c.Damage, original, bad});
        fs::remove(ref);
        RunCommand("printf 'y\\n' | zip -FF " + ShellQuote(bad) + " --out " + ShellQuote(ref) + " >/dev/null 2>&1");
        const std::string password = std::string(c.Tool).ends_with("aes") ? "secret" : "";
        TZipArchiver z;
        z.SetFileName(bad);
        z.SetPassword(TSecureString(password));
        const TZFRepairResult result = z.RepairArchive(ours);
        const auto mine = parse(fixture({"states", original, ours})), peer = parse(fixture({"states", original, ref}));
        std::printf("  %s %s: ours kept %zu (%td raw), zip -FF kept %zu (%td raw)\n", c.Tool, c.Damage, mine.size(),
                    count(mine, "raw"), peer.size(), count(peer, "raw"));
        EXPECT_EQ(static_cast<int>(mine.size()), c.Kept);
        EXPECT_EQ(count(mine, "raw"), c.Raw);
        for (const auto& [peerName, state] : peer) {
            const std::string name = peerName == c.PeerName ? c.OurName : peerName;
            EXPECT_TRUE(mine.count(name)) << name << " is kept by zip -FF";
            if (state == "raw") { EXPECT_EQ(mine.count(name) ? mine.at(name) : "", "raw") << name; }
        }
        // Every entry is raw, read back the same or a beginning of the original (salvaged); one whose check
        // fails is named damaged, and only those fail 7-Zip's test.
        std::string damaged;
        for (const auto& [name, state] : mine) {
            EXPECT_NE(state, "WRONG") << name;
            if (state == "cut") { EXPECT_NE(std::find(result.Salvaged.begin(), result.Salvaged.end(), name), result.Salvaged.end()); }
            if (state == "unreadable") damaged += name + "\n";
        }
        std::string named;
        for (const std::string& name : result.Damaged) named += name + "\n";
        EXPECT_EQ(named, damaged);
        EXPECT_EQ(SevenZipFailures(ours, password), damaged);
        EXPECT_EQ(result.Copied.size() + result.Unchecked.size() + result.Damaged.size() + result.Salvaged.size(),
                  mine.size());

        const std::string inPlace = Dir / "in-place.zip";
        fs::copy_file(bad, inPlace, fs::copy_options::overwrite_existing);
        TZipArchiver p;
        p.SetFileName(inPlace);
        p.SetPassword(TSecureString(password));
        const TRaised raised = Raised([&] { p.RepairArchive(""); });
        EXPECT_EQ(raised.Native, c.InPlace ? 0 : 90) << raised.Detail;
        EXPECT_EQ(ReadFile(inPlace), ReadFile(c.InPlace ? ours : bad));
        const std::string before = ZipInfoAttributes(bad), after = ZipInfoAttributes(inPlace);
        EXPECT_EQ(Shared(after, before), Shared(before, after));
        if (!before.empty() && c.InPlace) { EXPECT_NE(Shared(after, before), "") << before << after; }
        if (c.InPlace && std::string(c.Damage) == "garbage-between") { EXPECT_EQ(Comments(inPlace), Comments(bad)); }
    }
}

TEST_F(TRepairTest, InPlaceReplacesTheArchiveOnlyWhenComplete) {
    const std::string zip = Dir / "a.zip";
    RunPython("import sys, zipfile, os\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('a.bin', os.urandom(3 << 20)); z.writestr('b.txt', 'b' * 1000)\n",
              {zip});
    const std::string whole = ReadFile(zip);
    const std::string bad = whole.substr(0, whole.size() - 20);
    WriteFile(zip, bad);

    // A cancel, an archive that is open, one that is read-only: the file stays byte for byte.
    {
        TZipArchiver z;
        z.SetFileName(zip);
        z.OnFileProgress = [](TZFBaseArchiver*, const std::string&, double progress, TZFProcessOperation,
                              TZFProgressPhase, bool& cancel) { cancel = progress > 0; };
        z.RepairArchive("");
        EXPECT_FALSE(z.Active());
        EXPECT_EQ(ReadFile(zip), bad);
        z.OnFileProgress = nullptr;
        z.OpenArchive(fmOpenRead);
        EXPECT_EQ(NativeErrorOf([&] { z.RepairArchive(""); }), 37);
        z.CloseArchive();
        fs::permissions(zip, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        EXPECT_EQ(NativeErrorOf([&] { z.RepairArchive(""); }), 36);
        EXPECT_EQ(NativeErrorOf([&] { z.RepairArchive(zip); }), 36) << "the archive named as output is in place too";
        EXPECT_EQ(ReadFile(zip), bad);
        fs::permissions(zip, fs::perms::owner_write, fs::perm_options::add);
    }
    // An entry whose data lie whole but that has no name to be stored under: in place nothing is written
    // and the refusal names it; into another file it is left out and said so.
    {
        const std::string nameless = Dir / "nameless.zip";
        RunPython("import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "    z.writestr('ok.txt', 'ok'); z.writestr('#', 'data' * 100)\n"
                  "d = open(sys.argv[1], 'rb').read().replace(b'#', b'/')\n"
                  "open(sys.argv[1], 'wb').write(d)\n",
                  {nameless});
        const std::string before = ReadFile(nameless);
        TZipArchiver n;
        n.SetFileName(nameless);
        const TRaised raised = Raised([&] { n.RepairArchive(""); });
        EXPECT_EQ(raised.Native, 90);
        EXPECT_NE(raised.Detail.find("\"/\""), std::string::npos) << raised.Detail;
        EXPECT_EQ(ReadFile(nameless), before);
        EXPECT_EQ(n.RepairArchive(Dir / "named.zip").LeftOut, std::vector<std::string>{"/"});
    }
    // Repaired in place: the same file name, its mode kept, both entries there.
    ::chmod(zip.c_str(), 0640);
    TZipArchiver z;
    z.SetFileName(zip);
    z.RepairArchive("");
    EXPECT_EQ(OracleFailures(zip), "");
    EXPECT_EQ(RunPython("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())\n", {zip}),
              "['a.bin', 'b.txt']\n");
    struct stat st;
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Each item keeps its own encryption (AES, traditional or none) and date; duplicate names are both kept, each
// with its own data; an entry whose method is not read here is copied as it stands, unchecked.
TEST_F(TRepairTest, ItemsKeepTheirOwnEncryptionDateAndIdentity) {
    const std::string zip = Dir / "enc.zip";
    WriteFile(Dir / "a.txt", "traditional");
    WriteFile(Dir / "b.txt", "plain");
    WriteFile(Dir / "c.txt", "aes");
    const std::string q = ShellQuote(zip);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path().string()) + " && touch -d '2019-03-04 05:06:08' a.txt b.txt c.txt && "
                         "7zz a -tzip -psecret -mem=AES256 " + q + " c.txt >/dev/null && zip -q -P secret " + q +
                         " a.txt && zip -q " + q + " b.txt"),
              0);
    const std::string expected = Listing(zip, "secret");
    const std::string whole = ReadFile(zip);
    WriteFile(zip, whole.substr(0, whole.size() - 10));  // no end record: rebuilt from the local headers
    const std::string out = Dir / "out.zip";
    TZipArchiver z;
    z.SetFileName(zip);
    z.SetPassword(TSecureString(std::string("secret")));
    z.RepairArchive(out);
    EXPECT_EQ(Listing(out, "secret"), expected);
    EXPECT_EQ(OracleFailures(out, "secret", true), "");

    const std::string dup = Dir / "dup.zip";
    RunPython("import sys, zipfile, warnings\n"
              "warnings.simplefilter('ignore')\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('dup.txt', 'first'); z.writestr('x.bz2', 'bz' * 100, zipfile.ZIP_BZIP2)\n"
              "    z.writestr('dup.txt', 'second'); z.writestr('ok.txt', 'ok')\n",
              {dup});
    TZipArchiver d;
    d.SetFileName(dup);
    EXPECT_EQ(d.RepairArchive(out).Unchecked, std::vector<std::string>{"x.bz2"});
    std::string bz;
    for (int k = 0; k < 100; ++k) bz += "bz";
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "print([(i.filename, z.read(i)) for i in z.infolist()])\n",
                        {out}),
              "[('dup.txt', b'first'), ('x.bz2', b'" + bz + "'), ('dup.txt', b'second'), ('ok.txt', b'ok')]\n")
        << "a method not read here is copied unchecked";
}

// Entries whose data are whole are copied as they stand (the same compressed, and encrypted, bytes, method and
// CRC), whatever tool wrote them: stored, deflated, traditional encryption (Info-ZIP's, under flag bit 3), AES,
// data descriptors (also of the Zip64 form) and Zip64 records; the directory intact or gone. One whose data
// fail their check is copied as it stands too, its CRC with it, so readers still see the damage.
TEST_F(TRepairTest, WholeEntriesAreCopiedAsTheyStand) {
    const std::string mixed = Dir / "mixed.zip", streamed = Dir / "streamed.zip";
    WriteFile(Dir / "a.txt", std::string(3000, 't') + "traditional");
    WriteFile(Dir / "c.txt", std::string(3000, 'a') + "aes");
    const std::string q = ShellQuote(mixed);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path().string()) + " && touch -d '2019-03-04 05:06:08' a.txt c.txt && "
                         "7zz a -tzip -psecret -mem=AES256 " + q + " c.txt >/dev/null && zip -q -P secret " + q + " a.txt"),
              0);
    RunPython("import sys, zipfile, random\n"
              "r = random.Random(7)\n"
              "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
              "    z.writestr(zipfile.ZipInfo('s.bin', (2018, 1, 2, 3, 4, 6)), bytes(r.getrandbits(8) for _ in range(5000)))\n"
              "    z.writestr(zipfile.ZipInfo('d.txt', (2018, 1, 2, 3, 4, 8)), b'deflated ' * 2000, zipfile.ZIP_DEFLATED)\n"
              "    with z.open(zipfile.ZipInfo('z64.txt', (2018, 1, 2, 3, 4, 10)), 'w', force_zip64=True) as f:\n"
              "        f.write(b'zip64 ' * 1000)\n"
              "    z.writestr(zipfile.ZipInfo('bad.txt', (2018, 1, 2, 3, 4, 12)), b'damaged ' * 1000)\n"
              "class Stream:\n"
              "    def __init__(s, f): s.f = f\n"
              "    def write(s, b): return s.f.write(b)\n"
              "    def flush(s): pass\n"
              "with open(sys.argv[2], 'wb') as f, zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    z.writestr(zipfile.ZipInfo('p.txt', (2017, 5, 6, 7, 8, 10)), b'descriptor ' * 700, zipfile.ZIP_DEFLATED)\n"
              "    z.writestr(zipfile.ZipInfo('q.bin', (2017, 5, 6, 7, 8, 12)), b'stored', zipfile.ZIP_STORED)\n"
              "    with z.open(zipfile.ZipInfo('r.txt', (2017, 5, 6, 7, 8, 14)), 'w', force_zip64=True) as w:\n"
              "        w.write(b'wide descriptor ' * 500)\n",
              {mixed, streamed});
    // One byte of the stored entry "bad.txt" is changed ("d" to "D"): its CRC fails.
    {
        std::string bytes = ReadFile(mixed);
        const std::size_t at = bytes.find("damaged damaged");
        ASSERT_NE(at, std::string::npos);
        bytes[at + 96] ^= 0x20;
        WriteFile(mixed, bytes);
    }
    // Each entry's method, CRC, encryption flag and compressed bytes, in order; the damaged entry by its data.
    auto rawEntries = [&](const std::string& path) {
        return RunPython("import sys, zipfile, struct, zlib\n"
                         "f = open(sys.argv[1], 'rb')\n"
                         "for i in zipfile.ZipFile(f).infolist():\n"
                         "    f.seek(i.header_offset)\n"
                         "    h = f.read(30)\n"
                         "    f.seek(i.header_offset + 30 + struct.unpack('<H', h[26:28])[0] + struct.unpack('<H', h[28:30])[0])\n"
                         "    data = f.read(i.compress_size)\n"
                         "    print(i.filename, i.compress_type, i.CRC, i.flag_bits & 1, zlib.crc32(data), len(data))\n",
                         {path});
    };

    for (const std::string& zip : {mixed, streamed}) {
        const std::string whole = ReadFile(zip);
        const bool isMixed = zip == mixed;
        const std::string expected = rawEntries(zip);
        const std::string listing = Listing(zip, "secret");
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(zip + (cut ? " without its end record" : " whole"));
            const std::string bad = Dir / "bad.zip", out = Dir / "out.zip";
            WriteFile(bad, cut ? whole.substr(0, whole.size() - 10) : whole);
            TZipArchiver z;
            z.SetFileName(bad);
            z.SetPassword(TSecureString(std::string("secret")));
            const TZFRepairResult result = z.RepairArchive(out);
            EXPECT_EQ(rawEntries(out), expected);
            EXPECT_EQ(Listing(out, "secret"), listing);
            EXPECT_EQ(SevenZipFailures(out, "secret"), isMixed ? "bad.txt\n" : "");
            EXPECT_EQ(result.Damaged, isMixed ? std::vector<std::string>{"bad.txt"} : std::vector<std::string>{});
            EXPECT_TRUE(result.Salvaged.empty() && result.LeftOut.empty() && result.Unchecked.empty());
        }
    }
}

// An entry whose version needed to extract is 0x4114 or more is read without its CRC compared, so a read of it
// that passes shows nothing: repair lists it unchecked, never copied as sound, and copies its bytes as they
// stand, so that readers which compare the CRC see whatever damage it has.
TEST_F(TRepairTest, AnEntryReadWithoutItsCheckIsListedUnchecked) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "its data damaged" : "its data sound");
        const std::string bad = Dir / "bad.zip", out = Dir / "out.zip";
        RunPython("import sys, zipfile, struct\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "    z.writestr('v.txt', b'version ' * 100)\n"
                  "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                  "c = d.rfind(b'PK\\x01\\x02')\n"
                  "d[4:6] = d[c + 6:c + 8] = struct.pack('<H', 0x7320)\n"
                  "if sys.argv[2] == '1': d[40] ^= 0x20\n"
                  "open(sys.argv[1], 'wb').write(d)\n",
                  {bad, damaged ? "1" : "0"});
        TZipArchiver z;
        z.SetFileName(bad);
        const TZFRepairResult result = z.RepairArchive(out);
        EXPECT_EQ(Names(result.Unchecked), "v.txt");
        EXPECT_TRUE(result.Copied.empty() && result.Damaged.empty() && result.Salvaged.empty() &&
                    result.LeftOut.empty());
        EXPECT_EQ(RunPython("import sys, zipfile\n"
                            "try:\n"
                            "    print(len(zipfile.ZipFile(sys.argv[1]).read('v.txt')))\n"
                            "except zipfile.BadZipFile as e:\n"
                            "    print(e)\n",
                            {out}),
                  damaged ? "Bad CRC-32 for file 'v.txt'\n" : "800\n");
    }
}

// An end record whose comment runs past the end of the file, and whose comment would then hold another end
// record (one that fits no directory): that is no comment, for only the file's last end signature can own one.
// The directory is rebuilt instead, and the repaired copy, which would otherwise carry that record in its
// comment, opens as it stands and reads in Python.
TEST_F(TRepairTest, ACommentCutShortThatHoldsAnEndRecordIsNoComment) {
    const std::string bad = Dir / "bad.zip", out = Dir / "out.zip";
    RunPython("import sys, zipfile, struct\n"
              "fake = b'PK\\x05\\x06' + struct.pack('<4H2LH', 0, 0, 70, 70, 3350, 2230, 0)\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('a.txt', b'alpha ' * 50)\n"
              "    z.comment = b'a comment, then ' + fake\n"
              "d = bytearray(open(sys.argv[1], 'rb').read())\n"
              "e = d.find(b'PK\\x05\\x06')\n"
              "struct.pack_into('<H', d, e + 20, len(b'a comment, then ' + fake) + 3)\n"
              "open(sys.argv[1], 'wb').write(d)\n",
              {bad});
    {
        TZipArchiver z;
        z.SetFileName(bad);
        z.OpenArchive(fmOpenRead);
        EXPECT_EQ(z.DirectoryReport(), "The directory could not be read as it stands and was rebuilt from the local headers");
    }
    TZipArchiver z;
    z.SetFileName(bad);
    const TZFRepairResult result = z.RepairArchive(out);
    EXPECT_EQ(Names(result.Copied), "a.txt");
    TZipArchiver copy;
    copy.SetFileName(out);
    copy.SetOpenCorruptedArchives(false);
    EXPECT_NO_THROW(copy.OpenArchive(fmOpenRead));
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "print(len(z.read('a.txt')), repr(z.comment))\n",
                        {out}),
              "300 b''\n");
}

// Many entries, more than are checked ahead at a time, stored and deflated, empty and large, some damaged (a
// changed byte, a broken Deflate stream): the lists name them in the archive's order, the copy is the same
// byte for byte on every run, and the progress events come on the caller's thread in the entries' order. A
// cancel at an entry in the middle writes nothing.
TEST_F(TRepairTest, ManyEntriesAreReportedInOrderFromTheCallingThread) {
    const std::string zip = Dir / "many.zip";
    RunPython("import sys, zipfile, random\n"
              "r = random.Random(11)\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(150):\n"
              "        size = 0 if i % 13 == 0 else (300000 if i % 17 == 0 else r.randrange(1, 20000))\n"
              "        data = bytes(r.getrandbits(8) if j % 3 else 65 for j in range(size))\n"
              "        z.writestr('f%03d' % i, data, zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED)\n"
              "d = bytearray(open(sys.argv[1], 'rb').read())\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "for i in z.infolist():\n"
              "    n = int(i.filename[1:])\n"
              "    if n % 7 == 3 and i.compress_size > 8:\n"
              "        at = i.header_offset + 30 + len(i.filename) + i.compress_size // 2\n"
              "        d[at] ^= 0xFF if n % 2 else 0x0F\n"
              "open(sys.argv[1], 'wb').write(d)\n",
              {zip});
    std::vector<std::string> sound, damaged;
    for (int i = 0; i < 150; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        (i % 7 == 3 && i % 13 != 0 ? damaged : sound).push_back(name);
    }
    std::string sevenZip;
    for (const std::string& n : damaged) sevenZip += n + "\n";

    const std::thread::id caller = std::this_thread::get_id();
    std::string first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string out = Dir / "out.zip";
        fs::remove(out);
        TZipArchiver z;
        z.SetFileName(zip);
        bool elsewhere = false, backwards = false;
        std::string last;
        z.OnFileProgress = [&](TZFBaseArchiver*, const std::string& name, double, TZFProcessOperation operation,
                               TZFProgressPhase, bool&) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            if (operation != TZFProcessOperation::poExtract) return;
            backwards = backwards || name < last;
            last = name;
        };
        z.OnOverallProgress = [&](TZFBaseArchiver*, double, TZFProcessOperation, TZFProgressPhase, bool&) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        };
        const TZFRepairResult result = z.RepairArchive(out);
        EXPECT_EQ(result.Copied, sound);
        EXPECT_EQ(result.Damaged, damaged);
        EXPECT_TRUE(result.Salvaged.empty() && result.LeftOut.empty() && result.Unchecked.empty());
        EXPECT_FALSE(elsewhere) << "a progress event on another thread";
        EXPECT_FALSE(backwards) << "the checks' progress went back to an earlier entry";
        const std::string bytes = ReadFile(out);
        if (run == 0) {
            first = bytes;
            EXPECT_EQ(SevenZipFailures(out), sevenZip);
        } else {
            EXPECT_EQ(bytes, first) << "the copy differs between two runs";
        }
    }

    TZipArchiver z;
    z.SetFileName(zip);
    z.OnFileProgress = [](TZFBaseArchiver*, const std::string& name, double, TZFProcessOperation, TZFProgressPhase,
                          bool& cancel) { cancel = cancel || name == "f075"; };
    const std::string out = Dir / "cancelled.zip";
    const TZFRepairResult result = z.RepairArchive(out);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(z.Active());
    EXPECT_LE(result.Copied.size() + result.Damaged.size(), 75u);
}

// A repair or a self-extracting build killed in the middle leaves nothing beside its target. A file of the
// user's that carries a name earlier versions gave their replacement files stays through the next repair.
TEST_F(TRepairTest, KilledRunLeavesNothingBehind) {
    const std::string zip = Dir / "a.zip", stub = Dir / "stub.bin";
    RunPython("import sys, zipfile, os\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(4): z.writestr('f%d.bin' % i, os.urandom(1 << 20))\n",
              {zip});
    WriteFile(stub, "#!/bin/sh\nexit 0\n");
    for (const bool sfx : {false, true}) {
        SCOPED_TRACE(sfx ? "MakeSFX" : "RepairArchive");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TZipArchiver z;
            z.SetFileName(zip);
            z.SetSFXStub(stub);
            z.OnFileProgress = [](TZFBaseArchiver*, const std::string&, double progress, TZFProcessOperation,
                                  TZFProgressPhase, bool&) {
                if (progress > 0) ::raise(SIGKILL);
            };
            try {
                if (sfx)
                    z.MakeSFX(Dir / "a.sfx");
                else
                    z.RepairArchive(Dir / "out.zip");
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_FALSE(fs::exists(Dir / "out.zip") || fs::exists(Dir / "a.sfx"));
    }
    const std::string users = Dir / "FCRab12cd.tmp";
    WriteFile(users, "a plain text file of the user");
    TZipArchiver z;
    z.SetFileName(zip);
    EXPECT_TRUE(z.RepairArchive(Dir / "out.zip").LeftOut.empty());
    EXPECT_EQ(ReadFile(users), "a plain text file of the user");
    fs::remove(users);
}

// What the repair reads of the entries waits in a scratch file in the folder the copy goes to, whatever
// TempDir says: nothing of the archive lands in a temporary folder that the archive's folder does not guard.
TEST_F(TRepairTest, NothingOfTheArchiveGoesToTheTemporaryFolder) {
    const std::string zip = Dir / "a.zip", temp = Dir / "temp", out = Dir / "out";
    fs::create_directories(temp);
    fs::create_directories(out);
    RunPython("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    z.writestr('a.txt', b'a' * 1000); z.writestr('b.txt', b''.join(b'%d\\n' % i for i in range(50000)))\n"
              "d = open(sys.argv[1], 'rb').read()\n"
              "open(sys.argv[1], 'wb').write(d[:d.find(b'b.txt') + 5 + 20000])\n",
              {zip});
    const std::string tempFolder = fs::canonical(temp).string() + "/";
    for (const std::string& target : {out + "/copy.zip", std::string()}) {
        SCOPED_TRACE(target.empty() ? "in place" : target);
        const std::string targetFolder = fs::canonical(target.empty() ? Dir.Path() : fs::path(out)).string() + "/";
        // The files open while an entry is read, a nameless one as "<folder>/#<number> (deleted)".
        std::set<std::string> files;
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetTempDir(temp);
        z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double, TZFProcessOperation, TZFProgressPhase,
                               bool&) {
            for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                const fs::path file = fs::read_symlink(fd.path(), error);
                if (!error) files.insert(file.string());
            }
        };
        const TZFRepairResult result = z.RepairArchive(target);
        EXPECT_EQ(Names(result.Copied), "a.txt");
        EXPECT_EQ(Names(result.Salvaged), "b.txt");
        std::size_t scratch = 0;
        for (const std::string& file : files) {
            EXPECT_NE(file.rfind(tempFolder, 0), 0u) << file;
            scratch += file.rfind(targetFolder + "#", 0) == 0 && file.ends_with(" (deleted)");
        }
        EXPECT_EQ(scratch, 2u) << "the scratch file and the copy, both nameless beside the target";
    }
}

// Protected archives repaired in place without their password, with a wrong one, and with a handler that
// keeps offering a wrong one: nothing is decrypted, every entry is copied as it stood, and the right password
// still opens every one of them.
TEST_F(TRepairTest, ProtectedArchivesWithoutTheirPasswordAreCopiedAsTheyStand) {
    const std::string script = std::string(PANDREL_TEST_SCRIPTS) + "/repair_fixtures.py";
    const std::string aes = Dir / "aes.zip", traditional = Dir / "traditional.zip";
    ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + ShellQuote(script) + " build 7zip-aes " + ShellQuote(aes)), 0);
    WriteFile(Dir / "a.txt", std::string(5000, 'a') + "traditional");
    WriteFile(Dir / "b.bin", RandomData(4000, 9));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path().string()) + " && zip -q -P secret traditional.zip a.txt b.bin"), 0);
    for (const std::string& original : {aes, traditional}) {
        for (const std::string how : {"none", "wrong", "handler"}) {
            SCOPED_TRACE(original + " " + how);
            const std::string zip = Dir / "work.zip";
            fs::copy_file(original, zip, fs::copy_options::overwrite_existing);
            TZipArchiver z;
            z.SetFileName(zip);
            if (how != "none") z.SetPassword(TSecureString(std::string("wrong")));
            if (how == "handler")
                z.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool&) {};
            const TZFRepairResult result = z.RepairArchive("");
            std::string states;
            RunCommand(std::string(PANDREL_PYTHON) + " " + ShellQuote(script) + " states " + ShellQuote(original) + " " +
                           ShellQuote(zip),
                       &states);
            EXPECT_EQ(states.find("WRONG"), std::string::npos) << states;
            EXPECT_EQ(states.find("unreadable"), std::string::npos) << states;
            // A wrong password passes the check of an entry now and then (1 in 256 for traditional encryption,
            // 1 in 65536 for AES); its entry fails its check and is copied as it stands all the same.
            EXPECT_EQ(result.Unchecked.size() + result.Damaged.size(), original == aes ? 17u : 2u);
            EXPECT_TRUE(result.Copied.empty() && result.Salvaged.empty() && result.LeftOut.empty());
            EXPECT_EQ(SevenZipFailures(zip, "secret"), "");
        }
    }
}

// A wrong password that passes the check byte of traditional encryption (one in 256 do; one is searched for
// here) never turns into data: the entry fails its check and is copied as it stands, and the right password
// still opens it.
TEST_F(TRepairTest, WrongPasswordThatPassesTheCheckByteLeavesTheEntryAsItStands) {
    const std::string zip = Dir / "t.zip", out = Dir / "out.zip";
    WriteFile(Dir / "a.txt", std::string(5000, 'a') + "traditional");
    WriteFile(Dir / "b.bin", RandomData(4000, 9));
    for (const std::string store : {"", "-0"}) {
        SCOPED_TRACE(store.empty() ? "deflated" : "stored");
        fs::remove(zip);
        ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path().string()) + " && zip -q " + store + " -P secret t.zip a.txt b.bin"), 0);
        const std::string bytes = ReadFile(zip);
        TByteReader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        TZFLocalFileHeader lh;
        ASSERT_TRUE(lh.Read(r));
        const std::size_t data = ZipLocalFileHeaderSize + lh.nameLength + lh.extraLength;
        const std::uint8_t check = PkzipClassicCheckByte(lh.genPurposeFlag, lh.lastModTime, lh.crc32);
        std::string password;
        for (int i = 0; password.empty(); ++i) {
            std::uint8_t header[PkzipClassicHeaderSize];
            std::memcpy(header, bytes.data() + data, sizeof header);
            TPkzipClassicKeys keys;
            const std::string candidate = "wrong" + std::to_string(i);
            PkzipClassicDecryptHeader(candidate, keys, header);
            if (PkzipClassicHeaderMatches(header, check)) password = candidate;
        }
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetPassword(TSecureString(password));
        const TZFRepairResult result = z.RepairArchive(out);
        // b.bin may pass the check byte too (1 in 256): then it fails its check beside a.txt.
        ASSERT_FALSE(result.Damaged.empty());
        EXPECT_EQ(result.Damaged.front(), "a.txt") << password;
        EXPECT_EQ(result.Damaged.size() + result.Unchecked.size(), 2u);
        EXPECT_EQ(SevenZipFailures(out, "secret"), "");
        EXPECT_EQ(OracleFailures(out, "secret"), "");
        if (store.empty()) continue;

        // Cut short in the middle of the stored a.txt and repaired in place under that password: nothing is
        // decrypted, what the file holds of it stays as it stands, and the right password reads from the copy
        // what it reads from the damaged archive.
        const std::string cut = Dir / "cut.zip", damaged = bytes.substr(0, data + 2500);
        WriteFile(cut, damaged);
        TZipArchiver c;
        c.SetFileName(cut);
        c.SetPassword(TSecureString(password));
        const TZFRepairResult kept = c.RepairArchive("");
        EXPECT_EQ(kept.Damaged, std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(kept.Copied.empty() && kept.Salvaged.empty() && kept.LeftOut.empty());
        auto firstEntry = [&](const std::string& archive) {
            const std::string at = Dir / "read.zip";
            WriteFile(at, archive);
            TZipArchiver r;
            r.SetFileName(at);
            r.SetPassword(TSecureString(std::string("secret")));
            r.SetExtractCorruptedFiles(true);
            r.OpenArchive(fmOpenRead);
            TMemoryStream m;
            try {
                r.ExtractItemToStream(0, m, 0, 0);
            } catch (const EZFException&) {
            }
            return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
        };
        const std::string fromDamaged = firstEntry(damaged);
        EXPECT_EQ(fromDamaged, std::string(2488, 'a'));
        EXPECT_EQ(firstEntry(ReadFile(cut)), fromDamaged);
    }
}

namespace {

// Builds the damaged archives of the table below: each case's lines write the archive to `out` through save(),
// which also writes what every entry held before the damage (under the name the copy is to keep) to out.orig.
const char* const DamagePrelude =
    "import io, os, random, struct, subprocess, sys, zipfile\n"
    "out = sys.argv[1]\n"
    "work = os.path.dirname(out)\n"
    "rnd = random.Random(42).randbytes\n"
    "D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED\n"
    "def text(n, k): return b''.join(b'line %d of text %d\\n' % (i, k) for i in range(n))\n"
    "class Sink:  # no seek: zipfile gives every entry a data descriptor and zero sizes in its local header\n"
    "    def __init__(s): s.data = bytearray()\n"
    "    def write(s, b): s.data += b; return len(b)\n"
    "    def flush(s): pass\n"
    "def zipped(entries, streamed=True, zip64=False):\n"
    "    f = Sink() if streamed else io.BytesIO()\n"
    "    with zipfile.ZipFile(f, 'w') as z:\n"
    "        for name, data, method in entries:\n"
    "            info = zipfile.ZipInfo(name, (2021, 6, 7, 8, 9, 10))\n"
    "            info.compress_type = method\n"
    "            with z.open(info, 'w', force_zip64=zip64) as w: w.write(data)\n"
    "    return bytes(f.data) if streamed else f.getvalue()\n"
    "def piped(data):  # Info-ZIP from a pipe to a pipe: one entry '-', Zip64 sizes in a 24-byte descriptor\n"
    "    return subprocess.run(['zip', '-q', '-', '-'], input=data, capture_output=True, check=True).stdout\n"
    "def infozip(entries, *options):\n"
    "    for name, data, _ in entries: open(os.path.join(work, name), 'wb').write(data)\n"
    "    subprocess.run(['zip', '-q', *options, 'iz.zip'] + [n for n, _, _ in entries], cwd=work, check=True)\n"
    "    d = open(os.path.join(work, 'iz.zip'), 'rb').read()\n"
    "    for name, _, _ in entries: os.remove(os.path.join(work, name))\n"
    "    os.remove(os.path.join(work, 'iz.zip'))\n"
    "    return d\n"
    "def central(d, k):  # where the central record of entry k begins\n"
    "    at = struct.unpack_from('<I', d, d.rfind(b'PK\\x05\\x06') + 16)[0]\n"
    "    if at == 0xFFFFFFFF: at = struct.unpack_from('<Q', d, d.rfind(b'PK\\x06\\x06') + 48)[0]\n"
    "    for _ in range(k): at += 46 + sum(struct.unpack_from('<HHH', d, at + 28))\n"
    "    return at\n"
    "def sevenzip(entries, *options):\n"
    "    for name, data, _ in entries: open(os.path.join(work, name), 'wb').write(data)\n"
    "    subprocess.run(['7zz', 'a', '-tzip', '-bso0', '-bd', *options, 'sz.zip'] + [n for n, _, _ in entries],\n"
    "                   cwd=work, check=True)\n"
    "    d = open(os.path.join(work, 'sz.zip'), 'rb').read()\n"
    "    for name, _, _ in entries: os.remove(os.path.join(work, name))\n"
    "    os.remove(os.path.join(work, 'sz.zip'))\n"
    "    return d\n"
    "def extra(d, at, ident):  # where the data of block ident begin in the extra area of the record at at\n"
    "    n, m = struct.unpack_from('<HH', d, at + 28)\n"
    "    x = at + 46 + n\n"
    "    while struct.unpack_from('<H', d, x)[0] != ident: x += 4 + struct.unpack_from('<H', d, x + 2)[0]\n"
    "    return x + 4\n"
    "def descriptor(d, k):  # where the data descriptor of entry k begins\n"
    "    return [i for i in range(len(d)) if d[i:i + 4] == b'PK\\x07\\x08'][k]\n"
    "def save(damaged, entries, renamed={}, whole=None):\n"
    "    if whole: open(out + '.whole', 'wb').write(whole)\n"
    "    open(out, 'wb').write(damaged)\n"
    "    with zipfile.ZipFile(out + '.orig', 'w') as z:\n"
    "        for name, data, _ in entries: z.writestr(renamed.get(name, name), data)\n";

}  // namespace

// Archives that streaming writers make, and small damage: each built in a few lines, repaired into another
// file and in place, opened leniently, and merged into. The copy keeps every entry as a reader of the damaged
// file gets it, byte for byte where its bytes are there; `7zz`, `unzip` and Python fail only the entries the
// repair lists damaged. In place the archive becomes that copy, or is refused and stays byte for byte.
// Opened with OpenCorruptedArchives it reads every entry the repair keeps whole. A merge into it is refused
// and leaves it byte for byte, or keeps every entry readable and makes the readers fail on nothing new.
TEST_F(TRepairTest, StreamedAndSlightlyDamagedArchivesKeepWhatReadersGet) {
    struct TCase {
        const char* Name;
        const char* Build;  // Python, after DamagePrelude
        const char* Password;
        const char* States;                             // EntryStates of the copy
        const char *Copied, *Damaged, *Salvaged, *LeftOut;  // the repair's lists
        bool InPlace;                                   // false: refused in place
        bool Merged;                                    // false: the merge into it is refused
        // An entry that reading the damaged archive fails though the repair keeps it whole: its local header
        // has lost its signature, and nothing else of that header is believed without it.
        const char* NotRead = "";
        // The entries that a lenient open reads whole, one a line, where they are not those the copy keeps whole
        // (a damaged name stands there).
        const char* Readable = nullptr;
        // The refusal in place: an entry kept under a local header that differs from its record in two values
        // (91), or a local header that could not be taken as an entry (90).
        int Refusal = 91;
    } cases[] = {
        {"a streamed entry cut 100,000 bytes in",
         "e = [('a.txt', text(500, 1), D), ('big.bin', rnd(300000), D)]\n"
         "d = zipped(e)\n"
         "save(d[:d.find(b'big.bin') + 7 + 100000], e)\n",
         "", "a.txt whole\nbig.bin cut 99965\n", "a.txt", "", "big.bin", "", true, false},
        {"a streamed entry cut short before the next entry, no directory",
         "e = [('a.txt', text(500, 1), D), ('b.bin', rnd(50000), D), ('c.txt', text(800, 3), D)]\n"
         "d = zipped(e)\n"
         "b, c = d.find(b'b.bin') + 5, d.find(b'c.txt') - 30\n"
         "save(d[:b + 20000] + d[c:d.find(b'PK\\x01\\x02')], e)\n",
         "", "a.txt whole\nb.bin cut 19990\nc.txt whole\n", "a.txt c.txt", "", "b.bin", "", true, false},
        {"a streamed archive cut inside its last descriptor",
         "e = [('a.txt', text(500, 1), D), ('b.txt', text(3000, 2), D)]\n"
         "d = zipped(e)\n"
         "save(d[:d.find(b'PK\\x01\\x02') - 6], e)\n",
         "", "a.txt whole\nb.txt whole\n", "a.txt b.txt", "", "", "", true, false},
        {"an Info-ZIP stream from stdin cut inside its Zip64 descriptor",
         "e = [('-', text(20000, 1), D)]\n"
         "d = piped(e[0][1])\n"
         "save(d[:d.find(b'PK\\x07\\x08') + 18], e)\n",
         "", "- whole\n", "-", "", "", "", true, false},
        {"a Zip64 stream of Python cut inside its last descriptor",
         "e = [('a.txt', text(500, 1), D), ('b.txt', text(3000, 2), D)]\n"
         "d = zipped(e, zip64=True)\n"
         "save(d[:d.rfind(b'PK\\x07\\x08') + 18], e)\n",
         "", "a.txt whole\nb.txt whole\n", "a.txt b.txt", "", "", "", true, false},
        {"a Zip64 stream of Python cut inside its last descriptor, then an archive's last entry and directory",
         "e = [('a.txt', text(500, 1), D), ('b.txt', text(3000, 2), D), ('c.txt', text(800, 3), D)]\n"
         "d = zipped(e[:2], zip64=True)\n"
         "s = zipped(e[::2], zip64=True)\n"
         "save(d[:d.rfind(b'PK\\x07\\x08') + 20] + s[s.find(b'PK\\x03\\x04', 4):], e)\n",
         "", "a.txt whole\nc.txt whole\nb.txt whole\n", "a.txt c.txt b.txt", "", "", "", true, false},
        {"a stored Zip64 stream of Python cut inside its last descriptor",
         "e = [('a.txt', text(500, 1), D), ('s.bin', rnd(30000), S)]\n"
         "d = zipped(e, zip64=True)\n"
         "save(d[:d.rfind(b'PK\\x07\\x08') + 18], e)\n",
         "", "a.txt whole\ns.bin whole\n", "a.txt s.bin", "", "", "", true, false},
        {"a stored streamed entry cut inside its descriptor",
         "e = [('a.txt', text(500, 1), D), ('s.bin', rnd(30000), S)]\n"
         "d = zipped(e)\n"
         "save(d[:d.rfind(b'PK\\x07\\x08') + 10], e)\n",
         "", "a.txt whole\ns.bin whole\n", "a.txt s.bin", "", "", "", true, false},
        {"descriptors without signature, the directory zeroed",
         "e = [('f%d.txt' % k, text(1000 + 300 * k, k), D) for k in range(4)]\n"
         "d = zipped(e).replace(b'PK\\x07\\x08', b'')\n"
         "c = d.find(b'PK\\x01\\x02')\n"
         "save(d[:c] + bytes(len(d) - c), e)\n",
         "", "f0.txt whole\nf1.txt whole\nf2.txt whole\nf3.txt whole\n", "f0.txt f1.txt f2.txt f3.txt", "", "", "",
         true, false},
        {"a stored streamed entry cut short",
         "e = [('a.txt', text(500, 1), D), ('s.bin', rnd(200000), S)]\n"
         "d = zipped(e)\n"
         "save(d[:d.find(b's.bin') + 5 + 100000], e)\n",
         "", "a.txt whole\ns.bin raw 100000\n", "a.txt", "s.bin", "", "", true, false},
        {"a byte of a descriptor entry's central name changed",
         "e = [('f%d.txt' % k, text(2000, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e))\n"
         "d[central(d, 1) + 46 + 5] ^= 0x20\n"
         "save(d, e, {'f1.txt': 'f1.txT'})\n",
         "", "f0.txt whole\nf1.txT whole\nf2.txt whole\n", "f0.txt f1.txT f2.txt", "", "", "", true, false},
        {"a byte of a descriptor entry's local name changed",
         "e = [('f%d.txt' % k, text(2000, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e))\n"
         "d[d.find(b'f1.txt') + 5] ^= 0x20\n"
         "save(d, e)\n",
         "", "f0.txt whole\nf1.txt whole\nf2.txt whole\n", "f0.txt f1.txt f2.txt", "", "", "", true, false},
        {"a byte of a local name changed",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e, False))\n"
         "d[d.find(b'f1.txt') + 5] ^= 0x20\n"
         "save(d, e)\n",
         "", "f0.txt whole\nf1.txt whole\nf2.txt whole\n", "f0.txt f1.txt f2.txt", "", "", "", true, true},
        {"the method and a byte of the name of a central record",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e, False))\n"
         "d[central(d, 1) + 11] ^= 0x10\n"
         "d[central(d, 1) + 46] ^= 0x20\n"
         "save(d, e, {'f1.txt': 'F1.txt'})\n",
         "", "f0.txt whole\nF1.txt whole\nf2.txt whole\n", "f0.txt F1.txt f2.txt", "", "", "", false, false, "",
         "f0.txt\nf2.txt\n"},
        {"the method and a byte of the name of a descriptor entry's central record",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e))\n"
         "d[central(d, 1) + 11] ^= 0x10\n"
         "d[central(d, 1) + 46] ^= 0x20\n"
         "save(d, e, {'f1.txt': 'F1.txt'})\n",
         "", "f0.txt whole\nF1.txt whole\nf2.txt whole\n", "f0.txt F1.txt f2.txt", "", "", "", false, false, "",
         "f0.txt\nf2.txt\n"},
        {"a control byte in a central name",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e, False))\n"
         "d[central(d, 1) + 46 + 1] = 1\n"
         "save(d, e)\n",
         "", "f0.txt whole\nf1.txt whole\nf2.txt whole\n", "f0.txt f1.txt f2.txt", "", "", "", true, true, "",
         "f0.txt\nf\x01.txt\nf2.txt\n"},
        {"a central name that is no UTF-8 under flag bit 11",
         "e = [('f%d-\\u00fc.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = bytearray(zipped(e, False))\n"
         "d[central(d, 1) + 46 + 3] ^= 0x40\n"
         "save(d, e)\n",
         "", "f0-\u00fc.txt whole\nf1-\u00fc.txt whole\nf2-\u00fc.txt whole\n",
         "f0-\u00fc.txt f1-\u00fc.txt f2-\u00fc.txt", "", "", "", true, true, "",
         "f0-\u00fc.txt\nf1-\u0192\u00bc.txt\nf2-\u00fc.txt\n"},
        {"a second central record of an entry under another name",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = zipped(e, False)\n"
         "a, b, end = central(d, 1), central(d, 2), d.rfind(b'PK\\x05\\x06')\n"
         "alias = bytearray(d[a:b]); alias[46 + 1] = ord('x')\n"
         "d = bytearray(d[:b] + alias + d[b:])\n"
         "struct.pack_into('<HHI', d, end + len(alias) + 8, 4, 4, end + len(alias) - central(d, 0))\n"
         "save(d, e)\n",
         "", "f0.txt whole\nf1.txt whole\nf2.txt whole\n", "f0.txt f1.txt f2.txt", "", "", "fx.txt", true, false},
        {"a traditionally encrypted entry's central record twice",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(6)]\n"
         "d = infozip(e, '-P', 'secret')\n"
         "a, b, end = central(d, 2), central(d, 3), d.rfind(b'PK\\x05\\x06')\n"
         "d = bytearray(d[:b] + d[a:b] + d[b:])\n"
         "struct.pack_into('<HHI', d, end + b - a + 8, 7, 7, end + b - a - central(d, 0))\n"
         "save(d, e)\n",
         "secret", "f0.txt whole\nf1.txt whole\nf2.txt whole\nf3.txt whole\nf4.txt whole\nf5.txt whole\n",
         "f0.txt f1.txt f2.txt f3.txt f4.txt f5.txt", "", "", "f2.txt", true, false},
        {"a traditionally encrypted entry's local signature changed",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n"
         "d = bytearray(infozip(e, '-P', 'secret'))\n"
         "d[d.find(b'f1.txt') - 30 + 3] ^= 0x01\n"
         "save(d, e)\n",
         "secret", "f0.txt whole\nf1.txt whole\nf2.txt whole\n", "f0.txt f1.txt f2.txt", "", "", "", true, false,
         "f1.txt"},
        {"folders",
         "e = [('pics/', b'', S), ('pics/a.txt', text(100, 1), D), ('docs/', b'', S)]\n"
         "save(zipped(e, False), e)\n",
         "", "pics/ folder\npics/a.txt whole\ndocs/ folder\n", "pics/ pics/a.txt docs/", "", "", "", true, true},
        {"Zip64 records (Info-ZIP -fz) and bytes inserted between entries",
         "e = [('f%d.txt' % k, text(300, k), D) for k in range(7)]\n"
         "d = infozip(e, '-fz')\n"
         "at = d.find(b'f2.txt') - 30\n"
         "save(d[:at] + rnd(5000).replace(b'PK', b'QK') + d[at:], e)\n",
         "",
         "f0.txt whole\nf1.txt whole\nf2.txt whole\nf3.txt whole\nf4.txt whole\nf5.txt whole\nf6.txt whole\n",
         "f0.txt f1.txt f2.txt f3.txt f4.txt f5.txt f6.txt", "", "", "", true, false},
        {"a local extra area of 300 bytes of whole blocks, the directory cut away",
         "e = [('one.txt', text(50, 1), D), ('two.txt', text(50, 2), D), ('three.txt', text(50, 3), D)]\n"
         "f = io.BytesIO()\n"
         "with zipfile.ZipFile(f, 'w') as z:\n"
         "    for name, data, method in e:\n"
         "        i = zipfile.ZipInfo(name, (2021, 6, 7, 8, 9, 10))\n"
         "        i.compress_type = method\n"
         "        if name == 'two.txt': i.extra = struct.pack('<HH', 0xCAFE, 190) + bytes(190) + struct.pack('<HH', 0xCAFD, 102) + bytes(102)\n"
         "        z.writestr(i, data)\n"
         "d = f.getvalue()\n"
         "save(d[:d.find(b'PK\\x01\\x02')], e)\n",
         "", "one.txt whole\ntwo.txt whole\nthree.txt whole\n", "one.txt two.txt three.txt", "", "", "", true, false},
        // Sizes that no file can hold in both headers: an uncompressed size of 2^63 of stored entries, and a
        // compressed size of 2^40 of a Deflate one. The data are measured (stored to the next entry, Deflate
        // to its stream's end) and copied as they stand, listed copied where they check out under the CRC and
        // damaged where they do not (odd.bin's CRC is wrong).
        {"entries declaring sizes of 2^63 and 2^40",
         "import zlib\n"
         "e = [('one.txt', text(20, 1), S), ('huge.bin', rnd(3000), S), ('deep.txt', text(400, 2), D),\n"
         "     ('odd.bin', rnd(500), S), ('three.txt', text(20, 3), S)]\n"
         "body, cen = b'', b''\n"
         "for name, data, method in e:\n"
         "    n, at, crc = name.encode(), len(body), zlib.crc32(data) ^ (name == 'odd.bin')\n"
         "    if method == D: c = zlib.compressobj(6, zlib.DEFLATED, -15); data = c.compress(data) + c.flush()\n"
         "    sizes = {b'huge.bin': (2**63, len(data)), b'deep.txt': (len(data) * 3, 2**40),\n"
         "             b'odd.bin': (2**63, len(data))}.get(n)\n"
         "    ex = struct.pack('<HHQQ', 1, 16, *sizes) if sizes else b''\n"
         "    size = (0xFFFFFFFF, 0xFFFFFFFF) if sizes else (len(data), len(data))\n"
         "    fields = (0, method, 0, 0x5021, crc, size[1], size[0], len(n), len(ex))\n"
         "    body += struct.pack('<IHHHHHIIIHH', 0x04034B50, 45, *fields) + n + ex + data\n"
         "    cen += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 45, *fields[:-1], len(ex),\n"
         "                       0, 0, 0, 0o100644 << 16, at) + n + ex\n"
         "body += cen + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 5, 5, len(cen), len(body), 0)\n"
         "save(body, e)\n",
         "", "one.txt whole\nhuge.bin whole\ndeep.txt whole\nodd.bin raw 500\nthree.txt whole\n",
         "one.txt huge.bin deep.txt three.txt", "odd.bin", "", "", true, false},
        // What the file holds of a last local header cut off by its end, by its name where that is whole.
        {"the last local header cut inside its name",
         "e = [('a.txt', text(500, 1), S), ('b.txt', text(300, 2), D)]\n"
         "d = zipped(e, False)\n"
         "save(d[:d.find(b'b.txt') + 2], e)\n",
         "", "a.txt whole\n", "a.txt", "", "", "(local header at offset 9425)", false, false, "", nullptr, 90},
        {"the last local header cut inside its extra area",
         "e = [('a.txt', text(500, 1), S), ('b.txt', text(300, 2), D)]\n"
         "f = io.BytesIO()\n"
         "with zipfile.ZipFile(f, 'w') as z:\n"
         "    for name, data, method in e:\n"
         "        i = zipfile.ZipInfo(name, (2021, 6, 7, 8, 9, 10))\n"
         "        i.compress_type = method\n"
         "        i.extra = struct.pack('<HH', 0xCAFE, 16) + bytes(16)\n"
         "        z.writestr(i, data)\n"
         "d = f.getvalue()\n"
         "save(d[:d.find(b'b.txt') + 15], e)\n",
         "", "a.txt whole\n", "a.txt", "", "", "b.txt", false, false, "", nullptr, 90},
    };
    const std::string other = Dir / "other.zip";
    RunPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').writestr('merged.txt', 'merged')\n", {other});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bad = Dir / "bad.zip", ours = Dir / "ours.zip";
        RunPython(std::string(DamagePrelude) + c.Build, {bad});
        const std::string damaged = ReadFile(bad);
        const TSecureString password{std::string(c.Password)};
        TZipArchiver z;
        z.SetFileName(bad);
        z.SetPassword(password);
        const TZFRepairResult result = z.RepairArchive(ours);
        EXPECT_TRUE(ReadFile(bad) == damaged) << "the damaged archive changed";
        EXPECT_EQ(EntryStates(ours, bad, c.Password), c.States);
        EXPECT_EQ(Names(result.Copied), c.Copied);
        EXPECT_EQ(Names(result.Damaged), c.Damaged);
        EXPECT_EQ(Names(result.Salvaged), c.Salvaged);
        EXPECT_EQ(Names(result.LeftOut), c.LeftOut);
        EXPECT_TRUE(result.Unchecked.empty());
        const std::string d = c.Damaged;
        const std::string failures = "7zz: " + (d.empty() ? d : d + " ") + "\nunzip: " + d + "\npython: " + d + "\n";
        EXPECT_EQ(ReaderFailures(ours, c.Password), failures);

        // Opened leniently, it reads every entry the repair kept whole.
        const std::string readable = c.Readable ? c.Readable : WholeEntries(c.States, c.NotRead);
        EXPECT_EQ(ReadableEntries(bad, password), readable);

        const std::string inPlace = Dir / "in-place.zip";
        WriteFile(inPlace, damaged);
        TZipArchiver p;
        p.SetFileName(inPlace);
        p.SetPassword(password);
        const TRaised raised = Raised([&] { p.RepairArchive(""); });
        EXPECT_EQ(raised.Native, c.InPlace ? 0 : c.Refusal) << raised.Detail;
        EXPECT_TRUE(ReadFile(inPlace) == (c.InPlace ? ReadFile(ours) : damaged))
            << "in place: neither the copy nor untouched";

        const std::string target = Dir / "target.zip";
        WriteFile(target, damaged);
        const std::string before = ReaderFailures(target, c.Password);
        TZipArchiver m;
        m.SetFileName(target);
        m.OpenArchive(fmOpenReadWrite);
        const TRaised merged = Raised([&] { m.MergeWith(other); });
        m.CloseArchive();
        EXPECT_EQ(merged.Native, c.Merged ? 0 : 57) << merged.Detail;
        if (c.Merged) {
            EXPECT_EQ(NewFailures(before, ReaderFailures(target, c.Password)), "");
            EXPECT_EQ(ReadableEntries(target, password), readable + "merged.txt\n");
        } else {
            EXPECT_TRUE(ReadFile(target) == damaged) << "a refused merge wrote into the archive";
        }
    }
}

namespace {

// Each entry's name, method, CRC, uncompressed size, encryption flag and the SHA-1 of its compressed bytes as
// they stand, in order: what a copy of the entries as they stood must show alike.
std::string RawRecords(const std::string& path) {
    return RunPython("import hashlib, struct, sys, zipfile\n"
                     "d = open(sys.argv[1], 'rb').read()\n"
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                     "    n, m = struct.unpack_from('<HH', d, i.header_offset + 26)\n"
                     "    at = i.header_offset + 30 + n + m\n"
                     "    raw = hashlib.sha1(d[at:at + i.compress_size]).hexdigest()\n"
                     "    print(i.filename, i.compress_type, i.CRC, i.file_size, i.flag_bits & 1, raw)\n",
                     {path});
}

}  // namespace

// A damaged byte in one record of an entry whose other records and data are sound: a data descriptor after
// data that a central record sizes, a central method or size where the local header or the descriptor hold
// the right one; for entries with descriptors, Zip64 sizes, traditional encryption and AES. The values under
// which the data check out are taken, and the entry is listed copied, its bytes as they stood in the intact
// archive. Repaired in place, the archive becomes that copy, and no reader fails on it where it passed the
// damaged one.
TEST_F(TRepairTest, RecordsTakeTheValuesTheDataCheckOutUnder) {
    struct TCase {
        const char* Name;
        const char* Build;  // Python, after DamagePrelude
        const char* Password;
        bool Aes = false;   // Python and unzip read no AES entry at all
    } cases[] = {
        {"a descriptor's CRC byte of a traditionally encrypted entry",
         "w = infozip(e, '-P', 'secret')\n"
         "d = bytearray(w); d[descriptor(d, 1) + 5] ^= 0x01\n",
         "secret"},
        {"a descriptor's signature byte of a plain entry (zip -fd)",
         "w = infozip(e, '-fd')\n"
         "d = bytearray(w); d[descriptor(d, 1) + 1] ^= 0x01\n",
         ""},
        {"the central size of a descriptor entry (zip -fd)",
         "w = infozip(e, '-fd')\n"
         "d = bytearray(w); d[central(d, 1) + 24] ^= 0x04\n",
         ""},
        {"the central method of a descriptor entry (zip -fd), 8 to 9",
         "w = infozip(e, '-fd')\n"
         "d = bytearray(w); d[central(d, 1) + 10] ^= 0x01\n",
         ""},
        {"the central Zip64 size of a Zip64 entry (zip -fz)",
         "w = infozip(e, '-fz')\n"
         "d = bytearray(w); d[extra(d, central(d, 1), 1)] ^= 0x04\n",
         ""},
        {"the central method of a Zip64 entry (zip -fz), 8 to 0x1008",
         "w = infozip(e, '-fz')\n"
         "d = bytearray(w); d[central(d, 1) + 11] ^= 0x10\n",
         ""},
        {"the central size of a Zip64 stream of Python (a 24-byte descriptor)",
         "w = zipped(e, zip64=True)\n"
         "d = bytearray(w); d[central(d, 1) + 24] ^= 0x04\n",
         ""},
        {"the central size of an AES entry (7-Zip)",
         "w = sevenzip(e, '-psecret', '-mem=AES256')\n"
         "d = bytearray(w); d[central(d, 1) + 24] ^= 0x04\n",
         "secret", true},
        {"the central method of an AES entry (7-Zip), 99 to 115",
         "w = sevenzip(e, '-psecret', '-mem=AES256')\n"
         "d = bytearray(w); d[central(d, 1) + 10] ^= 0x10\n",
         "secret", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bad = Dir / "bad.zip", ours = Dir / "ours.zip", inPlace = Dir / "in-place.zip";
        RunPython(std::string(DamagePrelude) + "e = [('f%d.txt' % k, text(300, k), D) for k in range(3)]\n" + c.Build +
                      "save(bytes(d), e, whole=w)\n",
                  {bad});
        const std::string damaged = ReadFile(bad);
        const TSecureString password{std::string(c.Password)};
        TZipArchiver z;
        z.SetFileName(bad);
        z.SetPassword(password);
        const TZFRepairResult result = z.RepairArchive(ours);
        EXPECT_EQ(Names(result.Copied), "f0.txt f1.txt f2.txt");
        EXPECT_TRUE(result.Damaged.empty() && result.Salvaged.empty() && result.Unchecked.empty() &&
                    result.LeftOut.empty());
        EXPECT_EQ(RawRecords(ours), RawRecords(bad + ".whole"));
        EXPECT_EQ(SevenZipFailures(ours, c.Password), "");
        if (!c.Aes) { EXPECT_EQ(ReaderFailures(ours, c.Password), "7zz: \nunzip: \npython: \n"); }

        WriteFile(inPlace, damaged);
        TZipArchiver p;
        p.SetFileName(inPlace);
        p.SetPassword(password);
        const TRaised raised = Raised([&] { p.RepairArchive(""); });
        EXPECT_EQ(raised.Native, 0) << raised.Detail;
        EXPECT_TRUE(ReadFile(inPlace) == ReadFile(ours)) << "in place: not the copy";
        EXPECT_EQ(NewFailures(ReaderFailures(bad, c.Password), ReaderFailures(inPlace, c.Password)), "");
    }
}

// A file without a directory made of streamed Deflate entries of zeros whose descriptors lost their signature:
// each inflates to a thousand times its size, and finding where one ends means inflating it. What the rebuild
// may inflate is bounded: the entries within that bound are measured and, their CRC found after them, copied
// as they stand; those past it are kept as they stand to the next entry, damaged (none is lost, none is
// inflated whole), so the copy stays about the size of the file. Opened leniently, the entries past the bound
// fail to read, and the file is no valid archive.
TEST_F(TRepairTest, StreamsOfZerosPastTheRebuildsBudgetAreKeptAsTheyStand) {
    const std::string bad = Dir / "zeros.zip", ours = Dir / "ours.zip";
    RunPython(std::string(DamagePrelude) +
                  "e = [('z%03d.bin' % k, bytes(1 << 20), D) for k in range(300)]\n"
                  "d = zipped(e)\n"
                  "d = d[:d.find(b'PK\\x01\\x02')].replace(b'PK\\x07\\x08', b'')\n"
                  "save(d, e)\n",
              {bad});
    TZipArchiver z;
    z.SetFileName(bad);
    const TZFRepairResult result = z.RepairArchive(ours);
    ASSERT_FALSE(result.Copied.empty());
    ASSERT_FALSE(result.Damaged.empty());
    EXPECT_TRUE(result.Salvaged.empty() && result.LeftOut.empty() && result.Unchecked.empty());
    // The copied entries come first, the raw ones after them: the budget ran out once.
    std::vector<std::string> all = result.Copied;
    all.insert(all.end(), result.Damaged.begin(), result.Damaged.end());
    ASSERT_EQ(all.size(), 300u);
    for (std::size_t k = 0; k < all.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "z%03d.bin", static_cast<int>(k));
        EXPECT_EQ(all[k], name);
    }
    const std::string states = EntryStates(ours, bad, "");
    std::string whole;
    for (const std::string& name : result.Copied) whole += name + " whole\n";
    EXPECT_EQ(states.substr(0, whole.size()), whole);
    EXPECT_LT(fs::file_size(ours), 2 * fs::file_size(bad));
    EXPECT_EQ(SevenZipFailures(ours), RunPython("import sys\nfor n in sys.argv[1:]: print(n)\n", result.Damaged));

    EXPECT_EQ(ReadableEntries(bad, TSecureString()), WholeEntries(states));
    TZipArchiver v;
    v.SetFileName(bad);
    EXPECT_FALSE(v.IsValidArchiveFile());
}

// Entries moved by bytes inserted in front of them, whose long names differ only in the middle (a header is
// looked up by the first and last 128 bytes of its name before the whole name): each finds its own local
// header, with sizes in the header and left to data descriptors alike, opened leniently and repaired.
TEST_F(TRepairTest, MovedEntriesWithLongNamesAlikeButInTheMiddleFindTheirOwn) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "descriptors" : "sizes in the headers");
        const std::string bad = Dir / "bad.zip", ours = Dir / "ours.zip";
        RunPython(std::string(DamagePrelude) +
                      "e = [('p' * 130 + str(k) + 'q' * 130, text(200 + k, k), D) for k in range(4)]\n"
                      "d = zipped(e, " + (streamed ? "True" : "False") + ")\n"
                      "at = d.find(b'p' * 130 + b'1') - 30\n"
                      "save(d[:at] + b'QK' * 1000 + d[at:], e)\n",
                  {bad});
        std::string names, states;
        for (const char k : {'0', '1', '2', '3'}) {
            const std::string name = std::string(130, 'p') + k + std::string(130, 'q');
            names += name + "\n";
            states += name + " whole\n";
        }
        EXPECT_EQ(ReadableEntries(bad, TSecureString()), names);
        TZipArchiver z;
        z.SetFileName(bad);
        const TZFRepairResult result = z.RepairArchive(ours);
        EXPECT_EQ(EntryStates(ours, bad, ""), states);
        EXPECT_EQ(result.Copied.size(), 4u);
        EXPECT_TRUE(result.LeftOut.empty());
    }
}
