// Typed passwords as engine bytes.
#include "app/TypedPassword.h"

#include "archive/ZipArchiver.h"

namespace pandrel::app {

TSecureString PasswordUtf8(const QString& typed) {
    QByteArray utf8 = typed.toUtf8();
    TSecureString result(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    SecureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return result;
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
    QByteArray utf8 = typed.toUtf8();
    TRawByteString ansi;
    const bool inAnsi = ZFUtf8ToCodePage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                         TZFCodePage::cpAnsi, ansi);
    TSecureString result = inAnsi ? TSecureString(ansi.data(), ansi.size())
                                  : TSecureString(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // The copies on the way are wiped; only the result keeps the password.
    SecureWipe(ansi.data(), ansi.size());
    SecureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return result;
}

}  // namespace pandrel::app
