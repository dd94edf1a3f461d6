// Reading image entries for the windows, and the settings of their archive components.
#include "app/ZipImageReading.h"

#include "app/EntryLookup.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ImageDecoder.h"

namespace pandrel::app {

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

void ApplyWriterSettings(TZipArchiver& zip) {
    zip.SetZip64Mode(TZip64Mode::zmAuto);
    zip.Options().UnixUtf8Names = true;
}

// Walks every entry and does not stop at a match, so when several entries share the exact name the
// last one wins. A match needs StoredPath followed by FileName to equal `name` byte for byte:
// "pics/a.jpg" matches StoredPath "pics/" plus FileName "a.jpg" (5 + 5 = 10 bytes), while
// "PICS/A.JPG" does not.
bool FindEntryByName(TZipArchiver& zip, const std::string& name, TZFArchiveItem& item) {
    bool found = false;
    TZFArchiveItem f;
    for (bool more = zip.FindFirst("*.*", f, TZFSearchAttr::FilesAndFolders); more; more = zip.FindNext(f)) {
        // The cheap length test comes first, so the two compares only run on entries of the right
        // total length.
        if (f.StoredPath.size() + f.FileName.size() != name.size()) continue;
        if (name.compare(0, f.StoredPath.size(), f.StoredPath) != 0) continue;
        if (name.compare(f.StoredPath.size(), std::string::npos, f.FileName) != 0) continue;
        item = f;
        found = true;
    }
    return found;
}

void ListImageFiles(TZipArchiver& zip, TStringList& list) {
    // The list is cleared first, so it holds only this archive's image entries.
    list.Clear();
    TZFArchiveItem f;
    for (bool found = zip.FindFirst("*.*", f, TZFSearchAttr::FilesAndFolders); found; found = zip.FindNext(f)) {
        const QString fileName = FromEngine(f.FileName);
        // A folder named like a picture ("Trip.jpg/") holds no picture.
        if ((f.ExternalFileAttributes & faDirectory) != 0 || !IsImageFile(fileName)) continue;
        list.Add(FromEngine(EntryName(f)));
    }
}

void ExtractImageEntry(TZFBaseArchiver& zip, const std::string& name, TStream& stream) {
    TZFArchiveItem f;
    const std::int32_t index = FindEntryIndex(zip, name, &f);
    if (index < 0) throw EZFException(TZFNativeError::neExtractNotFound, {name}, &zip);
    // The cap is widened to 64 bits before it is multiplied, so the MiB-to-byte product cannot
    // overflow. The check runs before any byte is read.
    if (f.UncompressedSize > std::int64_t(TImageDecoder::kMaxFileMiB) * 1024 * 1024)
        throw EPandrelError("\"" + name + "\" is too large to show (" + std::to_string(f.UncompressedSize) + " bytes)");
    zip.ExtractItemToStream(index, stream, 0, 0);
}

bool FindFirstFileEntry(TZipArchiver& zip, TZFArchiveItem& item) { return zip.FindFirst("*.*", item, TZFSearchAttr::AnyFile); }

QDateTime DosDateTimeToQDateTime(std::uint16_t date, std::uint16_t time) {
    // When the DOS value does not convert, the optional is empty and a default, invalid QDateTime
    // is returned.
    const auto d = DosDateTimeToDateTime(MakeDosDateTime(date, time));
    if (!d) return {};
    return QDateTime(QDate(d->Year, d->Month, d->Day), QTime(d->Hour, d->Minute, d->Second));
}

}  // namespace pandrel::app
