// What the windows share when they work on a zip file of pictures: their components' fixed settings, the
// exact-name lookup of an entry, the one listing of image entries, the capped read of a picture, and the
// password bytes.
#pragma once

#include "app/ArchiveCloser.h"
#include "app/TypedPassword.h"

#include "app/StringList.h"
#include "archive/ZipArchiver.h"
#include "base/SecureBytes.h"

#include <QDateTime>
#include <QString>
#include <string>

namespace pandrel::app {

inline QString FromEngine(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToEngine(const QString& s) { return s.toUtf8().toStdString(); }

// The settings of the archive components placed on the viewer and the EXIF dialog: fastest Deflate, no
// spanning, Zip64 disabled, OEM names, no Unicode-name records, buffers flushed, damaged entries not
// extracted, traditional encryption for new entries.
void ApplyReaderSettings(TZipArchiver& zip);
// What every component of the windows that writes into a zip file is given: Zip64 records where the archive
// needs them (a user cannot switch them on), and non-ASCII names as Linux zip tools write them.
void ApplyWriterSettings(TZipArchiver& zip);

// The entry of the open archive whose stored path and name are exactly `name` (byte for byte), found by
// walking the directory, never through a mask; of several such entries the last, as extraction takes it.
bool FindEntryByName(TZipArchiver& zip, const std::string& name, TZFArchiveItem& item);

// Fills `list` with the image entries of the open archive, as the main window and the viewer both list
// them: folder entries and entries marked hidden, system or volume left out, each by its stored name exactly
// (blanks included: the windows find it again by this name), in the list's order.
void ListImageFiles(TZipArchiver& zip, TStringList& list);

// Writes the entry named exactly `name` into the stream, as the viewer, the EXIF dialog and the wallpaper
// read a picture: an entry larger than the thumbnails' cap is refused before anything is read, with its name
// and size; "File not found" when no entry has the name.
void ExtractImageEntry(TZFBaseArchiver& zip, const std::string& name, TStream& stream);

// The first entry of the open archive that is not a folder (hidden and system ones included); false when
// there is none.
bool FindFirstFileEntry(TZipArchiver& zip, TZFArchiveItem& item);

// The local date and time of a stored DOS date and time; an invalid one gives an invalid QDateTime.
QDateTime DosDateTimeToQDateTime(std::uint16_t date, std::uint16_t time);

}  // namespace pandrel::app
