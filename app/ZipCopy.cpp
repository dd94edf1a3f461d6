// Protected and unprotected copies: a private temporary folder, a temporary name, and the first free name.
#include "app/ZipCopy.h"

#include "app/ArchiveCloser.h"
#include "app/EntryLookup.h"
#include "app/widgets/FileOperations.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace pandrel::app {

namespace {

std::string ToEngine(const QString& s) { return s.toUtf8().toStdString(); }
QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The name without its last extension; a name that starts with its only "." has none left ("" for ".zip").
QString BaseName(const QString& fileName) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? fileName.left(dot) : fileName;
}

struct TEntryCounts {
    int Files = 0;
    int Encrypted = 0;
    std::string First;  // the first file entry's name
};

TEntryCounts CountEntries(TZipArchiver& zip) {
    TEntryCounts counts;
    TZFArchiveItem f;
    for (bool found = zip.FindFirst("*.*", f, TZFSearchAttr::EveryItem); found; found = zip.FindNext(f)) {
        if (f.ExternalFileAttributes & faDirectory) continue;
        if (counts.Files++ == 0) counts.First = EntryName(f);
        if (f.Encrypted) ++counts.Encrypted;
    }
    return counts;
}

// Every entry of the open copy read whole, decrypted with the password and checked against its CRC or
// authentication code, as the engine's test does; nobody is asked for anything, and the first failure ends it.
template <class F>
bool TestWhole(TZipArchiver& made, const TSecureString& password, F&& fail) {
    std::string failed, message;  // the entry that failed, and what the engine said of it
    made.SetPassword(password);
    // A refused password is handed back, which ends the engine's loop (error 67) instead of asking.
    made.OnPassword = [&password](TZFBaseArchiver*, const std::string&, TSecureString& p, bool&) { p = password; };
    made.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string& name, TZFProcessOperation, std::int32_t,
                                    std::int32_t, const std::string& said, TZFAction& action) {
        if (failed.empty()) failed = name, message = said;
        action = TZFAction::fxaAbort;
    };
    try {
        made.TestFiles("*.*", TZFSearchAttr::EveryItem);
    } catch (const std::exception& e) {
        message = ZFErrorText(e);  // the exception that stopped the test carries the reason
    }
    if (failed.empty() && message.empty()) return true;
    const std::string named = failed.empty() ? message : "\"" + failed + "\": " + message;
    return fail(QStringLiteral("testing the copy failed: ") + QString::fromStdString(named));
}

}  // namespace

TCopyArchiver::TCopyArchiver(TZFCryptoAlgorithm algorithm, TComponent* owner) : TZipArchiver(owner) {
    FOptions.FlushBuffers = true;
    FOptions.OEMFileNames = true;
    FOptions.UnixUtf8Names = true;
    SetCompressionLevel(TZFCompressionLevel::clFastest);
    SetSpanningMode(TZFSpanningMode::smNone);
    SetZip64Mode(TZip64Mode::zmAuto);
    SetUnicodeFilenames(false);
    SetEncryptionMethod(algorithm);
}

QString CopyTargetName(const QString& folder, const QString& zipFile) {
    const QDir dir(folder);
    const QString name = QFileInfo(zipFile).fileName();
    return TFileOperations::FreeName(
        [&](int n) {
            return dir.absoluteFilePath(n == 0 ? name : QStringLiteral("%1_%2.zip").arg(BaseName(name)).arg(n));
        },
        0);
}

QString MakeZipCopy(TZipArchiver& reader, TZipArchiver& writer, const QString& zipFile, const QString& targetFolder,
                    const QString& tempRoot, const std::function<void(TCopyStep)>& onStep) {
    // A folder of its own for each copy, made new with a name nobody can guess, and removed with everything
    // in it however the copy ends: decrypted entries never stay behind, and no other folder is ever removed
    // (a zip file called ".zip" has no name left to make a folder of).
    QString prefix = BaseName(QFileInfo(zipFile).fileName()).left(64);
    if (prefix.isEmpty() || prefix.startsWith(QLatin1Char('.'))) prefix.prepend(QStringLiteral("pandrel-copy"));
    const TTemporaryFolder temp(tempRoot, prefix);
    if (!temp.IsValid())
        throw EPandrelError(ToEngine(QStringLiteral("A temporary folder cannot be created in ") + Quoted(tempRoot) +
                                     QStringLiteral(": ") + temp.ErrorString()));
    const std::string folder = ToEngine(temp.Path() + QLatin1Char('/'));

    if (onStep) onStep(TCopyStep::csExtracting);
    {
        reader.SetFileName(ToEngine(zipFile));
        reader.OpenArchive(fmOpenRead);
        TArchiveCloser close(reader);
        reader.SetBaseDir(folder);
        reader.ExtractFiles("*.*", TZFSearchAttr::EveryItem);
    }

    if (onStep) onStep(TCopyStep::csCreating);
    // Written under a temporary name beside its final one: a copy that fails, is cancelled or would need Zip64
    // leaves nothing under a copy's name.
    QString error;
    const QString partial = TFileOperations::CreateTemporaryFile(targetFolder, QFileInfo(zipFile).fileName(), &error);
    if (partial.isEmpty()) throw EPandrelError(ToEngine(error));
    try {
        writer.SetFileName(ToEngine(partial));
        writer.OpenArchive(fmCreate);
        TArchiveCloser close(writer);
        writer.SetBaseDir(folder);
        writer.AddFiles("*.*", TZFSearchAttr::EveryItem);
        // A copy is a normal file of its user, not a private temporary one.
        if (!TFileOperations::GiveNewFileMode(partial, &error)) throw EPandrelError(ToEngine(error));
    } catch (...) {
        TFileOperations::RemoveFile(partial);
        throw;
    }
    // Complete: the first free copy name, taken without replacing anything that appeared meanwhile.
    for (;;) {
        const QString target = CopyTargetName(targetFolder, zipFile);
        const int result = TFileOperations::RenameNoReplace(partial, target);
        if (result == 0) return target;
        if (result != EEXIST) {
            TFileOperations::RemoveFile(partial);
            throw EPandrelError(ToEngine(Quoted(target) + QStringLiteral(" cannot be created: ") +
                                         QString::fromLocal8Bit(std::strerror(result))));
        }
    }
}

bool VerifyZipCopy(const QString& copy, const QString& original, const TSecureString& password, QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    try {
        TZipArchiver made, source;
        made.SetFileName(ToEngine(copy));
        source.SetFileName(ToEngine(original));
        if (!made.IsValidArchiveFile()) return fail(QStringLiteral("the copy cannot be opened."));
        made.OpenArchive(fmOpenRead);
        source.OpenArchive(fmOpenRead);
        const TEntryCounts mine = CountEntries(made), theirs = CountEntries(source);
        if (mine.Files != theirs.Files)
            return fail(QStringLiteral("the copy holds %1 files, the original %2.").arg(mine.Files).arg(theirs.Files));
        if (password.empty()) {
            if (mine.Encrypted != 0) return fail(QStringLiteral("the copy holds protected files."));
            return TestWhole(made, password, fail);
        }
        if (mine.Encrypted != mine.Files) return fail(QStringLiteral("the copy holds files that are not protected."));
        // The check finds the entry by its plain name, not as a mask reaching into every folder.
        made.Options().Recurse = false;
        if (mine.Files > 0 && !made.IsFilePasswordValid(mine.First, password))
            return fail(QStringLiteral("the copy does not open with the password."));
        made.Options().Recurse = true;
        return TestWhole(made, password, fail);
    } catch (const std::exception& e) {
        return fail(QString::fromStdString(ZFErrorText(e)));
    }
}

}  // namespace pandrel::app
