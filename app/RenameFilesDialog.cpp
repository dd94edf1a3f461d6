// The rename dialog: what may be typed, the preview, and the values it hands back.
#include "app/RenameFilesDialog.h"

#include "app/TarvoGlobal.h"
#include "app/widgets/DialogHelpers.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pandrel::app {

// Both the key filter and the paste cleanup check against this same set, so typed and pasted text
// obey one rule.
const QString TRenameFilesDialog::InvalidCharacters = QStringLiteral("\"*/:<>?\\|");

// qBound keeps the width between 1 and 4, so a digits value of 0 pads as 1 and a value of 7 pads
// as 4; the width is only a minimum, so 12345 with 3 digits still gives all five digits.
QString TRenameFilesDialog::NumberedName(const QString& base, int number, int digits, const QString& ext) {
    // Zeros in front up to the minimum; a zero is written as "0" too (printf's "%.d" would write nothing).
    return base + QStringLiteral("%1").arg(number, qBound(1, digits, 4), 10, QLatin1Char('0')) + ext;
}

TRenameFilesDialog::TRenameFilesDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("RenameFilesDialog"));
    setWindowTitle(QStringLiteral("Rename Files"));
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral("File Rename Options"), this);
    auto* form = new QFormLayout(group);
    edtNewFileName = new QLineEdit(group);
    edtNewFileName->setObjectName(QStringLiteral("edtNewFileName"));
    edtNewFileName->setMinimumWidth(240);
    // Key presses go through eventFilter first, so a refused character is dropped before the line
    // edit inserts it.
    edtNewFileName->installEventFilter(this);
    edtStartingNumber = new QSpinBox(group);
    edtStartingNumber->setObjectName(QStringLiteral("edtStartingNumber"));
    edtStartingNumber->setRange(0, 9999);
    edtStartingNumber->setValue(1);
    edtMinimumDigits = new QSpinBox(group);
    edtMinimumDigits->setObjectName(QStringLiteral("edtMinimumDigits"));
    edtMinimumDigits->setRange(1, 4);
    edtMinimumDigits->setValue(1);
    // The preview lies on a disabled panel: it is read, never edited.
    auto* previewPanel = new QWidget(group);
    auto* previewLayout = new QVBoxLayout(previewPanel);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    memPreviewText = new QPlainTextEdit(previewPanel);
    memPreviewText->setObjectName(QStringLiteral("memPreviewText"));
    memPreviewText->setLineWrapMode(QPlainTextEdit::NoWrap);
    memPreviewText->setReadOnly(true);
    // Six lines of height hold the five preview names plus the "..." line without scrolling; the
    // 12 pixels leave room for the frame.
    memPreviewText->setFixedHeight(memPreviewText->fontMetrics().lineSpacing() * 6 + 12);
    previewLayout->addWidget(memPreviewText);
    // Disabling the panel also disables the preview inside it, which is a child of the panel.
    previewPanel->setEnabled(false);
    form->addRow(QStringLiteral("Enter new file name:"), edtNewFileName);
    form->addRow(QStringLiteral("Start numbering files at:"), edtStartingNumber);
    form->addRow(QStringLiteral("Minimum digits in file name:"), edtMinimumDigits);
    form->addRow(QStringLiteral("Preview:"), previewPanel);

    auto* buttons = NewOkCancelRow(this, btnOk, btnCancel);
    // OK stays disabled until edtNewFileNameChange sees a name with at least one non-space
    // character.
    btnOk->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    // textChanged fires for typing, pasting and setText, so the cleanup blocks this signal while
    // it rewrites the text.
    connect(edtNewFileName, &QLineEdit::textChanged, this, [this] { edtNewFileNameChange(); });
    connect(edtStartingNumber, &QSpinBox::valueChanged, this, [this] { UpdateFileNamePreview(); });
    connect(edtMinimumDigits, &QSpinBox::valueChanged, this, [this] { UpdateFileNamePreview(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The size is fixed from the finished layout's hint, so the dialog cannot be resized.
    setFixedSize(sizeHint());
}

bool TRenameFilesDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtNewFileName && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Only keys that produce exactly one character are checked; keys with no text, such as
        // arrows or Backspace, pass through unchanged. Returning true swallows the key.
        if (text.size() == 1 && !edtNewFileNameKeyPress(text[0])) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TRenameFilesDialog::showEvent(QShowEvent* event) {
    // Centred on the desktop, not on the main window.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // A rectangle of the dialog's size is centred on the screen's available area, which leaves
        // out taskbars, and its corner becomes the window position.
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    QDialog::showEvent(event);
}

bool TRenameFilesDialog::edtNewFileNameKeyPress(QChar key) {
    if (!InvalidCharacters.contains(key)) return true;
    FPrompter.MessageBox({ProductName, QLatin1Char('"') + QString(key) + QStringLiteral("\" is not a valid filename character."),
                          TMsgIcon::Warning, mbOK});
    return false;
}

void TRenameFilesDialog::edtNewFileNameChange() {
    // Pasted text may hold what typing refuses.
    QString text = edtNewFileName->text();
    QString clean;
    for (QChar c : text)
        if (!InvalidCharacters.contains(c)) clean += c;
    if (clean != text) {
        // The cursor moves left by the number of removed characters. For example, with "a:b"
        // pasted and the cursor at 3, the cleaned text is "ab" and the cursor goes to 2. qMax
        // keeps the position at 0 or more when the removed characters lay after the cursor.
        const int cursor = edtNewFileName->cursorPosition() - static_cast<int>(text.size() - clean.size());
        // The blocker stops setText from re-entering this handler through textChanged; signals
        // resume when the blocker leaves scope.
        QSignalBlocker block(edtNewFileName);
        edtNewFileName->setText(clean);
        edtNewFileName->setCursorPosition(qMax(0, cursor));
    }
    btnOk->setEnabled(!clean.trimmed().isEmpty());
    UpdateFileNamePreview();
}

void TRenameFilesDialog::UpdateFileNamePreview() {
    memPreviewText->clear();
    const QString text = edtNewFileName->text();
    // A blank name leaves the preview empty, matching the disabled OK button.
    if (text.trimmed().isEmpty()) return;
    int start = 0;
    while (start < text.size() && text[start].isSpace()) ++start;
    const QString base = text.mid(start);
    QStringList lines;
    // Five consecutive numbers from the start value: start 9 with 2 digits gives "Trip09.zip"
    // through "Trip13.zip".
    for (int i = 0; i < 5; ++i)
        lines << NumberedName(base, edtStartingNumber->value() + i, edtMinimumDigits->value(), QStringLiteral(".zip"));
    lines << QStringLiteral("...");
    memPreviewText->setPlainText(lines.join(QLatin1Char('\n')));
    // The view scrolls back to the first name after new text is set.
    memPreviewText->moveCursor(QTextCursor::Start);
}

void TRenameFilesDialog::btnOkClick() {
    // The text is stored exactly as it stands in the field, leading spaces included; the fields
    // keep their values for the next use of the dialog.
    NewFileName = edtNewFileName->text();
    StartingNumber = edtStartingNumber->value();
    ZeroPadding = edtMinimumDigits->value();
    accept();
}

}  // namespace pandrel::app
