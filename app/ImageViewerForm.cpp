// The full-size image viewer: navigation, shrink to fit, full screen, the slideshow with its transitions and
// its loop through the images of the zip file or through the zip files of the folder.
#include "app/ImageViewerForm.h"

#include "app/ImageViewerOptionsDialog.h"
#include "app/TarvoGlobal.h"
#include "app/ZipImageReading.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/IconLibrary.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/TransitionPainter.h"
#include "app/widgets/Worker.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <exception>

namespace pandrel::app {

namespace {
constexpr int kControlPanelHeight = 44;
constexpr int kButtonSize = 40;
constexpr int kWheelNotch = 120;  // one notch of a mouse wheel, in eighths of a degree
}  // namespace

TImageViewerForm::TImageViewerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Window), MemStream(std::make_unique<TMemoryStream>()), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("ImageViewerForm"));
    setWindowTitle(QStringLiteral("Image Viewer"));
    setFocusPolicy(Qt::StrongFocus);
    CreateControls();
    resize(908, 671);

    ApplyReaderSettings(zfImageViewer);
    zfImageViewer.OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        zfImageViewerPassword(s, n, p, skip);
    };
    zfImageViewer.OnProcessFileFailure = [this](TZFBaseArchiver* s, const std::string& n, TZFProcessOperation o,
                                                std::int32_t ne, std::int32_t ec, const std::string& m, TZFAction& a) {
        zfImageViewerProcessFileFailure(s, n, o, ne, ec, m, a);
    };
    FRandom.seed(static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch()));
}

TImageViewerForm::~TImageViewerForm() = default;

QToolButton* TImageViewerForm::ImageButton(QWidget* parent, const char* name, const char* hint, const QString& icon,
                                           int x) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QString::fromLatin1(hint));
    b->setIcon(TIconLibrary::Icon(icon));
    b->setIconSize(QSize(28, 28));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(x, (kControlPanelHeight - kButtonSize) / 2, kButtonSize, kButtonSize);
    return b;
}

void TImageViewerForm::CreateControls() {
    ImageViewer = new TImageView(this);
    ImageViewer->setObjectName(QStringLiteral("ImageViewer"));
    // A right click reaches the scroll area's viewport, whose events the area takes over: the menu is
    // opened from the viewport's context-menu event, wherever the platform makes one (press or release).
    ImageViewer->viewport()->installEventFilter(this);
    connect(ImageViewer, &TImageView::FinishWork, this, &TImageViewerForm::ImageViewerFinishWork);

    ControlPanel = new QWidget(this);
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    ControlPanel->setFixedHeight(kControlPanelHeight);
    ControlPanel->installEventFilter(this);
    const QStringList& images = TIconLibrary::ViewerImageNames();
    btnShrinkImageToFitWindow = ImageButton(ControlPanel, "btnShrinkImageToFitWindow",
                                            "Shrink image size to fit window/screen", images[0], 2);
    btnShowFullScreen = ImageButton(ControlPanel, "btnShowFullScreen", "Full screen mode", images[1], 2 + kButtonSize);
    NavigationPanel = new QWidget(ControlPanel);
    NavigationPanel->setObjectName(QStringLiteral("NavigationPanel"));
    NavigationPanel->setGeometry(0, 0, 4 * kButtonSize, kControlPanelHeight);
    btnGoToFirstImage = ImageButton(NavigationPanel, "btnGoToFirstImage", "Go to the first image in the zip file",
                                    images[2], 0);
    btnGoToPreviousImage = ImageButton(NavigationPanel, "btnGoToPreviousImage",
                                       "Go to the previous image in the zip file", images[3], kButtonSize);
    btnGoToNextImage = ImageButton(NavigationPanel, "btnGoToNextImage", "Go to the next image in the zip file",
                                   images[4], 2 * kButtonSize);
    btnGoToLastImage = ImageButton(NavigationPanel, "btnGoToLastImage", "Go to the last image in the zip file",
                                   images[5], 3 * kButtonSize);
    btnSlideShow = ImageButton(ControlPanel, "btnSlideShow", "Start/Stop slideshow", images[6], 0);
    btnImageViewerOptions = ImageButton(ControlPanel, "btnImageViewerOptions", "Image Viewer options", images[7], 0);
    btnExit = ImageButton(ControlPanel, "btnExit", "Exit to main window", images[8], 0);
    // The two toggles stay down while their mode is on; the handlers set their state.
    btnShrinkImageToFitWindow->setCheckable(true);
    btnSlideShow->setCheckable(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ImageViewer, 1);
    layout->addWidget(ControlPanel);

    ImageViewerPopupMenu = new QMenu(this);
    ImageViewerPopupMenu->setObjectName(QStringLiteral("ImageViewerPopupMenu"));
    auto item = [this](const char* name, const char* caption, int image = -1) {
        QAction* a = ImageViewerPopupMenu->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        if (image >= 0) a->setIcon(TIconLibrary::Icon(TIconLibrary::ViewerImageNames()[image]));
        return a;
    };
    mnuShrinkImageToFitWindow = item("mnuShrinkImageToFitWindow", "Shrink Image Size to Fit Window/Screen");
    mnuShrinkImageToFitWindow->setCheckable(true);
    mnuShowFullScreen = item("mnuShowFullScreen", "Full Screen Mode");
    ImageViewerPopupMenu->addSeparator();
    mnuGoToFirstImage = item("mnuGoToFirstImage", "Go to First Image", 2);
    mnuGoToPreviousImage = item("mnuGoToPreviousImage", "Go to Previous Image", 3);
    mnuGoToNextImage = item("mnuGoToNextImage", "Go to Next Image", 4);
    mnuGoToLastImage = item("mnuGoToLastImage", "Go to Last Image", 5);
    ImageViewerPopupMenu->addSeparator();
    mnuSlideShow = item("mnuSlideShow", "Run Slideshow");
    mnuSlideShow->setCheckable(true);
    mnuImageViewerOptions = item("mnuImageViewerOptions", "Image Viewer Options", 7);
    ImageViewerPopupMenu->addSeparator();
    mnuExit = item("mnuExit", "Exit to Main Window", 8);
    mnuExitProgram = item("mnuExitProgram", "Exit Program");

    const struct {
        QToolButton* Button;
        QAction* Item;
        void (TImageViewerForm::*Handler)();
    } commands[] = {
        {btnShrinkImageToFitWindow, mnuShrinkImageToFitWindow, &TImageViewerForm::btnShrinkImageToFitWindowClick},
        {btnShowFullScreen, mnuShowFullScreen, &TImageViewerForm::btnShowFullScreenClick},
        {btnGoToFirstImage, mnuGoToFirstImage, &TImageViewerForm::btnGoToFirstImageClick},
        {btnGoToPreviousImage, mnuGoToPreviousImage, &TImageViewerForm::btnGoToPreviousImageClick},
        {btnGoToNextImage, mnuGoToNextImage, &TImageViewerForm::btnGoToNextImageClick},
        {btnGoToLastImage, mnuGoToLastImage, &TImageViewerForm::btnGoToLastImageClick},
        {btnSlideShow, mnuSlideShow, &TImageViewerForm::btnSlideShowClick},
        {btnImageViewerOptions, mnuImageViewerOptions, &TImageViewerForm::btnImageViewerOptionsClick},
        {btnExit, mnuExit, &TImageViewerForm::btnExitClick},
    };
    for (const auto& c : commands) {
        connect(c.Button, &QToolButton::clicked, this, c.Handler);
        connect(c.Item, &QAction::triggered, this, c.Handler);
    }
    connect(mnuExitProgram, &QAction::triggered, this, &TImageViewerForm::mnuExitProgramClick);

    tmrSlideShow = new QTimer(this);
    tmrSlideShow->setObjectName(QStringLiteral("tmrSlideShow"));
    tmrSlideShow->setInterval(3000);
    connect(tmrSlideShow, &QTimer::timeout, this, &TImageViewerForm::tmrSlideShowTimer);
}

void TImageViewerForm::SetOptionsDialog(TImageViewerOptionsDialog* dialog) {
    FOptions = dialog;
    if (FOptions) connect(FOptions, &TImageViewerOptionsDialog::SettingsApplied, this, &TImageViewerForm::ApplyOptions);
    ApplyOptions();
}

void TImageViewerForm::ApplyOptions() {
    if (!FOptions) return;
    ImageViewer->SetBackgroundColor(FOptions->Settings().BackgroundColor);
    tmrSlideShow->setInterval(SlideShowDelayMs());
}

int TImageViewerForm::SlideShowDelayMs() const {
    return FOptions ? TImageViewerOptionsDialog::SlideShowDelayMs(FOptions->Settings().SlideShowDelayPosition) : 3000;
}

// ---- Opening and closing ----

int TImageViewerForm::Execute() {
    // An empty viewer would stand for an image it does not show; the error already told why.
    if (!LoadFirstImage()) return mrCancel;
    return ShowModal();
}

bool TImageViewerForm::LoadFirstImage() {
    // The caption names an image only once one is shown, never the last one of an earlier opening.
    setWindowTitle(QStringLiteral("Image Viewer"));
    return Guard([this] { ShowImage(FGlobal.iCurrentImageIndex); });
}

int TImageViewerForm::ShowModal() { return exec(); }

void TImageViewerForm::done(int result) {
    // Whatever closes the viewer leaves full screen and stops the slideshow; the next opening starts plain.
    StopSlideShow();
    if (isFullScreen()) setWindowState(windowState() & ~Qt::WindowFullScreen);
    QDialog::done(result);
}

void TImageViewerForm::reject() { done(mrCancel); }

void TImageViewerForm::closeEvent(QCloseEvent* event) {
    StopSlideShow();
    QDialog::closeEvent(event);
}

void TImageViewerForm::hideEvent(QHideEvent* event) {
    StopSlideShow();
    QDialog::hideEvent(event);
}

void TImageViewerForm::btnExitClick() { close(); }

void TImageViewerForm::mnuExitProgramClick() { done(mrExitProgram); }

// ---- Showing an image ----

bool TImageViewerForm::Guard(const std::function<void()>& command) {
    return Guarded(FPrompter, command, [this] { StopSlideShow(); });
}

void TImageViewerForm::ShowImage(int index) {
    if (index < 0 || index >= FGlobal.slImageFiles.Count()) return;
    ImageViewer->Clear();
    FGlobal.iCurrentImageIndex = index;
    FGlobal.sCurrentImage = FGlobal.slImageFiles[index];
    zfImageViewer.SetFileName(ToEngine(FGlobal.sCurrentZipFile));
    {
        TArchiveCloser closer(zfImageViewer);
        zfImageViewer.OpenArchive(fmOpenRead);
        // Emptied but not freed: the next image reuses the memory.
        MemStream->SetSize(0);
        MemStream->SetPosition(0);
        ExtractImageEntry(zfImageViewer, ToEngine(FGlobal.sCurrentImage), *MemStream);
    }
    MemStream->SetPosition(0);
    if (MemStream->Size() < 1) return;  // nothing to decode: the view stays cleared
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(MemStream->Memory()),
                                                    static_cast<qsizetype>(MemStream->Size()));
    if (bRunSlideShow) {
        // The view was cleared first, so every transition starts from the empty background.
        ImageViewer->PrepareTransition();
        ImageViewer->LoadFromBuffer(data);
        Effect = NextTransition();
        ImageViewer->RunTransition(Effect, kTransitionMs);
    } else {
        ImageViewer->LoadFromBuffer(data);
    }
}

void TImageViewerForm::ImageViewerFinishWork() { setWindowTitle(ProductName + QStringLiteral(" - ") + FGlobal.sCurrentImage); }

// ---- Navigation ----

void TImageViewerForm::btnGoToFirstImageClick() {
    FGlobal.iCurrentImageIndex = 0;
    Guard([this] { ShowImage(0); });
}

void TImageViewerForm::btnGoToLastImageClick() {
    FGlobal.iCurrentImageIndex = FGlobal.iImageCount - 1;
    Guard([this] { ShowImage(FGlobal.iCurrentImageIndex); });
}

void TImageViewerForm::btnGoToNextImageClick() {
    if (FGlobal.iCurrentImageIndex >= FGlobal.iImageCount - 1) return;  // no wrap at the last image
    ++FGlobal.iCurrentImageIndex;
    Guard([this] { ShowImage(FGlobal.iCurrentImageIndex); });
}

void TImageViewerForm::btnGoToPreviousImageClick() {
    if (FGlobal.iCurrentImageIndex <= 0) return;
    --FGlobal.iCurrentImageIndex;
    Guard([this] { ShowImage(FGlobal.iCurrentImageIndex); });
}

void TImageViewerForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape leaves full screen first; from the plain window it closes the viewer.
        if (isFullScreen())
            btnShowFullScreenClick();
        else
            done(mrEscape);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        btnGoToNextImageClick();
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        btnGoToPreviousImageClick();
        break;
    default:
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TImageViewerForm::wheelEvent(QWheelEvent* event) {
    // Only the vertical wheel steps through the images: towards the user is next, away is previous. Small
    // steps (touchpads) are gathered until they make one notch.
    event->accept();
    const int dy = event->angleDelta().y();
    if (dy == 0) return;
    if ((dy < 0) != (FWheelDelta < 0)) FWheelDelta = 0;
    FWheelDelta += dy;
    if (FWheelDelta <= -kWheelNotch) {
        FWheelDelta = 0;
        btnGoToNextImageClick();
    } else if (FWheelDelta >= kWheelNotch) {
        FWheelDelta = 0;
        btnGoToPreviousImageClick();
    }
}

// ---- Shrink to fit and full screen ----

void TImageViewerForm::btnShrinkImageToFitWindowClick() {
    bShrinkImageToFitWindow = !bShrinkImageToFitWindow;
    ApplyShrinkToFit();
}

void TImageViewerForm::ApplyShrinkToFit() {
    btnShrinkImageToFitWindow->setChecked(bShrinkImageToFitWindow);
    mnuShrinkImageToFitWindow->setChecked(bShrinkImageToFitWindow);
    ImageViewer->SetAutoShrink(bShrinkImageToFitWindow);
    if (!bShrinkImageToFitWindow) ImageViewer->SetZoom(100);
    ImageViewer->viewport()->update();
}

void TImageViewerForm::btnShowFullScreenClick() {
    if (isFullScreen())
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    else
        setWindowState(windowState() | Qt::WindowFullScreen);
}

bool TImageViewerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ControlPanel && event->type() == QEvent::Resize) ControlPanelResize();
    if (watched == ImageViewer->viewport() && event->type() == QEvent::ContextMenu) {
        ImageViewerPopupMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TImageViewerForm::ControlPanelResize() {
    const int w = ControlPanel->width();
    NavigationPanel->move((w - 46 - NavigationPanel->width()) / 2, 0);
    const int top = (kControlPanelHeight - kButtonSize) / 2;
    btnExit->move(w - 2 - kButtonSize, top);
    btnImageViewerOptions->move(w - 2 - 2 * kButtonSize, top);
    btnSlideShow->move(w - 2 - 3 * kButtonSize, top);
}

// ---- Slideshow ----

void TImageViewerForm::btnSlideShowClick() {
    bRunSlideShow = !bRunSlideShow;
    if (bRunSlideShow)
        StartSlideShow();
    else
        StopSlideShow();
}

void TImageViewerForm::StartSlideShow() {
    btnSlideShow->setChecked(true);
    mnuSlideShow->setChecked(true);
    // Started on the last image, it ends at once, whatever the loop switch says.
    if (FGlobal.iCurrentImageIndex >= FGlobal.iImageCount - 1) {
        StopSlideShow();
        return;
    }
    FRandom.seed(static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch()));
    tmrSlideShow->setInterval(SlideShowDelayMs());
    tmrSlideShow->start();
}

void TImageViewerForm::StopSlideShow() {
    tmrSlideShow->stop();
    btnSlideShow->setChecked(false);
    mnuSlideShow->setChecked(false);
    bRunSlideShow = false;
}

void TImageViewerForm::tmrSlideShowTimer() {
    if (FGlobal.iCurrentImageIndex >= FGlobal.iImageCount - 1) {
        if (!FGlobal.bLoopSlideShow) {
            StopSlideShow();
            return;
        }
        if (FOptions && FOptions->Settings().LoopDirectory && LoopToNextZipFile()) return;
        FGlobal.iCurrentImageIndex = 0;
    } else {
        ++FGlobal.iCurrentImageIndex;
    }
    Guard([this] { ShowImage(FGlobal.iCurrentImageIndex); });
}

int TImageViewerForm::GetRandomTransition() {
    const auto& table = TTransitionPainter::Table();
    std::uniform_int_distribution<int> pick(0, static_cast<int>(table.size()) - 1);
    return table[static_cast<std::size_t>(pick(FRandom))];
}

int TImageViewerForm::NextTransition() {
    const int item = FOptions ? FOptions->Settings().TransitionItem : TImageViewerOptionsDialog::kRandomItem;
    if (item < 0 || item >= TTransitionPainter::kNamedCount) return GetRandomTransition();
    return TTransitionPainter::Table()[static_cast<std::size_t>(item)];
}

void TImageViewerForm::btnImageViewerOptionsClick() {
    if (FOptions) FOptions->ShowModal();  // its result is not needed: OK applies through SettingsApplied
}

// ---- Looping through the folder's zip files ----

bool TImageViewerForm::LoopToNextZipFile() {
    const QStringList& zips = FGlobal.slFolderZipFiles.Items();
    if (zips.isEmpty()) return false;
    // The tick's timer stays off while a zip file is opened (its password may be asked).
    const bool wasRunning = tmrSlideShow->isActive();
    tmrSlideShow->stop();
    const int current = static_cast<int>(zips.indexOf(FGlobal.sCurrentZipFile));
    bool moved = false;
    for (int step = 1; step <= zips.size() && !moved; ++step) {
        const QString& candidate = zips[(current + step) % zips.size()];
        if (candidate == FGlobal.sCurrentZipFile) break;  // round the folder and back: the current one again
        moved = OpenFolderZipFile(candidate);
    }
    if (wasRunning && bRunSlideShow) tmrSlideShow->start();
    return moved;
}

bool TImageViewerForm::OpenFolderZipFile(const QString& path) {
    if (!TFileOperations::IsFile(path)) return false;
    // Listed by the main window's own rule, into a list of the same kind.
    TStringList images = FGlobal.slImageFiles;
    TSecureString password = FGlobal.sZipPassword;
    try {
        TZipArchiver zip;
        ApplyReaderSettings(zip);
        zip.SetFileName(ToEngine(path));
        if (!zip.IsValidArchiveFile()) return false;
        TArchiveCloser closer(zip);
        zip.OpenArchive(fmOpenRead);
        ListImageFiles(zip, images);
        TZFArchiveItem first;
        if (images.Count() == 0 || !FindFirstFileEntry(zip, first)) return false;
        // As the main window opens a protected zip file: the remembered password, else the user's; only the
        // first entry is tested.
        if (first.Encrypted) {
            const std::string entry = first.StoredPath + first.FileName;
            if (!zip.IsFilePasswordValid(entry, password)) {
                TPasswordRequest request;
                request.Title = QStringLiteral("This File is Password Protected");
                request.Instruction = QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
                // Asked over the viewer, which the slideshow keeps in front.
                request.Owner = this;
                for (;;) {
                    QString typed;
                    if (FPrompter.AskPassword(request, typed) != TModalResult::mrOk) return false;
                    const std::vector<TSecureString> forms = PasswordForms(typed);
                    WipeTyped(typed);
                    if (FindPasswordForm(forms, [&](const TSecureString& p) { return zip.IsFilePasswordValid(entry, p); },
                                         password))
                        break;
                }
            }
        }
    } catch (...) {
        // A zip file of the folder that cannot be read is passed over; the slideshow goes on.
        return false;
    }
    FGlobal.sCurrentZipFile = path;
    FGlobal.slImageFiles = images;
    FGlobal.iImageCount = images.Count();
    FGlobal.sZipPassword = password;
    FGlobal.iCurrentImageIndex = 0;
    FGlobal.sCurrentImage = images[0];
    Guard([this] { ShowImage(0); });
    return true;
}

// ---- Handlers of the archive component ----

void TImageViewerForm::zfImageViewerPassword(TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
    // newPassword arrives holding the password just refused; when that is the remembered one, handing it back
    // makes the engine end its loop (the entry fails, error 67) instead of asking for ever.
    newPassword = FGlobal.sZipPassword;
}

void TImageViewerForm::zfImageViewerProcessFileFailure(TZFBaseArchiver*, const std::string&, TZFProcessOperation,
                                                       std::int32_t, std::int32_t, const std::string&,
                                                       TZFAction& action) {
    action = TZFAction::fxaAbort;
}

}  // namespace pandrel::app
