// Password-protected and unprotected copies of zip files made at test time by Python, Info-ZIP and 7-Zip: the
// lists of zip files that can be copied, the two password dialogs, copies read back by 7-Zip and Python, the
// first free copy name, the temporary folders on every way out, and the originals sent to the trash.
#include "BrowseFixture.h"
#include "ModalDialog.h"
#include "app/AddPasswordDialog.h"
#include "app/RemovePasswordDialog.h"
#include "app/RenameFilesDialog.h"
#include "app/ZipCopy.h"
#include "app/widgets/PasswordDialog.h"
#include "app/widgets/Worker.h"
#include "archive/ZFJournal.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace pandrel::test;
namespace fs = std::filesystem;

namespace {

using TKind = TScriptedPrompter::TKind;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One line per file entry (folders are left out: a copy holds the folders its files lie in): name, date and time, encrypted, method, whether the 0x9901 field is there, and the
// SHA-256 of the data where Python can read them (the password, when given, for traditional encryption).
const char* kDescribe = R"(
import hashlib, struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
pwd = sys.argv[2].encode() if len(sys.argv) > 2 else None
for i in z.infolist():
    if i.is_dir():
        continue
    ids, p = [], 0
    while p + 4 <= len(i.extra):
        hid, ln = struct.unpack_from('<HH', i.extra, p)
        ids.append(hid)
        p += 4 + ln
    data = '-'
    if i.compress_type != 99 and (pwd or not i.flag_bits & 1):
        data = hashlib.sha256(z.read(i, pwd=pwd)).hexdigest()
    print('%s|%s|%d|%d|%d|%s' % (i.filename, '-'.join(map(str, i.date_time)), i.flag_bits & 1, i.compress_type,
                                 0x9901 in ids, data))
)";

struct TEntryInfo {
    std::string Date, Data;
    bool Encrypted = false, AesField = false;
    int Method = 0;
};

std::map<std::string, TEntryInfo> Describe(const std::string& zip, const std::string& password = {}) {
    std::vector<std::string> args{zip};
    if (!password.empty()) args.push_back(password);
    std::map<std::string, TEntryInfo> entries;
    std::istringstream lines(RunPython(kDescribe, args));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream parts(line);
        for (std::string p; std::getline(parts, p, '|');) f.push_back(p);
        if (f.size() != 6) continue;
        entries[f[0]] = {f[1], f[5], f[2] == "1", f[4] == "1", std::stoi(f[3])};
    }
    return entries;
}

// The files below a folder, by relative path, with their contents.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
    return files;
}

// A folder of zip files for the copy commands; temporary folders and the trash live inside the test's folder.
struct TCopies : TBrowse {
    TCopies() : Trash("XDG_DATA_HOME", Dir / "data") {
        fs::create_directories(TempRoot());
        fs::create_directories(Target());
        fs::create_directories(Src());
        Form.sWindowsTempFolder = Q(TempRoot()) + "/";
    }
    std::string TempRoot() const { return Dir / "tmp"; }
    std::string Target() const { return Dir / "target"; }
    std::string Src() const { return Dir / "src"; }

    // Files to pack, with an even modification time (zip dates keep two seconds).
    void Files(const std::map<std::string, std::string>& files) {
        for (const auto& [name, data] : files) {
            WriteFile(Src() + "/" + name, data);
            ASSERT_EQ(RunCommand("touch -d '2019-03-04 05:06:08' " + ShellQuote(Src() + "/" + name)), 0);
        }
    }
    // Runs a packing command in the source folder.
    void Pack(const std::string& command) { ASSERT_EQ(RunCommand("cd " + ShellQuote(Src()) + " && " + command), 0) << command; }

    void List() {
        OpenFolder();
        Global.sCurrentFolder = Q(FolderPath()) + "/";
    }
    void Check(const std::string& zip) {
        const int row = Form.ZipFileList->IndexOf(Q(ZipPath(zip)));
        ASSERT_GE(row, 0) << zip;
        Form.ZipFileList->SetChecked(row, true);
    }
    // The messages the commands showed, as one text.
    QString Messages() const {
        QStringList texts;
        for (const auto& c : Prompter.Calls())
            if (c.Kind == TKind::Message || c.Kind == TKind::Verify) texts << c.Text;
        return texts.join('\n');
    }
    // Nothing of a copy is left in the temporary folder, and no half-written copy in the target.
    void ExpectNothingLeftBehind() {
        EXPECT_TRUE(fs::is_directory(TempRoot()));
        EXPECT_TRUE(fs::is_empty(TempRoot()));
        for (const auto& e : fs::directory_iterator(Target()))
            EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
    }

    TEnv Trash;
};

// The engine raises this while its writer has no AES transform; the protected copies wait for it.

void AnswerAddPassword(const QString& password, bool deleteOriginals = false) {
    WhenShown<TAddPasswordDialog>([password, deleteOriginals](TAddPasswordDialog& d) {
        d.edtPassword->setText(password);
        d.edtPasswordConfirmation->setText(password);
        d.cbDeleteZipFiles->setChecked(deleteOriginals);
        d.btnOk->click();
        if (d.isVisible()) d.reject();
    });
}

void AnswerRemovePassword(const QString& password, bool deleteOriginals = false) {
    WhenShown<TRemovePasswordDialog>([password, deleteOriginals](TRemovePasswordDialog& d) {
        d.edtPassword->setText(password);
        d.cbDeleteZipFiles->setChecked(deleteOriginals);
        d.btnOk->click();
        if (d.isVisible()) d.reject();
    });
}

}  // namespace

TEST(CopyLists, WhatEachKindOfZipFileGivesForBothCopies) {
    TCopies c;
    c.Zip("plain.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
    c.Zip("Album.zip", {{"a.txt", "A"}});
    c.Zip("album.zip", {{"a.txt", "A"}});
    c.Zip("empty.zip", {});
    WriteFile(c.ZipPath("text.zip"), "just some text");
    c.Files({{"a.txt", "A"}, {"b.txt", "B"}});
    c.Pack("7zz a -tzip -bso0 -bsp0 " + ShellQuote(c.ZipPath("partly.zip")) + " a.txt && 7zz a -tzip -bso0 -bsp0 -pPW "
           "-mem=AES128 " + ShellQuote(c.ZipPath("partly.zip")) + " b.txt");
    c.Pack("7zz a -tzip -bso0 -bsp0 -pPW -mem=AES128 " + ShellQuote(c.ZipPath("full.zip")) + " a.txt b.txt");
    c.List();
    for (const char* z : {"plain.zip", "Album.zip", "album.zip", "empty.zip", "text.zip", "partly.zip", "full.zip"}) c.Check(z);
    auto names = [](const TStringList& list) {
        std::set<std::string> out;
        for (const QString& p : list.Items()) out.insert(QFileInfo(p).fileName().toStdString());
        return out;
    };

    // Protected copies: of the zip files without a protected entry (Album.zip and album.zip are two files).
    for (int i = 0; i < 3; ++i) c.Prompter.Push(TModalResult::mrOk);
    EXPECT_EQ(c.Form.BuildEncryptFileList(), 4);
    EXPECT_EQ(names(c.Global.slEncryptFiles), (std::set<std::string>{"Album.zip", "album.zip", "empty.zip", "plain.zip"}));
    auto calls = c.Prompter.Calls();
    ASSERT_EQ(calls.size(), 3u);
    std::map<QString, TScriptedPrompter::TCall> byZip;
    for (const auto& call : calls) byZip.emplace(call.Text.section('"', 1, 1), call);
    EXPECT_EQ(byZip.at("full.zip").Kind, TKind::Verify);
    EXPECT_EQ(byZip.at("full.zip").Text, "\"full.zip\" contains 2 file(s) that are already password protected. A password "
                                         "protected copy of this zip file will not be created.\nSkip remaining password "
                                         "protected files");
    EXPECT_EQ(byZip.at("full.zip").Icon, TMsgIcon::Error);
    EXPECT_TRUE(byZip.at("partly.zip").Text.startsWith("\"partly.zip\" contains 1 file(s) that are already"));
    EXPECT_EQ(byZip.at("text.zip").Kind, TKind::Message);
    EXPECT_EQ(byZip.at("text.zip").Caption, "Confirmation");
    EXPECT_EQ(byZip.at("text.zip").Text, "\"text.zip\" is not a valid zip archive.");
    EXPECT_EQ(byZip.at("text.zip").Buttons, unsigned(mbOK | mbCancel));

    // Unprotected copies: of the zip files whose every file is protected (an empty one has none that is not).
    c.Prompter.Clear();
    for (int i = 0; i < 5; ++i) c.Prompter.Push(TModalResult::mrOk);
    EXPECT_EQ(c.Form.BuildDecryptFileList(), 2);
    EXPECT_EQ(names(c.Global.slDecryptFiles), (std::set<std::string>{"empty.zip", "full.zip"}));
    calls = c.Prompter.Calls();
    ASSERT_EQ(calls.size(), 5u);
    byZip.clear();
    for (const auto& call : calls) byZip.emplace(call.Text.section('"', 1, 1), call);
    EXPECT_EQ(byZip.at("plain.zip").Text, "\"plain.zip\" contains 2 file(s) that are not password protected. A "
                                          "non-password protected copy of this zip file will not be created.\nSkip "
                                          "remaining non-password protected files");
    EXPECT_TRUE(byZip.at("partly.zip").Text.startsWith("\"partly.zip\" contains 1 file(s) that are not"));

    // Skip remaining: the first such box is the last one; Cancel ends the list at once.
    c.Prompter.Clear();
    c.Prompter.Push({TModalResult::mrOk, {}, {}, true});
    c.Prompter.Push(TModalResult::mrOk);  // text.zip
    EXPECT_EQ(c.Form.BuildDecryptFileList(), 2);
    EXPECT_EQ(c.Calls(TKind::Verify).size(), 1u);
    EXPECT_EQ(c.Calls(TKind::Message).size(), 1u);
    c.Prompter.Clear();
    c.Prompter.Push(TModalResult::mrCancel);
    EXPECT_EQ(c.Form.BuildEncryptFileList(), 0);
    EXPECT_EQ(c.Global.slEncryptFiles.Count(), 0);
    EXPECT_EQ(c.Prompter.Calls().size(), 1u);

    // A text file called ".zip" is no archive either.
    WriteFile(c.ZipPath(".zip"), "text");
    EXPECT_EQ(c.Form.CountEncryptedFiles(Q(c.ZipPath(".zip"))), -1);
    EXPECT_EQ(c.Form.CountUnencryptedFiles(Q(c.ZipPath(".zip"))), -1);

    // Nothing chosen: the command says what to do.
    c.Form.ZipFileList->clearSelection();
    for (int i = 0; i < c.Form.ZipFileList->Count(); ++i) c.Form.ZipFileList->SetChecked(i, false);
    c.Prompter.Clear();
    c.Form.mnuAddPasswordProtection->trigger();
    ASSERT_EQ(c.Prompter.Calls().size(), 1u);
    EXPECT_EQ(c.Prompter.Calls()[0].Text, "Select the zip files that you want to password protect.");
    EXPECT_EQ(c.Prompter.Calls()[0].Caption, "Information");
}

TEST(PasswordDialogs, WhatOkAccepts) {
    TarvoGlobal global;
    TScriptedPrompter prompter;
    TAddPasswordDialog add(global, prompter);
    EXPECT_EQ(add.windowTitle(), "Create Password Protected Copy of Zip Files");
    EXPECT_EQ(add.edtPassword->echoMode(), QLineEdit::Password);
    const struct {
        const char* password;
        const char* confirmation;
        const char* error;  // null: accepted
    } cases[] = {
        {"", "", "The password cannot be blank."},
        {"   ", "   ", "The password cannot be blank."},
        {" Sesame", " Sesame", "The password cannot contain blank spaces before or after the password."},
        {"Sesame ", "Sesame ", "The password cannot contain blank spaces before or after the password."},
        {"Sesame", "sesame", "The passwords do not match. Please enter the same password in both fields."},
        {"пароль", "пароль", "The password contains characters that a zip file password cannot hold. Use letters, digits "
                             "and symbols of the Western European character set."},
        {"Café 1", "Café 1", nullptr},
    };
    for (const auto& t : cases) {
        prompter.Clear();
        add.setResult(0);
        add.edtPassword->setText(QString::fromUtf8(t.password));
        add.edtPasswordConfirmation->setText(QString::fromUtf8(t.confirmation));
        add.btnOkClick();
        if (t.error) {
            EXPECT_EQ(add.result(), 0) << t.password;
            ASSERT_EQ(prompter.Calls().size(), 1u) << t.password;
            EXPECT_EQ(prompter.Calls()[0].Text, t.error);
            EXPECT_EQ(prompter.Calls()[0].Caption, "Error");
        } else {
            EXPECT_EQ(add.result(), QDialog::Accepted);
            EXPECT_TRUE(prompter.Calls().empty());
            EXPECT_EQ(global.sAddPassword, pandrel::TSecureString("Caf\xE9 1"));  // the ANSI code page
        }
    }

    // The current password: a wrong one is not repeated in the box; one with a blank in front is taken as typed.
    TCopies c;
    c.Files({{"a.txt", "A"}});
    c.Pack("zip -q -P ' pw' " + ShellQuote(c.ZipPath("blank.zip")) + " a.txt");
    c.Global.slDecryptFiles.Add(Q(c.ZipPath("blank.zip")));
    TRemovePasswordDialog remove(c.Global, c.Prompter);
    remove.edtPassword->setText("pw");
    remove.btnOkClick();
    EXPECT_EQ(remove.result(), 0);
    ASSERT_EQ(c.Prompter.Calls().size(), 1u);
    EXPECT_EQ(c.Prompter.Calls()[0].Text, "The password you entered is not the correct password for the selected zip file(s).");
    EXPECT_EQ(c.Global.slDecryptFiles.Count(), 1);
    remove.edtPassword->setText(" pw");
    remove.btnOkClick();
    EXPECT_EQ(remove.result(), QDialog::Accepted);
    EXPECT_EQ(c.Global.sRemovePassword, pandrel::TSecureString(" pw"));
}

TEST(Dialogs, EnterInTheTextBoxPressesOk) {
    TCopies c;
    c.Files({{"a.txt", "A"}});
    c.Pack("zip -q -P pw " + ShellQuote(c.ZipPath("locked.zip")) + " a.txt");
    c.Global.slDecryptFiles.Add(Q(c.ZipPath("locked.zip")));
    // Over the main window, as the commands open them.
    c.Form.show();
    auto* add = new TAddPasswordDialog(c.Global, c.Prompter, &c.Form);
    auto* remove = new TRemovePasswordDialog(c.Global, c.Prompter, &c.Form);
    auto* rename = new TRenameFilesDialog(c.Global, c.Prompter, &c.Form);
    TPasswordRequest request;
    request.Title = "This File is Password Protected";
    request.Instruction = "\"a.zip\"";
    auto* password = new TPasswordDialog(request, &c.Form);
    const struct {
        QDialog* Dialog;
        QPushButton* Ok;
        std::vector<QLineEdit*> Edits;  // filled in this order; Enter is pressed in the last
    } cases[] = {
        {add, add->btnOk, {add->edtPassword, add->edtPasswordConfirmation}},
        {remove, remove->btnOk, {remove->edtPassword}},
        {rename, rename->btnOk, {rename->edtNewFileName}},
        {password, password->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), {password->PasswordEdit()}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Dialog->objectName().toStdString());
        t.Dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(t.Dialog));
        // Typed as the window system delivers keys: to the window, which hands them to its focus widget.
        t.Dialog->activateWindow();
        for (QLineEdit* edit : t.Edits) {
            edit->setFocus();
            for (char key : {'p', 'w'}) QTest::keyClick(t.Dialog->windowHandle(), key);
            EXPECT_EQ(edit->text(), "pw");
        }
        QSignalSpy pressed(t.Ok, &QPushButton::clicked);
        QTest::keyClick(t.Dialog->windowHandle(), Qt::Key_Return);
        EXPECT_EQ(pressed.count(), 1);
        EXPECT_EQ(t.Dialog->result(), QDialog::Accepted);
        t.Dialog->hide();
    }
}

TEST(ProtectedCopy, FirstFreeNameReadByOtherToolsWithTheOriginalsBytesAndDates) {
    TCopies c;
    c.Zip("album.zip", {{"a.jpg", Encode(Coloured(10), "png")}, {"sub/b.png", Encode(Coloured(20), "png")}, {"c.txt", "text"}});
    WriteFile(c.Target() + "/album.zip", "taken");
    WriteFile(c.Target() + "/album_1.zip", "taken too");
    c.List();
    c.Check("album.zip");
    AnswerAddPassword("Sesame");
    c.Prompter.Push({TModalResult::mrOk, Q(c.Target()), {}, false});
    c.Form.mnuAddPasswordProtectionClick();
    EXPECT_EQ(c.Calls(TKind::Folder).at(0).Caption,
              "Select the folder where the password protected files should be placed, then click the OK button.");
    c.ExpectNothingLeftBehind();
    EXPECT_TRUE(c.Messages().isEmpty()) << c.Messages().toStdString();
    const std::string copy = c.Target() + "/album_2.zip";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(RunCommand("7zz t -bso0 -bse0 -pSesame " + ShellQuote(copy)), 0);
    EXPECT_NE(RunCommand("7zz t -bso0 -bse0 -pWrong " + ShellQuote(copy)), 0);
    const auto original = Describe(c.ZipPath("album.zip")), made = Describe(copy);
    ASSERT_EQ(made.size(), original.size());
    for (const auto& [name, info] : original) {
        ASSERT_TRUE(made.count(name)) << name;
        EXPECT_TRUE(made.at(name).Encrypted) << name;
        EXPECT_EQ(made.at(name).Method, 99) << name;
        EXPECT_TRUE(made.at(name).AesField) << name;
        EXPECT_EQ(made.at(name).Date, info.Date) << name;
    }
    const std::string out = c.Dir / "out";
    ASSERT_EQ(RunCommand("7zz x -bso0 -bse0 -pSesame -o" + ShellQuote(out) + " " + ShellQuote(copy)), 0);
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(c.Dir / "orig") + " && cd " + ShellQuote(c.Dir / "orig") + " && unzip -q " +
                         ShellQuote(c.ZipPath("album.zip"))),
              0);
    EXPECT_EQ(Tree(out), Tree(c.Dir / "orig"));
}

TEST(UnprotectedCopy, ReadWithoutAPasswordAfterAnExtractionThroughTheSameComponent) {
    TCopies c;
    c.Files({{"a.jpg", Encode(Coloured(10), "png").toStdString()}, {"sub/b.txt", "bee"}, {".hidden.jpg", "hidden"}});
    c.Pack("zip -q -r -P pw " + ShellQuote(c.ZipPath("album.zip")) + " a.jpg sub .hidden.jpg");
    WriteFile(c.Target() + "/album.zip", "taken");
    fs::create_directories(c.Target() + "/album_1.zip");  // a folder of that name takes it too
    c.List();

    // An extraction through the component that writes unprotected copies leaves it holding the password.
    c.Global.sZipPassword = "pw";
    {
        pandrel::TMemoryStream data;
        c.Form.ZipUtils->SetFileName(c.ZipPath("album.zip"));
        c.Form.ZipUtils->OpenArchive(pandrel::fmOpenRead);
        c.Form.ZipUtils->ExtractToStream("sub/b.txt", data);
        c.Form.ZipUtils->CloseArchive();
        ASSERT_EQ(data.Size(), 3);
    }

    c.Check("album.zip");
    AnswerRemovePassword("pw");
    c.Prompter.Push({TModalResult::mrOk, Q(c.Target()), {}, false});
    c.Form.mnuRemovePasswordProtectionClick();
    EXPECT_TRUE(c.Messages().isEmpty()) << c.Messages().toStdString();
    EXPECT_EQ(c.Form.DecryptFilesThread->Dialog().InfoText(), "Creating non-password protected zip file...");
    const std::string copy = c.Target() + "/album_2.zip";
    ASSERT_TRUE(fs::exists(copy));
    const auto original = Describe(c.ZipPath("album.zip"), "pw"), made = Describe(copy);
    ASSERT_EQ(made.size(), original.size());
    for (const auto& [name, info] : original) {
        ASSERT_TRUE(made.count(name)) << name;
        EXPECT_FALSE(made.at(name).Encrypted) << name;
        EXPECT_EQ(made.at(name).Data, info.Data) << name;
        EXPECT_EQ(made.at(name).Date, info.Date) << name;
    }
    EXPECT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " -m zipfile -t " + ShellQuote(copy) + " >/dev/null"), 0);
    EXPECT_TRUE(fs::exists(c.ZipPath("album.zip")));  // the original is only read
    c.ExpectNothingLeftBehind();

    // The copy lists its hidden picture like any other.
    c.Global.sCurrentZipFile = Q(copy);
    c.Form.LoadImageFileList();
    EXPECT_EQ(c.Global.slImageFiles.Items(), (QStringList{".hidden.jpg", "a.jpg"}));
}

TEST(UnprotectedCopy, OriginalsGoToTheTrashOnlyWhenTheirCopyIsWhole) {
    TCopies c;
    c.Files({{"m0.txt", "first"}, {"m1.txt", "second"}});
    c.Pack("zip -q -P one " + ShellQuote(c.ZipPath("whole.zip")) + " m0.txt m1.txt");
    c.Pack("zip -q -P one " + ShellQuote(c.ZipPath("mixed.zip")) + " m0.txt && zip -q -P two " +
           ShellQuote(c.ZipPath("mixed.zip")) + " m1.txt");
    c.List();
    c.Check("whole.zip");
    c.Check("mixed.zip");
    AnswerRemovePassword("one", true);
    c.Prompter.Push({TModalResult::mrOk, Q(c.Target()), {}, false});
    c.Form.mnuRemovePasswordProtectionClick();

    EXPECT_EQ(Describe(c.Target() + "/whole.zip").size(), 2u);
    EXPECT_FALSE(fs::exists(c.ZipPath("whole.zip")));
    EXPECT_TRUE(fs::exists(c.Dir / "data/Trash/files/whole.zip"));
    // The entry with another password was left out, so the original stays.
    const auto mixed = Describe(c.Target() + "/mixed.zip");
    EXPECT_EQ(mixed.size(), 1u);
    EXPECT_TRUE(mixed.count("m0.txt"));
    EXPECT_TRUE(fs::exists(c.ZipPath("mixed.zip")));
    const auto notes = c.Calls(TKind::Message);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Caption, "Information");
    EXPECT_EQ(notes[0].Text, "Some files of \"mixed.zip\" have another password; they were left out of its copy "
                             "\"mixed.zip\", and it was kept.");
    c.ExpectNothingLeftBehind();
}

// An original with a file of the user's own in its journal's place is copied but stays where it is: in the
// trash the journal would be left behind, where no open of the zip file looks again.
TEST(UnprotectedCopy, AnOriginalWithAJournalBesideItIsCopiedButKept) {
    TCopies c;
    c.Files({{"m0.txt", "first"}});
    c.Pack("zip -q -P one " + ShellQuote(c.ZipPath("kept.zip")) + " m0.txt");
    const std::string journal = pandrel::ZFJournalFileName(c.ZipPath("kept.zip"));
    WriteFile(journal, "my notes");
    const std::string before = ReadFile(c.ZipPath("kept.zip"));
    c.List();
    c.Check("kept.zip");
    AnswerRemovePassword("one", true);
    c.Prompter.Push({TModalResult::mrOk, Q(c.Target()), {}, false});
    c.Form.mnuRemovePasswordProtectionClick();

    EXPECT_EQ(Describe(c.Target() + "/kept.zip").size(), 1u);
    EXPECT_TRUE(ReadFile(c.ZipPath("kept.zip")) == before);
    EXPECT_EQ(ReadFile(journal), "my notes");
    EXPECT_FALSE(fs::exists(c.Dir / "data/Trash/files/kept.zip"));
    const std::string notes = c.Messages().toStdString();
    EXPECT_NE(notes.find("\"kept.zip\" was copied but kept: A file that is not the archive's own journal stands in "
                         "its place: \"" + journal + "\" - Native error: 00075"),
              std::string::npos) << notes;
    c.ExpectNothingLeftBehind();
}

TEST(Copies, TemporaryFoldersGoOnEveryWayOut) {
    TCopies c;
    // A failure: an entry whose data do not match their CRC stops the copy; nothing of it is left anywhere.
    c.Zip("bad.zip", {{"ok.txt", "fine"}, {"bad.txt", "damaged", false, false, true}});
    c.Zip("next.zip", {{"n.txt", "N"}});
    c.List();
    c.Check("bad.zip");
    c.Check("next.zip");
    AnswerAddPassword("Sesame");
    c.Prompter.Push({TModalResult::mrOk, Q(c.Target()), {}, false});
    c.Form.mnuAddPasswordProtectionClick();
    const QString messages = c.Messages();
    EXPECT_TRUE(messages.startsWith("A copy of \"bad.zip\" was not made:")) << messages.toStdString();
    EXPECT_TRUE(messages.contains("The zip files after it were not copied.")) << messages.toStdString();
    EXPECT_TRUE(fs::is_empty(c.Target()));
    c.ExpectNothingLeftBehind();

    // Cancel while copying: the run stops before the next zip file; whatever was made is whole.
    c.Files({{"f.txt", "F"}});
    for (const char* z : {"p1.zip", "p2.zip", "p3.zip"}) c.Pack(std::string("zip -q -P pw ") + ShellQuote(c.ZipPath(z)) + " f.txt");
    c.Global.slDecryptFiles.Clear();
    for (const char* z : {"p1.zip", "p2.zip", "p3.zip"}) c.Global.slDecryptFiles.Add(Q(c.ZipPath(z)));
    c.Global.sRemovePassword = "pw";
    c.Form.sDecryptFilesFolder = Q(c.Target()) + "/";
    c.Form.DecryptFilesThread->OnBeforeShowModal = [&] { c.Form.DecryptFilesThread->Dialog().CancelButton()->click(); };
    c.Prompter.Clear();
    c.Form.RunDecryptFilesThread(false);
    c.Form.DecryptFilesThread->OnBeforeShowModal = nullptr;
    EXPECT_LT(std::distance(fs::directory_iterator(c.Target()), fs::directory_iterator()), 3);
    for (const auto& e : fs::directory_iterator(c.Target())) EXPECT_EQ(Describe(e.path().string()).size(), 1u) << e.path();
    c.ExpectNothingLeftBehind();

    // A zip file called ".zip" leaves no name for a folder of its own: the temporary folder itself stays.
    c.Pack("zip -q -P pw " + ShellQuote(c.ZipPath(".zip")) + " f.txt");
    c.Global.slDecryptFiles.Clear();
    c.Global.slDecryptFiles.Add(Q(c.ZipPath(".zip")));
    WriteFile(c.TempRoot() + "/keep.txt", "not ours");
    c.Form.RunDecryptFilesThread(false);
    EXPECT_EQ(Describe(c.Target() + "/.zip").size(), 1u);
    EXPECT_EQ(ReadFile(c.TempRoot() + "/keep.txt"), "not ours");
    fs::remove(c.TempRoot() + "/keep.txt");
    c.ExpectNothingLeftBehind();
    EXPECT_TRUE(c.Messages().isEmpty()) << c.Messages().toStdString();
}

// Per entry: name, host byte, flag bit 11, and the Unix mode bits of the external attributes.
const char* kHosts = R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print('%s|%d|%d|%o' % (i.filename, i.create_system, (i.flag_bits >> 11) & 1, i.external_attr >> 16))
)";

TEST(Copies, PasswordsAndNamesAsLinuxToolsReadThemAndTheCopyIsAnOrdinaryFile) {
    TCopies c;
    const std::string name = "café 日本.txt";
    c.Files({{name, "bonjour tout le monde"}, {"plain.txt", "plain"}});
    c.Pack("zip -q " + ShellQuote(c.ZipPath("album.zip")) + " " + ShellQuote(name) + " plain.txt");
    const mode_t mask = ::umask(022);
    ::umask(mask);

    // A protected copy of the original, then an unprotected copy of the protected one, both with "pässwort".
    const std::string protectedCopy = c.Target() + "/album.zip", plainCopy = c.Dir / "plain/album.zip";
    fs::create_directories(c.Dir / "plain");
    c.List();
    c.Check("album.zip");
    AnswerAddPassword("pässwort");
    c.Prompter.Push({TModalResult::mrOk, Q(c.Target()), {}, false});
    c.Form.mnuAddPasswordProtectionClick();
    ASSERT_TRUE(fs::exists(protectedCopy)) << c.Messages().toStdString();
    c.Global.slDecryptFiles.Clear();
    c.Global.slDecryptFiles.Add(Q(protectedCopy));
    c.Global.sRemovePassword = pandrel::TSecureString("p\xE4sswort");  // as the dialog keeps it: the ANSI page
    c.Form.sDecryptFilesFolder = Q(c.Dir / "plain") + "/";
    c.Form.RunDecryptFilesThread(false);
    ASSERT_TRUE(fs::exists(plainCopy)) << c.Messages().toStdString();
    EXPECT_TRUE(c.Messages().isEmpty()) << c.Messages().toStdString();

    const std::string utf8 = "LC_ALL=C.UTF-8 ";
    for (const std::string& copy : {protectedCopy, plainCopy}) {
        SCOPED_TRACE(copy);
        // 7-Zip keys AES with the UTF-8 bytes of the password it is given.
        const std::string password = copy == protectedCopy ? " -ppässwort" : "";
        EXPECT_EQ(RunCommand(utf8 + "7zz t -bso0 -bse0" + password + " " + ShellQuote(copy)), 0);
        std::string listed;
        ASSERT_EQ(RunCommand(utf8 + "unzip -l " + ShellQuote(copy), &listed), 0);
        EXPECT_NE(listed.find(name), std::string::npos) << listed;
        ASSERT_EQ(RunCommand(utf8 + "7zz l " + ShellQuote(copy), &listed), 0);
        EXPECT_NE(listed.find(name), std::string::npos) << listed;
        // Only the name beyond ASCII is written the Linux way; the other keeps the settings' own form.
        EXPECT_EQ(RunPython(kHosts, {copy}), name + "|3|1|100644\nplain.txt|0|0|0\n");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
    EXPECT_EQ(RunCommand("cd " + ShellQuote(c.Dir / "plain") + " && unzip -q album.zip && cat " + ShellQuote(name) +
                         " | grep -q 'bonjour tout le monde'"),
              0);
}

TEST(Copies, ACopyWithOneFlippedByteInAnEntrysDataIsRefused) {
    TCopies c;
    c.Files({{"a.txt", std::string(4000, 'a')}, {"b.txt", "the second entry, which is long enough to hold a flipped byte"}});
    c.Pack("zip -q " + ShellQuote(c.ZipPath("plain.zip")) + " a.txt b.txt");
    c.Pack("zip -q -P pw " + ShellQuote(c.ZipPath("locked.zip")) + " a.txt b.txt");
    const struct {
        const char* original;
        pandrel::TZFCryptoAlgorithm writerAlgorithm;
        const char* password;  // of the copy
    } cases[] = {
        {"locked.zip", pandrel::TZFCryptoAlgorithm::caPkzipClassic, ""},     // an unprotected copy
        {"plain.zip", pandrel::TZFCryptoAlgorithm::caAES_128, "Sesame"},    // a protected one
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.original);
        const pandrel::TSecureString password(t.password);
        TCopyArchiver reader(pandrel::TZFCryptoAlgorithm::caPkzipClassic), writer(t.writerAlgorithm);
        reader.SetPassword(pandrel::TSecureString("pw"));
        writer.SetPassword(password);
        const QString copy = MakeZipCopy(reader, writer, Q(c.ZipPath(t.original)), Q(c.Target()), Q(c.TempRoot()));
        QString why;
        EXPECT_TRUE(VerifyZipCopy(copy, Q(c.ZipPath(t.original)), password, &why)) << why.toStdString();

        // One byte in the middle of b.txt's data, past any encryption header.
        const std::string offset = RunPython(R"(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
i = z.getinfo('b.txt')
raw = open(sys.argv[1], 'rb').read()
n, m = struct.unpack_from('<HH', raw, i.header_offset + 26)
print(i.header_offset + 30 + n + m + i.compress_size // 2)
)", {copy.toStdString()});
        std::string bytes = ReadFile(copy.toStdString());
        const std::size_t at = std::stoul(offset);
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        WriteFile(copy.toStdString(), bytes);
        EXPECT_FALSE(VerifyZipCopy(copy, Q(c.ZipPath(t.original)), password, &why));
        EXPECT_TRUE(why.contains("b.txt")) << why.toStdString();
        EXPECT_TRUE(fs::exists(c.ZipPath(t.original)));
        fs::remove(copy.toStdString());
    }
}

TEST(Copies, CopyNameIsTheFirstFreeOne) {
    TTempDir dir;
    const std::string d = dir.Path().string();
    EXPECT_EQ(CopyTargetName(Q(d), "/x/Album.ZIP"), Q(d + "/Album.ZIP"));
    WriteFile(d + "/Album.ZIP", "x");
    fs::create_directories(d + "/Album_1.zip");
    fs::create_symlink(d + "/nowhere", d + "/Album_2.zip");
    EXPECT_EQ(CopyTargetName(Q(d), "/x/Album.ZIP"), Q(d + "/Album_3.zip"));
    EXPECT_EQ(CopyTargetName(Q(d), "/x/album.zip"), Q(d + "/album.zip"));
}

TEST(FolderPickers, StartInTheFolderTheBrowserShows) {
    TCopies c;
    c.Files({{"a.txt", "A"}});
    c.Pack("zip -q " + ShellQuote(c.ZipPath("plain.zip")) + " a.txt");
    c.Pack("zip -q -P pw " + ShellQuote(c.ZipPath("locked.zip")) + " a.txt");
    c.List();
    const QString shown = Q(c.FolderPath()) + "/";
    auto only = [&](const std::string& zip) {
        for (int row = 0; row < c.Form.ZipFileList->Count(); ++row) c.Form.ZipFileList->SetChecked(row, false);
        c.Check(zip);
    };
    // Each command, its picker cancelled.
    const struct {
        const char* What;
        std::function<void()> Run;
    } commands[] = {
        {"copy", [&] { only("plain.zip"); c.Form.mnuCopyZipFilesToNewLocationClick(); }},
        {"move", [&] { only("plain.zip"); c.Form.mnuMoveZipFilesToNewLocationClick(); }},
        {"protected copy", [&] { only("plain.zip"); AnswerAddPassword("pw"); c.Form.mnuAddPasswordProtectionClick(); }},
        {"unprotected copy", [&] { only("locked.zip"); AnswerRemovePassword("pw"); c.Form.mnuRemovePasswordProtectionClick(); }},
        {"extract location", [&] { c.Form.btnLocationClick(); }},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.What);
        c.Prompter.Clear();
        command.Run();
        const auto pickers = c.Calls(TKind::Folder);
        ASSERT_EQ(pickers.size(), 1u) << c.Messages().toStdString();
        EXPECT_EQ(pickers[0].Text, shown);
    }
    EXPECT_TRUE(fs::exists(c.ZipPath("plain.zip")));
    EXPECT_TRUE(fs::is_empty(c.Target()));
}
