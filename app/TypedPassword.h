// A password typed in a dialog, in the byte forms the engine takes.
#pragma once

#include "base/SecureBytes.h"

#include <QString>

namespace pandrel::app {

// Bytes in the ANSI code page, as the design stores passwords; characters that page lacks keep the whole
// password in UTF-8, as zip tools on this platform write it.
TSecureString PasswordBytes(const QString& typed);
// Bytes in the ANSI code page only: false when a character has no place in it (the password is then not
// weakened to "?" but refused by the caller).
bool AnsiPasswordBytes(const QString& typed, TSecureString& bytes);
// The password as UTF-8: a zip made on this platform may hold that form even where the ANSI page has the
// letters, so a refused ANSI form is tried again this way.
TSecureString PasswordUtf8(const QString& typed);

}  // namespace pandrel::app
