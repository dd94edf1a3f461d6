// What the EXIF dialog reads of a picture held in memory: its format and size from the header, and the EXIF
// values through Exiv2. No pixel is decoded.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace pandrel::app {

// A value the picture lacks (or that cannot be read) is empty. Plain data; Read is safe on any one thread
// at a time (Exiv2's XMP parser is set up lazily and without a lock).
struct TImageParams {
    bool Known = false;  // a picture the program decodes
    int Width = 0;       // as shown: EXIF rotation applied
    int Height = 0;

    std::optional<QString> EXIF_Make;
    std::optional<QString> EXIF_Model;
    std::optional<QString> EXIF_Software;
    std::optional<QDateTime> EXIF_DateTimeOriginal;
    std::optional<double> EXIF_FNumber;
    std::optional<std::int64_t> EXIF_ISOSpeedRatings;  // the first value
    std::optional<double> EXIF_ExposureTime;
    std::optional<double> EXIF_FocalLength;
    std::optional<double> EXIF_MaxApertureValue;
    std::optional<double> EXIF_ShutterSpeedValue;
    std::optional<std::int64_t> EXIF_MeteringMode;
    std::optional<std::int64_t> EXIF_Flash;
    std::optional<double> EXIF_XResolution;
    std::optional<double> EXIF_YResolution;
    std::optional<std::int64_t> EXIF_ColorSpace;

    // Reads the parameters of the picture in data (which must stay alive during the call).
    static TImageParams Read(const QByteArray& data);
};

}  // namespace pandrel::app
