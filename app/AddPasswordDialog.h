// The dialog that takes the password for password-protected copies, typed twice.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused, so it keeps what was typed within one run; main thread only.
class TAddPasswordDialog : public QDialog {
    Q_OBJECT
public:
    TAddPasswordDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

    // The checks of OK: a password that is not blank, has no blanks around it, was typed the same twice and
    // can be stored as zip passwords are (the ANSI code page); then sAddPassword is set and the dialog closes.
    void btnOkClick();

    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtPasswordConfirmation = nullptr;
    QCheckBox* cbDeleteZipFiles = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
