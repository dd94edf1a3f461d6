// The engine's reading calls that the windows make on a zip file: the validity and password checks and the
// extraction of one entry into memory.
#pragma once

#include "archive/ZipArchiver.h"

#include <string>

namespace pandrel::app {

// True when the component's FileName holds a readable archive; raises only when it cannot be opened.
bool ZipIsValidArchiveFile(TZipArchiver& zip);
// True when the password opens the named entry of the open archive (fully decrypted and checked).
bool ZipIsFilePasswordValid(TZipArchiver& zip, const std::string& fileName, const TSecureString& password);
// Writes the named entry of the open archive into the stream at its position.
void ZipExtractToStream(TZipArchiver& zip, const std::string& fileName, TStream& stream);

}  // namespace pandrel::app
