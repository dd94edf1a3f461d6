// The image viewer and its options dialog, offscreen, on zip files made at test time: navigation, keys and
// wheel, modal results, caption, shrink to fit, the slideshow's ticks and loops, failures and passwords.
#include "AppTestUtil.h"
#include "TestImages.h"
#include "TestUtil.h"
#include "ZipFixture.h"
#include "app/ImageViewerForm.h"
#include "app/ImageViewerOptionsDialog.h"
#include "app/TarvoGlobal.h"
#include "app/ZipImageReading.h"
#include "app/widgets/ScriptedPrompter.h"
#include "app/widgets/TransitionPainter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <set>
#include <gtest/gtest.h>

using namespace pandrel::app;
using pandrel::test::Coloured;
using pandrel::test::Encode;
using pandrel::test::MakeZip;
using pandrel::test::RunCommand;
using pandrel::test::ShellQuote;
using pandrel::test::TTempDir;
using pandrel::test::TZipEntry;

namespace {

// Records, with every message, whether the slideshow was still running when the message came.
class TRecordingPrompter : public TScriptedPrompter {
public:
    TImageViewerForm* Viewer = nullptr;
    std::vector<bool> RunningAtMessage;
    TModalResult MessageBox(const TMessage& m) override {
        if (Viewer) RunningAtMessage.push_back(Viewer->bRunSlideShow || Viewer->tmrSlideShow->isActive());
        return TScriptedPrompter::MessageBox(m);
    }
};

class TViewer {
public:
    TViewer() {
        Viewer.SetOptionsDialog(&Options);
        Prompter.Viewer = &Viewer;
    }

    std::string Path(const std::string& name) const { return Dir / name; }

    // A zip file of n coloured pictures p0.png ... (red = 10 * index + 5), made current with its listing.
    void Pictures(const std::string& name, int n, QSize size = QSize(64, 48)) {
        std::vector<TZipEntry> entries;
        for (int i = 0; i < n; ++i) entries.push_back({"p" + std::to_string(i) + ".png", Encode(Coloured(10 * i + 5, size), "png")});
        MakeZip(Dir, Path(name), entries);
    }

    // Makes the zip file current as the main window does before it opens the viewer.
    void Open(const std::string& name, int index = 0) {
        Global.sCurrentZipFile = QString::fromStdString(Path(name));
        pandrel::TZipArchiver zip;
        zip.SetFileName(Path(name));
        zip.OpenArchive(pandrel::fmOpenRead);
        ListImageFiles(zip, Global.slImageFiles);
        zip.CloseArchive();
        Global.iImageCount = Global.slImageFiles.Count();
        Global.iCurrentImageIndex = index;
        Global.sCurrentImage = Global.slImageFiles[index];
    }

    // The red channel at the centre of the picture the view holds; -1 when it holds none.
    int ShownRed() const {
        const QImage& i = Viewer.ImageViewer->Image();
        if (i.isNull()) return -1;
        return qRed(i.pixel(i.width() / 2, i.height() / 2));
    }
    std::vector<TScriptedPrompter::TCall> Messages() const {
        std::vector<TScriptedPrompter::TCall> out;
        for (const auto& c : Prompter.Calls())
            if (c.Kind == TScriptedPrompter::TKind::Message) out.push_back(c);
        return out;
    }
    void PressOK(bool loop, bool folder = false) {
        Options.FormActivate();
        Options.grpLoopSlideShow->setChecked(loop);
        (folder ? Options.rbLoopDirectory : Options.rbLoopZipFile)->setChecked(true);
        Options.btnOKClick();
    }

    TTempDir Dir;
    TarvoGlobal Global;
    TRecordingPrompter Prompter;
    TImageViewerForm Viewer{Global, Prompter};
    TImageViewerOptionsDialog Options{Global, Prompter};
};

// Runs the viewer modally and has `act` close it once its loop runs; returns the modal result.
int RunModal(TViewer& v, const std::function<void()>& act) {
    QTimer::singleShot(0, &v.Viewer, act);
    return v.Viewer.Execute();
}

}  // namespace

TEST(ImageViewer, ControlsHintsAndMenu) {
    TViewer v;
    EXPECT_EQ(v.Viewer.windowTitle(), "Image Viewer");
    EXPECT_EQ(v.Viewer.size(), QSize(908, 671));
    EXPECT_EQ(v.Viewer.ControlPanel->height(), 44);
    const struct {
        QToolButton* Button;
        const char* Hint;
    } buttons[] = {
        {v.Viewer.btnShrinkImageToFitWindow, "Shrink image size to fit window/screen"},
        {v.Viewer.btnShowFullScreen, "Full screen mode"},
        {v.Viewer.btnGoToFirstImage, "Go to the first image in the zip file"},
        {v.Viewer.btnGoToPreviousImage, "Go to the previous image in the zip file"},
        {v.Viewer.btnGoToNextImage, "Go to the next image in the zip file"},
        {v.Viewer.btnGoToLastImage, "Go to the last image in the zip file"},
        {v.Viewer.btnSlideShow, "Start/Stop slideshow"},
        {v.Viewer.btnImageViewerOptions, "Image Viewer options"},
        {v.Viewer.btnExit, "Exit to main window"},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.Button->toolTip(), b.Hint);
        EXPECT_EQ(b.Button->size(), QSize(40, 40)) << b.Hint;
        EXPECT_FALSE(b.Button->icon().isNull()) << b.Hint;
        EXPECT_EQ(b.Button->isCheckable(), b.Button == v.Viewer.btnShrinkImageToFitWindow || b.Button == v.Viewer.btnSlideShow);
    }
    QStringList items;
    for (QAction* a : v.Viewer.ImageViewerPopupMenu->actions()) items << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Shrink Image Size to Fit Window/Screen", "Full Screen Mode", "-", "Go to First Image",
                                  "Go to Previous Image", "Go to Next Image", "Go to Last Image", "-", "Run Slideshow",
                                  "Image Viewer Options", "-", "Exit to Main Window", "Exit Program"}));

    // The navigation group stays centred as the panel's width changes.
    v.Viewer.show();
    for (int width : {908, 640, 1301}) {
        v.Viewer.resize(width, 500);
        QCoreApplication::processEvents();
        EXPECT_EQ(v.Viewer.NavigationPanel->x(), (v.Viewer.ControlPanel->width() - 46 - v.Viewer.NavigationPanel->width()) / 2);
        EXPECT_EQ(v.Viewer.btnExit->geometry().right(), v.Viewer.ControlPanel->width() - 3);
    }
    v.Viewer.hide();
}

TEST(ImageViewer, RightClickOpensTheMenuAndItsLastItemEndsTheProgram) {
    TViewer v;
    v.Pictures("a.zip", 2);
    v.Open("a.zip");
    v.Viewer.LoadFirstImage();
    v.Viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.Viewer));
    // A right click as the window system delivers it: to the window, which makes the context-menu event.
    QWidget* viewport = v.Viewer.ImageViewer->viewport();
    const QPoint at = viewport->mapTo(&v.Viewer, viewport->rect().center());
    QTest::mouseClick(v.Viewer.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.Viewer.ImageViewerPopupMenu->isVisible(); }, 2000));
    QStringList items;
    for (QAction* a : v.Viewer.ImageViewerPopupMenu->actions())
        if (!a->isSeparator()) items << a->text();
    EXPECT_EQ(items.last(), "Exit Program");
    v.Viewer.ImageViewerPopupMenu->hide();
    // Its "Exit Program" ends the viewer with the result that ends the program.
    EXPECT_EQ(RunModal(v, [&] { v.Viewer.mnuExitProgram->trigger(); }), TImageViewerForm::mrExitProgram);
}

TEST(ImageViewer, AFolderWithBlanksAtItsEdgesIsShownAndLoopedInto) {
    TViewer v;
    MakeZip(v.Dir, v.Path("a.zip"), {{"p.png", Encode(Coloured(15), "png")}});
    MakeZip(v.Dir, v.Path("b.zip"), {{" trip/ x.png", Encode(Coloured(25), "png")}});
    for (const char* name : {"a.zip", "b.zip"}) v.Global.slFolderZipFiles.Add(QString::fromStdString(v.Path(name)));
    v.PressOK(true, /*folder*/ true);
    v.Open("a.zip");
    v.Viewer.LoadFirstImage();
    v.Viewer.btnSlideShowClick();
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.sCurrentZipFile, QString::fromStdString(v.Path("b.zip")));
    EXPECT_EQ(v.Global.slImageFiles.Items(), QStringList{" trip/ x.png"});
    EXPECT_EQ(v.ShownRed(), 25);
    EXPECT_TRUE(v.Messages().empty());
}

TEST(ImageViewer, AnEntryLargerThanThumbnailsReadIsRefusedWithItsNameAndSize) {
    TViewer v;
    v.Pictures("a.zip", 2);
    // The directory says p1.png holds 300 MB: refused before a byte of it is read.
    pandrel::test::ClaimEntrySize(v.Path("a.zip"), "p1.png", 300000000);
    v.Open("a.zip");
    v.Viewer.LoadFirstImage();
    EXPECT_EQ(v.ShownRed(), 5);
    v.Viewer.btnGoToNextImageClick();
    ASSERT_EQ(v.Messages().size(), 1u);
    EXPECT_EQ(v.Messages()[0].Text, "\"p1.png\" is too large to show (300000000 bytes)");
}

TEST(ImageViewer, NavigationTable) {
    TViewer v;
    v.Pictures("eight.zip", 8);
    v.Open("eight.zip", 3);
    QSignalSpy loads(v.Viewer.ImageViewer, &TImageView::FinishWork);
    v.Viewer.LoadFirstImage();
    ASSERT_EQ(v.ShownRed(), 35);

    using Step = void (TImageViewerForm::*)();
    const struct {
        Step Command;
        int Index;      // iCurrentImageIndex afterwards
        bool Reloads;   // whether an image was loaded again
    } steps[] = {
        {&TImageViewerForm::btnGoToNextImageClick, 4, true},
        {&TImageViewerForm::btnGoToLastImageClick, 7, true},
        {&TImageViewerForm::btnGoToNextImageClick, 7, false},  // no wrap at the end
        {&TImageViewerForm::btnGoToLastImageClick, 7, true},   // reloads what is shown
        {&TImageViewerForm::btnGoToPreviousImageClick, 6, true},
        {&TImageViewerForm::btnGoToFirstImageClick, 0, true},
        {&TImageViewerForm::btnGoToPreviousImageClick, 0, false},
        {&TImageViewerForm::btnGoToFirstImageClick, 0, true},
    };
    for (const auto& s : steps) {
        loads.clear();
        (v.Viewer.*s.Command)();
        EXPECT_EQ(v.Global.iCurrentImageIndex, s.Index);
        EXPECT_EQ(v.Global.sCurrentImage, QString("p%1.png").arg(s.Index));
        EXPECT_EQ(loads.count(), s.Reloads ? 1 : 0) << s.Index;
        EXPECT_EQ(v.ShownRed(), 10 * s.Index + 5);
        EXPECT_EQ(v.Viewer.windowTitle(), QString("Pandrel - p%1.png").arg(s.Index));
    }
    EXPECT_TRUE(v.Messages().empty());

    // An index out of range does nothing: no message, the picture stays.
    for (int index : {-1, 8, 99}) {
        v.Global.iCurrentImageIndex = index;
        v.Viewer.LoadFirstImage();
        EXPECT_EQ(v.ShownRed(), 5);
    }
    v.Global.slImageFiles.Clear();
    v.Global.iImageCount = 0;
    v.Viewer.btnGoToLastImageClick();
    v.Viewer.btnGoToFirstImageClick();
    EXPECT_EQ(v.ShownRed(), 5);
    EXPECT_TRUE(v.Messages().empty());
}

TEST(ImageViewer, KeysAndWheel) {
    TViewer v;
    v.Pictures("five.zip", 5);
    v.Open("five.zip", 2);
    v.Viewer.LoadFirstImage();
    const struct {
        Qt::Key Key;
        int Index;
    } keys[] = {{Qt::Key_Right, 3}, {Qt::Key_Down, 4}, {Qt::Key_Down, 4}, {Qt::Key_Left, 3},
                {Qt::Key_Up, 2},    {Qt::Key_A, 2},    {Qt::Key_Space, 2}};
    for (const auto& k : keys) {
        QTest::keyClick(&v.Viewer, k.Key);
        EXPECT_EQ(v.Global.iCurrentImageIndex, k.Index) << k.Key;
    }

    // The wheel: towards the user is next; only the vertical wheel counts, and a touchpad's small steps
    // count once they make a notch. Every wheel message is taken.
    v.Viewer.show();
    auto wheel = [&](QWidget* over, QPoint delta) {
        QWheelEvent e(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &e);
        return e.isAccepted();
    };
    const struct {
        QPoint Delta;
        int Index;
    } turns[] = {
        {{0, -120}, 3}, {{0, 120}, 2},  {{120, 0}, 2},  {{-120, 0}, 2}, {{0, -40}, 2},
        {{0, -40}, 2},  {{0, -40}, 3},  {{0, -240}, 4}, {{0, -120}, 4},  // at the last image: nothing
    };
    for (const auto& t : turns) {
        EXPECT_TRUE(wheel(&v.Viewer, t.Delta));
        EXPECT_EQ(v.Global.iCurrentImageIndex, t.Index) << t.Delta.x() << "," << t.Delta.y();
    }
    // The view lets the wheel go on to the window (as the window system passes on what a widget ignores).
    EXPECT_FALSE(wheel(v.Viewer.ImageViewer->viewport(), {0, 120}));
    EXPECT_EQ(v.Global.iCurrentImageIndex, 4);
    // The view never zooms or scrolls on the wheel.
    EXPECT_EQ(v.Viewer.ImageViewer->Zoom(), 100);
    v.Viewer.hide();
}

TEST(ImageViewer, ModalResultsAndWhereItEnds) {
    TViewer v;
    v.Pictures("ten.zip", 10);
    v.Open("ten.zip", 3);
    const struct {
        const char* What;
        std::function<void(TViewer&)> Close;
        int Result;
    } cases[] = {
        {"Escape", [](TViewer& t) { QTest::keyClick(&t.Viewer, Qt::Key_Escape); }, 1},
        {"btnExit", [](TViewer& t) { t.Viewer.btnExit->click(); }, 2},
        {"mnuExit", [](TViewer& t) { t.Viewer.mnuExit->trigger(); }, 2},
        {"close box", [](TViewer& t) { t.Viewer.close(); }, 2},
        {"Exit Program", [](TViewer& t) { t.Viewer.mnuExitProgram->trigger(); }, -1},
    };
    for (const auto& c : cases) {
        v.Global.iCurrentImageIndex = 3;
        const int result = RunModal(v, [&] {
            // Steps from image 3 to image 7 with the slideshow running, then closes.
            for (int i = 0; i < 4; ++i) v.Viewer.btnGoToNextImageClick();
            v.Viewer.btnSlideShowClick();
            ASSERT_TRUE(v.Viewer.tmrSlideShow->isActive());
            c.Close(v);
        });
        EXPECT_EQ(result, c.Result) << c.What;
        EXPECT_FALSE(v.Viewer.isVisible()) << c.What;
        EXPECT_EQ(v.Global.iCurrentImageIndex, 7) << c.What;
        EXPECT_EQ(v.Global.sCurrentImage, "p7.png") << c.What;
        // Closing stopped the slideshow: timer off, button released, check mark gone.
        EXPECT_FALSE(v.Viewer.tmrSlideShow->isActive()) << c.What;
        EXPECT_FALSE(v.Viewer.bRunSlideShow);
        EXPECT_FALSE(v.Viewer.btnSlideShow->isChecked());
        EXPECT_FALSE(v.Viewer.mnuSlideShow->isChecked());
    }

    // In full screen, Escape leaves full screen first, and closes the viewer the second time.
    v.Global.iCurrentImageIndex = 0;
    bool wasFullScreen = false, stillOpen = false;
    const int result = RunModal(v, [&] {
        v.Viewer.btnShowFullScreenClick();
        wasFullScreen = v.Viewer.isFullScreen();
        QTest::keyClick(&v.Viewer, Qt::Key_Escape);
        stillOpen = v.Viewer.isVisible() && !v.Viewer.isFullScreen();
        v.Viewer.mnuShowFullScreen->trigger();
        QTest::keyClick(&v.Viewer, Qt::Key_Escape);
        QTest::keyClick(&v.Viewer, Qt::Key_Escape);
    });
    EXPECT_TRUE(wasFullScreen);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(v.Viewer.isFullScreen());  // the next opening starts as a plain window
}

TEST(ImageViewer, CaptionCarriesTheStoredPath) {
    TViewer v;
    MakeZip(v.Dir, v.Path("trip.zip"), {{"holiday/beach.jpg", Encode(Coloured(77), "jpg")}, {"cover.png", Encode(Coloured(9), "png")}});
    v.Open("trip.zip", 1);
    EXPECT_EQ(v.Global.sCurrentImage, "holiday/beach.jpg");
    EXPECT_EQ(v.Viewer.windowTitle(), "Image Viewer");
    v.Viewer.LoadFirstImage();
    EXPECT_EQ(v.Viewer.windowTitle(), "Pandrel - holiday/beach.jpg");
    EXPECT_NEAR(v.ShownRed(), 77, 6);
}

TEST(ImageViewer, ShrinkToFitIsKeptBetweenOpenings) {
    TViewer v;
    MakeZip(v.Dir, v.Path("big.zip"), {{"big.png", Encode(Coloured(50, QSize(2000, 1500)), "png")}});
    v.Open("big.zip");
    v.Viewer.show();
    v.Viewer.LoadFirstImage();
    QCoreApplication::processEvents();
    const QSize view = v.Viewer.ImageViewer->viewport()->size();
    ASSERT_LT(view.width(), 2000);
    EXPECT_EQ(v.Viewer.ImageViewer->DisplayRect().size(), QSize(2000, 1500));  // actual size, scrolled

    v.Viewer.btnShrinkImageToFitWindow->click();
    EXPECT_TRUE(v.Viewer.bShrinkImageToFitWindow);
    EXPECT_TRUE(v.Viewer.btnShrinkImageToFitWindow->isChecked());
    EXPECT_TRUE(v.Viewer.mnuShrinkImageToFitWindow->isChecked());
    QCoreApplication::processEvents();
    const QRect shown = v.Viewer.ImageViewer->DisplayRect();
    EXPECT_TRUE(QRect(QPoint(0, 0), v.Viewer.ImageViewer->viewport()->size()).contains(shown)) << shown.width();
    EXPECT_NEAR(double(shown.width()) / shown.height(), 2000.0 / 1500, 0.01);
    const QImage screen = v.Viewer.ImageViewer->RenderView();
    EXPECT_EQ(qRed(screen.pixel(shown.center())), 50);

    // Closed and opened again: still shrunk.
    v.Viewer.hide();
    v.Viewer.show();
    v.Viewer.LoadFirstImage();
    EXPECT_TRUE(v.Viewer.ImageViewer->AutoShrink());
    EXPECT_TRUE(v.Viewer.btnShrinkImageToFitWindow->isChecked());
    v.Viewer.mnuShrinkImageToFitWindow->trigger();
    EXPECT_FALSE(v.Viewer.ImageViewer->AutoShrink());
    EXPECT_EQ(v.Viewer.ImageViewer->Zoom(), 100);
    EXPECT_FALSE(v.Viewer.btnShrinkImageToFitWindow->isChecked());
    EXPECT_EQ(v.Viewer.ImageViewer->DisplayRect().size(), QSize(2000, 1500));
    v.Viewer.hide();
}

TEST(ImageViewer, SlideshowTicks) {
    TViewer v;
    v.Pictures("eight.zip", 8);
    v.Open("eight.zip", 5);
    v.Viewer.LoadFirstImage();

    // Loop off: the tick that comes while the last image is shown stops the slideshow; the image stays.
    v.Viewer.btnSlideShow->click();
    EXPECT_TRUE(v.Viewer.bRunSlideShow);
    EXPECT_TRUE(v.Viewer.btnSlideShow->isChecked());
    EXPECT_TRUE(v.Viewer.mnuSlideShow->isChecked());
    EXPECT_TRUE(v.Viewer.tmrSlideShow->isActive());
    EXPECT_EQ(v.Viewer.tmrSlideShow->interval(), 3000);
    EXPECT_EQ(v.Global.iCurrentImageIndex, 5);  // the first change comes with the first tick
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 6);
    // The new image comes in with a transition from the cleared view.
    EXPECT_TRUE(v.Viewer.ImageViewer->TransitionRunning() || v.Viewer.Effect == iettNone);
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 7);
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 7);
    EXPECT_EQ(v.ShownRed(), 75);
    EXPECT_FALSE(v.Viewer.bRunSlideShow);
    EXPECT_FALSE(v.Viewer.tmrSlideShow->isActive());
    EXPECT_FALSE(v.Viewer.btnSlideShow->isChecked());
    EXPECT_FALSE(v.Viewer.mnuSlideShow->isChecked());

    // Started on the last image it stops at once, with the loop switch on too.
    v.PressOK(true);
    ASSERT_TRUE(v.Global.bLoopSlideShow);
    v.Viewer.mnuSlideShow->trigger();
    EXPECT_FALSE(v.Viewer.bRunSlideShow);
    EXPECT_FALSE(v.Viewer.btnSlideShow->isChecked());
    EXPECT_FALSE(v.Viewer.tmrSlideShow->isActive());

    // Loop on, started earlier: after the last image comes the first, and it goes on.
    v.Viewer.btnGoToPreviousImageClick();
    v.Viewer.btnSlideShowClick();
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 7);
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 0);
    EXPECT_EQ(v.ShownRed(), 5);
    EXPECT_TRUE(v.Viewer.tmrSlideShow->isActive());
    // Navigating does not stop it; the next tick goes on from the new image.
    v.Viewer.btnGoToLastImageClick();
    EXPECT_TRUE(v.Viewer.bRunSlideShow);
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 0);
    // Hidden by any path, it stops.
    v.Viewer.show();
    v.Viewer.hide();
    EXPECT_FALSE(v.Viewer.bRunSlideShow);
    EXPECT_FALSE(v.Viewer.tmrSlideShow->isActive());

    // One image: Next, Previous and the slideshow do nothing.
    v.Pictures("one.zip", 1);
    v.Open("one.zip");
    v.Viewer.LoadFirstImage();
    v.Viewer.btnGoToNextImageClick();
    v.Viewer.btnGoToPreviousImageClick();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 0);
    v.Viewer.btnSlideShowClick();
    EXPECT_FALSE(v.Viewer.btnSlideShow->isChecked());
    EXPECT_TRUE(v.Messages().empty());
}

TEST(ImageViewer, OptionsApplyDelayEffectAndBackground) {
    TViewer v;
    v.Pictures("four.zip", 4);
    v.Open("four.zip");
    v.Viewer.LoadFirstImage();
    EXPECT_FALSE(v.Viewer.ImageViewer->BackgroundColor().has_value());  // the chessboard

    const struct {
        int Position;
        int Interval;
        int Item;
        int Effect;
    } cases[] = {{0, 500, 0, iettNone}, {1, 1000, 4, iettLeftRight1}, {60, 60000, 26, iettSweepClockwise}};
    for (const auto& c : cases) {
        v.Options.FormActivate();
        v.Options.tbSlideShowDelay->setValue(c.Position);
        v.Options.cboTransitionType->setCurrentIndex(c.Item);
        v.Options.btnOKClick();
        v.Viewer.btnGoToFirstImageClick();
        v.Viewer.btnSlideShowClick();
        EXPECT_EQ(v.Viewer.tmrSlideShow->interval(), c.Interval);
        v.Viewer.tmrSlideShowTimer();
        EXPECT_EQ(v.Viewer.Effect, c.Effect);
        EXPECT_EQ(v.Viewer.ImageViewer->TransitionRunning(), c.Effect != iettNone);
        v.Viewer.btnSlideShowClick();
    }
    // A running transition ends on the plain new view.
    v.Viewer.btnGoToFirstImageClick();
    v.Viewer.btnSlideShowClick();
    v.Viewer.tmrSlideShowTimer();
    ASSERT_TRUE(v.Viewer.ImageViewer->TransitionRunning());
    v.Viewer.ImageViewer->StepTransition(1.0);
    EXPECT_FALSE(v.Viewer.ImageViewer->TransitionRunning());
    EXPECT_EQ(v.ShownRed(), 15);
    // Left to its clock, it ends by itself.
    v.Viewer.tmrSlideShowTimer();
    ASSERT_TRUE(v.Viewer.ImageViewer->TransitionRunning());
    EXPECT_TRUE(pandrel::test::WaitUntil([&] { return !v.Viewer.ImageViewer->TransitionRunning(); }));
    v.Viewer.btnSlideShowClick();

    // A colour chosen and confirmed becomes the background; Cancel changes nothing.
    v.Options.FormActivate();
    v.Options.cboBackgroundColor->setCurrentIndex(v.Options.cboBackgroundColor->findText("Navy"));
    emit v.Options.cboBackgroundColor->activated(v.Options.cboBackgroundColor->currentIndex());
    v.Options.btnCancelClick();
    EXPECT_FALSE(v.Viewer.ImageViewer->BackgroundColor().has_value());
    v.Options.FormActivate();
    EXPECT_EQ(v.Options.cboBackgroundColor->currentText(), "Black");
    v.Options.cboBackgroundColor->setCurrentIndex(v.Options.cboBackgroundColor->findText("Navy"));
    emit v.Options.cboBackgroundColor->activated(v.Options.cboBackgroundColor->currentIndex());
    v.Options.btnOKClick();
    ASSERT_TRUE(v.Viewer.ImageViewer->BackgroundColor().has_value());
    EXPECT_EQ(*v.Viewer.ImageViewer->BackgroundColor(), QColor(0, 0, 128));
    v.Viewer.ImageViewer->Clear();
    EXPECT_EQ(v.Viewer.ImageViewer->RenderView().pixel(0, 0), qRgb(0, 0, 128));
}

TEST(ImageViewer, RandomTransitionDrawsFromTheWholeTable) {
    TViewer v;
    const auto& table = TTransitionPainter::Table();
    const std::set<int> allowed(table.begin(), table.end());
    std::set<int> seen;
    for (int i = 0; i < 20000; ++i) {
        const int e = v.Viewer.GetRandomTransition();
        ASSERT_TRUE(allowed.count(e)) << e;
        seen.insert(e);
    }
    // Each of the 242 entries has the same chance: after 20000 draws every one has come up, "None" too.
    EXPECT_EQ(seen.size(), allowed.size());
    EXPECT_TRUE(seen.count(iettNone));
    EXPECT_EQ(v.Viewer.NextTransition() >= 0, true);
}

TEST(ImageViewer, FailureStopsTheSlideshowBeforeItsMessage) {
    TViewer v;
    MakeZip(v.Dir, v.Path("bad.zip"),
            {{"a0.png", Encode(Coloured(5), "png")},
             {"a1.png", Encode(Coloured(15), "png")},
             {"a2.png", Encode(Coloured(25), "png"), /*bad CRC*/ true},
             {"a3.png", Encode(Coloured(35), "png")}});
    v.Open("bad.zip");
    v.Viewer.LoadFirstImage();
    v.Viewer.btnSlideShowClick();
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.ShownRed(), 15);
    EXPECT_EQ(v.Viewer.windowTitle(), "Pandrel - a1.png");
    v.Viewer.tmrSlideShowTimer();
    const auto messages = v.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Icon, TMsgIcon::Error);
    ASSERT_EQ(v.Prompter.RunningAtMessage.size(), 1u);
    EXPECT_FALSE(v.Prompter.RunningAtMessage[0]);  // stopped before the message, so no box piles up
    EXPECT_FALSE(v.Viewer.btnSlideShow->isChecked());
    // The view stays cleared; the failed entry is the current one; the caption still names the previous.
    EXPECT_FALSE(v.Viewer.ImageViewer->HasImage());
    EXPECT_EQ(v.Global.sCurrentImage, "a2.png");
    EXPECT_EQ(v.Global.iCurrentImageIndex, 2);
    EXPECT_EQ(v.Viewer.windowTitle(), "Pandrel - a1.png");
    v.Viewer.btnGoToNextImageClick();
    EXPECT_EQ(v.ShownRed(), 35);

    // The zip file vanished: one message, the view cleared.
    std::filesystem::remove(v.Path("bad.zip"));
    v.Viewer.btnGoToFirstImageClick();
    EXPECT_EQ(v.Messages().size(), 2u);
    EXPECT_FALSE(v.Viewer.ImageViewer->HasImage());
}

TEST(ImageViewer, AFirstImageThatCannotBeReadKeepsTheViewerClosed) {
    TViewer v;
    v.Pictures("a.zip", 2);
    v.Pictures("b.zip", 3);
    // Counts every time the viewer is shown, and closes one that was opened.
    struct TShows : QObject {
        int Count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) {
                ++Count;
                QTimer::singleShot(0, watched, [watched] { static_cast<TImageViewerForm*>(watched)->btnExitClick(); });
            }
            return false;
        }
    } shows;
    v.Viewer.installEventFilter(&shows);

    v.Open("a.zip", 1);
    EXPECT_EQ(v.Viewer.Execute(), TImageViewerForm::mrCancel);
    EXPECT_EQ(shows.Count, 1);
    EXPECT_EQ(v.Viewer.windowTitle(), "Pandrel - p1.png");

    // The next zip file is gone from disk: its error once, and no viewer, empty or titled with a.zip's image.
    v.Open("b.zip", 2);
    std::filesystem::remove(v.Path("b.zip"));
    EXPECT_EQ(v.Viewer.Execute(), TImageViewerForm::mrCancel);
    EXPECT_EQ(shows.Count, 1);
    EXPECT_FALSE(v.Viewer.isVisible());
    ASSERT_EQ(v.Messages().size(), 1u);
    EXPECT_EQ(v.Messages()[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(v.Messages()[0].Text.contains("b.zip")) << v.Messages()[0].Text.toStdString();
    EXPECT_EQ(v.Viewer.windowTitle(), "Image Viewer");
    // The image asked for stays the current one: the main window keeps its selection.
    EXPECT_EQ(v.Global.sCurrentZipFile, QString::fromStdString(v.Path("b.zip")));
    EXPECT_EQ(v.Global.sCurrentImage, "p2.png");
    EXPECT_EQ(v.Global.iCurrentImageIndex, 2);
    v.Viewer.removeEventFilter(&shows);
}

TEST(ImageViewer, EntryWithAnotherPasswordEndsWithAMessage) {
    TViewer v;
    const std::string src = v.Dir / "src";
    std::filesystem::create_directories(src);
    for (int i = 0; i < 3; ++i)
        pandrel::test::WriteFile(src + "/m" + std::to_string(i) + ".png", Encode(Coloured(60 + i), "png").toStdString());
    const std::string zip = v.Path("mixed.zip");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P one " + ShellQuote(zip) + " m0.png && zip -q -P two " +
                         ShellQuote(zip) + " m1.png && zip -q -P one " + ShellQuote(zip) + " m2.png"),
              0);
    v.Global.sZipPassword = pandrel::TSecureString("one", 3);
    v.Open("mixed.zip");
    v.Viewer.LoadFirstImage();
    EXPECT_EQ(v.ShownRed(), 60);
    v.Viewer.btnGoToNextImageClick();  // refused by the remembered password: ends, never hangs
    const auto messages = v.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Text.contains("Native error: 00067") || messages[0].Text.contains("Native error: 00008"))
        << messages[0].Text.toStdString();
    v.Viewer.btnGoToNextImageClick();
    EXPECT_EQ(v.ShownRed(), 62);
}

TEST(ImageViewer, LoopThroughTheFolderZipFiles) {
    TViewer v;
    v.Pictures("a.zip", 2);
    // b.zip is protected with a password the user has not typed yet; c.zip is no zip file; d.zip has no images.
    const std::string src = v.Dir / "src";
    std::filesystem::create_directories(src);
    pandrel::test::WriteFile(src + "/b0.png", Encode(Coloured(200), "png").toStdString());
    pandrel::test::WriteFile(src + "/notes.txt", "text");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && zip -q -P secret " + ShellQuote(v.Path("b.zip")) +
                         " b0.png && zip -q " + ShellQuote(v.Path("d.zip")) + " notes.txt"),
              0);
    pandrel::test::WriteFile(v.Path("c.zip"), "no zip file");
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"}) v.Global.slFolderZipFiles.Add(QString::fromStdString(v.Path(name)));
    v.PressOK(true, /*folder*/ true);
    v.Open("a.zip");
    v.Viewer.LoadFirstImage();
    v.Viewer.btnSlideShowClick();

    // After the last image of a.zip: b.zip, once its password is given (a wrong one is asked again).
    v.Prompter.Push({TModalResult::mrOk, "wrong", {}, false});
    v.Prompter.Push({TModalResult::mrOk, "secret", {}, false});
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.iCurrentImageIndex, 1);
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.sCurrentZipFile, QString::fromStdString(v.Path("b.zip")));
    EXPECT_EQ(v.Global.slImageFiles.Items(), QStringList{"b0.png"});
    EXPECT_EQ(v.Global.iImageCount, 1);
    EXPECT_EQ(v.Global.sCurrentImage, "b0.png");
    EXPECT_EQ(v.Global.iCurrentImageIndex, 0);
    EXPECT_EQ(std::string(v.Global.sZipPassword.data(), v.Global.sZipPassword.size()), "secret");
    EXPECT_EQ(v.ShownRed(), 200);
    std::vector<TScriptedPrompter::TCall> asked;
    for (const auto& c : v.Prompter.Calls())
        if (c.Kind == TScriptedPrompter::TKind::Password) asked.push_back(c);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Caption, "This File is Password Protected");
    EXPECT_EQ(asked[0].Text, "\"b.zip\"");
    EXPECT_EQ(asked[0].Owner, &v.Viewer);  // over the viewer, not behind it over the main window
    EXPECT_TRUE(v.Viewer.tmrSlideShow->isActive());

    // Then c.zip and d.zip are passed over, and a.zip comes round again.
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.sCurrentZipFile, QString::fromStdString(v.Path("a.zip")));
    EXPECT_EQ(v.Global.iCurrentImageIndex, 0);
    EXPECT_EQ(v.ShownRed(), 5);
    EXPECT_TRUE(v.Messages().empty());

    // A cancelled password passes b.zip over too; with no other zip file the current one loops.
    v.Global.sZipPassword = pandrel::TSecureString();
    v.Viewer.tmrSlideShowTimer();
    v.Prompter.Clear();
    v.Viewer.tmrSlideShowTimer();
    EXPECT_EQ(v.Global.sCurrentZipFile, QString::fromStdString(v.Path("a.zip")));
    EXPECT_EQ(v.Global.iCurrentImageIndex, 0);
    EXPECT_TRUE(v.Viewer.tmrSlideShow->isActive());
}

TEST(ImageViewerOptions, ControlsAndTheLoopSwitch) {
    TarvoGlobal global;
    TScriptedPrompter prompter;
    TImageViewerOptionsDialog d(global, prompter);
    EXPECT_EQ(d.windowTitle(), "Image Viewer Options");
    EXPECT_EQ(d.grpSlideShowDelay->title(), "Slideshow Timer Delay");
    EXPECT_EQ(d.tbSlideShowDelay->minimum(), 0);
    EXPECT_EQ(d.tbSlideShowDelay->maximum(), 60);
    EXPECT_EQ(d.tbSlideShowDelay->value(), 3);
    EXPECT_EQ(d.lblSlideShowDelay->text(), ">= 3 seconds");
    const struct {
        int Position;
        const char* Text;
    } labels[] = {{0, ">= 0.5 seconds"}, {1, ">= 1 second"}, {2, ">= 2 seconds"}, {60, ">= 60 seconds"}};
    for (const auto& l : labels) {
        d.tbSlideShowDelay->setValue(l.Position);
        EXPECT_EQ(d.lblSlideShowDelay->text(), l.Text);
    }
    ASSERT_EQ(d.cboTransitionType->count(), 28);
    EXPECT_EQ(d.cboTransitionType->itemText(0), "None");
    EXPECT_EQ(d.cboTransitionType->itemText(18), "Wipe diagonal from Top Right");
    EXPECT_EQ(d.cboTransitionType->itemText(26), "Half Sweep Clockwise");
    EXPECT_EQ(d.cboTransitionType->currentText(), "Random");
    EXPECT_EQ(d.grpLoopSlideShow->title(), "Slideshow Image Loop");
    EXPECT_EQ(d.rbLoopZipFile->text(), "Loop through all images in the current zip file");
    EXPECT_EQ(d.rbLoopDirectory->text(), "Loop through all zip files in the current folder");
    EXPECT_EQ(d.cboBackgroundColor->currentText(), "Black");
    EXPECT_EQ(d.btnOK->text(), "OK");
    EXPECT_EQ(d.btnCancel->text(), "Cancel");

    // The radio buttons are enabled only while the group's check box is checked.
    EXPECT_FALSE(d.grpLoopSlideShow->isChecked());
    EXPECT_TRUE(d.rbLoopZipFile->isChecked());
    EXPECT_FALSE(d.rbLoopZipFile->isEnabled());
    EXPECT_FALSE(d.rbLoopDirectory->isEnabled());
    d.grpLoopSlideShow->setChecked(true);
    EXPECT_TRUE(d.rbLoopZipFile->isEnabled());
    EXPECT_TRUE(d.rbLoopDirectory->isEnabled());

    // Cancel leaves the switch; the next showing shows it again. OK sets it.
    QTimer::singleShot(0, &d, [&] {
        d.grpLoopSlideShow->setChecked(true);
        d.btnCancel->click();
    });
    EXPECT_EQ(d.ShowModal(), 2);
    EXPECT_FALSE(global.bLoopSlideShow);
    bool shownChecked = true;
    QTimer::singleShot(0, &d, [&] {
        shownChecked = d.grpLoopSlideShow->isChecked();
        d.grpLoopSlideShow->setChecked(true);
        d.btnOK->click();
    });
    EXPECT_EQ(d.ShowModal(), 1);
    EXPECT_FALSE(shownChecked);
    EXPECT_TRUE(global.bLoopSlideShow);
    QTimer::singleShot(0, &d, [&] {
        shownChecked = d.grpLoopSlideShow->isChecked();
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(d.ShowModal(), 2);
    EXPECT_TRUE(shownChecked);
    EXPECT_TRUE(global.bLoopSlideShow);
}
