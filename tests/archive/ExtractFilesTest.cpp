// Extracting and testing batches: output compared with Info-ZIP unzip, hostile names, the overwrite rules,
// failures under each answer, cancel, folders, attributes and dates, and the process-wide lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "SimulatedDrive.h"
#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/DosDateTime.h"
#include "archive/ExtractFixtures.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Resolves a fixture name inside the folder that TExtractFixtures::Get builds once per test
// program, so the first call anywhere runs the fixture script.
std::string Fixture(const std::string& name) { return TExtractFixtures::Get().Path(name); }

// Every path below root, relative to it, folders with a trailing "/".
std::vector<std::string> TreeOf(const fs::path& root) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        // is_directory follows links, so the !is_symlink check lists a link to a folder by its
        // bare name, like a file. The iterator does not descend into such links, so the listing
        // never reaches outside root.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        names.push_back(rel);
    }
    // Sorted so that two trees compare equal whatever order the filesystem hands out entries in.
    std::sort(names.begin(), names.end());
    return names;
}

// Leftover temporary files of the writer anywhere below root.
bool HasTemporaryFiles(const fs::path& root) {
    // rfind with position 0 is a prefix test on each file name, not a search anywhere in it.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind(".pandrel-", 0) == 0) return true;
    return false;
}

// lstat reports a link itself rather than its target. Throwing makes a missing file fail the test
// instead of yielding a zeroed stat to compare.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("no " + path);
    return st;
}

// Sets the access and modification times to the same second. AT_SYMLINK_NOFOLLOW would change a
// link itself, and the return value is not checked.
void SetMTime(const std::string& path, time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// An archiver open for reading on a fixture, extracting below dir.
struct TOpenArchive {
    TZipArchiver z;
    // The file name and base folder are set before OpenArchive, and the archive is opened
    // read-only.
    TOpenArchive(const std::string& fixture, const std::string& dir) {
        z.SetFileName(Fixture(fixture));
        z.SetBaseDir(dir);
        z.OpenArchive(fmOpenRead);
    }
};

}  // namespace

TEST(ExtractFiles, MatchesUnzipOnATreeMadeByZip) {
    TTempDir out;
    TOpenArchive a("tree.zip", out.Path().string());
    // A test pass runs first on the same open archive, so the extraction that follows also shows
    // that testing leaves the archive usable.
    a.z.TestFiles("*.*", TZFSearchAttr::EveryItem);
    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    // The "unzip" fixture folder holds the reference tree that Info-ZIP unzip produced from the
    // same archive.
    const fs::path ours = out.Path(), theirs = Fixture("unzip");
    // ASSERT so the per-file loop below only runs when both trees list the same paths.
    ASSERT_EQ(TreeOf(ours), TreeOf(theirs));
    for (const std::string& rel : TreeOf(theirs)) {
        if (rel.back() == '/') continue;
        const std::string p = (ours / rel).string(), q = (theirs / rel).string();
        EXPECT_EQ(ReadFile(p), ReadFile(q)) << rel;
        EXPECT_EQ(StatOf(p).st_mtime, StatOf(q).st_mtime) << rel;
        // Only the owner-write bit is compared, because the remaining permission bits depend on
        // the umask of each run.
        EXPECT_EQ(StatOf(p).st_mode & S_IWUSR, StatOf(q).st_mode & S_IWUSR) << rel;
        // The setuid, setgid and sticky bits must never be set on an extracted file.
        EXPECT_EQ(StatOf(p).st_mode & 07000, 0u) << rel;
    }
    EXPECT_FALSE(HasTemporaryFiles(ours));

    // The list form over FileMasks does the same into another folder.
    TTempDir out2;
    // Same archive, new base folder. The no-argument ExtractFiles and TestFiles take their masks
    // from SetFileMasks.
    a.z.SetBaseDir(out2.Path().string());
    a.z.SetFileMasks({"*.*"});
    a.z.ExtractFiles();
    EXPECT_EQ(TreeOf(out2.Path()), TreeOf(theirs));
    a.z.TestFiles();
}

TEST(ExtractFiles, NothingLandsOutsideTheOutputFolder) {
    // OEM decoding stops at the NUL byte of a name; the item must fail all the same.
    for (const bool oem : {false, true}) {
        // The fixture is extracted twice, once decoding names as ANSI and once as OEM. The
        // expected failure record differs between the two.
        SCOPED_TRACE(oem ? "OEM names" : "ANSI names");
        TTempDir root;
        const fs::path out = root.Path() / "out";
        fs::create_directories(out);
        WriteFile(root.Path() / "outside.txt", "keep");
        // A link inside the output folder points at a file outside it. Some entry of paths.zip has
        // this link's name, so extraction must replace the link and not write through it.
        fs::create_symlink(root.Path() / "outside.txt", out / "link.txt");

        TZipArchiver z;
        z.Options().OEMFileNames = oem;
        z.SetFileName(Fixture("paths.zip"));
        z.SetBaseDir(out.string());
        z.OpenArchive(fmOpenRead);
        std::vector<std::string> failed;
        // RecordFailures collects one "name code" string per failed item. For the ANSI case the
        // expected string is built with an explicit length so that its embedded NUL byte is kept.
        RecordFailures(z, failed);
        z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);

        // Every hostile name lands reduced inside out/, and outside.txt is the only entry outside
        // it. Absolute, drive-letter and UNC prefixes are dropped, and ".." steps are removed.
        EXPECT_EQ(TreeOf(root.Path()),
                  (std::vector<std::string>{"out/", "out/12:30.jpg", "out/a/", "out/a/e2.txt", "out/abs/",
                                            "out/abs/evil.txt", "out/dir/", "out/dir/f.txt", "out/evil.txt",
                                            "out/link.txt", "out/x.txt", "outside.txt"}));
        // Each entry's content is its own archive name, so the content shows which entry produced
        // the file. Here a colon stays part of a plain file name.
        EXPECT_EQ(ReadFile(out / "12:30.jpg"), "12:30.jpg");
        // Backslashes are treated as folder separators, so "dir\f.txt" becomes dir/f.txt.
        EXPECT_EQ(ReadFile(out / "dir/f.txt"), "dir\\f.txt");
        // The server and share parts of a UNC name are dropped, leaving only x.txt.
        EXPECT_EQ(ReadFile(out / "x.txt"), "\\\\srv\\share\\x.txt");
        EXPECT_EQ(ReadFile(out / "evil.txt"), "C:\\evil.txt");  // the later of the two that reduce to it
        // The link in the way was replaced, not followed.
        EXPECT_FALSE(fs::is_symlink(out / "link.txt"));
        // The link's place now holds a regular file carrying the entry's content, while
        // outside.txt still holds "keep".
        EXPECT_EQ(ReadFile(out / "link.txt"), "link.txt");
        EXPECT_EQ(ReadFile(root.Path() / "outside.txt"), "keep");
        // The name with a NUL byte failed on its own (cannot create file).
        EXPECT_EQ(failed, std::vector<std::string>{oem ? std::string("nul 19") : std::string("nul\0name.txt 19", 15)});
    }
}

// A link standing inside the output folder, met as a folder of an entry's path, is never followed: the
// item fails naming the link, and nothing is written where it points.
TEST(ExtractFiles, LinksInsideTheOutputFolderAreNotFollowed) {
    TTempDir root;
    const fs::path out = root.Path() / "out", elsewhere = root.Path() / "elsewhere";
    fs::create_directories(out / "a");
    fs::create_directories(elsewhere);
    // Two links lead to the same outside folder: one directly below out and one nested under the
    // real folder a.
    fs::create_symlink(elsewhere, out / "lnk");
    fs::create_symlink(elsewhere, out / "a" / "deep");
    const std::string zip = root / "links.zip";
    // A folder entry whose path also runs through the nested link, to check that folder creation
    // is refused as well as file writes.
    TZipFixtureEntry folder{"a/deep/sub/", ""};
    folder.Dir = true;
    WriteZipFixture(root.Path(), zip,
                    {{"lnk/x.txt", "lnk/x.txt"}, {"a/deep/y.txt", "a/deep/y.txt"}, folder, {"ok/z.txt", "ok/z.txt"}});
    for (bool createDirs : {true, false}) {
        SCOPED_TRACE(createDirs);
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetBaseDir(out.string());
        // With CreateDirs off the entries' folder parts are dropped, so no entry path passes
        // through a link at all.
        z.Options().CreateDirs = createDirs;
        z.OpenArchive(fmOpenRead);
        std::vector<std::string> failed;
        RecordFailures(z, failed);
        z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
        // Nothing may appear in the links' target in either mode.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (createDirs) {
            // All three entries that pass through a link fail with code 20, in archive order. The
            // batch still goes on to extract ok/z.txt.
            EXPECT_EQ(failed, (std::vector<std::string>{"lnk/x.txt 20", "a/deep/y.txt 20", "a/deep/sub/ 20"}));
            EXPECT_EQ(ReadFile(out / "ok/z.txt"), "ok/z.txt");
        } else {
            EXPECT_TRUE(failed.empty());  // without folders every file lands in the output folder itself
            // Without folders "lnk/x.txt" reduces to x.txt directly in out.
            EXPECT_EQ(ReadFile(out / "x.txt"), "lnk/x.txt");
        }
    }
    // The reason names the link.
    TZipArchiver z;
    z.SetFileName(zip);
    z.SetBaseDir(out.string());
    z.OpenArchive(fmOpenRead);
    // With no failure handler installed the failure is raised. Raised captures its native code and
    // detail text.
    const TRaised raised = Raised([&] { z.ExtractFiles("lnk/x.txt", TZFSearchAttr::EveryItem); });
    EXPECT_EQ(raised.Native, 20);
    EXPECT_EQ(raised.Detail, "\"" + (out / "lnk").string() + "\" is a symbolic link; nothing is written through a link");
}

// A zip holding an entry with its own name, extracted into its own folder with every overwrite allowed, is
// never replaced by that entry; a handler naming the archive is refused the same way.
TEST(ExtractFiles, TheArchiveBeingReadIsNeverReplaced) {
    TTempDir dir;
    const std::string zip = dir / "self.zip";
    // The archive holds an entry named like the archive itself, and the test extracts into the
    // archive's own folder.
    WriteZipFixture(dir.Path(), zip, {{"self.zip", "not the archive"}, {"other.txt", "other"}});
    // A byte snapshot of the archive, to prove afterwards that it was not touched.
    const std::string before = ReadFile(zip);
    for (TZFOverwriteMode mode : {TZFOverwriteMode::omAlways, TZFOverwriteMode::omPrompt}) {
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetBaseDir(dir.Path().string());
        z.Options().OverwriteMode = mode;
        // ReplaceReadOnly is on so that read-only protection cannot be what keeps the archive
        // intact.
        z.Options().ReplaceReadOnly = true;
        z.OpenArchive(fmOpenRead);
        // The handler of the prompt mode moves other.txt onto the archive's name.
        WriteFile(dir / "other.txt", "old");
        // The prompt handler redirects every confirmed overwrite to the archive's own path. Under
        // omAlways no prompt is made, so the handler is never called.
        z.OnConfirmOverwrite = [&](TZFBaseArchiver*, const std::string&, std::string& dest, bool& confirm) {
            dest = zip;
            confirm = true;
        };
        std::vector<std::string> failed;
        RecordFailures(z, failed);
        z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
        const bool prompt = mode == TZFOverwriteMode::omPrompt;
        // Under omPrompt both items fail with code 19, self.zip and other.txt, since each is
        // redirected onto the archive. Under omAlways only self.zip fails.
        const std::vector<std::string> expected =
            prompt ? std::vector<std::string>{"self.zip 19", "other.txt 19"} : std::vector<std::string>{"self.zip 19"};
        EXPECT_EQ(failed, expected);
        EXPECT_TRUE(ReadFile(zip) == before);
        // Under omPrompt the redirected write is refused, so other.txt keeps "old". Under omAlways
        // other.txt is simply overwritten.
        EXPECT_EQ(ReadFile(dir / "other.txt"), prompt ? "old" : "other");
    }
    EXPECT_FALSE(HasTemporaryFiles(dir.Path()));
}

TEST(ExtractFiles, OverwriteModesOverExistingFiles) {
    using O = TZFOverwriteMode;
    // The state of a.txt before extraction. Plain has the item's own time, Newer is one day later,
    // and ReadOnly and Older are one day earlier.
    enum class E { None, Plain, ReadOnly, Newer, Older };
    struct Mode {
        O mode;
        bool promptAnswer;
        const char* label;
    } modes[] = {{O::omAlways, false, "always"}, {O::omNever, false, "never"},   {O::omIfNewer, false, "ifnewer"},
                 {O::omIfOlder, false, "ifolder"}, {O::omPrompt, true, "prompt-yes"}, {O::omPrompt, false, "prompt-no"}};
    // The item's time taken through the DOS format, which stores seconds in two-second steps. The
    // even 8 survives the round trip exactly, so the mtimes can be compared exactly.
    const time_t itemTime = *DosDateTimeToUnixTime(DateTimeToDosDateTime({2021, 3, 4, 5, 6, 8}));
    std::string fresh;
    // The expected content of entry a.txt in three.zip: "a.txt" repeated 1000 times, which makes
    // 5000 bytes.
    for (int i = 0; i < 1000; ++i) fresh += "a.txt";

    for (const Mode& m : modes)
        for (E existing : {E::None, E::Plain, E::ReadOnly, E::Newer, E::Older})
            for (bool replaceReadOnly : {true, false}) {
                TTempDir out;
                const std::string target = out / "a.txt";
                if (existing != E::None) {
                    WriteFile(target, "old");
                    SetMTime(target, existing == E::Newer ? itemTime + 86400
                                     : existing == E::Plain ? itemTime
                                                            : itemTime - 86400);
                    // The read-only case keeps the earlier time, so without ReplaceReadOnly only
                    // the 0444 mode can stop a replace.
                    if (existing == E::ReadOnly) ::chmod(target.c_str(), 0444);
                }
                TOpenArchive a("three.zip", out.Path().string());
                a.z.Options().OverwriteMode = m.mode;
                a.z.Options().ReplaceReadOnly = replaceReadOnly;
                int prompts = 0;
                a.z.OnConfirmOverwrite = [&](TZFBaseArchiver*, const std::string& source, std::string& dest,
                                             bool& confirm) {
                    ++prompts;
                    EXPECT_EQ(source, "a.txt");
                    // The handler receives the entry name as the source and the full target path
                    // as the destination.
                    EXPECT_EQ(dest, target);
                    confirm = m.promptAnswer;
                };
                a.z.ExtractFiles("a.txt", TZFSearchAttr::EveryItem);

                // A read-only file without ReplaceReadOnly is never replaced and never prompted
                // for, under every mode.
                const bool blockedByReadOnly = existing == E::ReadOnly && !replaceReadOnly;
                bool replaced = existing == E::None;
                if (existing != E::None && !blockedByReadOnly) {
                    switch (m.mode) {
                    case O::omAlways: replaced = true; break;
                    case O::omNever: replaced = false; break;
                    // IfNewer replaces only when the existing file is strictly older, and ReadOnly
                    // counts as older. Plain, with an equal time, is kept by both IfNewer and
                    // IfOlder.
                    case O::omIfNewer: replaced = existing == E::Older || existing == E::ReadOnly; break;
                    // Example: ifolder over Newer with replaceReadOnly false is not blocked, so
                    // replaced is true and zero prompts are expected.
                    case O::omIfOlder: replaced = existing == E::Newer; break;
                    case O::omPrompt: replaced = m.promptAnswer; break;
                    }
                }
                const std::string what = std::string(m.label) + " existing " + std::to_string(int(existing)) +
                                         " replaceReadOnly " + std::to_string(replaceReadOnly);
                EXPECT_EQ(ReadFile(target), replaced ? fresh : "old") << what;
                // A prompt happens only in prompt mode, when a file exists and nothing else has
                // already decided the case.
                EXPECT_EQ(prompts, m.mode == O::omPrompt && existing != E::None && !blockedByReadOnly ? 1 : 0)
                    << what;
                if (replaced) {
                    // A replaced file takes the item's time, not the time of writing.
                    EXPECT_EQ(StatOf(target).st_mtime, itemTime) << what;
                }
                EXPECT_FALSE(HasTemporaryFiles(out.Path())) << what;
            }
}

TEST(ExtractFiles, PromptHandlerMayNameAnotherFile) {
    TTempDir out;
    WriteFile(out / "a.txt", "old");
    TOpenArchive a("three.zip", out.Path().string());
    a.z.Options().OverwriteMode = TZFOverwriteMode::omPrompt;
    a.z.OnConfirmOverwrite = [&](TZFBaseArchiver*, const std::string&, std::string& dest, bool& confirm) {
        // The handler may change dest. The item then goes to a(1).txt and a.txt stays as it was.
        dest = out / "a(1).txt";
        confirm = true;
    };
    a.z.ExtractFiles("a.txt", TZFSearchAttr::EveryItem);
    EXPECT_EQ(ReadFile(out / "a.txt"), "old");
    // Only the start of the content is compared: the opening repeats of a.txt's data.
    EXPECT_EQ(ReadFile(out / "a(1).txt").substr(0, 10), "a.txta.txt");
}

TEST(ExtractFiles, DamagedEntryLeavesTheExistingFile) {
    TTempDir out;
    WriteFile(out / "b.txt", "old content");
    TOpenArchive a("three.zip", out.Path().string());
    a.z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                  std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaIgnore; };
    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    EXPECT_EQ(ReadFile(out / "b.txt"), "old content");
    // The batch continues past the ignored item and extracts c.txt.
    EXPECT_EQ(TreeOf(out.Path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(ExtractFiles, CorruptMiddleItemUnderEachAnswer) {
    struct Case {
        const char* label;
        std::vector<TZFAction> answers;  // empty: no handler, the default prompt (none installed) answers
        bool raises;
        std::vector<std::string> files;
        // The number of times the failure handler is expected to be called for b.txt.
        int calls;
    } cases[] = {
        {"abort", {TZFAction::fxaAbort}, true, {"a.txt"}, 1},
        {"ignore", {TZFAction::fxaIgnore}, false, {"a.txt", "c.txt"}, 1},
        {"retry-retry-ignore", {TZFAction::fxaRetry, TZFAction::fxaRetry, TZFAction::fxaIgnore}, false,
         {"a.txt", "c.txt"}, 3},
        {"no handler", {}, true, {"a.txt"}, 0},
    };
    for (const Case& c : cases) {
        // Each case runs for both extraction and testing. The reported operation must match which
        // one ran.
        for (bool test : {false, true}) {
            TTempDir out;
            TOpenArchive a("three.zip", out.Path().string());
            int calls = 0;
            // The handler is installed only when answers are listed, so "no handler" exercises the
            // default path, which raises.
            if (!c.answers.empty())
                a.z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string& name, TZFProcessOperation op,
                                               std::int32_t native, std::int32_t, const std::string& message,
                                               TZFAction& action) {
                    EXPECT_EQ(name, "b.txt");
                    EXPECT_EQ(op, test ? TZFProcessOperation::poTest : TZFProcessOperation::poExtract);
                    EXPECT_EQ(native, 8);
                    EXPECT_NE(message.find("Native error: 00008"), std::string::npos);
                    // The index is clamped to the last answer, so retry-retry-ignore yields Retry,
                    // Retry, Ignore. Any further call would repeat Ignore.
                    action = c.answers[std::min<std::size_t>(calls++, c.answers.size() - 1)];
                };
            // NativeErrorOf returns the native code of whatever the call raised, and 0 when
            // nothing was raised.
            const int native = NativeErrorOf([&] {
                if (test)
                    a.z.TestFiles("*.*", TZFSearchAttr::EveryItem);
                else
                    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
            });
            EXPECT_EQ(native, c.raises ? 8 : 0) << c.label << " test " << test;
            EXPECT_EQ(calls, c.calls) << c.label;
            // The output tree is checked only for extraction. A.txt is present in every case, and
            // c.txt only when the batch went past b.txt.
            if (!test) {
                EXPECT_EQ(TreeOf(out.Path()), c.files) << c.label;
            }
        }
    }
}

TEST(ExtractFiles, CancelEndsQuietlyWithoutPartialFiles) {
    // Cancelling must leave no partial file, and any existing big.bin must keep its old content.
    for (bool existing : {false, true}) {
        TTempDir out;
        if (existing) WriteFile(out / "big.bin", "old");
        TOpenArchive a("big.zip", out.Path().string());
        int events = 0;
        a.z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double progress, TZFProcessOperation,
                                 TZFProgressPhase phase, bool& cancel) {
            // Cancel is requested once the per-file progress of the processing phase passes 30
            // percent, partway through writing big.bin.
            if (phase == TZFProgressPhase::ppProcess && progress > 30) cancel = true;
            ++events;
        };
        // A cancel ends the batch without raising.
        EXPECT_NO_THROW(a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem));
        EXPECT_GT(events, 2);
        EXPECT_EQ(TreeOf(out.Path()), existing ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(ReadFile(out / "big.bin"), "old");
        }
    }

    // A cancel before the second of three items stops the batch there.
    TTempDir out;
    TOpenArchive a("three.zip", out.Path().string());
    // b.txt is declined by the confirmation handler, and cancel is then requested at the start of
    // c.txt.
    a.z.OnConfirmProcessFile = [](TZFBaseArchiver*, const std::string& name, TZFProcessOperation, bool& confirm) {
        confirm = name != "b.txt";
    };
    a.z.OnFileProgress = [](TZFBaseArchiver*, const std::string& name, double, TZFProcessOperation,
                            TZFProgressPhase phase, bool& cancel) {
        if (name == "c.txt" && phase == TZFProgressPhase::ppStart) cancel = true;
    };
    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    // Only a.txt is written. The cancel at c.txt's start stops the batch before c.txt is written.
    EXPECT_EQ(TreeOf(out.Path()), std::vector<std::string>{"a.txt"});
}

TEST(ExtractFiles, OverallProgressStaysWithinBounds) {
    TTempDir out;
    TOpenArchive a("tree.zip", out.Path().string());
    std::vector<double> seen;
    a.z.OnOverallProgress = [&](TZFBaseArchiver*, double progress, TZFProcessOperation, TZFProgressPhase, bool&) {
        seen.push_back(progress);
    };
    // A no-op per-file handler sits beside the overall one, so the per-file progress path runs
    // during the same batches.
    a.z.OnFileProgress = [](TZFBaseArchiver*, const std::string&, double, TZFProcessOperation, TZFProgressPhase,
                            bool&) {};
    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    // The test pass appends its own values to seen. The first value is checked against the
    // extraction and the last against the test pass.
    a.z.TestFiles("*.*", TZFSearchAttr::EveryItem);
    ASSERT_GT(seen.size(), 4u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);

    // Records that understate the data: the item fails, and what was reported on the way stays in bounds.
    TOpenArchive forged("forged.zip", out.Path().string());
    // The forged archive shares the collecting handler, so seen keeps growing. Its per-file values
    // go into the same vector.
    forged.z.OnOverallProgress = a.z.OnOverallProgress;
    forged.z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double progress, TZFProcessOperation,
                                  TZFProgressPhase, bool&) { seen.push_back(progress); };
    // Ignore lets the batch continue past the item whose records understate its data.
    forged.z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                       std::int32_t, const std::string&, TZFAction& action) {
        action = TZFAction::fxaIgnore;
    };
    forged.z.TestFiles("*.*", TZFSearchAttr::EveryItem);
    // Every value collected from all three batches, overall and per-file, must be finite and lie
    // between 0 and 100.
    for (double p : seen) {
        EXPECT_TRUE(std::isfinite(p));
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
    }
}

TEST(ExtractFiles, FoldersAttributesAndDates) {
    {
        TTempDir out;
        TOpenArchive a("folders.zip", out.Path().string());
        a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
        // Folder items become folders even when empty.
        EXPECT_EQ(TreeOf(out.Path()), (std::vector<std::string>{"empty/", "photos/", "x/", "x/y.txt"}));
    }
    {
        // Without CreateDirs every file lands in the output folder itself and folder items make nothing.
        TTempDir out;
        TOpenArchive a("folders.zip", out.Path().string());
        a.z.Options().CreateDirs = false;
        a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
        EXPECT_EQ(TreeOf(out.Path()), std::vector<std::string>{"y.txt"});
    }
    {
        // A missing output folder is made (with CreateDirs).
        TTempDir out;
        // The base folder does not exist yet, so two levels are created before the entry is
        // written.
        TOpenArchive a("folders.zip", out / "new/deeper");
        a.z.ExtractFiles("x/y.txt", TZFSearchAttr::EveryItem);
        EXPECT_EQ(ReadFile(out / "new/deeper/x/y.txt"), "why\n");
    }
    // With umask 022 a plain file gets 0666 masked to 0644, and a read-only one 0444. This fixes
    // the expected modes on any machine.
    const mode_t oldMask = ::umask(022);
    for (bool setAttributes : {true, false}) {
        TTempDir out;
        TOpenArchive a("attrs.zip", out.Path().string());
        a.z.Options().SetAttributes = setAttributes;
        a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
        // Never the archive's Unix bits (setuid, setgid, sticky, 0777): the read-only attribute alone.
        EXPECT_EQ(StatOf(out / "ro.txt").st_mode & 07777, setAttributes ? 0444u : 0644u);
        EXPECT_EQ(StatOf(out / "rw.txt").st_mode & 07777, 0644u);
    }
    ::umask(oldMask);

    TTempDir out;
    TOpenArchive a("dates.zip", out.Path().string());
    // Taken before extraction so that bad.txt's time of writing can be bounded from below. The
    // one-second slack covers a second boundary between the two readings.
    const time_t before = ::time(nullptr);
    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    EXPECT_EQ(StatOf(out / "good.txt").st_mtime, *DosDateTimeToUnixTime(DateTimeToDosDateTime({2010, 6, 15, 8, 30, 10})));
    // An invalid date leaves the time of writing.
    EXPECT_GE(StatOf(out / "bad.txt").st_mtime, before - 1);
}

TEST(ExtractFiles, PlainNameWithoutRecurseExtractsThatItemAlone) {
    TTempDir out;
    TOpenArchive a("three.zip", out.Path().string());
    a.z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                  std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaIgnore; };
    // The test pass ignores the damaged b.txt and leaves every item tagged. This checks that the
    // tags from one pass do not spill into the next extraction.
    a.z.TestFiles("*.*", TZFSearchAttr::EveryItem);  // leaves every item tagged
    a.z.Options().Recurse = false;
    // With Recurse off, a plain name matches only the item of exactly that name.
    a.z.ExtractFiles("c.txt", TZFSearchAttr::EveryItem);
    EXPECT_EQ(TreeOf(out.Path()), std::vector<std::string>{"c.txt"});
    // A name matching nothing is not an error: nothing is written and nothing is raised.
    EXPECT_NO_THROW(a.z.ExtractFiles("missing.txt", TZFSearchAttr::EveryItem));
    EXPECT_EQ(TreeOf(out.Path()), std::vector<std::string>{"c.txt"});
}

TEST(ExtractFiles, BatchHoldsTheProcessWideLock) {
    TTempDir out;
    TOpenArchive a("three.zip", out.Path().string());
    std::vector<bool> othersGotIn;
    // On each progress event a separate thread tries the process-wide lock while the batch is
    // running. The join comes before push_back, so got is final when it is recorded.
    a.z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double, TZFProcessOperation, TZFProgressPhase,
                             bool&) {
        std::atomic<bool> got{false};
        std::thread other([&] {
            if (ZFCriticalSection().try_lock()) {
                got = true;
                ZFCriticalSection().unlock();
            }
        });
        other.join();
        othersGotIn.push_back(got);
    };
    // b.txt fails in three.zip, and Ignore keeps the batch going so progress events continue
    // through c.txt.
    a.z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                  std::int32_t, const std::string&, TZFAction& action) { action = TZFAction::fxaIgnore; };
    a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    ASSERT_FALSE(othersGotIn.empty());
    // No attempt during the batch may succeed: the lock is held for the whole batch, not only
    // around single items.
    EXPECT_EQ(std::count(othersGotIn.begin(), othersGotIn.end(), true), 0);
    // Released afterwards.
    std::atomic<bool> got{false};
    // After the batch returns, another thread must be able to take the lock.
    std::thread([&] {
        if (ZFCriticalSection().try_lock()) {
            got = true;
            ZFCriticalSection().unlock();
        }
    }).join();
    EXPECT_TRUE(got);
}

TEST(ExtractFiles, GuardsAndTemporaryFileNames) {
    TZipArchiver z;
    // Neither ExtractFiles nor TestFiles runs without an archive file name; both raise code 13.
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractFiles("*.*", TZFSearchAttr::EveryItem); }), 13);
    EXPECT_EQ(NativeErrorOf([&] { z.TestFiles(); }), 13);
    TTempDir dir;
    z.SetTempDir(dir.Path().string());
    std::string name;
    // The name comes back inside the temp folder set above, with the FC prefix, and the file
    // already exists on disk.
    z.GetTempArchiveFileName(name);
    EXPECT_EQ(ZFExtractFilePath(name), ZFIncludeTrailingBackslash(dir.Path().string()));
    EXPECT_EQ(ZFExtractFileName(name).substr(0, 2), "FC");
    EXPECT_TRUE(fs::is_regular_file(name));
}

TEST(ExtractFiles, FlushesOnlyOnRemovableDrives) {
    // The drive test is asked about the output folder, once a batch and only when FlushBuffers is on.
    for (bool flush : {true, false}) {
        TTempDir out;
        std::vector<std::string> asked;
        {
            // For its lifetime the scope replaces the drive test with one that records each path
            // asked about and reports every drive as removable.
            TZFDriveInfoScope drive(std::make_shared<TRemovableAnswer>([&](const std::string& path) {
                asked.push_back(path);
                return true;
            }));
            // Declared after the drive scope, so the archiver is destroyed before that scope ends.
            TOpenArchive a("folders.zip", out.Path().string());
            a.z.Options().FlushBuffers = flush;
            a.z.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
        }
        // With flushing on, the drive test is asked exactly once for the output folder, with a
        // trailing slash. With flushing off, it is never asked.
        EXPECT_EQ(asked, flush ? std::vector<std::string>{out.Path().string() + "/"} : std::vector<std::string>{});
        EXPECT_EQ(ReadFile(out / "x/y.txt"), "why\n");
    }
}
