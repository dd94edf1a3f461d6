// The dialog that takes the current password for unprotected copies and keeps the zip files it opens.
#include "app/RemovePasswordDialog.h"

#include "app/ArchiveCloser.h"
#include "app/EntryLookup.h"
#include "app/TarvoGlobal.h"
#include "app/TypedPassword.h"
#include "app/ZipCopy.h"
#include "app/widgets/DialogHelpers.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "base/ScopeGuard.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pandrel::app {

namespace {

// Whether the first file of the zip file opens with the password.
bool FirstFileTakes(TZipArchiver& zip, const QString& zipFile, const TSecureString& password) {
    try {
        zip.SetFileName(zipFile.toUtf8().toStdString());
        if (!zip.IsValidArchiveFile()) return false;
        zip.OpenArchive(fmOpenRead);
        TArchiveCloser close(zip);
        TZFArchiveItem first;
        if (!zip.FindFirst("*.*", first, TZFSearchAttr::AnyFile)) return false;
        // Found by its plain name, not as a mask reaching into every folder; the caller's setting is put back
        // also when the check raises.
        const TScopedValue<bool> plainName(zip.Options().Recurse, false);
        return zip.IsFilePasswordValid(EntryName(first), password);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TRemovePasswordDialog::TRemovePasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), ZipUtils(std::make_unique<TCopyArchiver>(TZFCryptoAlgorithm::caPkzipClassic)),
      FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("RemovePasswordDialog"));
    setWindowTitle(QStringLiteral("Create Non-Password Protected Copy of Zip Files"));
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral("Remove Password"), this);
    auto* box = new QVBoxLayout(group);
    edtPassword = NewPasswordEdit(group, QStringLiteral("edtPassword"));
    auto* note = new QLabel(QStringLiteral("Note: Encrypted zip files with passwords that do not match the password you "
                                           "enter above will be skipped."),
                            group);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: red;"));
    box->addWidget(new QLabel(QStringLiteral("Enter the current password for the zip files:"), group));
    box->addWidget(edtPassword);
    box->addWidget(note);

    cbDeleteZipFiles = new QCheckBox(
        QStringLiteral("Delete existing password protected zip files after non-password protected zip files are created"),
        this);
    cbDeleteZipFiles->setObjectName(QStringLiteral("cbDeleteZipFiles"));

    auto* buttons = NewOkCancelRow(this, btnOk, btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(cbDeleteZipFiles);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A fixed size that takes the wrapped note's height at the dialog's width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TRemovePasswordDialog::~TRemovePasswordDialog() = default;

void TRemovePasswordDialog::showEvent(QShowEvent* event) {
    CentreOnParent(this);
    QDialog::showEvent(event);
}

void TRemovePasswordDialog::btnOkClick() {
    const QString typed = edtPassword->text();
    if (typed.trimmed().isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), QStringLiteral("The password cannot be blank."), TMsgIcon::Error, mbOK});
        return;
    }
    // The password as typed, blanks and all: in the ANSI code page as zip passwords are kept, and in UTF-8 as
    // zip tools on this platform store it (the only form for characters the ANSI page lacks).
    for (const TSecureString& password : PasswordForms(typed)) {
        QStringList kept;
        for (const QString& zipFile : FGlobal.slDecryptFiles.Items())
            if (FirstFileTakes(*ZipUtils, zipFile, password)) kept << zipFile;
        if (kept.isEmpty()) continue;
        FGlobal.sRemovePassword = password;
        FGlobal.slDecryptFiles.Clear();
        for (const QString& zipFile : kept) FGlobal.slDecryptFiles.Add(zipFile);
        accept();
        return;
    }
    // The password is not repeated in the box: it could be read over a shoulder or in a screenshot.
    FPrompter.MessageBox({QStringLiteral("Error"),
                          QStringLiteral("The password you entered is not the correct password for the selected zip file(s)."),
                          TMsgIcon::Error, mbOK});
}

}  // namespace pandrel::app
