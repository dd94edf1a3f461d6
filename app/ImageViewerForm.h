// The full-size image viewer with its slideshow.
#pragma once

#include "app/widgets/ImageView.h"
#include "archive/ZipArchiver.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <random>

class QAction;
class QMenu;
class QTimer;
class QToolButton;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;
class TImageViewerOptionsDialog;

// Created once at start-up and reused; main thread only (the slideshow timer fires on the main thread, so a
// tick never overlaps a handler). Controls and fields keep the names the viewer's commands use, and are
// public so that the tests can drive them.
class TImageViewerForm : public QDialog {
    Q_OBJECT
public:
    // The modal results: Escape, the exit commands and the close box, "Exit Program".
    static constexpr int mrEscape = 1;
    static constexpr int mrCancel = 2;
    static constexpr int mrExitProgram = -1;
    static constexpr int kTransitionMs = 500;

    TImageViewerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);
    ~TImageViewerForm() override;

    // The options dialog whose settings the viewer follows (delay, transition, background, loop choice).
    void SetOptionsDialog(TImageViewerOptionsDialog* dialog);

    // What the main window calls: shows image iCurrentImageIndex of the current zip file, then the viewer
    // modally. Returns 1 (Escape), 2 (exit to the main window, close box) or -1 (exit the program); on
    // return sCurrentZipFile, sCurrentImage and iCurrentImageIndex name the image shown last. When that
    // first image cannot be read, its error is shown and the viewer does not open: the result is 2 and the
    // shared state names the image asked for.
    int Execute();
    // The two steps of Execute. LoadFirstImage is false when the image could not be read (its error shown).
    bool LoadFirstImage();
    int ShowModal();

    // ---- Commands ----
    void btnShrinkImageToFitWindowClick();
    void btnShowFullScreenClick();
    void btnGoToFirstImageClick();
    void btnGoToPreviousImageClick();
    void btnGoToNextImageClick();
    void btnGoToLastImageClick();
    void btnSlideShowClick();
    void btnImageViewerOptionsClick();
    void btnExitClick();
    void mnuExitProgramClick();
    void tmrSlideShowTimer();
    void ControlPanelResize();
    void ImageViewerFinishWork();

    // A random entry of the transition table, each of the 242 with the same chance ("None" included).
    int GetRandomTransition();
    // The effect the next slideshow image comes in with: the one chosen in the options, or a random one.
    int NextTransition();
    // The slideshow's delay in force, in milliseconds.
    int SlideShowDelayMs() const;

    void done(int result) override;
    void reject() override;

    // ---- Controls ----
    TImageView* ImageViewer = nullptr;
    QWidget* ControlPanel = nullptr;
    QWidget* NavigationPanel = nullptr;
    QToolButton* btnShrinkImageToFitWindow = nullptr;
    QToolButton* btnShowFullScreen = nullptr;
    QToolButton* btnGoToFirstImage = nullptr;
    QToolButton* btnGoToPreviousImage = nullptr;
    QToolButton* btnGoToNextImage = nullptr;
    QToolButton* btnGoToLastImage = nullptr;
    QToolButton* btnSlideShow = nullptr;
    QToolButton* btnImageViewerOptions = nullptr;
    QToolButton* btnExit = nullptr;

    QMenu* ImageViewerPopupMenu = nullptr;
    QAction* mnuShrinkImageToFitWindow = nullptr;
    QAction* mnuShowFullScreen = nullptr;
    QAction* mnuGoToFirstImage = nullptr;
    QAction* mnuGoToPreviousImage = nullptr;
    QAction* mnuGoToNextImage = nullptr;
    QAction* mnuGoToLastImage = nullptr;
    QAction* mnuSlideShow = nullptr;
    QAction* mnuImageViewerOptions = nullptr;
    QAction* mnuExit = nullptr;
    QAction* mnuExitProgram = nullptr;

    QTimer* tmrSlideShow = nullptr;
    TZipArchiver zfImageViewer;

    // ---- Fields ----
    std::unique_ptr<TMemoryStream> MemStream;  // receives each extracted image, reused
    int Effect = 0;                            // the effect of the latest slideshow transition
    bool bShrinkImageToFitWindow = false;      // kept between openings
    bool bRunSlideShow = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    QToolButton* ImageButton(QWidget* parent, const char* name, const char* hint, const QString& icon, int x);
    // Extracts entry index of slImageFiles into MemStream and shows it; the engine's exceptions leave it.
    void ShowImage(int index);
    // Runs a command that may fail in the engine: on a failure the slideshow stops first, then the message
    // is shown, so that ticks cannot pile error boxes up. False after a failure.
    bool Guard(const std::function<void()>& command);
    void ApplyShrinkToFit();
    void StartSlideShow();
    void StopSlideShow();
    void ApplyOptions();
    // Moves the slideshow on to the next zip file of the folder that holds images and can be opened;
    // false when none other can.
    bool LoopToNextZipFile();
    bool OpenFolderZipFile(const QString& path);
    void zfImageViewerPassword(TZFBaseArchiver* sender, const std::string& fileName, TSecureString& newPassword,
                               bool& skipFile);
    void zfImageViewerProcessFileFailure(TZFBaseArchiver* sender, const std::string& fileName,
                                         TZFProcessOperation operation, std::int32_t nativeError,
                                         std::int32_t errorCode, const std::string& errorMessage, TZFAction& action);

    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
    TImageViewerOptionsDialog* FOptions = nullptr;
    std::mt19937 FRandom;
    int FWheelDelta = 0;  // wheel turns gathered until one notch (touchpads send small steps)
};

}  // namespace pandrel::app
