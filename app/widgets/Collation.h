// The order in which the windows list names: the user's locale, letter case ignored.
#pragma once

#include <QString>

namespace pandrel::app {

// Negative, zero or positive. Not in natural number order ("a10" before "a9"). Safe on any thread.
int CollateNames(const QString& a, const QString& b);

}  // namespace pandrel::app
