// Error texts of the engine, message formatting and the zlib checks.
#include <gtest/gtest.h>

#include <zlib.h>

#include "archive/ZFException.h"
#include "archive/ZFResourceStrings.h"
#include "archive/ZlibCheck.h"

using namespace pandrel;

namespace {

// Returns one shared component that is renamed on each call, so a pointer from an earlier call
// shows the latest name. The loop below builds and checks each exception before calling it again.
TComponent* Named(const char* name) {
    static TComponent c;
    c.SetName(name);
    return &c;
}

}  // namespace

// Each row pairs a native code and its format arguments with three expected values: the full text,
// the message index reported by ErrorCode, and the native code echoed back. A null component and
// one named "" both drop the "name: " prefix.
TEST(ZFException, TextsTable) {
    struct Case {
        int code;
        std::initializer_list<TZFFormatArg> args;
        const char* component;
        int errorCode;
        const char* text;
    };
    // Codes with no message of their own (0, 85, 89, 93, and anything past the table such as 100,
    // -1 or 123456) fall back to "Unknown error" with ErrorCode 0. The code in the tail is padded
    // to five characters as text, so -1 reads "000-1" and 123456 keeps all six digits.
    const Case cases[] = {
        {13, {}, "zfExtractFiles", 7, "zfExtractFiles: Archive is not open - Native error: 00013"},
        {13, {}, "", 7, "Archive is not open - Native error: 00013"},
        {13, {}, nullptr, 7, "Archive is not open - Native error: 00013"},
        {58, {}, nullptr, 34, "Hashed list of file names is invalid - Native error: 00058"},
        {61, {"a"}, nullptr, 36, "File name is too long: \r\n\"a\" - Native error: 00061"},
        {28, {"x.zip"}, nullptr, 15, "In-memory archive can be created only - Native error: 00028"},
        {0, {}, nullptr, 0, "Unknown error - Native error: 00000"},
        {71, {"a.jpg"}, nullptr, 44, "File name is too long for its Unicode name record: \r\n\"a.jpg\" - Native error: 00071"},
        {72, {"a.zip"}, nullptr, 45, "Cannot merge archive \"a.zip\" into itself - Native error: 00072"},
        {73, {"a.zip"}, nullptr, 46,
         "The archive \"a.zip\" was changed by another process since it was opened - Native error: 00073"},
        {74, {"a.zip"}, nullptr, 47, "The archive \"a.zip\" is being updated by another process - Native error: 00074"},
        {75, {"a.zip.pandrel-journal"}, nullptr, 48,
         "A file that is not the archive's own journal stands in its place: \"a.zip.pandrel-journal\" - Native error: "
         "00075"},
        {76, {"/srv/photos"}, nullptr, 49, "The folder of the archive may not be written: \"/srv/photos\" - Native error: 00076"},
        {77, {}, nullptr, 50,
         "A name or comment holds the signature of an end record, which zip readers would take for the archive's own - "
         "Native error: 00077"},
        {78, {}, nullptr, 51,
         "The directory would end in the bytes of a Zip64 locator, which zip readers would take for the archive's "
         "own - Native error: 00078"},
        {79, {}, nullptr, 52,
         "The archive would not read back as it was written, so it was left as it is - Native error: 00079"},
        {80, {}, nullptr, 53, "An extra field or comment is longer than 65535 bytes - Native error: 00080"},
        {81, {"/media/card"}, nullptr, 57,
         "The disk of the folder \"/media/card\" lacks room for the change - Native error: 00081"},
        {82, {"a.zip.pandrel-journal"}, nullptr, 58,
         "The journal of an update that has ended cannot be removed: \"a.zip.pandrel-journal\" - Native error: 00082"},
        {83, {"a.zip"}, nullptr, 59,
         "The archive \"a.zip\" has other names (hard links), which a change of it could not lead to its journal - Native error: "
         "00083"},
        {84, {"a.zip"}, nullptr, 60,
         "The archive \"a.zip\" was changed by another program after an update of it was interrupted - Native "
         "error: 00084"},
        {85, {}, nullptr, 0, "Unknown error - Native error: 00085"},
        {86, {3}, nullptr, 54,
         "A change would drop 3 entries that the rebuilt directory of the archive left out. Repair the archive into "
         "another file to keep what can be read of them - Native error: 00086"},
        {87, {"b.txt"}, nullptr, 55,
         "The data of \"b.txt\" reach into the archive's directory. Repair the archive before changing it - Native "
         "error: 00087"},
        {88, {"b.zip", "c.txt"}, nullptr, 56,
         "Cannot merge \"b.zip\": its entry \"c.txt\" fails its check. Repair it before merging - Native error: "
         "00088"},
        {89, {}, nullptr, 0, "Unknown error - Native error: 00089"},
        {90, {"/srv/a.zip"}, nullptr, 61,
         "Repairing \"/srv/a.zip\" in place would lose entries whose data it holds; repair it into another file - "
         "Native error: 00090"},
        {91, {"/srv/a.zip"}, nullptr, 62,
         "Repairing \"/srv/a.zip\" in place would rest on a guess at an entry's local header; repair it into "
         "another file - Native error: 00091"},
        {92, {"/srv/b.zip"}, nullptr, 63,
         "Not every item read could be written into the repaired copy \"/srv/b.zip\" - Native error: 00092"},
        {93, {}, nullptr, 0, "Unknown error - Native error: 00093"},
        {69, {"a.jpg", "b.jpg"}, nullptr, 42,
         "Cannot rename \"a.jpg\" to \"b.jpg\": an item of that name exists - Native error: 00069"},
        {100, {}, "zf", 0, "zf: Unknown error - Native error: 00100"},
        {-1, {}, nullptr, 0, "Unknown error - Native error: 000-1"},
        {123456, {}, nullptr, 0, "Unknown error - Native error: 123456"},
        {12, {"/tmp/a b.zip"}, "zf", 6, "zf: File \"/tmp/a b.zip\" not found - Native error: 00012"},
        {34, {std::int64_t(5000000000), 7}, nullptr, 17,
         "Invalid compressed size, rfs.size = 5000000000, count = 7 - Native error: 00034"},
        {36, {"/out/x.zip"}, nullptr, 19,
         "Cannot create output file. Probably file is locked by another process. FileName = '/out/x.zip'. - Native "
         "error: 00036"},
        {37, {}, nullptr, 20,
         "Archive is open. You should close it beore performing this operation. - Native error: 00037"},
        {49, {}, nullptr, 28,
         "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of "
         "MakeSFX - Native error: 00049"},
        {41, {"src.bin"}, nullptr, 23, "Cannot compress file 'src.bin'. Zip64 mode is not enabled - Native error: 00041"},
        {63, {-1, 16}, nullptr, 38, "Invalid InitVector index = -1. Index should be >= 0 and < 16 - Native error: 00063"},
        {67, {}, nullptr, 40, "Invalid password. Cannot decompress encrypted file. - Native error: 00067"},
        // Names are never read as format text, neither the file name nor the component's name.
        {12, {"100%s%d.jpg"}, "z%s%n", 6, "z%s%n: File \"100%s%d.jpg\" not found - Native error: 00012"},
        // A missing argument leaves the placeholder; nothing throws.
        {12, {}, nullptr, 6, "File \"%s\" not found - Native error: 00012"},
        {34, {1}, nullptr, 17, "Invalid compressed size, rfs.size = 1, count = %d - Native error: 00034"},
    };
    for (const auto& c : cases) {
        // Arguments are given as braces of mixed strings and integers. This includes a 64-bit size
        // of 5000000000, which must come out whole rather than cut to 32 bits.
        EZFException e(TZFNativeError(c.code), c.args, c.component ? Named(c.component) : nullptr);
        // The code is streamed into the failure message so that a broken row can be found in the
        // table.
        EXPECT_EQ(e.what(), std::string(c.text)) << c.code;
        EXPECT_EQ(e.ErrorCode(), c.errorCode) << c.code;
        EXPECT_EQ(e.NativeError(), c.code);
    }
}

// Checks the code-to-message table against the expected array, which is indexed by native code
// from 0 to ZFNativeErrorCount - 1. For example, code 13 maps to message 7, whose text is "Archive
// is not open".
TEST(ZFException, CodeTablePairsEveryMessage) {
    // The full pairing, code by code.
    const int expected[ZFNativeErrorCount] = {
        0,  1,  1,  1,  1,  2,  3,  1,  4,  5,  5,  6,  6,  7,  7,  6,  1,  8,  6,  9,  10, 1,  11,
        9,  1,  11, 13, 14, 15, 5,  6,  6,  16, 12, 17, 18, 19, 20, 6,  21, 22, 23, 6,  23, 24, 24,
        25, 26, 27, 28, 29, 30, 31, 6,  6,  32, 33, 27, 34, 34, 35, 36, 37, 38, 38, 39, 39, 40, 41, 42, 43, 44, 45,
        46, 47, 48, 49, 50, 51, 52, 53, 57, 58, 59, 60, 0,  54, 55, 56, 0,  61, 62, 63};
    // Marks each message index that some code reaches, so a message left without any code fails
    // the check after the loop.
    bool used[ZFMessageCount] = {};
    for (int code = 0; code < ZFNativeErrorCount; ++code) {
        EXPECT_EQ(ZFMessageIndexOf(code), expected[code]) << code;
        used[ZFMessageIndexOf(code)] = true;
        // Built with no arguments and no component, so the text is the bare message plus the tail,
        // with any placeholder left as it stands.
        EZFException e{TZFNativeError(code)};
        const std::string what = e.what();
        char tail[32];
        // snprintf's %05d matches the engine's padding here only because every code in this loop
        // is zero or more.
        std::snprintf(tail, sizeof tail, " - Native error: %05d", code);
        EXPECT_EQ(what, std::string(ZFMessageText(expected[code])) + tail);
    }
    // Every message index below ZFMessageCount must be the target of at least one code.
    for (int m = 0; m < ZFMessageCount; ++m) EXPECT_TRUE(used[m]) << m;
    EXPECT_STREQ(ZFMessageText(5), "File name is blank. Specify appropriate file name");
    EXPECT_STREQ(ZFMessageText(39), "Disk is full. There is not enough free space on disk.");
    // One past the last index still yields a text rather than null: the same "Unknown error" that
    // index 0 carries.
    EXPECT_STREQ(ZFMessageText(ZFMessageCount), "Unknown error");
}

TEST(ZFException, IsCaughtAsTheRootError) {
    try {
        // Catching by the root type proves EZFException derives from EPandrelError; otherwise the
        // throw would escape the test and fail it.
        throw EZFException(TZFNativeError::neNotActive);
    } catch (const EPandrelError& e) {
        EXPECT_STREQ(e.what(), "Archive is not open - Native error: 00013");
    }
}

TEST(ZFFormat, Placeholders) {
    // "%%" writes one percent sign and uses no argument, so %d still takes 5.
    EXPECT_EQ(ZFFormat("%s%%%d", {"a", 5}), "a%5");
    // Width and precision follow printf: "%.2d" pads 7 to "07", "%5d" right-aligns 42 in five
    // places, "%-4s" left-aligns, and x and X choose the case of the hex digits.
    EXPECT_EQ(ZFFormat("%.2d|%5d|%-4s|%x|%X", {7, 42, "ab", 255, 255}), "07|   42|ab  |ff|FF");
    // An index before the colon picks the argument, and a following plain "%s" continues from the
    // one after it. Here 1 gives "b", 0 gives "a", then the next is 1 again, giving "b".
    EXPECT_EQ(ZFFormat("%1:s %0:s %s", {"a", "b"}), "b a b");
    // An unknown conversion and a lone trailing percent are copied as they are, and nothing
    // throws.
    EXPECT_EQ(ZFFormat("%s %q %", {"x"}), "x %q %");
    // A type that does not match the conversion is not an error; the argument is written in its
    // own form.
    EXPECT_EQ(ZFFormat("%d", {"text"}), "text");
    EXPECT_EQ(ZFFormat("%s", {-12}), "-12");
    // The most negative 64-bit value is written whole, digits and sign alike.
    EXPECT_EQ(ZFFormat("%d", {INT64_MIN}), "-9223372036854775808");
    // Argument text is inserted once and never scanned again for placeholders.
    EXPECT_EQ(ZFFormat("%s", {"%s%d%n"}), "%s%d%n");
}

// Resource strings live in the numbered range checked here; ids just below and just above it
// return null instead of a text.
TEST(ZFResourceStrings, Texts) {
    EXPECT_EQ(ZFFormat(ZFResourceString(64050), {"/a/b.txt", "b.txt"}), "Overwrite file \"/a/b.txt\" with \"b.txt\"");
    EXPECT_STREQ(ZFResourceString(64052), "Enter password: ");
    EXPECT_EQ(ZFFormat(ZFResourceString(64057), {100, 50}),
              "Disk is full. Required free space: 100 bytes, but available only: 50 bytes. Clean the disk or find "
              "another blank disk");
    // Returned as raw format text, with the "%s" still in it for ZFFormat to fill.
    EXPECT_STREQ(ZFResourceString(64059),
                 "File '%s' not found on inserted disk. Please insert last disk with required file");
    EXPECT_EQ(ZFResourceString(64049), nullptr);
    EXPECT_EQ(ZFResourceString(64060), nullptr);
}

// Results of zero or more, including Z_NEED_DICT, are passed back unchanged; only negative results
// throw.
TEST(ZlibCheck, NegativeResultsRaise) {
    EXPECT_EQ(CompressionCheck(1), 1);
    EXPECT_EQ(DecompressionCheck(1), 1);
    EXPECT_EQ(CompressionCheck(Z_NEED_DICT), Z_NEED_DICT);
    EXPECT_EQ(DecompressionCheck(0), 0);
    try {
        // Compression errors carry the number in their text ("error -2"), while decompression
        // errors below carry only "error".
        CompressionCheck(-2);
        // Reached only if the check did not throw.
        FAIL();
    } catch (const ECompressionError& e) {
        EXPECT_STREQ(e.what(), "error -2");
    }
    try {
        DecompressionCheck(-3);
        FAIL();
    } catch (const EDecompressionError& e) {
        EXPECT_STREQ(e.what(), "error");
    }
    // Z_MEM_ERROR is negative, and catching it as EZlibError shows the thrown type is EZlibError
    // or derives from it.
    EXPECT_THROW(DecompressionCheck(Z_MEM_ERROR), EZlibError);
}
