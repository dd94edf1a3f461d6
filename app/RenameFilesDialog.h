// The dialog that renames zip files as a numbered series: a new base name, a starting number and a minimum
// number of digits, with a preview of the first names.
#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused, so it keeps its entries between uses; main thread only.
class TRenameFilesDialog : public QDialog {
    Q_OBJECT
public:
    TRenameFilesDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

    // The characters a new name may not hold.
    static const QString InvalidCharacters;
    // base, the number padded with zeros to at least `digits` (1 to 4) digits, and ext: "Trip" 7 3 ".ZIP" gives
    // "Trip007.ZIP"; 0 with one digit gives "0"; larger numbers keep all their digits.
    static QString NumberedName(const QString& base, int number, int digits, const QString& ext);

    // Filled when OK is pressed.
    QString NewFileName;
    int StartingNumber = 1;
    int ZeroPadding = 1;

    // A typed character: false (the key is dropped, after a warning) when the name may not hold it.
    bool edtNewFileNameKeyPress(QChar key);
    void edtNewFileNameChange();
    void UpdateFileNamePreview();
    void btnOkClick();

    QLineEdit* edtNewFileName = nullptr;
    QSpinBox* edtStartingNumber = nullptr;
    QSpinBox* edtMinimumDigits = nullptr;
    QPlainTextEdit* memPreviewText = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
