// The splash screen shown while the program starts: artwork, the product name and the version.
#pragma once

#include <QLabel>
#include <QWidget>

namespace pandrel::app {

// Main thread only.
class TSplashScreenForm : public QWidget {
    Q_OBJECT
public:
    // `version` is the program's version; empty when the build gave none.
    explicit TSplashScreenForm(const QString& version, QWidget* parent = nullptr);

    // "Version: " and the version, or "Version: Value Not Available".
    static QString VersionText(const QString& version);

    QLabel* ProductLabel() const { return FProduct; }
    QLabel* VersionLabel() const { return FVersionLabel; }

    // Shows the window centred on the screen and returns once it has really been painted, so that it
    // stays visible while the main thread is busy creating the windows.
    void ShowAndPaint();

private:
    QLabel* FPicture;
    QLabel* FProduct;
    QLabel* FVersionLabel;
};

}  // namespace pandrel::app
