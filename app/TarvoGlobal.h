// The state that the program's windows share: current folder, zip file, images, passwords and copy lists.
#pragma once

#include "app/StringList.h"
#include "app/widgets/ProductName.h"
#include "base/SecureBytes.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace pandrel::app {

// The user guide's file name; it lies next to the executable.
inline const QString UserGuideFileName = QStringLiteral("Pandrel User Guide.pdf");

// True when the last extension of the name, upper-cased by ASCII rules, is one of the image formats the
// program decodes. Callers pass the entry's file name without its stored path.
bool IsImageFile(const QString& fileName);

// One object, created before any window and given to each; windows read and write its fields directly.
// No lock: workers read it only while their modal progress dialog keeps the main thread from changing it.
struct TarvoGlobal {
    // Image entries of the current zip file (stored path, "/", name); thumbnail N shows entry N.
    TStringList slImageFiles{true, TDuplicates::dupAccept};
    // Zip files of which password-protected and unprotected copies are to be made; full paths compared
    // exactly, as the file system compares them.
    TStringList slEncryptFiles{true, TDuplicates::dupIgnore, true};
    TStringList slDecryptFiles{true, TDuplicates::dupIgnore, true};
    // Every zip file of the main window's list, in list order, filled before the viewer opens.
    TStringList slFolderZipFiles{false};

    QString sCurrentFolder;   // with a trailing "/"; empty when the tree shows no existing folder
    QString sCurrentZipFile;  // full path; empty when none is current
    std::int32_t iImageCount = 0;

    // Passwords as the engine takes them (bytes in the ANSI code page), wiped when released.
    TSecureString sZipPassword;     // opened the current zip file; tried first on the next one
    TSecureString sAddPassword;     // for password-protected copies
    TSecureString sRemovePassword;  // for unprotected copies

    QString sCurrentImage;  // entry name of the selected image; empty when none is selected
    std::int32_t iCurrentImageIndex = 0;
    std::int32_t iImageWidth = 0;
    std::int32_t iImageHeight = 0;
    std::int64_t iImageSize = 0;
    QDateTime dtImageDateTime;

    bool bLoopSlideShow = false;
};

}  // namespace pandrel::app
