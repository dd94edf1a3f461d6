// Reading image entries for the viewer and the EXIF dialog.
#include "app/ZipImageReading.h"

#include "app/MainForm.h"
#include "app/TarvoGlobal.h"

namespace pandrel::app {

namespace {
// Folders and plain entries; hidden, system and volume entries are left out.
constexpr std::int32_t kListedAttr = 0x10;
// Every entry, hidden and system ones included, but no folder.
constexpr std::int32_t kAnyFileAttr = 0x1EF;
}  // namespace

void ApplyReaderSettings(TZipArchiver& zip) {
    zip.SetCompressionLevel(TZFCompressionLevel::clFastest);
    zip.SetSpanningMode(TZFSpanningMode::smNone);
    zip.SetZip64Mode(TZip64Mode::zmDisabled);
    zip.Options().OEMFileNames = true;
    zip.SetUnicodeFilenames(false);
    zip.Options().FlushBuffers = true;
    zip.SetExtractCorruptedFiles(false);
    zip.SetEncryptionMethod(TZFCryptoAlgorithm::caPkzipClassic);
}

bool FindEntryByName(TZipArchiver& zip, const std::string& name, TZFArchiveItem& item) {
    bool found = false;
    TZFArchiveItem f;
    for (bool more = zip.FindFirst("*.*", f, kListedAttr); more; more = zip.FindNext(f)) {
        if (f.StoredPath.size() + f.FileName.size() != name.size()) continue;
        if (name.compare(0, f.StoredPath.size(), f.StoredPath) != 0) continue;
        if (name.compare(f.StoredPath.size(), std::string::npos, f.FileName) != 0) continue;
        item = f;
        found = true;
    }
    return found;
}

void ListImageFiles(TZipArchiver& zip, TStringList& list) {
    list.Clear();
    TZFArchiveItem f;
    for (bool found = zip.FindFirst("*.*", f, kListedAttr); found; found = zip.FindNext(f)) {
        const QString fileName = FromEngine(f.FileName);
        // A folder named like a picture ("Trip.jpg/") holds no picture.
        if ((f.ExternalFileAttributes & 0x10) != 0 || !IsImageFile(fileName)) continue;
        const QString storedPath = FromEngine(f.StoredPath).trimmed();
        list.Add(storedPath.isEmpty() ? fileName : TMainForm::IncludeTrailingDelimiter(storedPath) + fileName);
    }
}

bool FindFirstFileEntry(TZipArchiver& zip, TZFArchiveItem& item) { return zip.FindFirst("*.*", item, kAnyFileAttr); }

QDateTime DosDateTimeToQDateTime(std::uint16_t date, std::uint16_t time) {
    const auto d = DosDateTimeToDateTime(MakeDosDateTime(date, time));
    if (!d) return {};
    return QDateTime(QDate(d->Year, d->Month, d->Day), QTime(d->Hour, d->Minute, d->Second));
}

}  // namespace pandrel::app
