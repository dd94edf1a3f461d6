// The program's own copy, move, delete and rename of files, in place of the desktop shell's: nothing that
// stands at a target is replaced unless the user said so, a copy is complete and on the disk before anything
// relies on it, and deleting asks first and moves to the trash.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <vector>

namespace pandrel::app {

class TPrompter;

// One object per user, used by one thread at a time (it owns the copy buffer); its questions go through the
// prompter, which may be asked from any thread.
class TFileOperations {
public:
    explicit TFileOperations(TPrompter& prompter);

    // No box at the end of a batch listing what failed (the caller reports it).
    bool Silent = false;
    // Tested before each file and between the blocks of a copy; a set flag ends the batch.
    std::atomic<bool>* AbortFlag = nullptr;
    // Before each file of a batch, with its index (from 0) and the number of files.
    std::function<void(int index, int count, const QString& path)> OnProgress;

    // Copies (moves) the files into the folder under their own names. A name that is taken asks whether to
    // replace it (Yes, Yes to All, No, No to All, Cancel); a folder of that name is never replaced. True when
    // every file was copied (moved).
    bool Copy(const QStringList& sources, const QString& folder);
    bool Move(const QStringList& sources, const QString& folder);
    // Asks first, then moves the files to the trash. Files the trash cannot take (another file system without
    // a trash, no trash at all) are deleted permanently only when the question said so. True when every file
    // is gone.
    bool Delete(const QStringList& sources);
    // Renames one file within its folder. When the new name is taken by anything, the first free
    // "name (2).ext", "name (3).ext", ... is used instead; `used` receives the name given.
    bool Rename(const QString& source, const QString& target, QString* used = nullptr);

    // One file moved to exactly this path: a rename within one file system, else a complete, flushed copy
    // after which the source is deleted. Never over anything that stands at the target unless `replace`.
    bool MoveFile(const QString& source, const QString& target, bool replace, QString* error);
    // One file copied to exactly this path (its mode and times kept), written under a temporary name in the
    // target's folder, flushed, and then given its name.
    bool CopyFile(const QString& source, const QString& target, bool replace, QString* error);

    // Gives `from` the name `to` without replacing anything that stands there: 0, or the errno (EEXIST when
    // the name is taken).
    static int RenameNoReplace(const QString& from, const QString& to);
    // A new empty file under a unique temporary name (".NAME.xxxx.part") in the folder, for a file that is
    // given its real name only once complete; its path, or empty with the reason in `error`.
    static QString CreateTemporaryFile(const QString& folder, const QString& forName, QString* error);
    // Gives such a file, once complete, the permissions a file newly made by its user gets (0666 less the
    // umask) instead of the temporary file's private 0600; false with the reason in `error`.
    static bool GiveNewFileMode(const QString& path, QString* error);

    // True when a new file can be made in the folder: it exists, its owner's write bit is set (root passes
    // every access check, so the bit is read, not tried), its file system is not mounted read-only, this user
    // may write in it, and a probe file without a name can be made in it (nothing is left behind, and no file
    // of the user's can stand in its way).
    static bool IsFolderWritable(const QString& folder);
    // Why IsFolderWritable turns the folder down, as an error text that names the folder, then `consequence`,
    // then what the user can do; empty when the folder may be written. A read-only folder (the owner's write
    // bit, or a file system mounted read-only) "is a read-only directory", or reads `readOnlyText` when one is
    // given; a folder of another account names that account as the one to ask for write permission.
    static QString WhyFolderIsNotWritable(const QString& folder, const QString& consequence,
                                          const QString& readOnlyText = {});
    // Makes the folder `stem` followed by the first free number from `first` and returns it with a trailing
    // "/"; empty with a message naming it and the reason in `error` when one cannot be made for another cause
    // than its name being taken. A name that appears meanwhile is passed over instead of shared.
    static QString CreateNumberedFolder(const QString& stem, long long first, QString* error);
    // Makes the folder unless one stands there (a link is not followed): 0 when a folder is there now,
    // EEXIST when something else stands in its place, else the errno of the failed make.
    static int EnsureFolder(const QString& path);
    // The size of the regular file at the path (a link is not followed), or -1 when none stands there.
    static qint64 RegularFileSize(const QString& path);

    // ---- Questions and steps on one path, so that windows and the program's classes do no disk work ----

    // True when anything stands at the path: a file, a folder, a link (also one that points nowhere).
    static bool IsTaken(const QString& path);
    // nameFor(n) for the first n from `first` whose path is not taken (see IsTaken), so that nothing that
    // stands there is ever written through or over.
    static QString FreeName(const std::function<QString(int n)>& nameFor, int first);
    // True when both paths name the same file (device and inode), as a link or another spelling may.
    static bool SameFile(const QString& a, const QString& b);
    // True when both paths name one existing folder: a link or another spelling of a folder is that folder.
    static bool SameFolder(const QString& a, const QString& b);
    // True when a folder (a regular file) stands at the path, a link followed.
    static bool IsFolder(const QString& path);
    static bool IsFile(const QString& path);
    // The size of the regular file at the path, a link followed, or -1 when none stands there.
    static qint64 FileSize(const QString& path);
    // The files matching `mask` (hidden ones too) in the folder and all its subfolders, folder by folder and in
    // name order within each. Links to folders are not followed, so no folder is visited twice.
    static QStringList FindFilesBelow(const QString& folder, const QString& mask);
    // How many files matching `mask` the folder holds, hidden ones and links to files too.
    static int CountFilesIn(const QString& folder, const QString& mask);
    // The names of the regular files matching `mask` in the folder that are not hidden, in name order; links are
    // left out.
    static QStringList PlainFilesIn(const QString& folder, const QString& mask);
    // Removes one name (a link itself, never what it points to): 0, or the errno.
    static int RemoveFile(const QString& path);
    // Gives the owner write and search access to the folder and every folder below it (links are not followed),
    // so that everything inside can be removed, also below a folder that an extracted entry made read-only.
    static void MakeTreeWritable(const QString& root);

    // What the last batch did: files done, the failures, and whether it was cancelled.
    int Done() const { return FDone; }
    const QStringList& Errors() const { return FErrors; }
    bool Cancelled() const { return FCancelled; }
    // True when the last single-file call failed only because its target was taken.
    bool TargetTaken() const { return FTargetTaken; }

private:
    enum class TOutcome { Done, Taken, Failed, Cancelled };
    bool Transfer(const QStringList& sources, const QString& folder, bool move);
    TOutcome CopyOne(const QString& source, const QString& target, bool replace, QString& error);
    TOutcome MoveOne(const QString& source, const QString& target, bool replace, QString& error);
    // What a single-file call returns and reports for its outcome.
    static bool Settle(TOutcome outcome, const QString& target, QString why, QString* error);
    bool Aborted() const { return AbortFlag && AbortFlag->load(); }
    void ReportErrors(const QString& heading);

    TPrompter& FPrompter;
    std::vector<char> FBuffer;  // the copy buffer, kept from file to file
    int FDone = 0;
    QStringList FErrors;
    bool FCancelled = false;
    bool FTargetTaken = false;
};

// A new folder below `parent`, named `prefix` and a tail nobody can guess, removed with everything in it when
// this goes (its folders made writable first). Used by one thread at a time.
class TTemporaryFolder {
public:
    TTemporaryFolder(const QString& parent, const QString& prefix);
    ~TTemporaryFolder();
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    // False when the folder could not be made, with the reason in ErrorString().
    bool IsValid() const { return FDir.isValid(); }
    QString Path() const { return FDir.path(); }
    QString ErrorString() const { return FDir.errorString(); }

private:
    QTemporaryDir FDir;
};

}  // namespace pandrel::app
