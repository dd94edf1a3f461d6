// The image viewer's options.
#include "app/ImageViewerOptionsDialog.h"

#include "app/TarvoGlobal.h"
#include "app/widgets/DialogHelpers.h"
#include "app/widgets/Prompter.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace pandrel::app {

namespace {

// The position of each entry is the index stored as TransitionItem; the viewer uses an index below
// TTransitionPainter::kNamedCount directly as a position in the painter's transition table and
// draws a random effect for any other.
const char* const kTransitionItems[] = {
    "None",
    "Cross Fade",
    "Fade In",
    "Page Flip",
    "Wipe Left to Right",
    "Wipe Top to Bottom",
    "Crisscross Wipe Bounce from Bottom Right",
    "Slide Out Top to Bottom",
    "Expanding Hearts",
    "Random Boxes",
    "Wipe Out from Center",
    "Munchie Devours from Right",
    "Push and Squeeze Right",
    "Shrink to Top Left",
    "Expand Out from Center",
    "Quarters Wipe in to Center",
    "Munchie Devours Three Rows",
    "Curved Wipe from Left",
    "Wipe diagonal from Top Right",
    "Arrow Wipe from Bottom",
    "Horizontal Bow Tie Wipe",
    "Explosion Wipe from Center",
    "Vertical Blinds",
    "Bars in from Left",
    "Expanding Lightning Bolts",
    "Random Puzzle Pieces",
    "Half Sweep Clockwise",
    "Random",
};

// The colours of the picker, black first.
const struct {
    const char* Name;
    QRgb Rgb;
} kColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000}, {"Green", 0x008000},   {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080}, {"Teal", 0x008080},    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},    {"Lime", 0x00FF00},    {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},   {"White", 0xFFFFFF},
};

// Builds a 16×12 colour sample for the background picker; the grey rectangle drawn with a
// one-pixel pen covers exactly the outermost pixels, so even Black and White entries show an edge.
QIcon Swatch(QColor c) {
    QPixmap pm(16, 12);
    pm.fill(c);
    QPainter p(&pm);
    p.setPen(QColor(90, 90, 90));
    p.drawRect(0, 0, 15, 11);
    return QIcon(pm);
}

}  // namespace

// The values set on the controls here are shown only until the first showing; from then on
// FormActivate refills them from the settings in force each time the dialog appears.
TImageViewerOptionsDialog::TImageViewerOptionsDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("ImageViewerOptionsDialog"));
    setWindowTitle(QStringLiteral("Image Viewer Options"));

    grpSlideShowDelay = new QGroupBox(QStringLiteral("Slideshow Timer Delay"), this);
    grpSlideShowDelay->setObjectName(QStringLiteral("grpSlideShowDelay"));
    lblSlideShowDelay = new QLabel(grpSlideShowDelay);
    lblSlideShowDelay->setObjectName(QStringLiteral("lblSlideShowDelay"));
    tbSlideShowDelay = new QSlider(Qt::Horizontal, grpSlideShowDelay);
    tbSlideShowDelay->setObjectName(QStringLiteral("tbSlideShowDelay"));
    // Positions 0 to 60 map to delays through SlideShowDelayMs: position 0 stands for half a
    // second, and every other position stands for that many whole seconds.
    tbSlideShowDelay->setRange(0, 60);
    tbSlideShowDelay->setPageStep(5);
    tbSlideShowDelay->setTickPosition(QSlider::TicksBelow);
    tbSlideShowDelay->setTickInterval(5);
    tbSlideShowDelay->setValue(3);
    // The label follows the slider as it moves, before OK stores anything.
    connect(tbSlideShowDelay, &QSlider::valueChanged, this, [this] { UpdateSlideShowDelayLabel(); });
    auto* delayLayout = new QVBoxLayout(grpSlideShowDelay);
    delayLayout->addWidget(lblSlideShowDelay);
    delayLayout->addWidget(tbSlideShowDelay);

    auto* transitionLabel = new QLabel(QStringLiteral("Slideshow Image Transition Effect:"), this);
    cboTransitionType = new QComboBox(this);
    cboTransitionType->setObjectName(QStringLiteral("cboTransitionType"));
    // Entries are added in table order, so the combo's index equals the stored TransitionItem.
    for (const char* item : kTransitionItems) cboTransitionType->addItem(QString::fromLatin1(item));
    cboTransitionType->setCurrentIndex(kRandomItem);
    cboTransitionType->setMaxVisibleItems(14);
    transitionLabel->setBuddy(cboTransitionType);

    // A group box with a check box: its radio buttons are enabled only while it is checked.
    grpLoopSlideShow = new QGroupBox(QStringLiteral("Slideshow Image Loop"), this);
    grpLoopSlideShow->setObjectName(QStringLiteral("grpLoopSlideShow"));
    grpLoopSlideShow->setCheckable(true);
    grpLoopSlideShow->setChecked(false);
    rbLoopZipFile = new QRadioButton(QStringLiteral("Loop through all images in the current zip file"), grpLoopSlideShow);
    rbLoopZipFile->setObjectName(QStringLiteral("rbLoopZipFile"));
    rbLoopDirectory = new QRadioButton(QStringLiteral("Loop through all zip files in the current folder"), grpLoopSlideShow);
    rbLoopDirectory->setObjectName(QStringLiteral("rbLoopDirectory"));
    rbLoopZipFile->setChecked(true);
    auto* loopLayout = new QVBoxLayout(grpLoopSlideShow);
    loopLayout->addWidget(rbLoopZipFile);
    loopLayout->addWidget(rbLoopDirectory);

    auto* colorLabel = new QLabel(QStringLiteral("Image Viewer Background Color:"), this);
    cboBackgroundColor = new QComboBox(this);
    cboBackgroundColor->setObjectName(QStringLiteral("cboBackgroundColor"));
    for (const auto& c : kColors)
        cboBackgroundColor->addItem(Swatch(QColor(c.Rgb)), QString::fromLatin1(c.Name), QColor(c.Rgb));
    cboBackgroundColor->setCurrentIndex(0);
    colorLabel->setBuddy(cboBackgroundColor);
    // activated fires only on a choice made by the user, not on setCurrentIndex from FormActivate,
    // so an untouched picker never overwrites the stored colour.
    connect(cboBackgroundColor, &QComboBox::activated, this, [this] { FColorChosen = true; });

    auto* buttons = NewOkCancelRow(this, btnOK, btnCancel, QStringLiteral("btnOK"));
    connect(btnOK, &QPushButton::clicked, this, &TImageViewerOptionsDialog::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TImageViewerOptionsDialog::btnCancelClick);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grpSlideShowDelay);
    layout->addWidget(transitionLabel);
    layout->addWidget(cboTransitionType);
    layout->addWidget(grpLoopSlideShow);
    layout->addWidget(colorLabel);
    layout->addWidget(cboBackgroundColor);
    layout->addStretch(1);
    layout->addLayout(buttons);

    UpdateSlideShowDelayLabel();
    // The dialog opens at its preferred size, but never smaller than 420×320.
    resize(sizeHint().expandedTo(QSize(420, 320)));
}

// Example: position 3 gives 3000 ms, the viewer's own default; position 60 gives 60000 ms;
// position 0, and any negative value, gives 500 ms.
int TImageViewerOptionsDialog::SlideShowDelayMs(int position) { return position <= 0 ? 500 : position * 1000; }

// Positions 0 and 1 get their own wording (half a second, and the singular); position 5, for
// instance, reads ">= 5 seconds".
QString TImageViewerOptionsDialog::SlideShowDelayText(int position) {
    if (position == 0) return QStringLiteral(">= 0.5 seconds");
    if (position == 1) return QStringLiteral(">= 1 second");
    return QStringLiteral(">= ") + QString::number(position) + QStringLiteral(" seconds");
}

void TImageViewerOptionsDialog::UpdateSlideShowDelayLabel() {
    lblSlideShowDelay->setText(SlideShowDelayText(tbSlideShowDelay->value()));
}

int TImageViewerOptionsDialog::ShowModal() { return exec(); }

// The base handler runs first, then the controls are reset from the stored settings on every
// showing.
void TImageViewerOptionsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

// The loop switch is read from the shared global state, which the viewer's timer also reads; the
// other values are read from FSettings.
void TImageViewerOptionsDialog::FormActivate() {
    // The dialog shows what is in force, also after a Cancel left other values in its controls.
    grpLoopSlideShow->setChecked(FGlobal.bLoopSlideShow);
    (FSettings.LoopDirectory ? rbLoopDirectory : rbLoopZipFile)->setChecked(true);
    tbSlideShowDelay->setValue(FSettings.SlideShowDelayPosition);
    cboTransitionType->setCurrentIndex(FSettings.TransitionItem);
    // A stored colour that matches none of the entries leaves the picker where it was; with no
    // colour stored, the picker shows Black.
    if (FSettings.BackgroundColor) {
        const int i = cboBackgroundColor->findData(*FSettings.BackgroundColor);
        if (i >= 0) cboBackgroundColor->setCurrentIndex(i);
    } else {
        cboBackgroundColor->setCurrentIndex(0);
    }
    // Cleared so that OK stores a colour only when one was picked during this showing.
    FColorChosen = false;
    UpdateSlideShowDelayLabel();
}

// The loop switch goes into the shared global state, and the delay, transition and colour go into
// FSettings. SettingsApplied is emitted before the dialog closes, so that a connected viewer
// reapplies the background and the timer interval at once.
void TImageViewerOptionsDialog::btnOKClick() {
    FGlobal.bLoopSlideShow = grpLoopSlideShow->isChecked();
    FSettings.LoopDirectory = rbLoopDirectory->isChecked();
    FSettings.SlideShowDelayPosition = tbSlideShowDelay->value();
    // currentIndex is -1 when no item is current; the clamp turns that into 0 and keeps every
    // stored index within the table's range.
    FSettings.TransitionItem = std::clamp(cboTransitionType->currentIndex(), 0, kRandomItem);
    if (FColorChosen) FSettings.BackgroundColor = cboBackgroundColor->currentData().value<QColor>();
    emit SettingsApplied();
    done(static_cast<int>(TModalResult::mrOk));
}

// Nothing is stored; the next showing replaces whatever the controls were left holding.
void TImageViewerOptionsDialog::btnCancelClick() { done(static_cast<int>(TModalResult::mrCancel)); }

// Escape and the close box take the same path as Cancel.
void TImageViewerOptionsDialog::reject() { btnCancelClick(); }

}  // namespace pandrel::app
