// The dialog that takes the password for password-protected copies.
#include "app/AddPasswordDialog.h"

#include "app/TarvoGlobal.h"
#include "app/TypedPassword.h"
#include "app/widgets/DialogHelpers.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pandrel::app {

// FGlobal receives the accepted password bytes; FPrompter shows every refusal and is handed to
// Guarded around the OK handler.
TAddPasswordDialog::TAddPasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("AddPasswordDialog"));
    setWindowTitle(QStringLiteral("Create Password Protected Copy of Zip Files"));
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral("Create Password"), this);
    auto* grid = new QGridLayout(group);
    edtPassword = NewPasswordEdit(group, QStringLiteral("edtPassword"));
    edtPasswordConfirmation = NewPasswordEdit(group, QStringLiteral("edtPasswordConfirmation"));
    grid->addWidget(new QLabel(QStringLiteral("Enter a password for the zip files:"), group), 0, 0);
    grid->addWidget(edtPassword, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Enter the password again to confirm:"), group), 2, 0);
    grid->addWidget(edtPasswordConfirmation, 3, 0);

    cbDeleteZipFiles = new QCheckBox(
        QStringLiteral("Delete existing non-password protected zip files after password protected zip files are created"),
        this);
    cbDeleteZipFiles->setObjectName(QStringLiteral("cbDeleteZipFiles"));

    auto* buttons = NewOkCancelRow(this, btnOk, btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(cbDeleteZipFiles);
    layout->addLayout(buttons);
    // OK does not accept directly: btnOkClick runs under Guarded and calls accept only once every
    // check has passed, while Cancel rejects straight away.
    connect(btnOk, &QPushButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Fixed to the layout's preferred size, so the dialog cannot be resized.
    setFixedSize(sizeHint());
}

void TAddPasswordDialog::showEvent(QShowEvent* event) {
    CentreOnParent(this);
    QDialog::showEvent(event);
}

void TAddPasswordDialog::btnOkClick() {
    // refuse returns void, so each "return refuse(...)" below both reports the error and leaves
    // without accepting, keeping the typed text in the fields.
    auto refuse = [this](const QString& text) {
        FPrompter.MessageBox({QStringLiteral("Error"), text, TMsgIcon::Error, mbOK});
    };
    const QString password = edtPassword->text();
    // A password of only spaces, such as "   ", is refused as blank here, before the check on
    // surrounding spaces.
    if (password.trimmed().isEmpty()) return refuse(QStringLiteral("The password cannot be blank."));
    // " abc" trims to "abc", so it differs and is refused; inner spaces as in "a b" pass.
    if (password != password.trimmed())
        return refuse(QStringLiteral("The password cannot contain blank spaces before or after the password."));
    // Compared exactly, with letter case and without trimming.
    if (password != edtPasswordConfirmation->text())
        return refuse(QStringLiteral("The passwords do not match. Please enter the same password in both fields."));
    TSecureString bytes;
    // The bytes are stored only when AnsiPasswordBytes reports that every character could be
    // converted; otherwise the dialog stays open.
    if (!AnsiPasswordBytes(password, bytes))
        return refuse(QStringLiteral("The password contains characters that a zip file password cannot hold. Use "
                                     "letters, digits and symbols of the Western European character set."));
    // Set in the shared global before accept, so the caller finds it there once the dialog has
    // closed as accepted.
    FGlobal.sAddPassword = bytes;
    accept();
}

}  // namespace pandrel::app
