// The extract panel's archive component and the rules it extracts by, apart from the windows so that the
// benchmark runs the very same work.
#pragma once

#include "archive/ZipArchiver.h"

#include <QString>
#include <cstdint>

namespace pandrel::app {

// "When duplicate filename exists:"
enum class TDuplicateFileAction { daRename = 0, daReplace = 1, daSkip = 2 };

// "Extract Where?"
struct TExtractWhere {
    bool SeparateFolders = true;  // each zip file's contents into a folder named after it
    bool SameLocation = true;     // next to the zip file; else below BaseDirectory
    QString BaseDirectory;        // the folder chosen with "Extract Files To...", with a trailing "/"
};

// The folder that receives the contents of one zip file: its own folder or BaseDirectory, followed, for
// separate folders, by the zip file's name without its extension.
QString ExtractTargetFolder(const QString& zipFile, const TExtractWhere& where);

// The "Rename" rule: the folder of destFileName, the name of sourceFileName without its extension, "(n)" and
// the extension, for the first n whose path is free. Any existing path counts as taken (a file, a folder, a
// link, also one that points nowhere), so nothing that stands there is ever written through or over.
QString RenamedDuplicate(const QString& sourceFileName, const QString& destFileName);

// The component that the extract panel and the extract-images command share, with its fixed settings: it
// asks before it overwrites, flushes written files, stores OEM names, fastest compression, no volumes, no
// Zip64, no Unicode-name records. Used by one thread at a time.
class TExtractArchiver : public TZipArchiver {
public:
    explicit TExtractArchiver(TComponent* owner = nullptr);
};

}  // namespace pandrel::app
