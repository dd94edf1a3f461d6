// The dialog that takes the current password of the zip files of which unprotected copies are to be made.
#pragma once

#include "archive/ZipArchiver.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused, so it keeps what was typed within one run; main thread only.
class TRemovePasswordDialog : public QDialog {
    Q_OBJECT
public:
    TRemovePasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);
    ~TRemovePasswordDialog() override;

    // The checks of OK: a password that is not blank and opens the first file of at least one zip file of
    // slDecryptFiles; the list keeps those it opens, sRemovePassword is set and the dialog closes.
    void btnOkClick();

    QLineEdit* edtPassword = nullptr;
    QCheckBox* cbDeleteZipFiles = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    // The dialog's own archive component, for the password checks.
    std::unique_ptr<TZipArchiver> ZipUtils;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
