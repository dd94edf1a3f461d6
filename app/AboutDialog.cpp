// The about box.
#include "app/AboutDialog.h"

#include "app/Version.h"
#include "app/widgets/DialogHelpers.h"
#include "app/widgets/IconLibrary.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace pandrel::app {

namespace {
// Sizes in pixels of the fixed dialog and of the square picture; the frame around the picture is
// kPicture + 4 on each side (137 + 4 = 141), which leaves a 2-pixel border around the label placed
// at (2, 2) inside it.
constexpr int kWidth = 500, kHeight = 355, kPicture = 137;
}  // namespace

// OpenUrl starts as the desktop services handler, and the link click handler calls whatever
// OpenUrl holds at click time, so replacing it after construction changes how acknowledgement
// links open.
TAboutDialog::TAboutDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Pandrel"));
    setModal(true);
    // Fixed size, because every child below is placed by absolute geometry rather than by a
    // layout, and a resize would leave them where they are.
    setFixedSize(kWidth, kHeight);

    // The picture in a lowered frame at the top left.
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setGeometry(12, 12, kPicture + 4, kPicture + 4);
    Picture = new QLabel(frame);
    Picture->setGeometry(2, 2, kPicture, kPicture);
    Picture->setPixmap(QPixmap::fromImage(TIconLibrary::Artwork(QSize(kPicture, kPicture))));

    ProductLabel = new QLabel(QStringLiteral("Pandrel™"), this);
    ProductLabel->setObjectName(QStringLiteral("ProductLabel"));
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    ProductLabel->setFont(big);
    ProductLabel->adjustSize();
    // Raises the big label by how much taller it is than a line of the dialog's normal font; for
    // example, a label 28 pixels high over a 16-pixel line moves to y = 37 - 12 = 25.
    ProductLabel->move(163, 37 - (ProductLabel->height() - fontMetrics().height()));
    VersionLabel = new QLabel(this);
    VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    // Created without text, so it has no useful size yet; FormCreate, called at the end of the
    // constructor, sets the text and sizes it.
    VersionLabel->move(163, 56 + 6);

    lblAcknowledgements = new QLabel(this);
    lblAcknowledgements->setObjectName(QStringLiteral("lblAcknowledgements"));
    lblAcknowledgements->setTextFormat(Qt::RichText);
    lblAcknowledgements->setWordWrap(true);
    // Must stay false: with it true, QLabel opens links through QDesktopServices itself instead of
    // emitting linkActivated, and OpenUrl would never be called.
    lblAcknowledgements->setOpenExternalLinks(false);
    // Only the links react to mouse and keyboard, so the text cannot be selected but Tab can still
    // reach each link.
    lblAcknowledgements->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lblAcknowledgements->setText(QStringLiteral(
        "<p>Pandrel is built with the <a href=\"https://www.qt.io/\">Qt</a> toolkit, "
        "<a href=\"https://zlib.net/\">zlib</a>, <a href=\"https://www.openjpeg.org/\">OpenJPEG</a> and "
        "<a href=\"https://exiv2.org/\">Exiv2</a>.</p>"
        "<p>The icons of its menus and buttons are the program's own, drawn as it runs.</p>"));
    // The text spans from x = 163 to 16 pixels short of the right edge: 500 - 163 - 16 = 321
    // pixels wide and 180 high, with word wrap on.
    lblAcknowledgements->setGeometry(163, 100, kWidth - 163 - 16, 180);
    lblAcknowledgements->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    connect(lblAcknowledgements, &QLabel::linkActivated, this,
            [this](const QString& link) { lblAcknowledgementsLinkClick(link); });

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    // A 2-pixel rule at y = 355 - 60 = 295, inset 12 pixels from both sides (476 wide), separating
    // the text from the OK button.
    separator->setGeometry(12, kHeight - 60, kWidth - 24, 2);

    // OK is both the default and the cancel button: Enter and Escape close the box.
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    // An 88 by 30 button at x = 500 - 12 - 88 = 400 and y = 355 - 44 = 311, i.e. 12 pixels from
    // the right and 14 from the bottom.
    btnOk->setGeometry(kWidth - 12 - 88, kHeight - 44, 88, 30);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // The build version is read as Latin-1; an empty result makes FormCreate show the "Value Not
    // Available" text.
    FormCreate(QString::fromLatin1(BuildVersion()));
}

void TAboutDialog::FormCreate(const QString& version) {
    VersionLabel->setText(QStringLiteral("Version: ") + (version.isEmpty() ? QStringLiteral("Value Not Available") : version));
    // The label was only moved, never sized, so it must grow to fit whatever text FormCreate put
    // in it.
    VersionLabel->adjustSize();
}

// An empty OpenUrl makes the click do nothing, and the bool it returns is not looked at.
void TAboutDialog::lblAcknowledgementsLinkClick(const QString& link) {
    // The desktop's failures to open a page are its own to show.
    if (OpenUrl) OpenUrl(QUrl(link));
}

void TAboutDialog::showEvent(QShowEvent* event) {
    // Centred on each show rather than once, since the same dialog is shown again and its parent
    // may have moved; this is done before the base class shows it.
    CentreOnParent(this);
    QDialog::showEvent(event);
}

}  // namespace pandrel::app
