// Target folders, the rename rule and the extract component.
#include "app/ExtractArchiver.h"

#include "app/widgets/FileOperations.h"

#include <QFileInfo>

namespace pandrel::app {

QString ExtractTargetFolder(const QString& zipFile, const TExtractWhere& where) {
    const QFileInfo zip(zipFile);
    QString folder = where.SameLocation ? zip.absolutePath() : where.BaseDirectory;
    // A slash is added only when missing, so a base with or without one gives the same folder:
    // /a/b/x.zip, extracted next to itself into separate folders, gives /a/b/x.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    // completeBaseName drops only the last extension: set.part1.zip gives set.part1.
    return where.SeparateFolders ? folder + zip.completeBaseName() : folder;
}

QString RenamedDuplicate(const QString& sourceFileName, const QString& destFileName) {
    const int slash = destFileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? destFileName.left(slash + 1) : QString();
    // Without a slash lastIndexOf gives -1, so the whole source name is taken.
    const QString name = sourceFileName.mid(sourceFileName.lastIndexOf(QLatin1Char('/')) + 1);
    // The extension runs from the last "." of the name; a name that starts with it has none.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Examples: a.tar.gz gives a.tar(1).gz, and .bashrc gives .bashrc(1).
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // Candidates are built from 1 upward from the destination's folder and the source's name, so
    // the source decides the name and the destination decides the folder.
    return TFileOperations::FreeName(
        [&](int n) { return folder + base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext; }, 1);
}

TExtractArchiver::TExtractArchiver(TComponent* owner) : TZipArchiver(owner) {
    FOptions.OverwriteMode = TZFOverwriteMode::omPrompt;
    FOptions.FlushBuffers = true;
    FOptions.OEMFileNames = true;
    SetCompressionLevel(TZFCompressionLevel::clFastest);
    SetSpanningMode(TZFSpanningMode::smNone);
    SetZip64Mode(TZip64Mode::zmDisabled);
    SetUnicodeFilenames(false);
}

}  // namespace pandrel::app
