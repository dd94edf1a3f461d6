// Copies of zip files with every entry protected by one password, or with none: the original's entries are
// extracted into a private temporary folder and a new zip file is built from it in the target folder. Apart
// from the windows, so that the benchmark runs the very same work.
#pragma once

#include "archive/ZipArchiver.h"

#include <QString>
#include <functional>

namespace pandrel::app {

// The archive components of the copies, with their fixed settings: fastest Deflate, written files flushed,
// OEM names (and names beyond ASCII as Linux zip tools write them), no volumes, Zip64 records where the copy
// needs them, no Unicode-name records; `algorithm` for the entries they encrypt. Used by one thread at a time.
class TCopyArchiver : public TZipArchiver {
public:
    explicit TCopyArchiver(TZFCryptoAlgorithm algorithm, TComponent* owner = nullptr);
};

// The name a copy of zipFile gets in folder: its own name when free, else "<name>_<n>.zip" for the first free
// n from 1. Anything standing at a name (a file, a folder, a link, also one that points nowhere) takes it.
QString CopyTargetName(const QString& folder, const QString& zipFile);

enum class TCopyStep { csExtracting, csCreating };

// One copy. `reader` extracts every entry of the original into its own temporary folder below tempRoot, which
// is removed again however the copy ends; `writer` builds the new zip file from that folder under a
// temporary name in targetFolder, and once it is complete it gets the first free copy name there (never
// replacing anything). The components stay the caller's, with their passwords and handlers; the original is
// only read. Returns the copy's path; what the engine raises passes on, and then no copy is left behind.
QString MakeZipCopy(TZipArchiver& reader, TZipArchiver& writer, const QString& zipFile, const QString& targetFolder,
                    const QString& tempRoot, const std::function<void(TCopyStep)>& onStep = {});

// A finished copy checked against its original: it opens, holds as many file entries, each of them
// encrypted when a password is given (and its first file entry takes that password) or none of them when
// not, and every entry passes the engine's test with the password (read whole, its CRC or authentication
// code checked). False with the reason in `why`.
bool VerifyZipCopy(const QString& copy, const QString& original, const TSecureString& password, QString* why);

}  // namespace pandrel::app
