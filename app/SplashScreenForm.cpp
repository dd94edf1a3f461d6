// The splash screen.
#include "app/SplashScreenForm.h"

#include "app/widgets/IconLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace pandrel::app {

namespace {
constexpr int kWidth = 420, kHeight = 275;
}

TSplashScreenForm::TSplashScreenForm(const QString& version, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("SplashScreenForm"));
    setFixedSize(kWidth, kHeight);
    FPicture = new QLabel(this);
    FPicture->setGeometry(0, 0, kWidth, kHeight);
    FPicture->setPixmap(QPixmap::fromImage(TIconLibrary::Artwork(QSize(kWidth, kHeight))));

    FProduct = new QLabel(QStringLiteral("Pandrel™"), this);
    FProduct->setObjectName(QStringLiteral("ProductLabel"));
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.9);
    big.setBold(true);
    FProduct->setFont(big);
    FProduct->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    FProduct->adjustSize();
    // The name's baseline area sits at (139, 37) and the version under it at (139, 56); the bigger font
    // grows upwards so the two do not overlap.
    FProduct->move(139, 37 - (FProduct->height() - fontMetrics().height()));

    FVersionLabel = new QLabel(VersionText(version), this);
    FVersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    FVersionLabel->setStyleSheet(QStringLiteral("color: rgb(220, 232, 250); background: transparent;"));
    FVersionLabel->adjustSize();
    FVersionLabel->move(139, 56 + 6);
}

QString TSplashScreenForm::VersionText(const QString& version) {
    return QStringLiteral("Version: ") + (version.isEmpty() ? QStringLiteral("Value Not Available") : version);
}

void TSplashScreenForm::ShowAndPaint() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = rect();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    show();
    raise();
    // The window system maps the window asynchronously; wait (a little) until it can be drawn on.
    QDeadlineTimer deadline(1000);
    while (!(windowHandle() && windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace pandrel::app
