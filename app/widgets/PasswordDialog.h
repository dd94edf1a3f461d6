// The password dialog: an instruction, a hidden edit field, "Show passwords as plain text", and OK,
// Cancel and (when asked for) Abort.
#pragma once

#include "app/widgets/Prompter.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace pandrel::app {

// Main thread only.
class TPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(const TPasswordRequest& request, QWidget* parent = nullptr);

    // Shows the dialog modally: mrOk, mrCancel or mrAbort.
    TModalResult Execute();
    QString Password() const;

    QLineEdit* PasswordEdit() const { return FEdit; }
    QCheckBox* PlainTextBox() const { return FPlainText; }

private:
    QLabel* FInstruction;
    QLineEdit* FEdit;
    QCheckBox* FPlainText;
};

}  // namespace pandrel::app
