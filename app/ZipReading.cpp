// The engine's reading calls used by the windows.
#include "app/ZipReading.h"

namespace pandrel::app {

namespace {
// The engine gains these operations step by step; until one is there, the call reports it plainly. The
// templates let the build pick up each operation as soon as the engine has it.
template <class T>
concept TCanCheck = requires(T& z) { z.IsValidArchiveFile(); };
template <class T>
concept TCanTestPassword = requires(T& z, const TSecureString& p) { z.IsFilePasswordValid(std::string(), p); };
template <class T>
concept TCanExtract = requires(T& z, TStream& s) { z.ExtractToStream(std::string(), s); };
template <class T>
concept TCanReadItem = requires(T& z, TStream& s) { z.ExtractItemToStream(0, s, 0, 0); };

// Every entry passes the attribute filter.
constexpr std::int32_t kAllAttr = 10431;

// The item of a name: the first entry the name matches, as a mask ("\\" and "/" alike).
template <class T>
std::int32_t FindItem(T& zip, const std::string& fileName) {
    TZFArchiveItem f;
    if (!zip.FindFirst(fileName, f, kAllAttr)) throw EZFException(15, {fileName}, &zip);
    return f.Handle.ItemNo;
}

[[noreturn]] void Missing(const char* what) {
    throw EPandrelError(std::string(what) + " is not available in this build");
}

template <class T>
bool IsValid(T& zip) {
    if constexpr (TCanCheck<T>) {
        return zip.IsValidArchiveFile();
    } else {
        if (zip.Active()) return true;
        if (!zip.Exists()) return false;
        try {
            zip.OpenArchive(fmOpenRead);
        } catch (const EPandrelError&) {
            return false;
        }
        zip.CloseArchive();
        return true;
    }
}

template <class T>
bool PasswordValid(T& zip, const std::string& fileName, const TSecureString& password) {
    if constexpr (TCanTestPassword<T>) {
        return zip.IsFilePasswordValid(fileName, password);
    } else if constexpr (TCanReadItem<T>) {
        // The whole entry is decrypted and checked into nothing; a password question means it did not fit.
        const std::int32_t item = FindItem(zip, fileName);
        const TSecureString saved = zip.Password();
        auto handler = std::move(zip.OnPassword);
        bool asked = false;
        zip.OnPassword = [&asked](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) {
            asked = skip = true;
        };
        zip.SetPassword(password);
        bool ok = false;
        try {
            TNullStream sink;
            zip.ExtractItemToStream(item, sink, 0, 0);
            ok = !asked;
        } catch (const EPandrelError&) {
        }
        zip.OnPassword = std::move(handler);
        zip.SetPassword(saved);
        return ok;
    } else {
        Missing("Password checking");
    }
}

template <class T>
void Extract(T& zip, const std::string& fileName, TStream& stream) {
    if constexpr (TCanExtract<T>)
        zip.ExtractToStream(fileName, stream);
    else if constexpr (TCanReadItem<T>)
        zip.ExtractItemToStream(FindItem(zip, fileName), stream, 0, 0);
    else
        Missing("Extracting");
}
}  // namespace

bool ZipIsValidArchiveFile(TZipArchiver& zip) { return IsValid(zip); }

bool ZipIsFilePasswordValid(TZipArchiver& zip, const std::string& fileName, const TSecureString& password) {
    return PasswordValid(zip, fileName, password);
}

void ZipExtractToStream(TZipArchiver& zip, const std::string& fileName, TStream& stream) {
    Extract(zip, fileName, stream);
}

}  // namespace pandrel::app
