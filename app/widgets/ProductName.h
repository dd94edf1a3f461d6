// The product's name: the caption of every message box and the start of the image viewer's title.
#pragma once

#include <QString>

namespace pandrel::app {

inline const QString ProductName = QStringLiteral("Pandrel");

}  // namespace pandrel::app
