// Zip files for the window tests, written at test time by the shared fixture builder (TestUtil.h).
#pragma once

#include "TestUtil.h"

#include <QByteArray>
#include <QImage>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pandrel::test {

// An entry whose data come from Qt (an encoded picture, most often).
struct TZipEntry {
    std::string Name;
    QByteArray Data;
    bool BadCrc = false;
    // The stored date and time (year, month, day, hour, minute, second); month 0 makes an invalid DOS date.
    std::array<int, 6> Date{2015, 6, 22, 0, 30, 0};
    bool Hidden = false;  // the DOS hidden bit
    bool Dir = false;     // a folder entry (no data)
};

inline void MakeZip(const TTempDir& dir, const std::string& zipPath, const std::vector<TZipEntry>& entries) {
    std::vector<TZipFixtureEntry> made;
    for (const TZipEntry& e : entries) made.push_back({e.Name, e.Data.toStdString(), e.BadCrc, e.Date, e.Hidden, e.Dir});
    ASSERT_NO_THROW(WriteZipFixture(dir.Path(), zipPath, made));
}

// A picture whose red channel tells which one it is.
inline QImage Coloured(int red, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(red, 120, 60));
    return image;
}

}  // namespace pandrel::test
