// The component's questions and reports: events when assigned, else the built-in prompts with their texts,
// buttons and mapped answers, through a recording prompt.
#include <gtest/gtest.h>

#include <deque>

#include "archive/ZFDriveInfo.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using B = TZFPromptButton;

namespace {

// Answers from a script and records every question.
class TRecordingPrompt : public TZFPrompt {
public:
    // Confirm records each confirmation before it answers, so the caption, text and buttons can be
    // checked even when no answer is scripted. An empty script returns pbNone, which the tests use
    // as a closed window.
    TZFPromptButton Confirm(const TZFConfirmation& c) override {
        Asked.push_back(c);
        if (Answers.empty()) return B::pbNone;
        B b = Answers.front();
        Answers.pop_front();
        return b;
    }
    // InputPassword logs caption, prompt and the incoming value joined with "|". A false
    // PasswordOk acts as Cancel and leaves value untouched; otherwise value becomes Typed.
    bool InputPassword(const std::string& caption, const std::string& prompt, TSecureString& value) override {
        // The value is logged before it is overwritten. The caller passes "old", yet the expected
        // log ends in "Enter password: |", so the dialog is given an empty field.
        Captions.push_back(caption + "|" + prompt + "|" + std::string(value.data(), value.size()));
        if (!PasswordOk) return false;
        value = Typed;
        return true;
    }
    // Answers are consumed from the front, one per question, so a test that expects several
    // questions must queue that many answers.
    std::deque<B> Answers;
    std::vector<TZFConfirmation> Asked;
    std::vector<std::string> Captions;
    bool PasswordOk = true;
    TSecureString Typed;
};

// With spanning off, DoDiskFull throws instead of asking. This helper checks the exception text
// and returns its native code, or -1 if nothing was thrown.
int NativeErrorOf65(TZipArchiver& z) {
    bool cancel = false;
    try {
        z.DoDiskFull(0, "/m/a.zip", cancel);
    } catch (const EZFException& e) {
        EXPECT_STREQ(e.what(), "Disk is full. There is not enough free space on disk. - Native error: 00065");
        return e.NativeError();
    }
    return -1;
}

// TZFPromptScope installs the recording prompt for each test. It is declared after prompt, so the
// shared pointer is built first, because members are initialized in declaration order.
struct TEventsTest : ::testing::Test {
    std::shared_ptr<TRecordingPrompt> prompt = std::make_shared<TRecordingPrompt>();
    TZFPromptScope scope{prompt};
    TZipArchiver z;

    // Only the most recent question is checked, and every built-in question must carry the caption
    // "Confirmation".
    void ExpectAsked(const std::string& text, std::vector<B> buttons) {
        ASSERT_FALSE(prompt->Asked.empty());
        EXPECT_EQ(prompt->Asked.back().Caption, "Confirmation");
        EXPECT_EQ(prompt->Asked.back().Text, text);
        EXPECT_EQ(prompt->Asked.back().Buttons, buttons);
    }
};

}  // namespace

TEST_F(TEventsTest, ConfirmOverwrite) {
    // The buttons are compared in order, so the dialog must offer Yes, No, NoToAll, YesToAll in
    // exactly this sequence.
    const std::vector<B> buttons = {B::pbYes, B::pbNo, B::pbNoToAll, B::pbYesToAll};
    struct Case {
        B answer;
        bool confirm;
        TZFOverwriteMode mode;
    };
    // Yes and YesToAll confirm, while No and NoToAll refuse. The ToAll answers set the mode to
    // omAlways or omNever, so later files are not asked about. A closed window refuses and leaves
    // omPrompt.
    const Case cases[] = {
        {B::pbYes, true, TZFOverwriteMode::omAlways},      {B::pbNo, false, TZFOverwriteMode::omAlways},
        {B::pbNoToAll, false, TZFOverwriteMode::omNever},  {B::pbYesToAll, true, TZFOverwriteMode::omAlways},
        {B::pbNone, false, TZFOverwriteMode::omPrompt},
    };
    for (const auto& c : cases) {
        z.Options().OverwriteMode = TZFOverwriteMode::omPrompt;
        // For Yes and No the mode is preset to omAlways, so the expected mode shows that a single
        // answer leaves it unchanged. The first case still asks a question, because ExpectAsked
        // needs a non-empty record.
        if (c.answer == B::pbYes || c.answer == B::pbNo) z.Options().OverwriteMode = TZFOverwriteMode::omAlways;
        prompt->Answers = {c.answer};
        std::string dest = "/out/dir/a.jpg";
        // confirm starts opposite to the expected result, so a call that leaves it untouched fails
        // the check.
        bool confirm = !c.confirm;
        z.DoConfirmOverwrite("dir/a.jpg", dest, confirm);
        EXPECT_EQ(confirm, c.confirm);
        EXPECT_EQ(z.Options().OverwriteMode, c.mode);
        // The destination comes first in the text.
        ExpectAsked("Overwrite file \"/out/dir/a.jpg\" with \"dir/a.jpg\"", buttons);
    }
    // A handler replaces the dialog and may change the destination.
    const std::size_t asked = prompt->Asked.size();
    // Once the handler is set, the prompt is skipped, as the unchanged Asked count shows. The
    // handler's dest and confirm become the result.
    z.OnConfirmOverwrite = [](TZFBaseArchiver*, const std::string& src, std::string& dest, bool& confirm) {
        dest = src + ".new";
        confirm = true;
    };
    std::string dest = "x";
    bool confirm = false;
    z.DoConfirmOverwrite("a", dest, confirm);
    EXPECT_TRUE(confirm);
    EXPECT_EQ(dest, "a.new");
    EXPECT_EQ(prompt->Asked.size(), asked);
}

TEST_F(TEventsTest, PasswordWindow) {
    // OK: the typed text in the ANSI code page; "é" is 0xE9 and "€" 0x80 there.
    prompt->Typed = "p\xC3\xA9\xE2\x82\xAC";
    // The starting password and skip=true must both be overwritten on the OK path.
    TSecureString password = "old";
    bool skip = true;
    z.DoPassword("dir/a.jpg", password, skip);
    EXPECT_FALSE(skip);
    // The UTF-8 text from the prompt, three characters in six bytes, comes back as three single
    // bytes.
    EXPECT_EQ(std::string(password.data(), password.size()), "p\xE9\x80");
    EXPECT_EQ(prompt->Captions.back(), "Password for \"dir/a.jpg\"|Enter password: |");
    // OK on an empty field: an empty password.
    prompt->Typed.clear();
    // password still holds the previous result here. OK with an empty field must clear it rather
    // than keep it.
    z.DoPassword("a", password, skip);
    EXPECT_FALSE(skip);
    EXPECT_TRUE(password.empty());
    // Cancel: the password stays, the file is skipped.
    prompt->PasswordOk = false;
    password = "kept";
    z.DoPassword("a", password, skip);
    EXPECT_TRUE(skip);
    EXPECT_EQ(password, "kept");
    // A handler: SkipFile passes through as the caller set it.
    z.OnPassword = [](TZFBaseArchiver*, const std::string& name, TSecureString& pw, bool&) { pw = ToSecure(name); };
    skip = true;
    z.DoPassword("n", password, skip);
    EXPECT_TRUE(skip);
    EXPECT_EQ(password, "n");
}

TEST_F(TEventsTest, ProcessFileFailure) {
    struct Case {
        int native;
        std::vector<B> answers;
        TZFAction action;
        std::string text;  // empty: no question
        std::vector<B> buttons;
    };
    // These texts are passed in as the error message. The case table shows how each native code
    // changes the question built from them.
    const std::string msg19 = "Cannot create file \"/o/a\" - Native error: 00019";
    const std::string msg61 = "File name is too long: \r\n\"a\" - Native error: 00061";
    const std::string failure19 = msg19 + ". File processing error, possibly disk is full";
    const std::vector<B> art = {B::pbAbort, B::pbRetry, B::pbIgnore};
    // Code 45 aborts without asking. Code 61 asks with the message unchanged and offers only Abort
    // and Ignore. Code 19 adds the disk-full hint and offers Abort, Retry and Ignore. In every
    // asked case, pbNone maps to fxaAbort.
    const Case cases[] = {
        {45, {}, TZFAction::fxaAbort, "", {}},
        {61, {B::pbIgnore}, TZFAction::fxaIgnore, msg61, {B::pbAbort, B::pbIgnore}},
        {61, {B::pbAbort}, TZFAction::fxaAbort, msg61, {B::pbAbort, B::pbIgnore}},
        {61, {B::pbNone}, TZFAction::fxaAbort, msg61, {B::pbAbort, B::pbIgnore}},
        {19, {B::pbRetry}, TZFAction::fxaRetry, failure19, art},
        {19, {B::pbIgnore}, TZFAction::fxaIgnore, failure19, art},
        {19, {B::pbAbort}, TZFAction::fxaAbort, failure19, art},
        {19, {B::pbNone}, TZFAction::fxaAbort, failure19, art},
    };
    for (const auto& c : cases) {
        // Asked is cleared for each case, so the no-question case can check that it stays empty.
        prompt->Asked.clear();
        prompt->Answers.assign(c.answers.begin(), c.answers.end());
        // Starting at fxaRetry proves that each abort or ignore result was written by the call.
        TZFAction action = TZFAction::fxaRetry;
        z.DoProcessFileFailure("a", TZFProcessOperation::poExtract, c.native, 0, c.native == 61 ? msg61 : msg19, action);
        EXPECT_EQ(action, c.action) << c.native;
        if (c.text.empty()) {
            EXPECT_TRUE(prompt->Asked.empty());
        } else {
            ExpectAsked(c.text, c.buttons);
        }
    }
    // Without any prompt installed the window counts as closed: stop, never block.
    {
        TZFPromptScope none(nullptr);
        // action starts at fxaIgnore, so the fxaAbort result proves the call set it.
        TZFAction action = TZFAction::fxaIgnore;
        z.DoProcessFileFailure("a", TZFProcessOperation::poAdd, 19, 9, msg19, action);
        EXPECT_EQ(action, TZFAction::fxaAbort);
    }
    // A handler that leaves Action alone skips the item.
    z.OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                std::int32_t, const std::string&, TZFAction&) {};
    // The empty handler never writes Action. Going from fxaAbort to fxaIgnore therefore shows the
    // component presets it before calling the handler.
    TZFAction action = TZFAction::fxaAbort;
    z.DoProcessFileFailure("a", TZFProcessOperation::poAdd, 19, 9, msg19, action);
    EXPECT_EQ(action, TZFAction::fxaIgnore);
}

TEST_F(TEventsTest, VolumeRequestsAndDiskFull) {
    std::string name = "/m/a.zip";
    bool cancel = true;
    // Not spanned: no question; a missing file cancels the first, middle and last volume requests.
    z.DoRequestBlankVolume(-3, name, cancel);
    EXPECT_FALSE(cancel);
    z.DoRequestFirstVolume(name, cancel);
    EXPECT_TRUE(cancel);
    z.DoRequestMiddleVolume(2, name, cancel);
    EXPECT_TRUE(cancel);
    z.DoRequestLastVolume(name, cancel);
    EXPECT_TRUE(cancel);
    // None of the four requests asked a question while spanning is off.
    EXPECT_TRUE(prompt->Asked.empty());
    EXPECT_EQ(NativeErrorOf65(z), 65);

    // In spanning mode every volume request becomes an OK/Cancel question, and the answer decides
    // cancel.
    z.SetSpanningMode(TZFSpanningMode::smSpanning);
    const std::vector<B> okCancel = {B::pbOK, B::pbCancel};
    prompt->Answers = {B::pbOK};
    // Index 0 asks for disk #1 and index 4 below asks for disk #5, so the texts turn 0-based
    // arguments into 1-based numbers.
    z.DoRequestBlankVolume(0, name, cancel);
    EXPECT_FALSE(cancel);
    ExpectAsked("Please insert a blank disk #1", okCancel);
    prompt->Answers = {B::pbCancel};
    z.DoRequestFirstVolume(name, cancel);
    EXPECT_TRUE(cancel);
    ExpectAsked("Please insert the first disk", okCancel);
    // A closed window counts as Cancel, just like pbCancel.
    prompt->Answers = {B::pbNone};
    z.DoRequestMiddleVolume(4, name, cancel);
    EXPECT_TRUE(cancel);
    ExpectAsked("Please insert disk #5", okCancel);
    // The last disk is asked for until the file is there or the user cancels.
    prompt->Asked.clear();
    // The file never appears, so each OK brings the not-found question again. The third answer
    // cancels, making exactly three questions.
    prompt->Answers = {B::pbOK, B::pbOK, B::pbCancel};
    z.DoRequestLastVolume(name, cancel);
    EXPECT_TRUE(cancel);
    ASSERT_EQ(prompt->Asked.size(), 3u);
    EXPECT_EQ(prompt->Asked[0].Text, "Please insert the last disk");
    EXPECT_EQ(prompt->Asked[1].Text, "File '/m/a.zip' not found on inserted disk. Please insert last disk with required file");
    {
        TZFPromptScope none(nullptr);  // no prompt: one closed window ends the loop
        z.DoRequestLastVolume(name, cancel);
        EXPECT_TRUE(cancel);
    }
    // With this volume size, the disk-full text states 1457664 required bytes.
    z.SpanningOptions().VolumeSize = TZFVolumeSize::vs1_44MB;
    prompt->Answers = {B::pbOK};
    bool full = true;
    {
        // The free space comes from the drive-information layer.
        struct TFree : TZFDriveInfo {
            std::int64_t FreeBytes(const std::string&) override { return 65536; }
        };
        // TFree is installed only inside this block, so the 65536 bytes reported as available come
        // from it.
        TZFDriveInfoScope drive(std::make_shared<TFree>());
        z.DoDiskFull(1, name, full);
    }
    // full started true, and the OK answer cleared it.
    EXPECT_FALSE(full);
    ExpectAsked("Disk is full. Required free space: 1457664 bytes, but available only: 65536 bytes. Clean the disk "
                "or find another blank disk",
                okCancel);

    // Handlers get 1-based volume numbers.
    std::vector<int> numbers;
    z.OnRequestBlankVolume = [&](TZFBaseArchiver*, std::int32_t n, std::string&, bool&) { numbers.push_back(n); };
    // Both hooks share one lambda, so numbers collects the blank and middle requests in call
    // order.
    z.OnRequestMiddleVolume = z.OnRequestBlankVolume;
    z.OnDiskFull = [&](TZFBaseArchiver*, std::int32_t n, const std::string&, bool& c) {
        numbers.push_back(n);
        c = true;
    };
    z.DoRequestBlankVolume(0, name, cancel);
    z.DoRequestMiddleVolume(6, name, cancel);
    z.DoDiskFull(2, name, full);
    EXPECT_TRUE(full);
    // The arguments 0, 6 and 2 arrive as 1, 7 and 3. The disk-full handler's c=true comes back
    // through full.
    EXPECT_EQ(numbers, (std::vector<int>{1, 7, 3}));
}

TEST_F(TEventsTest, ProgressAndNotifications) {
    bool cancel = true;
    // Without handlers, the progress calls clear cancel and DoConfirmProcessFile sets confirm. No
    // question is asked, as checked at the end.
    z.DoOverallProgress(50, TZFProcessOperation::poExtract, TZFProgressPhase::ppProcess, cancel);
    EXPECT_FALSE(cancel);
    cancel = true;
    z.DoFileProgress("d/a", 50, TZFProcessOperation::poExtract, TZFProgressPhase::ppProcess, cancel);
    EXPECT_FALSE(cancel);
    cancel = true;
    z.DoCopyTempFileProgress(1, TZFProgressPhase::ppStart, cancel);
    EXPECT_FALSE(cancel);
    bool confirm = false;
    z.DoConfirmProcessFile("a", TZFProcessOperation::poAdd, confirm);
    EXPECT_TRUE(confirm);

    // With handlers the caller's Cancel passes through and the names keep "/".
    std::string seen;
    z.OnFileProgress = [&](TZFBaseArchiver*, const std::string& n, double, TZFProcessOperation, TZFProgressPhase,
                           bool&) { seen = n; };
    z.OnOverallProgress = [](TZFBaseArchiver*, double, TZFProcessOperation, TZFProgressPhase, bool&) {};
    z.OnCopyTempFileProgress = [](TZFBaseArchiver*, double, TZFProgressPhase, bool&) {};
    z.OnConfirmProcessFile = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, bool& c) { c = false; };
    cancel = true;
    z.DoFileProgress("d/a", 50, TZFProcessOperation::poExtract, TZFProgressPhase::ppProcess, cancel);
    // Handlers that ignore the flag leave file and overall progress with the caller's true.
    EXPECT_TRUE(cancel);
    EXPECT_EQ(seen, "d/a");
    z.DoOverallProgress(50, TZFProcessOperation::poExtract, TZFProgressPhase::ppProcess, cancel);
    EXPECT_TRUE(cancel);
    // Copy progress behaves differently: cancel, still true from above, comes back false even
    // though the handler ignores it.
    z.DoCopyTempFileProgress(1, TZFProgressPhase::ppStart, cancel);
    EXPECT_FALSE(cancel);
    z.DoConfirmProcessFile("a", TZFProcessOperation::poAdd, confirm);
    EXPECT_FALSE(confirm);

    // Store and extract hooks: the handler may answer with backslashes, stored names keep "/".
    std::string stored = "dir/file.jpg";
    std::int32_t attr = 0x20;
    TRawByteString comment;
    z.DoStoreFile(stored, attr, comment, "/disk/dir/file.jpg");  // no handler: unchanged
    EXPECT_EQ(stored, "dir/file.jpg");
    z.OnStoreFile = [&](TZFBaseArchiver*, std::string& n, std::int32_t&, TRawByteString& c, const std::string&) {
        seen = n;
        n = "new\\name.jpg";
        c = "note";
    };
    // The handler sees the "/" name and answers with a backslash. The stored result is turned back
    // to "/".
    z.DoStoreFile(stored, attr, comment, "/disk/dir/file.jpg");
    EXPECT_EQ(seen, "dir/file.jpg");
    EXPECT_EQ(stored, "new/name.jpg");
    EXPECT_EQ(comment, "note");
    std::string extracted = "dir/file.jpg";
    std::uint32_t xattr = 0;
    // The comment "note" from the store hook is passed in here. Without a handler, the name is
    // kept.
    z.DoExtractFile(extracted, xattr, comment);
    EXPECT_EQ(extracted, "dir/file.jpg");
    z.OnExtractFile = [](TZFBaseArchiver*, std::string& n, std::uint32_t& a, const TRawByteString&) {
        n = "renamed";
        a = 1;
    };
    // The handler's new name and attribute are taken exactly as written.
    z.DoExtractFile(extracted, xattr, comment);
    EXPECT_EQ(extracted, "renamed");
    EXPECT_EQ(xattr, 1u);
    bool volumeCancel = false;
    z.DoProcessVolumeFailure(TZFProcessOperation::poAdd, 1, "v", volumeCancel);  // nothing without a handler
    EXPECT_FALSE(volumeCancel);
    // No step in this test, defaults included, asked the user anything.
    EXPECT_TRUE(prompt->Asked.empty());
}
