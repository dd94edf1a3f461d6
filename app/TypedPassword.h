// A password typed in a dialog, in the byte forms the engine takes.
#pragma once

#include "base/SecureBytes.h"

#include <QString>
#include <functional>
#include <vector>

namespace pandrel::app {

// The byte forms a typed password is tried in, in this order: the ANSI code page, as the design keeps
// passwords; then UTF-8 where it differs, as zip tools on this platform store it (the only form for
// characters the ANSI page lacks). Every copy made on the way is wiped.
std::vector<TSecureString> PasswordForms(const QString& typed);
// The first form that `fits` takes, in `password`; false when none does.
bool FindPasswordForm(const std::vector<TSecureString>& forms, const std::function<bool(const TSecureString&)>& fits,
                      TSecureString& password);
// Bytes in the ANSI code page only: false when a character has no place in it (the password is then not
// weakened to "?" but refused by the caller).
bool AnsiPasswordBytes(const QString& typed, TSecureString& bytes);
// Overwrites the characters of a typed password once its byte forms are taken.
void WipeTyped(QString& typed);

}  // namespace pandrel::app
