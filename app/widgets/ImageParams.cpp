// EXIF values through Exiv2, read from memory, and the picture's size through the decoders' header readers.
#include "app/widgets/ImageParams.h"

#include "app/widgets/ImageDecoder.h"
#include "archive/ZipArchiver.h"
#include "base/Utf.h"

#include <QSize>
#include <cmath>
#include <exiv2/exiv2.hpp>

namespace pandrel::app {

namespace {

// Exiv2 reports what it finds odd on standard error; a picture it cannot read simply has no EXIF here.
void MuteExiv2() {
    static const bool muted = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)muted;
}

const Exiv2::Exifdatum* Find(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return nullptr;
    return &*it;
}

// EXIF text up to its first NUL: UTF-8 when it is well-formed UTF-8 (as cameras and tools write it today),
// else 8-bit text in the ANSI code page.
std::optional<QString> Text(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* d = Find(exif, key);
    if (!d || d->typeId() != Exiv2::asciiString) return std::nullopt;
    std::string bytes = d->toString();
    if (auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    if (IsValidUtf8(bytes)) return QString::fromStdString(bytes);
    return QString::fromStdString(ZFCodePageToUtf8(bytes, TZFCodePage::cpAnsi));
}

// The first value as a double; rationals divided out with their full 32-bit numerator and denominator.
std::optional<double> Real(const Exiv2::Exifdatum* d) {
    if (!d) return std::nullopt;
    switch (d->typeId()) {
    case Exiv2::unsignedRational: {
        const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&d->value());
        if (!v || v->value_.empty() || v->value_[0].second == 0) return std::nullopt;
        return static_cast<double>(v->value_[0].first) / static_cast<double>(v->value_[0].second);
    }
    case Exiv2::signedRational: {
        const auto* v = dynamic_cast<const Exiv2::RationalValue*>(&d->value());
        if (!v || v->value_.empty() || v->value_[0].second == 0) return std::nullopt;
        return static_cast<double>(v->value_[0].first) / static_cast<double>(v->value_[0].second);
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        return static_cast<double>(static_cast<std::int64_t>(d->toLong(0)));
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        const double v = d->toFloat(0);
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> Real(const Exiv2::ExifData& exif, const char* key) { return Real(Find(exif, key)); }

// The first value as a 64-bit integer: an unsigned 32-bit value keeps its value instead of turning negative.
std::optional<std::int64_t> Integer(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* d = Find(exif, key);
    if (!d) return std::nullopt;
    switch (d->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        return static_cast<std::int64_t>(d->toLong(0));
    default: {
        const std::optional<double> v = Real(d);
        if (!v || std::fabs(*v) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*v));
    }
    }
}

// "YYYY:MM:DD HH:MM:SS" (EXIF 2.3, 4.6.5); blanks or zeros stand for an unknown date.
std::optional<QDateTime> Date(const Exiv2::ExifData& exif, const char* key) {
    const std::optional<QString> text = Text(exif, key);
    if (!text) return std::nullopt;
    const QDateTime dt = QDateTime::fromString(text->trimmed().left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

}  // namespace

TImageParams TImageParams::Read(const QByteArray& data) {
    TImageParams p;
    QSize size;
    p.Known = TImageDecoder::ReadHeader(data, size);
    if (p.Known && size.isValid()) {
        p.Width = size.width();
        p.Height = size.height();
    }
    if (data.isEmpty()) return p;

    MuteExiv2();
    try {
        // Exiv2 reads the picture where it lies (no copy) and stops at the start of the pixel data.
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), data.size());
        if (!image.get()) return p;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return p;
        p.EXIF_Make = Text(exif, "Exif.Image.Make");
        p.EXIF_Model = Text(exif, "Exif.Image.Model");
        p.EXIF_Software = Text(exif, "Exif.Image.Software");
        p.EXIF_DateTimeOriginal = Date(exif, "Exif.Photo.DateTimeOriginal");
        p.EXIF_FNumber = Real(exif, "Exif.Photo.FNumber");
        p.EXIF_ISOSpeedRatings = Integer(exif, "Exif.Photo.ISOSpeedRatings");
        p.EXIF_ExposureTime = Real(exif, "Exif.Photo.ExposureTime");
        p.EXIF_FocalLength = Real(exif, "Exif.Photo.FocalLength");
        p.EXIF_MaxApertureValue = Real(exif, "Exif.Photo.MaxApertureValue");
        p.EXIF_ShutterSpeedValue = Real(exif, "Exif.Photo.ShutterSpeedValue");
        p.EXIF_MeteringMode = Integer(exif, "Exif.Photo.MeteringMode");
        p.EXIF_Flash = Integer(exif, "Exif.Photo.Flash");
        p.EXIF_XResolution = Real(exif, "Exif.Image.XResolution");
        p.EXIF_YResolution = Real(exif, "Exif.Image.YResolution");
        p.EXIF_ColorSpace = Integer(exif, "Exif.Photo.ColorSpace");
    } catch (const std::exception&) {
        // Not a format Exiv2 knows (GIF, ICO, ...) or damaged metadata: the picture has no EXIF here.
    }
    return p;
}

}  // namespace pandrel::app
