// The image extension test of the shared state.
#include "app/TarvoGlobal.h"

#include <array>

namespace pandrel::app {

bool IsImageFile(const QString& fileName) {
    // The extension runs from the last "." of the name part; a "/" after it means there is none.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || fileName.indexOf(QLatin1Char('/'), dot) >= 0) return false;
    QString ext = fileName.mid(dot);
    // ASCII upper-casing only: other letters stay as they are, so no locale can make "ı" into "I".
    for (QChar& c : ext)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    static const std::array<QLatin1StringView, 11> kImageExtensions = {
        QLatin1StringView(".JPG"),  QLatin1StringView(".JPEG"), QLatin1StringView(".JP2"), QLatin1StringView(".J2K"),
        QLatin1StringView(".CUR"),  QLatin1StringView(".GIF"),  QLatin1StringView(".TIFF"), QLatin1StringView(".TIF"),
        QLatin1StringView(".BMP"),  QLatin1StringView(".ICO"),  QLatin1StringView(".PNG")};
    for (const auto& e : kImageExtensions)
        if (ext == e) return true;
    return false;
}

}  // namespace pandrel::app
