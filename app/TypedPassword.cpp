// Typed passwords as engine bytes.
#include "app/TypedPassword.h"

#include "archive/ZipArchiver.h"

namespace pandrel::app {

namespace {

// The UTF-8 form in a buffer that is wiped as it goes.
struct TTypedUtf8 {
    QByteArray Bytes;
    explicit TTypedUtf8(const QString& typed) : Bytes(typed.toUtf8()) {}
    ~TTypedUtf8() { SecureWipe(Bytes.data(), static_cast<std::size_t>(Bytes.size())); }
    std::string_view View() const { return {Bytes.constData(), static_cast<std::size_t>(Bytes.size())}; }
};

// ANSI bytes in `bytes` when every character has a place in the page.
bool ToAnsi(const TTypedUtf8& utf8, TSecureString& bytes) {
    TRawByteString ansi;
    const bool fits = ZFUtf8ToCodePage(utf8.View(), TZFCodePage::cpAnsi, ansi);
    if (fits) bytes = TSecureString(ansi.data(), ansi.size());
    SecureWipe(ansi.data(), ansi.size());
    return fits;
}

}  // namespace

std::vector<TSecureString> PasswordForms(const QString& typed) {
    const TTypedUtf8 utf8(typed);
    std::vector<TSecureString> forms;
    forms.reserve(2);
    TSecureString ansi;
    if (ToAnsi(utf8, ansi)) forms.push_back(std::move(ansi));
    TSecureString asUtf8(utf8.View());
    if (forms.empty() || !(forms.front() == asUtf8)) forms.push_back(std::move(asUtf8));
    return forms;
}

bool FindPasswordForm(const std::vector<TSecureString>& forms, const std::function<bool(const TSecureString&)>& fits,
                      TSecureString& password) {
    for (const TSecureString& form : forms) {
        if (!fits(form)) continue;
        password = form;
        return true;
    }
    return false;
}

bool AnsiPasswordBytes(const QString& typed, TSecureString& bytes) { return ToAnsi(TTypedUtf8(typed), bytes); }

void WipeTyped(QString& typed) {
    if (typed.isEmpty()) return;
    // data() detaches a shared copy first; the other holder's copy is its own to wipe.
    SecureWipe(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    typed.clear();
}

}  // namespace pandrel::app
