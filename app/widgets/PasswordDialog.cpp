// The password dialog.
#include "app/widgets/PasswordDialog.h"

#include "app/widgets/DialogHelpers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pandrel::app {

TPasswordDialog::TPasswordDialog(const TPasswordRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowTitle(request.Title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    FInstruction = new QLabel(request.Instruction, this);
    FInstruction->setWordWrap(true);
    FEdit = new QLineEdit(this);
    FEdit->setEchoMode(QLineEdit::Password);
    FEdit->setMinimumWidth(320);
    // A MaxLength of 0 or below leaves the field's own limit in place.
    if (request.MaxLength > 0) FEdit->setMaxLength(request.MaxLength);
    FEdit->setText(request.Initial);
    // The initial text starts selected, so the first key typed replaces it.
    FEdit->selectAll();
    FPlainText = new QCheckBox(QStringLiteral("Show passwords as plain text"), this);
    // When disabled, the box cannot be ticked, so the field stays in Password echo mode.
    FPlainText->setEnabled(request.AllowPlainText);
    connect(FPlainText, &QCheckBox::toggled, this,
            [this](bool on) { FEdit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Ok);
    buttons->addButton(QDialogButtonBox::Cancel);
    if (request.WithAbort) {
        QPushButton* abort = buttons->addButton(QDialogButtonBox::Abort);
        // Abort ends exec() with mrAbort's value, 3, which Execute passes through.
        connect(abort, &QPushButton::clicked, this, [this] { done(static_cast<int>(TModalResult::mrAbort)); });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(static_cast<int>(TModalResult::mrOk)); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(static_cast<int>(TModalResult::mrCancel)); });

    layout->addWidget(FInstruction);
    layout->addWidget(FEdit);
    layout->addWidget(FPlainText);
    // When PlainTextBox is false, the box is hidden before the size is fixed, so the layout leaves
    // no room for it.
    FPlainText->setVisible(request.PlainTextBox);
    layout->addWidget(buttons);
    // OK, which the button box makes the default button; not the check box under the GNOME theme.
    ReturnPressesDefaultButton(this);
    // The size is fixed to the layout's hint, so the dialog cannot be resized.
    setFixedSize(sizeHint());
}

TModalResult TPasswordDialog::Execute() {
    // The edit gets the focus before exec(), so typing goes straight into the password field.
    FEdit->setFocus();
    // Escape ends through QDialog::reject with 0, which the mapping below turns into mrCancel, as
    // it does any other value.
    const int r = exec();
    // Closing the window counts as Cancel.
    return r == static_cast<int>(TModalResult::mrOk) || r == static_cast<int>(TModalResult::mrAbort)
               ? static_cast<TModalResult>(r)
               : TModalResult::mrCancel;
}

// This returns the text whatever the result; the prompter reads it only after mrOk.
QString TPasswordDialog::Password() const { return FEdit->text(); }

}  // namespace pandrel::app
