// The main window's image commands on zip files made at test time: deleting exactly the chosen entries,
// adding image files at the root, failures that leave the zip file as it was, and the viewer's triggers
// with the selection that follows it (through a stand-in viewer).
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "app/ImageViewerForm.h"
#include "app/widgets/QtPrompter.h"
#include "app/widgets/Worker.h"

#include <QAction>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pandrel::test;
namespace fs = std::filesystem;

namespace {

using TKind = TScriptedPrompter::TKind;

QByteArray Png(int red) { return Encode(Coloured(red), "png"); }

struct TImages : TBrowse {
    explicit TImages(TPrompter* prompter = nullptr) : TBrowse(prompter) {
        Global.sCurrentFolder = QString::fromStdString(FolderPath()) + "/";
    }

    // The entry names as Python reads the zip file's directory, one a line, in directory order.
    std::string Names(const std::string& zip) const {
        return RunPython("import sys,zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", {ZipPath(zip)});
    }
    std::string Entry(const std::string& zip, const std::string& name) const {
        return RunPython("import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                         {ZipPath(zip), name});
    }
    bool UnzipTest(const std::string& zip) const { return RunCommand("unzip -tqq " + ShellQuote(ZipPath(zip))) == 0; }
    int Index(const QString& name) const { return static_cast<int>(Global.slImageFiles.Items().indexOf(name)); }
    // Selects a thumbnail as the user's click does.
    void Select(int index) {
        Form.SelectThumbnail(index);
        Form.ThumbnailViewerImageSelect(index);
    }
};

}  // namespace

TEST(DeleteImages, ExactlyTheChosenEntriesByTheirOwnPlaces) {
    TImages t;
    t.Zip("covers.zip", {{"cover.png", Png(10)}, {"COVER.PNG", Png(20)}, {"sub/cover.png", Png(30)}, {"notes.txt", "keep"}});
    const std::string before = ReadFile(t.ZipPath("covers.zip"));
    t.OpenFolder();
    t.Click("covers.zip");
    ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 3);

    // No at the question: nothing changes. The question names the image.
    t.Select(t.Index("cover.png"));
    t.Prompter.Push(TModalResult::mrNo);
    t.Form.mnuDeleteImagesFromZipFile->trigger();
    auto asked = t.Calls(TKind::Message);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Caption, "Confirmation");
    EXPECT_EQ(asked[0].Icon, TMsgIcon::Question);
    EXPECT_EQ(asked[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(asked[0].Text, "Are you sure you want to permanently delete this image from the zip file?\n\n\"cover.png\"");
    EXPECT_EQ(ReadFile(t.ZipPath("covers.zip")), before);

    // Yes: cover.png goes, and neither COVER.PNG nor sub/cover.png with it.
    t.Prompter.Clear();
    t.Prompter.Push(TModalResult::mrYes);
    t.Form.mnuDeleteImagesFromZipFile_3->trigger();
    EXPECT_EQ(t.Names("covers.zip"), "COVER.PNG\nsub/cover.png\nnotes.txt\n");
    EXPECT_EQ(t.Entry("covers.zip", "COVER.PNG"), Png(20).toStdString());
    EXPECT_TRUE(t.UnzipTest("covers.zip"));
    TProgressDialog& dialog = t.Form.DeleteImagesThread->Dialog();
    EXPECT_EQ(dialog.Caption(), "Deleting Files");
    EXPECT_EQ(dialog.InfoText(), "Deleting: cover.png");
    EXPECT_EQ(dialog.Maximum(), 1);
    // The zip file was listed again: its two images, the first selected.
    EXPECT_EQ(t.Captions(), (QStringList{"COVER.PNG", "sub/cover.png"}));
    EXPECT_EQ(t.Global.sCurrentImage, "COVER.PNG");
    EXPECT_EQ(t.Calls(TKind::Message).size(), 1u);

    // Several: the checked thumbnail and the selected one, named in the question, and only those.
    t.Prompter.Clear();
    t.Form.ThumbnailViewer->SetChecked(t.Index("sub/cover.png"), true);
    t.Select(t.Index("COVER.PNG"));
    t.Prompter.Push(TModalResult::mrYes);
    t.Form.mnuDeleteImagesFromZipFile_2->trigger();
    asked = t.Calls(TKind::Message);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text,
              "Are you sure you want to permanently delete these 2 images from the zip file?\n\n\"COVER.PNG\"\n\"sub/cover.png\"");
    EXPECT_EQ(dialog.Maximum(), 2);
    EXPECT_EQ(t.Names("covers.zip"), "notes.txt\n");
    EXPECT_TRUE(t.UnzipTest("covers.zip"));
    EXPECT_EQ(t.Form.ThumbnailViewer->ImageCount(), 0);
    EXPECT_FALSE(t.Form.mnuDeleteImagesFromZipFile->isEnabled());
}

// Yes deletes for good, so Return, pressed as a reflex in the real question box, answers No; the X11 run of
// DesktopKeys.OnX11UnderEachDesktop repeats this under the GNOME and KDE themes, whose button orders differ.
TEST(DeleteImages, ReturnAtTheQuestionAnswersNo) {
    TQtPrompter prompter;
    TImages t(&prompter);
    t.Zip("covers.zip", {{"cover.png", Png(10)}, {"more.png", Png(20)}});
    const std::string before = ReadFile(t.ZipPath("covers.zip"));
    t.OpenFolder();
    t.Click("covers.zip");
    ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 2);
    t.Select(0);
    TReturnAnswer answer;
    PressReturnInNextMessageBox(answer);
    t.Form.mnuDeleteImagesFromZipFileClick();
    EXPECT_FALSE(answer.StillOpen);
    EXPECT_EQ(answer.Asked, "Are you sure you want to permanently delete this image from the zip file?\n\n\"cover.png\"");
    EXPECT_EQ(ReadFile(t.ZipPath("covers.zip")), before);
    EXPECT_EQ(t.Captions(), (QStringList{"cover.png", "more.png"}));
}

TEST(DeleteImages, AFailureLeavesTheZipAsItWasAndShowsTheEnginesMessage) {
    // A zip file whose directory places notes.txt one byte off, found only once the archive has been cut back to
    // rewrite it. (A read-only one is refused before the question, in AReadOnlyZipFileIsRefusedWithWhatToDo.)
    TImages t;
    t.Zip("covers.zip", {{"cover.png", Png(10)}, {"more.png", Png(20)}, {"notes.txt", "keep"}});
    const std::string zip = t.ZipPath("covers.zip");
    RunPython("import sys,struct\n"
              "b=bytearray(open(sys.argv[1],'rb').read())\n"
              "i=b.index(b'PK\\x01\\x02')\n"
              "while True:\n"
              "    n=struct.unpack_from('<H',b,i+28)[0]\n"
              "    if b[i+46:i+46+n]==b'notes.txt': break\n"
              "    i=b.index(b'PK\\x01\\x02',i+4)\n"
              "struct.pack_into('<I',b,i+42,struct.unpack_from('<I',b,i+42)[0]+1)\n"
              "open(sys.argv[1],'wb').write(b)\n",
              {zip});
    const std::string before = ReadFile(zip);
    t.OpenFolder();
    t.Click("covers.zip");
    ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 2);
    t.Select(t.Index("cover.png"));
    t.Prompter.Push(TModalResult::mrYes);
    t.Form.mnuDeleteImagesFromZipFileClick();

    EXPECT_EQ(ReadFile(zip), before);
    const QString error = t.Form.DeleteImagesThread->LastError();
    const auto shown = t.Calls(TKind::Message);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Icon, TMsgIcon::Error);
    EXPECT_EQ(shown[1].Text, error);
    EXPECT_TRUE(shown[1].OnMainThread);
    // The engine's message, and under it what exactly was wrong.
    EXPECT_TRUE(error.contains("Native error")) << error.toStdString();
    EXPECT_TRUE(error.contains("\n")) << error.toStdString();
    EXPECT_TRUE(error.contains("notes.txt")) << error.toStdString();
    EXPECT_EQ(t.Captions(), (QStringList{"cover.png", "more.png"}));
}

TEST(AddImages, IntoAZipFileBeyondFourGiBWithZip64Records) {
    TImages t;
    // a.png, then a stored entry of 4 GiB and 16 bytes that the file holds as a hole (its CRC is never read
    // here), and the directory with its Zip64 records.
    WriteFile(t.Dir / "a.png", Png(10).toStdString());
    RunPython(R"(
import struct, sys, zlib
path, png = sys.argv[1], open(sys.argv[2], 'rb').read()
big, when = (1 << 32) + 16, (0x5A21, 0x4B12)
f = open(path, 'wb')
f.write(struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, *when, zlib.crc32(png), len(png), len(png), 5, 0) + b'a.png' + png)
second = f.tell()
extra = struct.pack('<HHQQ', 1, 16, big, big)
f.write(struct.pack('<IHHHHHIIIHH', 0x04034B50, 45, 0, 0, *when, 0, 0xFFFFFFFF, 0xFFFFFFFF, 7, len(extra)) + b'big.bin' + extra)
f.seek(big, 1)
cd = f.tell()
f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, 0, 0, *when, zlib.crc32(png), len(png), len(png), 5, 0, 0, 0, 0, 0x20, 0) + b'a.png')
f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 45, 45, 0, 0, *when, 0, 0xFFFFFFFF, 0xFFFFFFFF, 7, len(extra), 0, 0, 0, 0x20, second) + b'big.bin' + extra)
end = f.tell()
f.write(struct.pack('<IQHHIIQQQQ', 0x06064B50, 44, 45, 45, 0, 0, 2, 2, end - cd, cd))
f.write(struct.pack('<IIQI', 0x07064B50, 0, end, 1))
f.write(struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 2, 2, end - cd, 0xFFFFFFFF, 0))
)",
              {t.ZipPath("big.zip"), t.Dir / "a.png"});
    WriteFile(t.Dir / "new/c.png", Png(30).toStdString());
    t.OpenFolder();
    t.Click("big.zip");
    t.Prompter.Push({TModalResult::mrOk, {}, {QString::fromStdString(t.Dir / "new/c.png")}, false});
    t.Form.mnuAddImagesToZipFile->trigger();
    EXPECT_TRUE(t.Calls(TKind::Message).empty()) << t.Calls(TKind::Message).at(0).Text.toStdString();
    EXPECT_EQ(t.Names("big.zip"), "a.png\nbig.bin\nc.png\n");
    EXPECT_EQ(t.Entry("big.zip", "c.png"), Png(30).toStdString());
    EXPECT_EQ(t.Captions(), (QStringList{"a.png", "c.png"}));
}

TEST(AddImages, TwoImagesAtTheRootInOrder) {
    TImages t;
    t.Zip("album.zip", {{"b.png", Png(20)}});
    const std::string src = t.Dir / "new";
    // Beside the chosen a.png stand A.PNG and sub/a.png, which a mask of its name would also reach.
    WriteFile(src + "/a.png", Png(10).toStdString());
    WriteFile(src + "/A.PNG", Png(90).toStdString());
    WriteFile(src + "/sub/a.png", Png(70).toStdString());
    WriteFile(src + "/c.png", Png(30).toStdString());
    WriteFile(src + "/c*.png", Png(50).toStdString());
    t.OpenFolder();
    t.Click("album.zip");

    t.Prompter.Push({TModalResult::mrOk, {}, {QString::fromStdString(src + "/c.png"), QString::fromStdString(src + "/a.png")}, false});
    t.Form.mnuAddImagesToZipFile->trigger();
    const auto dialogs = t.Calls(TKind::OpenFiles);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Text,
              "Supported Graphics Files|*.tif;*.tiff;*.gif;*.jpg;*.jpeg;*.jp2;*.j2k;*.bmp;*.ico;*.cur;*.png");
    // The picker opens on the folder the browser shows, beside the zip file.
    EXPECT_EQ(dialogs[0].Folder, QString::fromStdString(t.FolderPath()) + "/");
    EXPECT_TRUE(t.Calls(TKind::Message).empty());
    EXPECT_EQ(t.Names("album.zip"), "b.png\nc.png\na.png\n");
    EXPECT_EQ(t.Entry("album.zip", "a.png"), ReadFile(src + "/a.png"));
    EXPECT_EQ(t.Entry("album.zip", "c.png"), ReadFile(src + "/c.png"));
    EXPECT_TRUE(t.UnzipTest("album.zip"));
    // Listed again with their thumbnails in their sorted places.
    EXPECT_EQ(t.Captions(), (QStringList{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(t.CentreRed(0), 10);
    EXPECT_EQ(t.CentreRed(2), 30);

    // A name the zip file holds is replaced only on Yes; one that differs in letter case is another file,
    // added beside it without a question. A "*" in a file's name is a letter.
    t.Prompter.Clear();
    WriteFile(t.Dir / "other/b.png", Png(40).toStdString());
    t.Prompter.Push({TModalResult::mrOk, {},
                     {QString::fromStdString(t.Dir / "other/b.png"), QString::fromStdString(src + "/A.PNG"),
                      QString::fromStdString(src + "/c*.png")},
                     false});
    t.Prompter.Push(TModalResult::mrNo);   // b.png stays
    t.Form.mnuAddImagesToZipFile_3->trigger();
    const auto asked = t.Calls(TKind::Message);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Caption, "Confirmation");
    EXPECT_EQ(asked[0].Text, "The zip file \"album.zip\" already holds \"b.png\". Do you want to replace it with \"" +
                                 QString::fromStdString(t.Dir / "other/b.png") + "\"?");
    EXPECT_EQ(t.Names("album.zip"), "b.png\nc.png\na.png\nA.PNG\nc*.png\n");
    EXPECT_EQ(t.Entry("album.zip", "b.png"), Png(20).toStdString());
    EXPECT_EQ(t.Entry("album.zip", "a.png"), ReadFile(src + "/a.png"));
    EXPECT_EQ(t.Entry("album.zip", "A.PNG"), Png(90).toStdString());
    EXPECT_EQ(t.Entry("album.zip", "c*.png"), Png(50).toStdString());
    EXPECT_TRUE(t.UnzipTest("album.zip"));
    EXPECT_EQ(t.Form.ThumbnailViewer->ImageCount(), 5);

    // Cancel in the open dialog: nothing is asked and nothing changes.
    t.Prompter.Clear();
    const std::string now = ReadFile(t.ZipPath("album.zip"));
    t.Form.mnuAddImagesToZipFileClick();
    EXPECT_EQ(t.Calls(TKind::OpenFiles).size(), 1u);
    EXPECT_TRUE(t.Calls(TKind::Message).empty());
    EXPECT_EQ(ReadFile(t.ZipPath("album.zip")), now);

    // A chosen file that is gone by then stops the command with its reason; the one before it is in the zip
    // file, and the thumbnails show it.
    t.Prompter.Clear();
    WriteFile(src + "/d.png", Png(60).toStdString());
    t.Prompter.Push({TModalResult::mrOk, {}, {QString::fromStdString(src + "/d.png"), QString::fromStdString(src + "/gone.png")}, false});
    t.Form.mnuAddImagesToZipFile_2->trigger();
    const auto errors = t.Calls(TKind::Message);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(errors[0].Text, "\"" + QString::fromStdString(src + "/gone.png") +
                                  "\" cannot be opened: No such file or directory; it was not added.");
    EXPECT_EQ(t.Names("album.zip"), "b.png\nc.png\na.png\nA.PNG\nc*.png\nd.png\n");
    EXPECT_TRUE(t.UnzipTest("album.zip"));
    EXPECT_EQ(t.Form.ThumbnailViewer->ImageCount(), 6);
}

TEST(ImageCommands, AReadOnlyFolderRefusesAddingAndDeleting) {
    TImages t;
    t.Zip("album.zip", {{"a.png", Png(10)}});
    const std::string before = ReadFile(t.ZipPath("album.zip"));
    t.OpenFolder();
    t.Click("album.zip");
    fs::permissions(t.FolderPath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const QString folder = "\"" + QString::fromStdString(t.FolderPath()) + "/\"";
    t.Form.mnuAddImagesToZipFileClick();
    t.Form.mnuDeleteImagesFromZipFileClick();
    const auto shown = t.Calls(TKind::Message);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Text, folder + " is a read-only directory. Images cannot be added to this zip file.");
    EXPECT_EQ(shown[1].Text, folder + " is a read-only directory. Images cannot be deleted from this zip file.");
    for (const auto& c : shown) {
        EXPECT_EQ(c.Caption, "Error");
        EXPECT_EQ(c.Icon, TMsgIcon::Error);
    }
    EXPECT_TRUE(t.Calls(TKind::OpenFiles).empty());
    EXPECT_EQ(ReadFile(t.ZipPath("album.zip")), before);
}

// A folder that this user may not write because it belongs to another account is not "a read-only directory":
// each refusal of the main window names the account to ask. The test's folders belong to root; the commands run
// as another account.
TEST(ImageCommands, AnotherAccountsFolderNamesWhomToAsk) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's folder needs a second account, which root can take";
    TImages t;
    t.Zip("album.zip", {{"a.png", Png(10)}});
    fs::permissions(t.Dir.Path(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const std::string before = ReadFile(t.ZipPath("album.zip"));
    t.OpenFolder();
    t.Click("album.zip");
    ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 1);
    const std::string said = AsAnotherAccount([&] {
        t.Form.mnuAddImagesToZipFileClick();
        t.Form.mnuDeleteImagesFromZipFileClick();
        t.Form.mnuMoveZipFilesToNewLocationClick();
        t.Form.mnuDeleteSelectedZipFilesClick();
        t.Form.mnuRenameSelectedZipFilesClick();
        t.Form.btnExtractFilesClick();
        std::string texts;
        for (const auto& c : t.Prompter.Calls())
            texts += c.Caption.toStdString() + (c.Icon == TMsgIcon::Error ? " (error icon): " : ": ") +
                     c.Text.toStdString() + "\n";
        return texts;
    });
    const std::string folder = "\"" + t.FolderPath() + "/\" belongs to root and may not be written by this user. ";
    EXPECT_EQ(said, "Error (error icon): " + folder + "Images cannot be added to this zip file. Ask root for write permission.\n"
                    "Error (error icon): " + folder + "Images cannot be deleted from this zip file. Ask root for write permission.\n"
                    "Error (error icon): " + folder + "Files cannot be moved from this location. Ask root for write permission.\n"
                    "Error (error icon): " + folder + "Files cannot be deleted from this location. Ask root for write permission.\n"
                    "Error (error icon): " + folder + "Files cannot be renamed in this location. Ask root for write permission.\n"
                    "Error (error icon): " + folder + "Zip files cannot be extracted to it. Select a different location to "
                    "extract the files to. Ask root for write permission.\n");
    EXPECT_EQ(ReadFile(t.ZipPath("album.zip")), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.FolderPath()), fs::directory_iterator()), 1);
}

// A file of the user's named chk.tmp says nothing about the folder: images are added and deleted beside it, and
// it stays as it was, the only other file there.
TEST(ImageCommands, AFolderHoldingChkTmpIsWritten) {
    TImages t;
    t.Zip("album.zip", {{"a.png", Png(10)}});
    WriteFile(t.FolderPath() + "/chk.tmp", "mine");
    WriteFile(t.Dir / "new/b.png", Png(20).toStdString());
    t.OpenFolder();
    t.Click("album.zip");
    t.Prompter.Push({TModalResult::mrOk, {}, {QString::fromStdString(t.Dir / "new/b.png")}, false});
    t.Form.mnuAddImagesToZipFileClick();
    EXPECT_EQ(t.Names("album.zip"), "a.png\nb.png\n");
    t.Select(t.Index("a.png"));
    t.Prompter.Push(TModalResult::mrYes);
    t.Form.mnuDeleteImagesFromZipFileClick();
    EXPECT_EQ(t.Names("album.zip"), "b.png\n");
    for (const auto& c : t.Calls(TKind::Message)) EXPECT_NE(c.Icon, TMsgIcon::Error) << c.Text.toStdString();
    EXPECT_TRUE(t.UnzipTest("album.zip"));
    EXPECT_EQ(ReadFile(t.FolderPath() + "/chk.tmp"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.FolderPath()), fs::directory_iterator()), 2);
}

namespace {

// Answers as scripted, and makes the zip file read-only while the user picks the images to add, once armed.
class TReadOnlyWhilePicking : public TScriptedPrompter {
public:
    bool OpenFiles(const QString& title, const QString& filter, const QString& folder, QStringList& files) override {
        if (!Zip.empty()) fs::permissions(Zip, fs::perms::owner_write, fs::perm_options::remove);
        return TScriptedPrompter::OpenFiles(title, filter, folder, files);
    }
    std::string Zip;
};

}  // namespace

// A read-only zip file (its owner's write bit, which holds for root too) is refused before anything is asked,
// with what the user can do about it; one made read-only while the images are being picked is refused by the
// engine, with its own reason. Nothing is written either way.
TEST(ImageCommands, AReadOnlyZipFileIsRefusedWithWhatToDo) {
    TReadOnlyWhilePicking prompter;
    TImages t(&prompter);
    t.Zip("album.zip", {{"a.png", Png(10)}, {"b.png", Png(20)}});
    WriteFile(t.Dir / "c.png", Png(30).toStdString());
    const std::string zip = t.ZipPath("album.zip");
    const std::string before = ReadFile(zip);
    const QString quoted = "\"" + QString::fromStdString(zip) + "\"";
    t.OpenFolder();
    t.Click("album.zip");
    t.Select(1);

    fs::permissions(zip, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    t.Form.mnuAddImagesToZipFileClick();
    t.Form.mnuDeleteImagesFromZipFileClick();
    auto shown = prompter.Calls();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Text, quoted + " is a read-only file. Images cannot be added to this zip file. Make it writable "
                                      "and try again.");
    EXPECT_EQ(shown[1].Text, quoted + " is a read-only file. Images cannot be deleted from this zip file. Make it "
                                      "writable and try again.");
    for (const auto& c : shown) {
        EXPECT_EQ(c.Kind, TKind::Message);
        EXPECT_EQ(c.Caption, "Error");
        EXPECT_EQ(c.Icon, TMsgIcon::Error);
    }
    EXPECT_EQ(ReadFile(zip), before);

    fs::permissions(zip, fs::perms::owner_write, fs::perm_options::add);
    prompter.Clear();
    prompter.Zip = zip;
    prompter.Push({TModalResult::mrOk, {}, {QString::fromStdString(t.Dir / "c.png")}, false});
    t.Form.mnuAddImagesToZipFile->trigger();
    shown = prompter.Calls();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Kind, TKind::OpenFiles);
    EXPECT_EQ(shown[1].Caption, "Error");
    EXPECT_TRUE(shown[1].Text.contains(quoted + " is a read-only file; make it writable and open it again to change it."))
        << shown[1].Text.toStdString();
    EXPECT_EQ(ReadFile(zip), before);
    EXPECT_EQ(t.Captions(), (QStringList{"a.png", "b.png"}));
}

TEST(ViewFullSizeImage, EveryTriggerAndTheSelectionThatFollows) {
    TImages t;
    t.Pictures("first.zip", 12);
    t.Pictures("second.zip", 5);
    // Shown first: the double-click needs the grid laid out, and showing lets the folder tree settle.
    t.Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.Form));
    t.OpenFolder();
    t.Click("first.zip");
    ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 12);

    // The stand-in viewer: records what it was opened on, then leaves the shared state as the real one does
    // when it has moved to another image or zip file.
    struct TSeen {
        QString Image;
        QStringList FolderZipFiles;
    };
    std::vector<TSeen> seen;
    int result = 1;
    std::function<void()> move;
    t.Form.ImageViewerExecute = [&] {
        seen.push_back({t.Global.sCurrentImage, t.Global.slFolderZipFiles.Items()});
        if (move) move();
        return result;
    };
    auto moveTo = [&](const std::string& zip, const QString& image, int index) {
        return [&t, zip, image, index] {
            t.Global.sCurrentZipFile = QString::fromStdString(t.ZipPath(zip));
            t.Global.sCurrentImage = image;
            t.Global.iCurrentImageIndex = index;
        };
    };
    auto cellCentre = [&](int i) {
        t.Form.ThumbnailViewer->doItemsLayout();
        return t.Form.ThumbnailViewer->visualRect(t.Form.ThumbnailViewer->Model()->index(i)).center();
    };

    const struct {
        const char* trigger;
        int result;
        std::string zip;  // where the viewer ended
        QString image;
        int index;
        QString selected;  // the image selected afterwards
    } cases[] = {
        {"button", 1, "first.zip", "img03.png", 3, "img03.png"},
        {"menu", 2, "first.zip", "img00.png", 0, "img00.png"},  // nothing moved
        {"popup menu", 2, "second.zip", "img02.png", 2, "img02.png"},
        {"double-click", 1, "first.zip", "gone.png", 7, "img00.png"},  // an image that vanished: the first
        {"Enter", 1, "first.zip", "img11.png", 11, "img09.png"},       // beyond the ten shown: the last shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        if (std::string(c.trigger) == "Enter") {
            t.Form.mnuShowFirst10Images->trigger();
            t.Form.LoadZipFile(true);
            ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 10);
        }
        t.Select(0);
        const QString opened = t.Global.sCurrentImage;
        seen.clear();
        result = c.result;
        move = moveTo(c.zip, c.image, c.index);
        const std::string trigger = c.trigger;
        if (trigger == "button") t.Form.btnViewFullSizeImage->click();
        if (trigger == "menu") t.Form.mnuViewFullSizeImage->trigger();
        if (trigger == "popup menu") t.Form.mnuViewFullSizeImage_3->trigger();
        if (trigger == "double-click") {
            // As the window system delivers one: press, release, double click, release.
            QWidget* grid = t.Form.ThumbnailViewer->viewport();
            QTest::mouseClick(grid, Qt::LeftButton, {}, cellCentre(0));
            QTest::mouseDClick(grid, Qt::LeftButton, {}, cellCentre(0));
            QTest::mouseRelease(grid, Qt::LeftButton, {}, cellCentre(0));
        }
        if (trigger == "Enter") QTest::keyClick(t.Form.ThumbnailViewer, Qt::Key_Return);

        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Image, opened);
        EXPECT_EQ(seen[0].FolderZipFiles, t.Form.ZipFileList->Paths());
        EXPECT_EQ(t.Global.sCurrentZipFile, QString::fromStdString(t.ZipPath(c.zip)));
        EXPECT_EQ(t.Form.GetSelectedZipFileName(), t.Global.sCurrentZipFile);
        EXPECT_EQ(t.Global.sCurrentImage, c.selected);
        EXPECT_EQ(t.Global.iCurrentImageIndex, t.Index(c.selected));
        EXPECT_EQ(t.Form.ThumbnailViewer->SelectedImage(), t.Index(c.selected));
        EXPECT_EQ(t.Form.StatusPane4->Caption(), c.selected);
        EXPECT_EQ(t.Form.StatusPane1->Caption(), QString::fromStdString(c.zip));
        EXPECT_TRUE(t.Form.mnuViewFullSizeImage->isEnabled());
        EXPECT_TRUE(t.Form.mnuAddImagesToZipFile->isEnabled());
    }
    EXPECT_TRUE(t.Prompter.Calls().empty());

    // The EXIF command shows its dialog beside the window, which stays usable.
    t.Form.mnuViewImageExifInfo_3->trigger();
    EXPECT_TRUE(t.Form.Windows.ImageExifDialog->isVisible());
    EXPECT_FALSE(t.Form.Windows.ImageExifDialog->isModal());

    // "Exit Program" in the viewer closes the main window, which ends the program.
    QSignalSpy closed(&t.Form, &TMainForm::Closed);
    result = TImageViewerForm::mrExitProgram;
    move = nullptr;
    t.Form.mnuViewFullSizeImage->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(t.Form.isVisible());

    // Nothing selected: the viewer is not opened.
    seen.clear();
    t.Form.ResetImageSelection();
    t.Form.ViewFullSizeImage();
    EXPECT_TRUE(seen.empty());
}

TEST(ViewFullSizeImage, AZipFileGoneFromDiskGivesOneMessageAndNoViewer) {
    TImages t;
    t.Pictures("first.zip", 4);
    t.Form.Windows.ImageViewerForm = new TImageViewerForm(t.Global, t.Prompter, &t.Form);
    TImageViewerForm& viewer = *t.Form.Windows.ImageViewerForm;
    QSignalSpy shown(viewer.ImageViewer, &TImageView::FinishWork);
    t.OpenFolder();
    t.Click("first.zip");
    ASSERT_EQ(t.Form.ThumbnailViewer->ImageCount(), 4);
    t.Select(2);
    ASSERT_TRUE(t.Prompter.Calls().empty());

    fs::remove(t.ZipPath("first.zip"));
    // A viewer that opened all the same is closed at once, so that the test fails instead of waiting.
    bool opened = false;
    QTimer::singleShot(0, &viewer, [&] {
        opened = viewer.isVisible();
        if (opened) viewer.done(TImageViewerForm::mrCancel);
    });
    t.Form.mnuViewFullSizeImage->trigger();
    EXPECT_FALSE(viewer.isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_EQ(shown.count(), 0);
    const auto messages = t.Calls(TKind::Message);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(messages[0].Text.contains("first.zip")) << messages[0].Text.toStdString();
    // The selection stays where it was.
    EXPECT_EQ(t.Global.sCurrentImage, "img02.png");
    EXPECT_EQ(t.Form.ThumbnailViewer->SelectedImage(), 2);
}
