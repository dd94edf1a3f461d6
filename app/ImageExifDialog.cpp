// The EXIF information dialog: the grid of seventeen properties, the reading of the selected image, and the
// formatters of its values.
#include "app/ImageExifDialog.h"

#include "app/TarvoGlobal.h"
#include "app/ZipImageReading.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

namespace pandrel::app {

namespace {

// One height serves the body rows and, with 2 more pixels, the header, so the minimum size set
// below can be counted from it.
constexpr int kRowHeight = 18;
constexpr int kPropertyWidth = 140;
constexpr int kValueWidth = 180;

// The property texts of rows 1 to 17; rows 15 and 16 change case between a reset and a filled grid.
const char* const kProperties[TImageExifDialog::kRows - 1] = {
    "Manufacturer", "Model",        "Software",      "Date and Time Original", "Width",         "Height",
    "F-stop",       "ISO Speed",    "Exposure Time", "Focal Length",           "Max Aperture",  "Shutter Speed",
    "Metering Mode", "Flash Setting", "X-Resolution", "Y-Resolution",          "Color Space",
};

}  // namespace

// ---- Formatters ----

void FloatToFraction(std::int32_t Digits, std::int32_t& Num, std::int32_t& Den, double Value) {
    // 10^9 is the largest power of ten a 32-bit denominator holds.
    Digits = std::clamp(Digits, 0, 9);
    // Digits 6 gives a denominator of 1,000,000.
    double den = std::pow(10.0, Digits);
    // Truncation drops what lies below 10^-Digits: 0.004 at 6 digits gives 4000.
    double num = std::trunc(den * Value);
    if (std::isnan(num)) num = 0;
    // A value too large for the numerator at this many digits is taken with fewer (3000 s gives 3000/1, not
    // an overflowed numerator); at none the numerator is saturated.
    while (std::fabs(num) > INT_MAX && den >= 10) {
        den /= 10;
        num = std::trunc(den * Value);
    }
    // Saturation is reached only when even a denominator of 1 leaves the numerator out of range;
    // an infinite value ends here too.
    Num = num > INT_MAX ? INT_MAX : num < INT_MIN ? INT_MIN : static_cast<std::int32_t>(num);
    Den = static_cast<std::int32_t>(den);
    // Each pass tries each divisor once, so a factor can need several passes: 4000/1000000 becomes
    // 200/50000, then 10/2500, then 1/250, and a fourth pass finds nothing. A numerator of 0 ends
    // as 0/1.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::int32_t i = 10; i >= 2; --i) {
            if (Num % i == 0 && Den % i == 0) {
                Num /= i;
                Den /= i;
                changed = true;
            }
        }
    }
}

QString ExposureTimeToText(double Value) {
    std::int32_t num = 0, den = 1;
    // At six digits 1/3 gives 333333/1000000, which no divisor from 2 to 10 reduces.
    FloatToFraction(6, num, den, Value);
    return QString::number(num) + QLatin1Char('/') + QString::number(den);
}

QString ShutterSpeedToText(double Value) {
    if (!(Value >= 0)) return {};  // negative, or not a number
    // 8 gives 2^8 = 256, shown as "1/256"; 7.9 gives about 238.86, truncated to "1/238".
    const double speed = std::trunc(std::pow(2.0, Value));
    // A large enough Value makes pow overflow to infinity, which also gives an empty text.
    if (!std::isfinite(speed)) return {};
    return QStringLiteral("1/") + QString::number(speed, 'f', 0);
}

QString MeteringModeToText(std::int64_t Value) {
    // Any code not listed gives an empty text, so the value cell stays blank.
    switch (Value) {
    case 0: return QStringLiteral("Unknown");
    case 1: return QStringLiteral("Average");
    case 2: return QStringLiteral("Center weighted average");
    case 3: return QStringLiteral("Spot");
    case 4: return QStringLiteral("Multi-spot");
    case 5: return QStringLiteral("Multi-segment");
    case 6: return QStringLiteral("Partial");
    case 255: return QStringLiteral("Other");
    default: return {};
    }
}

QString FlashToText(std::int64_t Value) {
    // Bit 0 of the EXIF flash value tells that the flash fired.
    return Value > 0 && (Value & 1) != 0 ? QStringLiteral("Flash fired") : QStringLiteral("Flash did not fire");
}

QString ColorSpaceToText(std::int64_t Value) {
    // Every value but 1, 0 among them, reads as not calibrated.
    return Value == 1 ? QStringLiteral("sRGB") : QStringLiteral("Not calibrated");
}

QString GeneralFloatText(double Value, const QLocale& locale) {
    // A copy is taken, so the options set here do not change the caller's locale.
    QLocale l(locale);
    l.setNumberOptions(l.numberOptions() | QLocale::OmitGroupSeparator);
    // 'g' with 15 digits drops trailing zeros: 2.8 stays "2.8", 72.0 becomes "72", and a locale
    // with a decimal comma writes "2,8".
    return l.toString(Value, 'g', 15);
}

QString ExifDateTimeText(const QDateTime& Value, const QLocale& locale) {
    const QTime t = Value.time();
    // Hours 0 and 12 show as 12: 00:05 becomes 12:05 am, 12:30 becomes 12:30 pm, and 13:04 becomes
    // 1:04 pm.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    // The hour has no leading zero, while minutes and seconds are padded to two digits.
    return locale.toString(Value.date(), QStringLiteral("MMMM dd, yyyy")) + QLatin1Char(' ') +
           QString::number(hour12) + t.toString(QStringLiteral(":mm:ss")) +
           (t.hour() < 12 ? QStringLiteral(" am") : QStringLiteral(" pm"));
}

// ---- The dialog ----

TImageExifDialog::TImageExifDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Tool), FGlobal(global), FPrompter(prompter), MemStream(std::make_unique<TMemoryStream>()) {
    setObjectName(QStringLiteral("ImageExifDialog"));
    setWindowTitle(QStringLiteral("Image EXIF Information"));

    // The grid has kRows - 1 body rows because Cells counts the header as row 0, so grid row r is
    // Cells row r + 1.
    ImageInfoGrid = new QTableWidget(kRows - 1, 2, this);
    ImageInfoGrid->setObjectName(QStringLiteral("ImageInfoGrid"));
    ImageInfoGrid->setHorizontalHeaderLabels({QStringLiteral("Property Name"), QStringLiteral("Value")});
    ImageInfoGrid->verticalHeader()->hide();
    // The minimum is lowered to the row height first, because a header never sizes a section below
    // its minimum.
    ImageInfoGrid->verticalHeader()->setMinimumSectionSize(kRowHeight);
    ImageInfoGrid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    ImageInfoGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ImageInfoGrid->horizontalHeader()->setFixedHeight(kRowHeight + 2);
    ImageInfoGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ImageInfoGrid->horizontalHeader()->setHighlightSections(false);
    ImageInfoGrid->setColumnWidth(0, kPropertyWidth);
    ImageInfoGrid->setColumnWidth(1, kValueWidth);
    ImageInfoGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ImageInfoGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    ImageInfoGrid->setShowGrid(true);
    ImageInfoGrid->setWordWrap(false);
    for (int row = 0; row < kRows - 1; ++row) {
        // Column 0 is fixed: drawn like the header, not selectable.
        auto* property = new QTableWidgetItem;
        // With only the enabled flag, the cell can be neither selected nor edited.
        property->setFlags(Qt::ItemIsEnabled);
        property->setBackground(palette().button());
        property->setForeground(palette().buttonText());
        ImageInfoGrid->setItem(row, 0, property);
        auto* value = new QTableWidgetItem;
        // The value cell can be selected, but with the grid's edit triggers off it cannot be
        // edited.
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        ImageInfoGrid->setItem(row, 1, value);
    }

    lblNoInformation = new QLabel(this);
    lblNoInformation->setObjectName(QStringLiteral("lblNoInformation"));
    lblNoInformation->setWordWrap(true);
    lblNoInformation->setTextFormat(Qt::PlainText);  // an entry's name is shown as it is stored
    lblNoInformation->hide();

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);  // Enter presses it; Escape closes the dialog as well
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ImageInfoGrid);
    layout->addWidget(lblNoInformation);
    layout->addLayout(buttons);
    // frameWidth is the frame on one side, so it is doubled to count both sides.
    const int frame = 2 * ImageInfoGrid->frameWidth();
    // The width covers both columns, the frames and 2 more pixels. The height covers 17 rows of 18
    // (306), the header of 20, the frames and 2 more.
    ImageInfoGrid->setMinimumSize(kPropertyWidth + kValueWidth + frame + 2, (kRows - 1) * kRowHeight + kRowHeight + 2 + frame + 2);
    // The dialog opens at the smallest size that fits the grid's minimum and the button row.
    resize(minimumSizeHint());

    ApplyReaderSettings(ZipUtils);
    // The handler is set before the first read, so every refused password goes through
    // ZipUtilsPassword.
    ZipUtils.OnPassword = [this](TZFBaseArchiver* s, const std::string& n, TSecureString& p, bool& skip) {
        ZipUtilsPassword(s, n, p, skip);
    };
    // The grid shows its property texts, with empty values, from the start.
    ResetImageInfo();
}

TImageExifDialog::~TImageExifDialog() = default;

QString TImageExifDialog::Cells(int col, int row) const {
    if (row == 0) {
        // Row 0 reads the header items, which hold the two column titles.
        const QTableWidgetItem* h = ImageInfoGrid->horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem* item = ImageInfoGrid->item(row - 1, col);
    return item ? item->text() : QString();
}

// Only rows 1 to 17 have items to write to; row 0 is the header and has none in the grid's body.
void TImageExifDialog::SetCell(int col, int row, const QString& text) { ImageInfoGrid->item(row - 1, col)->setText(text); }

void TImageExifDialog::ResetImageInfo() {
    for (int row = 1; row < kRows; ++row) {
        SetCell(0, row, QString::fromLatin1(kProperties[row - 1]));
        SetCell(1, row, QString());
    }
    lblNoInformation->clear();
    lblNoInformation->hide();
}

void TImageExifDialog::ShowNoInformation(const QString& reason) {
    const QString& image = FGlobal.sCurrentImage;
    // The image's last path part is put in quotes. A name with no slash is taken whole, since
    // lastIndexOf gives -1.
    const QString quoted = QLatin1Char('"') + image.mid(image.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char('"');
    // The image is named once: a reason that starts with it already says which.
    lblNoInformation->setText(reason.startsWith(quoted)
                                  ? QStringLiteral("No information can be shown:\n") + reason
                                  : QStringLiteral("No information about ") + quoted + QStringLiteral(" can be shown:\n") + reason);
    lblNoInformation->show();
}

void TImageExifDialog::SetImageInfo() {
    const TImageParams& p = Params;
    // The default locale is used, so month names and decimal separators follow the application's
    // setting.
    const QLocale locale;
    // A value the image lacks stays empty, instead of a marker such as -1 dressed up as a measurement.
    auto real = [&](const std::optional<double>& v, const QString& unit = QString()) {
        return v ? GeneralFloatText(*v, locale) + unit : QString();
    };
    auto row = [&](int r, const char* property, const QString& value) {
        SetCell(0, r, QString::fromLatin1(property));
        SetCell(1, r, value);
    };
    row(1, "Manufacturer", p.EXIF_Make.value_or(QString()));
    row(2, "Model", p.EXIF_Model.value_or(QString()));
    row(3, "Software", p.EXIF_Software.value_or(QString()));
    SetCell(0, 4, QStringLiteral("Date and Time Original"));
    if (p.EXIF_DateTimeOriginal) SetCell(1, 4, ExifDateTimeText(*p.EXIF_DateTimeOriginal, locale));
    // Width and height are always written, 0 included, as plain numbers.
    row(5, "Width", QString::number(p.Width) + QStringLiteral(" pixels"));
    row(6, "Height", QString::number(p.Height) + QStringLiteral(" pixels"));
    row(7, "F-stop", real(p.EXIF_FNumber));
    row(8, "ISO Speed", p.EXIF_ISOSpeedRatings ? QString::number(*p.EXIF_ISOSpeedRatings) : QString());
    row(9, "Exposure Time",
        p.EXIF_ExposureTime ? ExposureTimeToText(*p.EXIF_ExposureTime) + QStringLiteral(" sec.") : QString());
    row(10, "Focal Length", real(p.EXIF_FocalLength, QStringLiteral(" mm")));
    row(11, "Max Aperture", real(p.EXIF_MaxApertureValue));
    row(12, "Shutter Speed", p.EXIF_ShutterSpeedValue ? ShutterSpeedToText(*p.EXIF_ShutterSpeedValue) : QString());
    row(13, "Metering Mode", p.EXIF_MeteringMode ? MeteringModeToText(*p.EXIF_MeteringMode) : QString());
    row(14, "Flash Setting", p.EXIF_Flash ? FlashToText(*p.EXIF_Flash) : QString());
    // Rows 15 and 16 use lower-case x and y here, unlike the reset texts.
    row(15, "x-Resolution", real(p.EXIF_XResolution));
    row(16, "y-Resolution", real(p.EXIF_YResolution));
    row(17, "Color Space", p.EXIF_ColorSpace ? ColorSpaceToText(*p.EXIF_ColorSpace) : QString());
    // A filled grid hides any earlier reason.
    lblNoInformation->hide();
}

void TImageExifDialog::GetImageInfo() {
    try {
        ReadImageInfo();
    } catch (...) {
        // The reason goes under the grid before the exception travels on to the caller, which
        // shows it as well.
        ShowNoInformation(ExceptionMessage(std::current_exception()));
        throw;
    }
}

void TImageExifDialog::ReadImageInfo() {
    ZipUtils.SetFileName(ToEngine(FGlobal.sCurrentZipFile));
    // The closer is made only once the open has succeeded, and its scope ends before the decoded
    // result is checked.
    ZipUtils.OpenArchive(fmOpenRead);
    TImageParams params;
    {
        TArchiveCloser closer(ZipUtils);
        // Emptied but not freed: the next image reuses the memory.
        MemStream->SetSize(0);
        MemStream->SetPosition(0);
        const std::string entry = ToEngine(FGlobal.sCurrentImage);
        TZFArchiveItem f;
        // Size and date are taken only when the exact name is found; otherwise the global values
        // stay as they were.
        if (FindEntryByName(ZipUtils, entry, f)) {
            FGlobal.iImageSize = f.UncompressedSize;
            FGlobal.dtImageDateTime = DosDateTimeToQDateTime(f.LastModFileDate, f.LastModFileTime);
        }
        ExtractImageEntry(ZipUtils, entry, *MemStream);
        // Read gets the stream's own buffer through fromRawData, without a copy, so it must run
        // inside this scope while MemStream still holds the bytes.
        MemStream->SetPosition(0);
        params = TImageParams::Read(QByteArray::fromRawData(reinterpret_cast<const char*>(MemStream->Memory()),
                                                           static_cast<qsizetype>(MemStream->Size())));
    }
    // A failed decode leaves Params and the global width and height as they were after the
    // previous read.
    if (!params.Known) {
        ShowNoInformation(QStringLiteral("The data are no picture that can be decoded."));
        return;
    }
    Params = params;
    FGlobal.iImageWidth = Params.Width;
    FGlobal.iImageHeight = Params.Height;
    SetImageInfo();
}

void TImageExifDialog::ZipUtilsPassword(TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
    // newPassword arrives holding the password just refused; when that is the remembered one, handing it back
    // makes the engine end its loop (the entry fails, error 67) instead of asking for ever.
    newPassword = FGlobal.sZipPassword;
}

}  // namespace pandrel::app
