// Name collation through QCollator.
#include "app/widgets/Collation.h"

#include <QCollator>
#include <QLocale>

namespace pandrel::app {

int CollateNames(const QString& a, const QString& b) {
    // One collator per thread: a collator is not meant to be shared between threads.
    thread_local QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        return c;
    }();
    return collator.compare(a, b);
}

}  // namespace pandrel::app
