// The product's name: the main window's caption, the rename dialog's warning caption and the start of the image
// viewer's title.
#pragma once

#include <QString>

namespace pandrel::app {

inline const QString ProductName = QStringLiteral("Pandrel");

}  // namespace pandrel::app
