// The EXIF information dialog: a modeless tool window beside the main window. It also reads, for the status
// bar, the selected image's size, date and dimensions.
#pragma once

#include "app/widgets/ImageParams.h"
#include "archive/ZipArchiver.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

#include <QDialog>
#include <QLocale>
#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// ---- Value formatters ----
// A fraction of 10^Digits with both terms divided, pass after pass, by every common divisor from 10 down to 2.
// Where Value * 10^Digits does not fit 32 bits, fewer digits are taken; at none the numerator is saturated.
void FloatToFraction(std::int32_t Digits, std::int32_t& Num, std::int32_t& Den, double Value);
// "1/250", "5/2", "8333/500000".
QString ExposureTimeToText(double Value);
// The APEX shutter speed as "1/" and the whole part of 2^Value; empty for a negative value.
QString ShutterSpeedToText(double Value);
QString MeteringModeToText(std::int64_t Value);
QString FlashToText(std::int64_t Value);
QString ColorSpaceToText(std::int64_t Value);
// The shortest general form of a double (up to 15 significant digits), the locale's decimal separator and
// no group separators: 2.8, 72.
QString GeneralFloatText(double Value, const QLocale& locale = QLocale());
// "June 22, 2015 3:04:05 pm": the locale's month names, a literal lower-case am or pm.
QString ExifDateTimeText(const QDateTime& Value, const QLocale& locale = QLocale());

// Created once at start-up and reused; main thread only.
class TImageExifDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 18;

    TImageExifDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);
    ~TImageExifDialog() override;

    // Reads the image sCurrentImage of sCurrentZipFile: its size and date from the zip file's directory (the
    // entry found by its exact stored name), then its parameters, and fills the grid. The engine's exceptions
    // leave it (the archive closed); the caller shows them, and the dialog says under its empty grid why the
    // image has no information, as it does for data that are no picture.
    void GetImageInfo();
    // The seventeen property texts, "X-Resolution" and "Y-Resolution" in capitals, and no values.
    void ResetImageInfo();
    // The rows from the parameters read last; a value the image lacks stays empty.
    void SetImageInfo();

    // The grid's text at (column, row), row 0 being the headers.
    QString Cells(int col, int row) const;

    // The parameters GetImageInfo read last.
    TImageParams Params;

    QTableWidget* ImageInfoGrid = nullptr;
    QLabel* lblNoInformation = nullptr;  // why the grid is empty; hidden while it is not
    QPushButton* btnClose = nullptr;
    pandrel::TZipArchiver ZipUtils;

private:
    void ReadImageInfo();
    void ShowNoInformation(const QString& reason);
    void SetCell(int col, int row, const QString& text);
    void ZipUtilsPassword(pandrel::TZFBaseArchiver* sender, const std::string& fileName, TSecureString& newPassword,
                          bool& skipFile);

    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
    std::unique_ptr<TMemoryStream> MemStream;  // receives the extracted image, reused
};

}  // namespace pandrel::app
