// The EXIF dialog: its formatters, its grid, and what it reads from pictures inside zip files, with the EXIF
// written by the exiv2 command in both byte orders; and the status bar that asks it.
#include "AppTestUtil.h"
#include "TestImages.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "app/ImageExifDialog.h"
#include "app/MainForm.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ScriptedPrompter.h"

#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <openjpeg.h>

using namespace pandrel::app;
using pandrel::test::Coloured;
using pandrel::test::Encode;
using pandrel::test::EncodeJpeg2000;
using pandrel::test::MakeZip;
using pandrel::test::RunCommand;
using pandrel::test::ShellQuote;
using pandrel::test::TTempDir;
using pandrel::test::TZipEntry;

namespace {

// Dates and numbers under a known locale for the length of a test.
class TPinnedLocale {
public:
    // Saves the current default locale before replacing it, so the destructor can put it back when
    // the test's scope ends, even after an ASSERT has returned early.
    explicit TPinnedLocale(const QLocale& locale) : FSaved(QLocale()) { QLocale::setDefault(locale); }
    ~TPinnedLocale() { QLocale::setDefault(FSaved); }

private:
    // The default locale seen at construction, restored on destruction.
    QLocale FSaved;
};

// Used both to pin the default locale and as the explicit locale given to the formatters.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// A JPEG tagged by the exiv2 command with the given "set" lines; big-endian EXIF when asked (exiv2 keeps the
// byte order of the EXIF block it finds, so an empty big-endian block is put in first).
QByteArray TaggedJpeg(const TTempDir& dir, const std::vector<std::string>& sets, bool bigEndian) {
    // The file name follows the byte order, so the two variants never share a path within one
    // directory.
    const std::string path = dir / (bigEndian ? "mm.jpg" : "ii.jpg");
    pandrel::test::WriteFile(path, Encode(Coloured(90), "jpg").toStdString());
    // For big-endian, an APP1 segment is put right after the two-byte start marker: "Exif" with
    // two zero bytes, then a TIFF header marked MM, an IFD offset of 8, an entry count of zero and
    // no next IFD. The segment length counts its own two bytes, hence the + 2.
    if (bigEndian)
        pandrel::test::RunPython(
            "import sys\n"
            "d = open(sys.argv[1], 'rb').read()\n"
            "tiff = b'MM\\x00\\x2a\\x00\\x00\\x00\\x08' + b'\\x00\\x00' + b'\\x00\\x00\\x00\\x00'\n"
            "payload = b'Exif\\x00\\x00' + tiff\n"
            "seg = b'\\xff\\xe1' + (len(payload) + 2).to_bytes(2, 'big') + payload\n"
            "open(sys.argv[1], 'wb').write(d[:2] + seg + d[2:])\n",
            {path});
    // Each set line becomes its own -M option, quoted so that values with spaces, such as "EOS
    // 5D", reach exiv2 as one argument.
    std::string command = "exiv2";
    for (const std::string& s : sets) command += " -M" + ShellQuote("set " + s);
    EXPECT_EQ(RunCommand(command + " " + ShellQuote(path)), 0) << command;
    // Reads the two bytes after "Exif" and its two zero bytes, which is the TIFF byte-order mark,
    // to check that exiv2 wrote the order that was asked for.
    const std::string order = pandrel::test::RunPython(
        "import sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "i = d.find(b'Exif\\x00\\x00')\n"
        "print(d[i + 6:i + 8].decode())\n",
        {path});
    // substr drops the newline that print adds.
    EXPECT_EQ(order.substr(0, 2), bigEndian ? "MM" : "II");
    const std::string data = pandrel::test::ReadFile(path);
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// Members are built in declaration order, and Dialog comes last because it takes Global and
// Prompter by reference.
struct TExif {
    TTempDir Dir;
    TarvoGlobal Global;
    TScriptedPrompter Prompter;
    TImageExifDialog Dialog{Global, Prompter};

    // Puts the entries in a zip file and reads entry `name` as the main window's selection does.
    void Read(const std::vector<TZipEntry>& entries, const std::string& name) {
        // Removes any archive left by an earlier call before the new one is built at the same
        // path.
        const std::string zip = Dir / "pictures.zip";
        std::filesystem::remove(zip);
        MakeZip(Dir, zip, entries);
        Global.sCurrentZipFile = QString::fromStdString(zip);
        Global.sCurrentImage = QString::fromStdString(name);
        // Clearing first means a read that finds nothing leaves empty cells rather than values
        // from the previous picture, as the test of data that is no picture relies on.
        Dialog.ResetImageInfo();
        Dialog.GetImageInfo();
    }
    QStringList Values() const {
        QStringList v;
        // Starts at row 1 to skip the header row. With 18 rows this gives 17 values, matching the
        // 17-entry lists below.
        for (int row = 1; row < TImageExifDialog::kRows; ++row) v << Dialog.Cells(1, row);
        return v;
    }
};

}  // namespace

// The value is cut to six decimals and then reduced. For example, 1/60 becomes 0.016666, which is
// 16666/1000000 and reduces to 8333/500000. For 2147.5, six digits would need a numerator of
// 2147500000, above 2147483647, so fewer are used: 21475/10 reduces to 4295/2.
TEST(ExifFormatters, ExposureAndFractions) {
    const struct {
        double Value;
        const char* Text;
    } cases[] = {
        {0.004, "1/250"},      {1.0 / 250, "1/250"}, {0.5, "1/2"},   {2.5, "5/2"},
        {30, "30/1"},          {0, "0/1"},           {-1, "-1/1"},   {1.0 / 3, "333333/1000000"},
        {1.0 / 60, "8333/500000"}, {1.0 / 125, "1/125"},
        // Beyond the 32-bit numerator at six digits: fewer digits, and at none a saturated numerator.
        {3000, "3000/1"},      {2147.5, "4295/2"},   {1e12, "2147483647/1"}, {-1e12, "-2147483648/1"},
        {std::numeric_limits<double>::quiet_NaN(), "0/1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExposureTimeToText(c.Value), c.Text) << c.Value;
    std::int32_t num = 0, den = 0;
    // 0.75 comes back reduced as 3/4.
    FloatToFraction(2, num, den, 0.75);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(den, 4);
}

// The value is treated as a power of two. For example, 7.5 gives 2^7.5 ≈ 181.02, shown as 1/181.
// Negative values and 5000 give an empty text, since 2^5000 lies beyond the range of a double.
TEST(ExifFormatters, ShutterMeteringFlashColourSpace) {
    const struct {
        double Value;
        const char* Text;
    } shutter[] = {{0, "1/1"}, {8, "1/256"}, {7.5, "1/181"}, {-0.5, ""}, {-1, ""}, {70, "1/1180591620717411303424"}, {5000, ""}};
    for (const auto& c : shutter) EXPECT_EQ(ShutterSpeedToText(c.Value), c.Text) << c.Value;

    const struct {
        std::int64_t Value;
        const char* Text;
    } metering[] = {{-1, ""},           {0, "Unknown"}, {1, "Average"},     {2, "Center weighted average"},
                    {3, "Spot"},        {4, "Multi-spot"}, {5, "Multi-segment"}, {6, "Partial"},
                    {7, ""},            {254, ""},      {255, "Other"},     {256, ""},
                    {4294967301LL, ""}};  // would read 5 if cut to 32 bits
    for (const auto& c : metering) EXPECT_EQ(MeteringModeToText(c.Value), c.Text) << c.Value;

    // Negative values never count as fired; otherwise the lowest bit decides. This is why 2^32 and
    // 32 read as not fired, while 4294967295 and 25 read as fired.
    for (std::int64_t v : {0LL, 16LL, 24LL, 32LL, -1LL, -3LL, 4294967296LL})
        EXPECT_EQ(FlashToText(v), "Flash did not fire") << v;
    for (std::int64_t v : {1LL, 9LL, 25LL, 4294967295LL}) EXPECT_EQ(FlashToText(v), "Flash fired") << v;

    EXPECT_EQ(ColorSpaceToText(1), "sRGB");
    // Only exactly 1 gives sRGB: 4294967297 is 2^32 + 1, so the value is not cut to 32 bits first.
    for (std::int64_t v : {0LL, 2LL, 65535LL, -1LL, 4294967297LL}) EXPECT_EQ(ColorSpaceToText(v), "Not calibrated") << v;
}

TEST(ExifFormatters, NumbersAndDatesUnderAPinnedLocale) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        double Value;
        const char* English;
        const char* German;
    } numbers[] = {{2.8, "2.8", "2,8"}, {72, "72", "72"}, {1234567.5, "1234567.5", "1234567,5"}, {0.1 + 0.2, "0.3", "0,3"}};
    for (const auto& n : numbers) {
        EXPECT_EQ(GeneralFloatText(n.Value, kEnglish), n.English);
        EXPECT_EQ(GeneralFloatText(n.Value, german), n.German);
    }
    const struct {
        QDateTime Value;
        const char* English;
    } dates[] = {
        {QDateTime(QDate(2015, 6, 22), QTime(15, 4, 5)), "June 22, 2015 3:04:05 pm"},
        {QDateTime(QDate(2009, 12, 1), QTime(0, 30, 0)), "December 01, 2009 12:30:00 am"},
        {QDateTime(QDate(2020, 2, 29), QTime(12, 0, 9)), "February 29, 2020 12:00:09 pm"},
    };
    // The format is the month name, a two-digit day, and an unpadded 12-hour clock, so midnight
    // thirty reads 12:30:00 am and noon reads 12:00:09 pm.
    for (const auto& d : dates) EXPECT_EQ(ExifDateTimeText(d.Value, kEnglish), d.English);
    // The month name is the locale's; am and pm are always these two lower-case words.
    EXPECT_EQ(ExifDateTimeText(dates[0].Value, german), "Juni 22, 2015 3:04:05 pm");
}

TEST(ImageExif, GridBeforeAndAfterTheFirstImage) {
    TExif e;
    EXPECT_EQ(e.Dialog.windowTitle(), "Image EXIF Information");
    EXPECT_EQ(e.Dialog.ImageInfoGrid->columnCount(), 2);
    EXPECT_EQ(e.Dialog.ImageInfoGrid->rowCount() + 1, 18);  // the header row is row 0
    EXPECT_EQ(e.Dialog.ImageInfoGrid->columnWidth(0), 140);
    EXPECT_EQ(e.Dialog.ImageInfoGrid->columnWidth(1), 180);
    EXPECT_EQ(e.Dialog.ImageInfoGrid->rowHeight(0), 18);
    EXPECT_EQ(e.Dialog.ImageInfoGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(e.Dialog.btnClose->text(), "Close");
    EXPECT_TRUE(e.Dialog.btnClose->isDefault());
    EXPECT_EQ(e.Dialog.Cells(0, 0), "Property Name");
    EXPECT_EQ(e.Dialog.Cells(1, 0), "Value");
    // The labels shown after a reset, with capital X and Y on the resolution rows.
    const QStringList reset = {"Manufacturer", "Model",         "Software",      "Date and Time Original",
                               "Width",        "Height",        "F-stop",        "ISO Speed",
                               "Exposure Time", "Focal Length", "Max Aperture",  "Shutter Speed",
                               "Metering Mode", "Flash Setting", "X-Resolution", "Y-Resolution",
                               "Color Space"};
    for (int row = 1; row < 18; ++row) {
        EXPECT_EQ(e.Dialog.Cells(0, row), reset[row - 1]);
        EXPECT_EQ(e.Dialog.Cells(1, row), "");
    }

    // A PNG without EXIF: only its width and height, and the small letters from now on.
    e.Read({{"plain.png", Encode(Coloured(1, QSize(64, 48)), "png")}}, "plain.png");
    // Seventeen empty strings. Indexes 4 and 5 are grid rows 5 and 6, Width and Height, because
    // Values starts at row 1.
    QStringList expected(17);
    expected[4] = "64 pixels";
    expected[5] = "48 pixels";
    EXPECT_EQ(e.Values(), expected);
    // After a read, the resolution labels switch to lower-case x and y. ResetImageInfo restores
    // the capitals, as checked two lines below.
    EXPECT_EQ(e.Dialog.Cells(0, 15), "x-Resolution");
    EXPECT_EQ(e.Dialog.Cells(0, 16), "y-Resolution");
    // The dimensions also go into the shared global, which other parts read.
    EXPECT_EQ(e.Global.iImageWidth, 64);
    EXPECT_EQ(e.Global.iImageHeight, 48);
    e.Dialog.ResetImageInfo();
    EXPECT_EQ(e.Dialog.Cells(0, 15), "X-Resolution");
    EXPECT_EQ(e.Dialog.Cells(1, 5), "");

    // Escape and Close hide it; the grid keeps what it shows.
    e.Read({{"plain.png", Encode(Coloured(1, QSize(64, 48)), "png")}}, "plain.png");
    e.Dialog.show();
    // Clicking Close hides the dialog without resetting the grid, so the width cell still holds
    // the last picture's value.
    e.Dialog.btnClose->click();
    EXPECT_FALSE(e.Dialog.isVisible());
    EXPECT_EQ(e.Dialog.Cells(1, 5), "64 pixels");
}

TEST(ImageExif, TaggedJpegInBothByteOrders) {
    TPinnedLocale pinned(kEnglish);
    const std::vector<std::string> sets = {
        "Exif.Image.Make Ascii Canon",
        "Exif.Image.Model Ascii EOS 5D",
        "Exif.Image.Software Ascii Pandrel Test 1.0",
        "Exif.Photo.DateTimeOriginal Ascii 2015:06:22 15:04:05",
        "Exif.Photo.FNumber Rational 56/10",
        "Exif.Photo.ISOSpeedRatings Short 200",
        "Exif.Photo.ExposureTime Rational 1/125",
        "Exif.Photo.FocalLength Rational 50/1",
        "Exif.Photo.MaxApertureValue Rational 497/100",
        "Exif.Photo.ShutterSpeedValue SRational 15/2",
        "Exif.Photo.MeteringMode Short 5",
        "Exif.Photo.Flash Short 16",
        "Exif.Image.XResolution Rational 72/1",
        "Exif.Image.YResolution Rational 300/1",
        "Exif.Photo.ColorSpace Short 1",
    };
    // The expected values are traced from the tags above. 56/10 gives 5.6, 497/100 is shown
    // plainly as 4.97, 15/2 = 7.5 gives 1/181, metering 5 gives Multi-segment, and flash 16 has
    // bit 0 clear, so it did not fire.
    const QStringList expected = {"Canon",     "EOS 5D",        "Pandrel Test 1.0", "June 22, 2015 3:04:05 pm",
                                  "64 pixels", "48 pixels",     "5.6",              "200",
                                  "1/125 sec.", "50 mm",        "4.97",             "1/181",
                                  "Multi-segment", "Flash did not fire", "72",      "300",
                                  "sRGB"};
    for (bool bigEndian : {false, true}) {
        TExif e;
        // The entry's own date (DOS 0x4AD6 0x7800) is the one the status bar gets, whatever EXIF says.
        e.Read({{"camera/IMG_0001.JPG", TaggedJpeg(e.Dir, sets, bigEndian), false, {2017, 6, 22, 15, 0, 0}}},
               "camera/IMG_0001.JPG");
        EXPECT_EQ(e.Values(), expected) << (bigEndian ? "MM" : "II");
        // The date comes from the zip entry's own timestamp of 2017, not the 2015
        // DateTimeOriginal.
        EXPECT_EQ(e.Global.dtImageDateTime, QDateTime(QDate(2017, 6, 22), QTime(15, 0, 0)));
        EXPECT_GT(e.Global.iImageSize, 0);
    }
}

TEST(ImageExif, ValuesBeyondThirtyTwoSignedBitsAndAnsiOrUtf8Text) {
    TPinnedLocale pinned(kEnglish);
    TExif e;
    const std::vector<std::string> sets = {
        "Exif.Image.Make Ascii Caf\xe9",                // Windows-1252
        "Exif.Image.Model Ascii \xc3\x9cn\xc3\xaf" "cam",  // UTF-8
        "Exif.Photo.ISOSpeedRatings Long 4294967295",
        "Exif.Photo.ExposureTime Rational 4294967295/1",
        "Exif.Photo.FocalLength Rational 4294967295/1",
        "Exif.Photo.MeteringMode Long 4294967295",
        "Exif.Photo.Flash Long 4294967295",
        "Exif.Image.XResolution Rational 4294967295/2",
        "Exif.Photo.FNumber Rational 28/0",  // no value: a zero denominator
    };
    e.Read({{"big.jpg", TaggedJpeg(e.Dir, sets, true)}}, "big.jpg");
    EXPECT_EQ(e.Dialog.Cells(1, 1), QString::fromUtf8("Caf\u00e9"));
    EXPECT_EQ(e.Dialog.Cells(1, 2), QString::fromUtf8("\u00dcn\u00efcam"));
    // The ISO rating is kept at its full unsigned 32-bit value rather than wrapped.
    EXPECT_EQ(e.Dialog.Cells(1, 8), "4294967295");
    // The exposure time saturates at the signed 32-bit numerator, as in the formatter table.
    EXPECT_EQ(e.Dialog.Cells(1, 9), "2147483647/1 sec.");
    EXPECT_EQ(e.Dialog.Cells(1, 10), "4294967295 mm");
    // Metering 4294967295 is no known code, so the cell is empty.
    EXPECT_EQ(e.Dialog.Cells(1, 13), "");
    EXPECT_EQ(e.Dialog.Cells(1, 14), "Flash fired");
    // 4294967295/2 = 2147483647.5 is shown exactly under the English locale.
    EXPECT_EQ(e.Dialog.Cells(1, 15), "2147483647.5");
    EXPECT_EQ(e.Dialog.Cells(1, 7), "");
    // No date of capture: the date stays empty after the reset.
    EXPECT_EQ(e.Dialog.Cells(1, 4), "");
}

TEST(ImageExif, EveryFormatGivesItsSizeWithoutDecoding) {
    TExif e;
    const QImage picture = Coloured(3, QSize(40, 30));
    const struct {
        const char* Name;
        QByteArray Data;
    } cases[] = {
        {"a.gif", QByteArray()},  // made by the fixture script below
        {"a.bmp", Encode(picture, "bmp")},
        {"a.ico", Encode(picture, "ico")},
        {"a.tif", Encode(picture, "tiff")},
        {"a.jp2", EncodeJpeg2000(picture, OPJ_CODEC_JP2, e.Dir)},
        {"a.j2k", EncodeJpeg2000(picture, OPJ_CODEC_J2K, e.Dir)},
    };
    for (const auto& c : cases) {
        QByteArray data = c.Data;
        if (data.isEmpty()) {
            const std::string gif = e.Dir / "a.gif";
            ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/browse_fixtures.py gif " +
                                 ShellQuote(gif) + " 40 30 1 2 3"),
                      0);
            const std::string bytes = pandrel::test::ReadFile(gif);
            data = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        }
        e.Read({{c.Name, data}}, c.Name);
        // Width and height are read without decoding, so all six formats must report 40 by 30.
        EXPECT_EQ(e.Dialog.Cells(1, 5), "40 pixels") << c.Name;
        EXPECT_EQ(e.Dialog.Cells(1, 6), "30 pixels") << c.Name;
        // The size recorded is the byte length of the zip entry.
        EXPECT_EQ(e.Global.iImageSize, data.size()) << c.Name;
    }

    // Data that is no picture: the grid and the dimensions keep what they held.
    e.Global.iImageWidth = 11;
    e.Read({{"fake.png", QByteArray("not a picture at all")}}, "fake.png");
    // The earlier width of 11 survives, because a failed read leaves the global dimensions
    // untouched.
    EXPECT_EQ(e.Global.iImageWidth, 11);
    EXPECT_EQ(e.Dialog.Cells(1, 5), "");
    // "not a picture at all" is 20 bytes, and the size is recorded even though the read fails.
    EXPECT_EQ(e.Global.iImageSize, 20);
}

TEST(ImageExif, EntryFoundByItsExactNameAndAnInvalidDate) {
    TExif e;
    // A mask would take "big.png" for "b*.png"; the exact name finds the right entry.
    e.Read({{"big.png", Encode(Coloured(1, QSize(300, 200)), "png")},
            {"b*.png", Encode(Coloured(2, QSize(30, 20)), "png"), false, {2017, 0, 22, 15, 0, 0}}},
           "b*.png");
    // 30 pixels can only come from the second entry; the first is 300 wide.
    EXPECT_EQ(e.Dialog.Cells(1, 5), "30 pixels");
    // The recorded size matches the second entry's PNG bytes, confirming which entry was read.
    EXPECT_EQ(e.Global.iImageSize, Encode(Coloured(2, QSize(30, 20)), "png").size());
    // Month 0 is no date: empty, not a failure.
    EXPECT_FALSE(e.Global.dtImageDateTime.isValid());
}

TEST(ImageExif, PasswordsAndFailuresReachTheStatusBar) {
    TTempDir dir;
    TarvoGlobal global;
    TScriptedPrompter prompter;
    TMainForm form(global, prompter, TMainFormOptions{.StartupDelayMs = 0, .StartFolder = {}});
    form.Windows.ImageExifDialog = new TImageExifDialog(global, prompter, &form);
    const std::string src = dir / "src";
    std::filesystem::create_directories(src);
    for (int i = 0; i < 2; ++i)
        pandrel::test::WriteFile(src + "/m" + std::to_string(i) + ".png", Encode(Coloured(60 + i), "png").toStdString());
    const std::string zip = dir / "mixed.zip";
    // Each file is encrypted with its own password, so only m0.png opens with the remembered
    // "one".
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P one " + ShellQuote(zip) + " m0.png && zip -q -P two " +
                         ShellQuote(zip) + " m1.png"),
              0);
    global.sCurrentZipFile = QString::fromStdString(zip);
    // The remembered password, tried before any prompt.
    global.sZipPassword = pandrel::TSecureString("one", 3);
    global.slImageFiles.Add("m0.png");
    global.slImageFiles.Add("m1.png");
    global.iImageCount = 2;
    // Two thumbnails give the viewer a count matching iImageCount, which the status text below
    // reports.
    form.ThumbnailViewer->AppendImage(Coloured(60));
    form.ThumbnailViewer->AppendImage(Coloured(61));

    global.sCurrentImage = "m0.png";
    form.UpdateImageStatus();
    // The remembered password opens m0.png, so nothing is asked or shown.
    EXPECT_TRUE(prompter.Calls().empty());
    EXPECT_EQ(form.StatusPane5->Caption(), "64x48 px");
    EXPECT_EQ(form.Windows.ImageExifDialog->Cells(1, 5), "64 pixels");

    // Another password: the remembered one is refused, the request ends, and the message is shown.
    form.ResetImageSelection();
    global.sCurrentImage = "m1.png";
    // m1.png needs "two", so the remembered password fails. One error message reaches the
    // prompter, and either native code given is accepted.
    form.UpdateImageStatus();
    ASSERT_EQ(prompter.Calls().size(), 1u);
    EXPECT_EQ(prompter.Calls()[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(prompter.Calls()[0].Text.contains("Native error: 00067") || prompter.Calls()[0].Text.contains("Native error: 00008"))
        << prompter.Calls()[0].Text.toStdString();
    EXPECT_EQ(form.StatusPane3->Caption(), "Showing 2 of 2 images");
    EXPECT_EQ(form.StatusPane4->Caption(), "m1.png");
    // The failed read leaves the size pane at 0x0 while the count and name panes still update.
    EXPECT_EQ(form.StatusPane5->Caption(), "0x0 px");

    // A zip file that is gone: its message too.
    std::filesystem::remove(zip);
    // With the archive deleted, the same request produces a second message.
    form.UpdateImageStatus();
    EXPECT_EQ(prompter.Calls().size(), 2u);
}
