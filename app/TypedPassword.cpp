// Typed passwords as engine bytes.
#include "app/TypedPassword.h"

#include "archive/ZFCodePage.h"

namespace pandrel::app {

TSecureString PasswordUtf8(const QString& typed) {
    const QByteArray utf8 = typed.toUtf8();
    return TSecureString(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

bool AnsiPasswordBytes(const QString& typed, TSecureString& bytes) {
    const QByteArray utf8 = typed.toUtf8();
    TRawByteString ansi;
    const bool fits = ZFUtf8ToCodePage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                       TZFCodePage::cpAnsi, ansi);
    if (fits) bytes = TSecureString(ansi.data(), ansi.size());
    SecureWipe(ansi.data(), ansi.size());
    return fits;
}

TSecureString PasswordBytes(const QString& typed) {
    const QByteArray utf8 = typed.toUtf8();
    TRawByteString ansi;
    if (ZFUtf8ToCodePage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                         TZFCodePage::cpAnsi, ansi))
        return TSecureString(ansi.data(), ansi.size());
    return PasswordUtf8(typed);
}

}  // namespace pandrel::app
