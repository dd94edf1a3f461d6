// The main window from a folder to the thumbnails of one zip file, on zip files made at test time: the
// listing, the status bar, the opening checks and passwords, the thumbnail worker and the options menu.
#include "BrowseFixture.h"
#include "app/MainForm.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ScriptedPrompter.h"
#include "app/widgets/Worker.h"
#include "archive/ZFJournal.h"
#include "archive/ZipArchiver.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <limits>
#include <map>
#include <gtest/gtest.h>
#include <openjpeg.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace pandrel::app;
using pandrel::test::Encode;
using pandrel::test::EncodeJpeg2000;
using pandrel::test::RunCommand;
using pandrel::test::ShellQuote;
using pandrel::test::TTempDir;
using pandrel::test::WaitUntil;
using namespace pandrel::test;

TEST(Browse, StatusTexts) {
    const struct {
        std::int64_t size;
        const char* text;
    } sizes[] = {{7, "File size: 07 bytes"},        {1000, "File size: 1000 bytes"}, {1001, "File size: 0.98 KB"},
                 {999999, "File size: 976.56 KB"},   {1000000, "File size: 0.95 MB"},  {-1, "File size: -01 bytes"}};
    for (const auto& s : sizes) EXPECT_EQ(TMainForm::SizeText("File size: ", s.size), s.text);
    EXPECT_EQ(TMainForm::DateTimeText(QDateTime(QDate(2015, 6, 22), QTime(0, 30))),
              "Last modified: June 22, 2015 at 12:30 am");
    EXPECT_EQ(TMainForm::DateTimeText(QDateTime(QDate(2009, 12, 1), QTime(15, 5))),
              "Last modified: December 01, 2009 at 3:05 pm");
    // The month's name follows the user's locale, as the EXIF dialog's date does.
    EXPECT_EQ(TMainForm::DateTimeText(QDateTime(QDate(2015, 6, 22), QTime(0, 30)), QLocale(QLocale::German, QLocale::Germany)),
              "Last modified: Juni 22, 2015 at 12:30 am");
    EXPECT_EQ(TMainForm::DateTimeText(QDateTime(QDate(2015, 3, 2), QTime(12, 1)), QLocale(QLocale::French, QLocale::France)),
              "Last modified: mars 02, 2015 at 12:01 pm");
}

TEST(Browse, FolderChangeListsZipFilesAndCountsThem) {
    TBrowse b;
    b.Pictures("one.zip", 1);
    b.Pictures("Two.ZIP", 1);
    pandrel::test::WriteFile(b.FolderPath() + "/notes.txt", "x");
    std::filesystem::create_directories(b.FolderPath() + "/sub.zip");
    const QString empty = QString::fromStdString((b.Dir.Path() / "empty").string());
    QDir().mkpath(empty);
    b.Form.ShellTree->SetSelectedPath(QString::fromStdString(b.FolderPath()));
    ASSERT_TRUE(WaitUntil([&] { return b.Form.lblTotalZipFiles->text() == "Total Files: 2"; }));
    EXPECT_EQ(b.Global.sCurrentFolder, QString::fromStdString(b.FolderPath()) + "/");
    EXPECT_EQ(b.Form.lblSelectedFolder->Caption(), b.Global.sCurrentFolder);
    EXPECT_EQ(b.Form.lblTotalZipFiles->toolTip(), "Total Files: 2");
    EXPECT_TRUE(b.Form.mnuDeleteSelectedZipFiles->isEnabled());
    EXPECT_FALSE(b.Form.mnuAddImagesToZipFile->isEnabled());

    // A folder without zip files: the zip-file commands go off again.
    b.Form.ShellTree->SetSelectedPath(empty);
    EXPECT_EQ(b.Form.ShellTree->SelectedPath(), empty);
    ASSERT_TRUE(WaitUntil([&] { return b.Form.lblTotalZipFiles->text() == "Total Files: 0" && !b.Form.ZipFileList->Searching(); }));
    EXPECT_FALSE(b.Form.mnuDeleteSelectedZipFiles->isEnabled());
}

TEST(Browse, ListsImagesSortedAndLoadsTheirThumbnails) {
    TBrowse b;
    b.Zip("mixed.zip", {{"c.png", Encode(Coloured(30), "png")},
                        {"notes.txt", "just text"},
                        {"Sub/Trip/b.PNG", Encode(Coloured(20), "png")},
                        {"a.png", Encode(Coloured(10, QSize(640, 480)), "png")},
                        {"secret.png", Encode(Coloured(90), "png"), /*hidden*/ true},
                        {"folder.png", {}, false, /*dir*/ true}});
    b.OpenFolder();
    int loaded = 0;
    b.Form.OnThumbnailLoaded = [&](int) { ++loaded; };
    b.Click("mixed.zip");

    EXPECT_EQ(b.Global.slImageFiles.Items(), (QStringList{"a.png", "c.png", "Sub/Trip/b.PNG"}));
    EXPECT_EQ(b.Global.iImageCount, 3);
    EXPECT_EQ(b.Captions(), b.Global.slImageFiles.Items());
    EXPECT_EQ(b.CentreRed(0), 10);
    EXPECT_EQ(b.CentreRed(1), 30);
    EXPECT_EQ(b.CentreRed(2), 20);
    EXPECT_TRUE(b.Prompter.Calls().empty());

    // Thumbnail 0 selected, its image described in the status bar.
    EXPECT_EQ(b.Form.ThumbnailViewer->SelectedImage(), 0);
    EXPECT_EQ(b.Global.sCurrentImage, "a.png");
    EXPECT_EQ(b.Global.iCurrentImageIndex, 0);
    EXPECT_EQ(b.Form.StatusPane1->Caption(), "mixed.zip");
    EXPECT_EQ(b.Form.StatusPane2->Caption(),
              TMainForm::SizeText("File size: ", std::filesystem::file_size(b.ZipPath("mixed.zip"))));
    EXPECT_EQ(b.Form.StatusPane3->Caption(), "Showing 3 of 3 images");
    EXPECT_EQ(b.Form.StatusPane4->Caption(), "a.png");
    EXPECT_EQ(b.Form.StatusPane5->Caption(), "640x480 px");
    EXPECT_EQ(b.Form.StatusPane6->Caption(), TMainForm::SizeText("Image size: ", b.Global.iImageSize));
    EXPECT_GT(b.Global.iImageSize, 0);
    EXPECT_EQ(b.Form.StatusPane7->Caption(), "Last modified: June 22, 2015 at 12:30 am");
    EXPECT_EQ(b.Form.lblTotalZipFileImages->text(), "Total Images: 3");
    EXPECT_TRUE(b.Form.mnuViewFullSizeImage->isEnabled());
    EXPECT_TRUE(b.Form.mnuAddImagesToZipFile->isEnabled());
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().Caption(), "mixed.zip");
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().InfoText(), "Loading 3 of 3 thumbnail images");

    // The user picks the third thumbnail; a second click on the zip file, all shown, loads nothing.
    b.Form.ThumbnailViewer->selectionModel()->setCurrentIndex(b.Form.ThumbnailViewer->Model()->index(2),
                                                               QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(b.Global.sCurrentImage, "Sub/Trip/b.PNG");
    EXPECT_EQ(b.Form.StatusPane4->Caption(), "b.PNG");
    EXPECT_EQ(b.Form.StatusPane5->Caption(), "64x48 px");
    b.Click("mixed.zip");
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(b.Global.sCurrentImage, "Sub/Trip/b.PNG");
}

TEST(Browse, ShowFirstTenAndShowNone) {
    TBrowse b;
    b.Pictures("many.zip", 25);
    b.Pictures("three.zip", 3);
    b.OpenFolder();
    int loaded = 0;
    b.Form.OnThumbnailLoaded = [&](int) { ++loaded; };

    b.Form.mnuShowFirst10Images->trigger();
    EXPECT_EQ(b.Form.IndexOfShowThumbnails, 2);
    b.Click("many.zip");
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 10);
    EXPECT_EQ(b.Form.StatusPane3->Caption(), "Showing 10 of 25 images");
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().Maximum(), 10);
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().InfoText(), "Loading 10 of 25 thumbnail images");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b.CentreRed(i), i * 5);
    // Fewer thumbnails than images: a click on it loads it again.
    b.Click("many.zip");
    EXPECT_EQ(loaded, 20);

    b.Click("three.zip");
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 3);
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().Maximum(), 10);
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().Position(), 3);

    // "Show None": the images are listed, no worker runs, nothing is selected; the shown thumbnails stay
    // until another zip file is chosen.
    b.Form.mnuShowNoImages->trigger();
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 3);
    loaded = 0;
    b.Click("many.zip");
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(b.Global.iImageCount, 25);
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 0);
    EXPECT_EQ(b.Form.StatusPane1->Caption(), "many.zip");
    EXPECT_TRUE(b.Form.StatusPane3->Caption().isEmpty());
    EXPECT_TRUE(b.Global.sCurrentImage.isEmpty());
    EXPECT_FALSE(b.Form.mnuViewFullSizeImage->isEnabled());
    EXPECT_TRUE(b.Form.mnuAddImagesToZipFile->isEnabled());
}

TEST(Browse, BadEntriesKeepTheirPlaceInTheGrid) {
    TBrowse b;
    b.Zip("bad.zip", {{"p0.jpg", Encode(Coloured(0), "jpg")},
                      {"p1.jpg", Encode(Coloured(50), "jpg")},
                      {"p2.jpg", QByteArray("\xFF\xD8\xFF\xE0 this is no JPEG at all")},
                      {"p3.jpg", Encode(Coloured(150), "jpg"), false, false, /*bad CRC*/ true},
                      {"p4.jpg", Encode(Coloured(200), "jpg")}});
    b.OpenFolder();
    b.Click("bad.zip");
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 5);
    EXPECT_EQ(b.Captions(), (QStringList{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
    // Real pictures where they decode (JPEG is lossy: near the colour), the placeholder's grey elsewhere.
    EXPECT_NEAR(b.CentreRed(1), 50, 6);
    EXPECT_NEAR(b.CentreRed(4), 200, 6);
    EXPECT_EQ(b.Thumbnail(2), b.Thumbnail(3));
    EXPECT_NE(b.Thumbnail(2), b.Thumbnail(4));
    // The pictures that could not be made are reported once, after the worker: how many, and each by name.
    const auto errors = b.Calls(TScriptedPrompter::TKind::Message);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(errors[0].OnMainThread);
    EXPECT_TRUE(errors[0].Text.startsWith("2 of 5 thumbnail images could not be loaded:")) << errors[0].Text.toStdString();
    EXPECT_TRUE(errors[0].Text.contains("\"p2.jpg\": ")) << errors[0].Text.toStdString();
    EXPECT_TRUE(errors[0].Text.contains("\"p3.jpg\": ")) << errors[0].Text.toStdString();
    EXPECT_FALSE(errors[0].Text.contains("p1.jpg"));
    EXPECT_EQ(b.Form.StatusPane3->Caption(), "Showing 5 of 5 images");
}

TEST(Browse, ATooLargeImageGivesOneMessagePerSelection) {
    TBrowse b;
    b.Pictures("big.zip", 3);
    // The directory says img00.png holds 300 MB: refused by every reader before a byte of it is read.
    pandrel::test::ClaimEntrySize(b.ZipPath("big.zip"), "img00.png", 300000000);
    b.OpenFolder();
    TImageExifDialog& exif = *b.Form.Windows.ImageExifDialog;
    const QString why = "No information can be shown:\n\"img00.png\" is too large to show (300000000 bytes)";
    // Each selection of the image: how many messages it gives, and what the first says.
    const struct {
        const char* What;
        std::function<void()> Select;
        const char* Message;
    } selections[] = {
        {"the zip file, whose first image it is",
         [&] { b.Click("big.zip"); },
         "1 of 3 thumbnail images could not be loaded:\n\"img00.png\" is too large to show (300000000 bytes)"},
        {"its thumbnail, after another",
         [&] {
             b.Form.ThumbnailViewerImageSelect(1);
             b.Prompter.Clear();
             b.Form.ThumbnailViewerImageSelect(0);
         },
         "\"img00.png\" is too large to show (300000000 bytes)"},
        {"the thumbnails reloaded at another size", [&] { b.Form.mnuThumbnailSize200->trigger(); },
         "1 of 3 thumbnail images could not be loaded:\n\"img00.png\" is too large to show (300000000 bytes)"},
    };
    for (const auto& s : selections) {
        SCOPED_TRACE(s.What);
        b.Prompter.Clear();
        s.Select();
        const auto messages = b.Calls(TScriptedPrompter::TKind::Message);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Text, s.Message);
        EXPECT_EQ(b.Global.sCurrentImage, "img00.png");
        // The status bar shows what the directory tells; the EXIF dialog says why its grid is empty.
        EXPECT_EQ(b.Form.StatusPane6->Caption(), "Image size: 286.10 MB");
        EXPECT_TRUE(exif.Cells(1, 5).isEmpty());
        EXPECT_TRUE(exif.lblNoInformation->isVisibleTo(&exif));
        EXPECT_EQ(exif.lblNoInformation->text(), why);
    }
    // Another image fills the grid, and the reason goes.
    b.Form.ThumbnailViewerImageSelect(2);
    EXPECT_EQ(exif.Cells(1, 5), "64 pixels");
    EXPECT_FALSE(exif.lblNoInformation->isVisibleTo(&exif));
}

TEST(Browse, CancelKeepsWhatWasLoaded) {
    TBrowse b;
    b.Pictures("twenty.zip", 20);
    b.OpenFolder();
    // Batches of four, whatever the time they take.
    b.Form.ThumbnailHandOver = {4, std::numeric_limits<int>::max()};
    // Cancel pressed while the fourth thumbnail goes in.
    b.Form.OnThumbnailLoaded = [&](int i) {
        if (i == 3) b.Form.ThumbnailThread->Dialog().CancelButton()->click();
    };
    b.Click("twenty.zip");
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.CentreRed(i), i * 5);
    EXPECT_EQ(b.Form.ThumbnailViewer->SelectedImage(), 0);
    EXPECT_EQ(b.Form.StatusPane3->Caption(), "Showing 4 of 20 images");
    EXPECT_TRUE(b.Prompter.Calls().empty());

    // A click loads it again, with a fresh abort flag.
    b.Form.OnThumbnailLoaded = nullptr;
    b.Click("twenty.zip");
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 20);

    // A Cancel pressed before the worker's first step is not lost.
    b.Form.ThumbnailThread->OnBeforeShowModal = [&] { b.Form.ThumbnailThread->Dialog().CancelButton()->click(); };
    b.Form.LoadZipFile(true);
    EXPECT_LT(b.Form.ThumbnailViewer->ImageCount(), 20);
    b.Form.ThumbnailThread->OnBeforeShowModal = nullptr;
}

// The worker hands the thumbnails over in batches, each put into the grid as one block of rows, and the window's
// thread is free between them: a Cancel the user clicks while a batch goes in is taken before the next batch, and
// the load stops at the batch in the grid.
TEST(Browse, ThumbnailsComeInBatchesAndTheWindowAnswersBetweenThem) {
    TBrowse b;
    b.Pictures("forty.zip", 40);
    b.OpenFolder();
    b.Form.ThumbnailHandOver = {16, std::numeric_limits<int>::max()};  // by count alone, whatever the time
    std::vector<std::pair<int, int>> blocks;
    QObject::connect(b.Form.ThumbnailViewer->Model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { blocks.emplace_back(first, last); });
    b.Click("forty.zip");
    EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{{0, 15}, {16, 31}, {32, 39}}));
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 40);
    for (int i : {0, 15, 16, 39}) {
        EXPECT_EQ(b.Form.ThumbnailViewer->ImageBottomText(i), QString::asprintf("img%02d.png", i));
        EXPECT_EQ(b.CentreRed(i), i * 5);
    }
    EXPECT_EQ(b.Form.ThumbnailThread->Dialog().InfoText(), "Loading 40 of 40 thumbnail images");

    // The click arrives as the user's does, queued behind the batch that is going in.
    blocks.clear();
    b.Form.OnThumbnailLoaded = [&](int i) {
        if (i == 16) QMetaObject::invokeMethod(b.Form.ThumbnailThread->Dialog().CancelButton(), &QPushButton::click, Qt::QueuedConnection);
    };
    b.Form.LoadZipFile(true);
    EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{{0, 15}, {16, 31}}));
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 32);
    EXPECT_EQ(b.Form.StatusPane3->Caption(), "Showing 32 of 40 images");
    EXPECT_TRUE(b.Prompter.Calls().empty());
}

TEST(Browse, GridIsUnlockedOnEveryPath) {
    TBrowse b;
    b.Pictures("five.zip", 5);
    b.OpenFolder();
    b.Form.mnuShowThumbnailsLoading->trigger();
    ASSERT_FALSE(b.Form.mnuShowThumbnailsLoading->isChecked());
    bool lockedWhileLoading = false;
    b.Form.OnThumbnailLoaded = [&](int) { lockedWhileLoading = b.Form.ThumbnailViewer->UpdateLocked(); };
    b.Click("five.zip");
    EXPECT_TRUE(lockedWhileLoading);
    EXPECT_FALSE(b.Form.ThumbnailViewer->UpdateLocked());
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 5);

    // The zip file vanishes between the listing and the worker: the worker ends with the engine's
    // message, and the grid is unlocked all the same.
    b.Form.ThumbnailThread->OnBeforeShowModal = nullptr;
    b.Form.ResetThumbnailView();
    std::filesystem::rename(b.ZipPath("five.zip"), b.ZipPath("gone"));
    b.Form.LoadThumbnails();
    EXPECT_FALSE(b.Form.ThumbnailViewer->UpdateLocked());
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 0);
    EXPECT_FALSE(b.Form.ThumbnailThread->LastError().isEmpty());
    EXPECT_FALSE(b.Form.ThumbnailThread->Running());
}

// A zip file whose update was cut short is put back when it is opened, and the status bar says so; one whose
// journal cannot be followed is reported with the engine's reason, not as an invalid zip file.
TEST(Browse, ZipFileLeftByAnInterruptedUpdate) {
    TBrowse b;
    b.Pictures("cut.zip", 3);
    b.Pictures("bad.zip", 3);
    InterruptedDelete(b.ZipPath("cut.zip"));
    InterruptedDelete(b.ZipPath("bad.zip"));
    const std::string journal = pandrel::ZFJournalFileName(b.ZipPath("bad.zip"));
    std::string bytes = pandrel::test::ReadFile(journal);
    bytes[12] ^= 1;
    pandrel::test::WriteFile(journal, bytes);
    b.OpenFolder();

    b.Click("cut.zip");
    EXPECT_TRUE(b.Calls(TScriptedPrompter::TKind::Message).empty());
    EXPECT_EQ(b.Form.StatusPane1->Caption(), "cut.zip (put back after an interrupted update)");
    EXPECT_EQ(b.Global.iImageCount, 3);

    b.Prompter.Clear();
    b.Click("bad.zip");
    const auto calls = b.Calls(TScriptedPrompter::TKind::Message);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Text.startsWith("\"" + QString::fromStdString(b.ZipPath("bad.zip")) + "\" could not be opened."))
        << calls[0].Text.toStdString();
    EXPECT_TRUE(calls[0].Text.contains(QString::fromStdString(journal))) << calls[0].Text.toStdString();
    EXPECT_EQ(b.Global.iImageCount, 0);
    std::filesystem::remove(journal);
}

// A journal that is not the zip file's own, here one of an earlier format naming a file elsewhere, is never
// followed: the file elsewhere stays, the pictures are shown, and the status bar says a journal was not
// followed, with the engine's reason in its tool tip.
TEST(Browse, JournalThatIsNotTheZipFilesOwnIsOnlyReported) {
    TBrowse b;
    b.Pictures("album.zip", 3);
    const std::string elsewhere = b.ZipPath("thesis.odt");
    pandrel::test::WriteFile(elsewhere, "the only copy");
    const std::string journal = pandrel::ZFJournalFileName(b.ZipPath("album.zip"));
    pandrel::test::RunPython("import sys, struct, zlib\n"
                             "name = sys.argv[2].encode()\n"
                             "body = struct.pack('<QQQIH', 0, 0, 0, 0, len(name)) + name\n"
                             "open(sys.argv[1], 'wb').write(b'PNDRLJN0' + body + struct.pack('<I', zlib.crc32(body)))\n",
                             {journal, elsewhere});
    const std::string album = pandrel::test::ReadFile(b.ZipPath("album.zip"));
    b.OpenFolder();

    b.Click("album.zip");
    EXPECT_TRUE(b.Calls(TScriptedPrompter::TKind::Message).empty());
    EXPECT_EQ(b.Form.StatusPane1->Caption(), "album.zip (a journal beside it was not followed)");
    EXPECT_TRUE(b.Form.StatusPane1->toolTip().contains(QString::fromStdString(journal)))
        << b.Form.StatusPane1->toolTip().toStdString();
    EXPECT_EQ(b.Global.iImageCount, 3);
    EXPECT_EQ(pandrel::test::ReadFile(elsewhere), "the only copy");
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_TRUE(pandrel::test::ReadFile(b.ZipPath("album.zip")) == album);
}

// A zip file that the open reads otherwise than it states is shown with its pictures, and the status bar says
// it is damaged and was mended in reading, with the engine's account in its tool tip: also that it is not
// changed until it is repaired, where a rebuild of its directory left out an entry. A sound zip file shown next
// says nothing of the kind.
TEST(Browse, AZipMendedInReadingIsShownAsDamaged) {
    const std::string patch = "import sys, struct\n"
                              "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                              "e = d.rfind(b'PK\\x05\\x06')\n"
                              "if sys.argv[2] == 'count': struct.pack_into('<HH', d, e + 8, 4, 4)\n"
                              "if sys.argv[2] == 'comment': struct.pack_into('<H', d, e + 20, 3)\n"
                              "if sys.argv[2] == 'cut': d = d[:d.find(b'PK\\x01\\x02')]\n"
                              "open(sys.argv[1], 'wb').write(d)\n";
    // Stored pictures around an entry whose Zip64 size is 2^63, which the directory may not hold: the rebuild
    // takes that entry by the size of its data. Where the entry's local extra area is also long and its first
    // block runs past it ("lost"), the rebuild leaves it out, and the zip file is not changed.
    const std::string huge = "import sys, struct, zlib\n"
                             "out, cen = b'', b''\n"
                             "pictures = [open(p, 'rb').read() for p in sys.argv[3:]]\n"
                             "for n, data, huge in [(b'img00.png', pictures[0], 0), (b'huge.bin', b'x' * 20, 1),\n"
                             "                      (b'img01.png', pictures[1], 0)]:\n"
                             "    at = len(out)\n"
                             "    size = 0xFFFFFFFF if huge else len(data)\n"
                             "    ex = struct.pack('<HHQQ', 1, 16, 2**63, len(data)) if huge else b''\n"
                             "    fields = (0, 0, 0, 0x5021, zlib.crc32(data), size, size, len(n), len(ex))\n"
                             "    lex = struct.pack('<HH', 0xCAFE, 400) + bytes(280) + ex if huge and sys.argv[2] == 'lost' else ex\n"
                             "    lfields = fields[:-1] + (len(lex),)\n"
                             "    out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 45, *lfields) + n + lex + data\n"
                             "    cen += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 45, *fields[:-1], len(ex),\n"
                             "                       0, 0, 0, 0o100644 << 16, at) + n + ex\n"
                             "out += cen + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 3, 3, len(cen), len(out), 0)\n"
                             "open(sys.argv[1], 'wb').write(out)\n";
    const struct {
        const char* Damage;
        int Images;
        const char* Report;
    } cases[] = {
        {"count", 3, "The end record counts 4 entries where the directory holds 3; those were read."},
        {"comment", 3,
         "The archive comment's length runs 3 byte(s) past the end of the file; the comment was read as far as the "
         "file holds it."},
        {"cut", 3, "The directory could not be read as it stands and was rebuilt from the local headers."},
        {"huge", 2, "The directory could not be read as it stands and was rebuilt from the local headers."},
        {"lost", 2,
         "The directory could not be read as it stands and was rebuilt from the local headers; 1 local header(s) "
         "whose entries may be in the file could not be taken, so the archive is not changed until it is repaired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Damage);
        TBrowse b;
        const std::string album = b.ZipPath("album.zip");
        if (c.Damage == std::string("huge") || c.Damage == std::string("lost")) {
            std::vector<std::string> args{album, c.Damage};
            for (int i = 0; i < 2; ++i) {
                args.push_back(b.ZipPath("picture" + std::to_string(i) + ".png"));
                pandrel::test::WriteFile(args.back(), Encode(Coloured(i * 5), "png").toStdString());
            }
            pandrel::test::RunPython(huge, args);
        } else {
            // Short names: the directory has no room for the record the wrong count promises.
            b.Pictures("album.zip", 3);
            pandrel::test::RunPython(patch, {album, c.Damage});
        }
        b.Pictures("sound.zip", 2);
        b.OpenFolder();

        b.Click("album.zip");
        EXPECT_TRUE(b.Calls(TScriptedPrompter::TKind::Message).empty());
        EXPECT_EQ(b.Form.StatusPane1->Caption(), "album.zip (damaged, mended in reading)");
        EXPECT_EQ(b.Form.StatusPane1->toolTip().toStdString(), c.Report);
        EXPECT_EQ(b.Global.iImageCount, c.Images);
        EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), c.Images);

        b.Click("sound.zip");
        EXPECT_EQ(b.Form.StatusPane1->Caption(), "sound.zip");
        EXPECT_EQ(b.Form.StatusPane1->toolTip(), "");
        EXPECT_EQ(b.Global.iImageCount, 2);
    }
}

TEST(Browse, NotAZipFileOrGone) {
    TBrowse b;
    pandrel::test::WriteFile(b.ZipPath("fake.zip"), "This is a text file, not an archive.\n");
    b.Pictures("gone.zip", 2);
    b.Zip("empty.zip", {{"only/", {}, false, true}});
    b.OpenFolder();

    b.Click("fake.zip");
    auto calls = b.Calls(TScriptedPrompter::TKind::Message);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Error");
    EXPECT_EQ(calls[0].Text, "\"" + QString::fromStdString(b.ZipPath("fake.zip")) + "\" is not a valid zip archive.");
    EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(b.Global.sCurrentZipFile, QString::fromStdString(b.ZipPath("fake.zip")));
    EXPECT_EQ(b.Global.iImageCount, 0);
    EXPECT_FALSE(b.Form.mnuAddImagesToZipFile->isEnabled());

    std::filesystem::remove(b.ZipPath("gone.zip"));
    b.Prompter.Clear();
    b.Click("gone.zip");
    calls = b.Calls(TScriptedPrompter::TKind::Message);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, "\"" + QString::fromStdString(b.ZipPath("gone.zip")) + "\" has been moved or deleted.");
    EXPECT_EQ(b.Form.StatusPane1->Caption(), "gone.zip");
    EXPECT_EQ(b.Form.StatusPane2->Caption(), "File size: -01 bytes");

    // Folders only: no message, no images.
    b.Prompter.Clear();
    b.Click("empty.zip");
    EXPECT_TRUE(b.Prompter.Calls().empty());
    EXPECT_EQ(b.Global.iImageCount, 0);
}

TEST(Browse, ProtectedZipAsksOnceAndRemembers) {
    TBrowse b;
    const std::string src = b.Dir / "src";
    std::filesystem::create_directories(src);
    for (int i = 0; i < 3; ++i)
        pandrel::test::WriteFile(src + "/s" + std::to_string(i) + ".png", Encode(Coloured(40 + i), "png").toStdString());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P 'Sesame' " + ShellQuote(b.ZipPath("locked.zip")) +
                         " s0.png s1.png s2.png && zip -q -P 'Sesame' " + ShellQuote(b.ZipPath("locked2.zip")) +
                         " s2.png"),
              0);
    b.Pictures("open.zip", 1);
    b.OpenFolder();

    // A wrong password shows the dialog again, without a message; the right one opens the zip file.
    b.Prompter.Push({TModalResult::mrOk, "wrong", {}, false});
    b.Prompter.Push({TModalResult::mrOk, "Sesame", {}, false});
    b.Click("locked.zip");
    auto asked = b.Calls(TScriptedPrompter::TKind::Password);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Caption, "This File is Password Protected");
    EXPECT_EQ(asked[0].Text, "\"locked.zip\"");
    EXPECT_TRUE(b.Calls(TScriptedPrompter::TKind::Message).empty());
    EXPECT_EQ(std::string(b.Global.sZipPassword.data(), b.Global.sZipPassword.size()), "Sesame");
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.CentreRed(i), 40 + i);

    // Another zip file and back, and a second protected zip file with the same password: no question.
    b.Prompter.Clear();
    b.Click("open.zip");
    b.Click("locked.zip");
    b.Click("locked2.zip");
    EXPECT_TRUE(b.Prompter.Calls().empty());
    EXPECT_EQ(b.Form.ThumbnailViewer->ImageCount(), 1);
}

TEST(Browse, CancelledPasswordAndARefusedRememberedOne) {
    TBrowse b;
    const std::string src = b.Dir / "src";
    std::filesystem::create_directories(src);
    for (int i = 0; i < 3; ++i)
        pandrel::test::WriteFile(src + "/m" + std::to_string(i) + ".png", Encode(Coloured(60 + i), "png").toStdString());
    // The first and last entries open with "one", the middle one only with "two".
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P one " + ShellQuote(b.ZipPath("mixed.zip")) +
                         " m0.png && zip -q -P two " + ShellQuote(b.ZipPath("mixed.zip")) + " m1.png && zip -q -P one " +
                         ShellQuote(b.ZipPath("mixed.zip")) + " m2.png"),
              0);
    b.Pictures("open.zip", 1);
    b.OpenFolder();

    // Cancel: no message, no images; a second click does nothing; another zip file and back asks again.
    b.Click("mixed.zip");
    EXPECT_EQ(b.Calls(TScriptedPrompter::TKind::Password).size(), 1u);
    EXPECT_TRUE(b.Calls(TScriptedPrompter::TKind::Message).empty());
    EXPECT_EQ(b.Global.iImageCount, 0);
    b.Click("mixed.zip");
    EXPECT_EQ(b.Calls(TScriptedPrompter::TKind::Password).size(), 1u);
    b.Click("open.zip");
    b.Prompter.Clear();

    // The middle entry refuses the remembered password: it ends with a placeholder and a message, no hang,
    // and the pictures after it are still the right ones.
    b.Prompter.Push({TModalResult::mrOk, "one", {}, false});
    b.Click("mixed.zip");
    EXPECT_EQ(b.Calls(TScriptedPrompter::TKind::Password).size(), 1u);
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 3);
    EXPECT_EQ(b.CentreRed(0), 60);
    EXPECT_EQ(b.CentreRed(2), 62);
    EXPECT_EQ(b.Thumbnail(1).size(), QSize(150, 150));  // the placeholder card fills the box
    const auto errors = b.Calls(TScriptedPrompter::TKind::Message);
    ASSERT_EQ(errors.size(), 1u);
    // Refused by the check byte (error 67), or, one time in 256, passed by it and refused by the CRC (8).
    EXPECT_TRUE(errors[0].Text.contains("Native error: 00067") || errors[0].Text.contains("Native error: 00008"))
        << errors[0].Text.toStdString();
}

TEST(Browse, SizeMenuReloadsAtTheNewSize) {
    TBrowse b;
    std::vector<TEntry> entries;
    for (int i = 0; i < 3; ++i) entries.push_back({"big" + std::to_string(i) + ".jpg", Encode(Coloured(i * 70, QSize(1200, 900)), "jpg")});
    b.Zip("big.zip", entries);
    b.OpenFolder();
    b.Click("big.zip");
    EXPECT_EQ(b.Thumbnail(0).size(), QSize(150, 112));

    int loaded = 0;
    b.Form.OnThumbnailLoaded = [&](int) { ++loaded; };
    b.Form.ThumbnailViewer->SetSelectedImage(2);
    b.Form.mnuThumbnailSize300->trigger();
    EXPECT_EQ(b.Form.IndexOfThumbnailSize, 3);
    EXPECT_EQ(b.Form.ThumbnailViewer->ThumbnailSize(), QSize(300, 300));
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 3);
    EXPECT_EQ(loaded, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.Thumbnail(i).size(), QSize(300, 225));
        EXPECT_NEAR(b.CentreRed(i), i * 70, 6);
    }
    EXPECT_EQ(b.Form.ThumbnailViewer->SelectedImage(), 0);
    EXPECT_EQ(b.Form.StatusPane3->Caption(), "Showing 3 of 3 images");

    // The size already chosen: nothing happens.
    b.Form.mnuThumbnailSize300->trigger();
    EXPECT_EQ(loaded, 3);

    // Enhanced quality gives the same fit.
    b.Form.mnuEnhancedImageQuality->trigger();
    b.Form.mnuThumbnailSize100->trigger();
    EXPECT_TRUE(b.Form.ThumbnailViewer->EnhancedQuality());
    EXPECT_EQ(b.Thumbnail(0).size(), QSize(100, 75));

    // With no zip file current a size change only changes the grid's size.
    b.Form.ResetZipFileView();
    loaded = 0;
    b.Form.mnuThumbnailSize200->trigger();
    EXPECT_EQ(b.Form.ThumbnailViewer->ThumbnailSize(), QSize(200, 200));
    EXPECT_EQ(loaded, 0);
}

TEST(Browse, SelectThumbnailBeyondTheLastTakesTheLast) {
    TBrowse b;
    b.Pictures("four.zip", 4);
    b.OpenFolder();
    b.Click("four.zip");
    b.Form.SelectThumbnail(99);
    EXPECT_EQ(b.Form.ThumbnailViewer->SelectedImage(), 3);
    EXPECT_EQ(b.Global.sCurrentImage, "img03.png");
    b.Form.ResetThumbnailView();
    b.Form.SelectThumbnail(0);
    EXPECT_EQ(b.Global.iCurrentImageIndex, -1);
}

TEST(Browse, EveryImageFormatGivesARealThumbnail) {
    TBrowse b;
    const std::string gif = b.Dir / "g.gif";
    ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " PANDREL_TEST_SCRIPTS "/browse_fixtures.py gif " +
                         ShellQuote(gif) + " 64 48 70 120 60"),
              0);
    QByteArray cur = Encode(Coloured(80, QSize(32, 32)), "ico");
    cur[2] = 2;  // the same directory with type 2 is a cursor file
    const struct {
        const char* name;
        QByteArray data;
        int red;
    } formats[] = {
        {"f1.jpg", Encode(Coloured(10), "jpg"), 10},
        {"f2.jpeg", Encode(Coloured(20), "jpeg"), 20},
        {"f3.png", Encode(Coloured(30), "png"), 30},
        {"f4.gif", QByteArray::fromStdString(pandrel::test::ReadFile(gif)), 70},
        {"f5.bmp", Encode(Coloured(50), "bmp"), 50},
        {"f6.ico", Encode(Coloured(60, QSize(32, 32)), "ico"), 60},
        {"f7.cur", cur, 80},
        {"f8.tif", Encode(Coloured(90), "tiff"), 90},
        {"f9.tiff", Encode(Coloured(100), "tiff"), 100},
        {"fa.jp2", EncodeJpeg2000(Coloured(110), OPJ_CODEC_JP2, b.Dir), 110},
        {"fb.j2k", EncodeJpeg2000(Coloured(120), OPJ_CODEC_J2K, b.Dir), 120},
    };
    std::vector<TEntry> entries;
    for (const auto& f : formats) entries.push_back({f.name, f.data});
    b.Zip("formats.zip", entries);
    b.OpenFolder();
    b.Click("formats.zip");
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(b.Form.ThumbnailViewer->ImageBottomText(i), formats[i].name);
        EXPECT_NEAR(b.CentreRed(i), formats[i].red, 6) << formats[i].name;
    }
    EXPECT_TRUE(b.Prompter.Calls().empty());
}

TEST(Browse, NamesThatDifferInCaseOrFolderAreDifferentPictures) {
    TBrowse b;
    // Same letters, other case; same name, other folder; a name that reads as a mask; blanks around a folder.
    b.Zip("case.zip", {{"a.jpg", Encode(Coloured(10, QSize(64, 48)), "png")},
                       {"A.JPG", Encode(Coloured(200, QSize(640, 480)), "png")},
                       {"sub/a.jpg", Encode(Coloured(100, QSize(32, 32)), "png")},
                       {"[a]*.png", Encode(Coloured(150), "png")},
                       {" pad /a.png", Encode(Coloured(50), "png")}});
    b.OpenFolder();
    b.Click("case.zip");
    ASSERT_EQ(b.Form.ThumbnailViewer->ImageCount(), 5);
    const QStringList names = b.Global.slImageFiles.Items();
    for (const char* name : {"a.jpg", "A.JPG", "sub/a.jpg", "[a]*.png", " pad /a.png"}) EXPECT_TRUE(names.contains(name)) << name;
    const std::map<QString, int> red = {{"a.jpg", 10}, {"A.JPG", 200}, {"sub/a.jpg", 100}, {"[a]*.png", 150}, {" pad /a.png", 50}};
    const std::map<QString, QString> dims = {{"a.jpg", "64x48 px"}, {"A.JPG", "640x480 px"}, {"sub/a.jpg", "32x32 px"}};
    for (int i = 0; i < 5; ++i) {
        const QString name = b.Form.ThumbnailViewer->ImageBottomText(i);
        EXPECT_NEAR(b.CentreRed(i), red.at(name), 2) << name.toStdString();
        // The status bar describes the entry of exactly this name.
        b.Form.ThumbnailViewer->selectionModel()->setCurrentIndex(b.Form.ThumbnailViewer->Model()->index(i),
                                                                   QItemSelectionModel::ClearAndSelect);
        EXPECT_EQ(b.Global.sCurrentImage, name);
        if (dims.count(name)) {
            EXPECT_EQ(b.Form.StatusPane5->Caption(), dims.at(name)) << name.toStdString();
        }
    }
    EXPECT_TRUE(b.Prompter.Calls().empty());
}
