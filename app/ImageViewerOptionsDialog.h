// The image viewer's options: slideshow delay, transition, loop and background.
#pragma once

#include <QColor>
#include <QDialog>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only. OK puts the dialog's settings in force (the loop
// switch into bLoopSlideShow, the rest into Settings()); Cancel changes nothing, and the next showing shows
// the settings in force again.
class TImageViewerOptionsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRandomItem = 27;

    struct TSettings {
        int SlideShowDelayPosition = 3;  // the track bar's position, 0 to 60
        int TransitionItem = kRandomItem;
        // The viewer's background: its chessboard until a colour is chosen here.
        std::optional<QColor> BackgroundColor;
        bool LoopDirectory = false;  // loop through the folder's zip files instead of the current one
    };

    TImageViewerOptionsDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

    // The settings in force (those of the last OK).
    const TSettings& Settings() const { return FSettings; }
    // The delay a track bar position stands for: 0.5 s at 0, P seconds otherwise.
    static int SlideShowDelayMs(int position);
    // ">= 0.5 seconds", ">= 1 second", ">= P seconds".
    static QString SlideShowDelayText(int position);

    // Shows the dialog modally: 1 after OK, 2 after Cancel or the close box.
    int ShowModal();

    void FormActivate();
    void UpdateSlideShowDelayLabel();
    void btnOKClick();
    void btnCancelClick();
    // Escape and the close box close it as Cancel does.
    void reject() override;

    QGroupBox* grpSlideShowDelay = nullptr;
    QSlider* tbSlideShowDelay = nullptr;
    QLabel* lblSlideShowDelay = nullptr;
    QComboBox* cboTransitionType = nullptr;
    QGroupBox* grpLoopSlideShow = nullptr;
    QRadioButton* rbLoopZipFile = nullptr;
    QRadioButton* rbLoopDirectory = nullptr;
    QComboBox* cboBackgroundColor = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

signals:
    // OK has put new settings in force.
    void SettingsApplied();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
    TSettings FSettings;
    bool FColorChosen = false;  // the user picked a colour since the dialog was shown
};

}  // namespace pandrel::app
