// Zip files for the window tests, written at test time by Python's zipfile (tests/scripts/browse_fixtures.py).
#pragma once

#include "TestUtil.h"

#include <QByteArray>
#include <QImage>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pandrel::test {

struct TZipEntry {
    std::string Name;
    QByteArray Data;
    bool BadCrc = false;
    // The stored date and time (year, month, day, hour, minute, second); month 0 makes an invalid DOS date.
    std::array<int, 6> Date{2015, 6, 22, 0, 30, 0};
    bool Hidden = false;  // the DOS hidden bit
    bool Dir = false;     // a folder entry (no data)
};

// Writes the zip file; each entry's data goes through a file of its own in `dir`.

inline void MakeZip(const TTempDir& dir, const std::string& zipPath, const std::vector<TZipEntry>& entries) {
    static int files = 0;
    std::string spec = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TZipEntry& e = entries[i];
        const std::string data = dir / ("entry" + std::to_string(files++));
        WriteFile(data, e.Data.toStdString());
        std::string date;
        for (int v : e.Date) date += (date.empty() ? "" : ",") + std::to_string(v);
        if (i) spec += ",";
        spec += "{\"name\":\"" + e.Name + "\",\"file\":\"" + data + "\",\"bad_crc\":" + (e.BadCrc ? "true" : "false") +
                ",\"hidden\":" + (e.Hidden ? "true" : "false") + ",\"dir\":" + (e.Dir ? "true" : "false") + ",\"date\":[" +
                date + "]}";
    }
    spec += "]";
    const std::string specFile = dir / "spec.json";
    WriteFile(specFile, spec);
    ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/browse_fixtures.py zip " +
                         ShellQuote(zipPath) + " " + ShellQuote(specFile)),
              0);
}

// A picture whose red channel tells which one it is.
inline QImage Coloured(int red, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(red, 120, 60));
    return image;
}

}  // namespace pandrel::test
