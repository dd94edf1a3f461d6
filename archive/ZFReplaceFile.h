// A new file that takes the place of a target only once it is complete: written in the target's folder and
// renamed over the target at the end, so a failure or a cancel leaves the target as it was. The file has no
// name while it is written (O_TMPFILE) and gets one only to be renamed; where the file system cannot make
// such a file it is named after the target ("<target>.pandrel-xxxxxx.tmp") and kept locked. Either way a claim
// beside it, the engine's mark from its first byte, names it for as long as it has a name, so that what a
// killed run left is removed by the next one (ZFRemoveLeftovers), and nothing else of that name. Unlike an
// extracted entry's output file it is a plain file stream, so copies between files stay in the kernel, and it
// takes whatever permission bits the caller gives it (those of the file it replaces) and the target's ACL.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "archive/ZFJournal.h"
#include "base/Stream.h"

namespace pandrel {

// Used by one thread. The temporary file is removed when the object goes without Commit.
class TZFReplaceFile {
public:
    // Creates the temporary file beside target; raises EFCreateError with the reason when the folder cannot
    // take it.
    // What a killed run left for the same target goes first.
    explicit TZFReplaceFile(const std::string& target);
    ~TZFReplaceFile();
    TZFReplaceFile(const TZFReplaceFile&) = delete;
    TZFReplaceFile& operator=(const TZFReplaceFile&) = delete;

    TFileStream& Stream() { return *FStream; }
    // What the temporary file is called in messages: its name, or the folder's for a nameless one.
    const std::string& TempName() const { return FTempName; }
    const std::string& Target() const { return FTarget; }
    // Gives the file its permission bits (and the ACL of the file it replaces, none when that has none),
    // flushes it when asked, closes it and renames it over the target. Raises a stream error with the reason
    // when any step fails; the target is then untouched.
    void Commit(mode_t mode, bool flush);

private:
    std::string FTarget;
    std::string FFolder;
    std::string FTempName;
    std::unique_ptr<TZFClaim> FClaim;
    std::unique_ptr<TFileStream> FStream;
    bool FNamed = false;  // FTempName is a name on the disk that goes with the object
    bool FDone = false;
};

// The permission bits a new file gets from open(2) with mode requested under the process's umask.
mode_t ZFNewFileMode(mode_t requested);
// The permission bits of an existing file; -1 when it cannot be had.
int ZFFileMode(const std::string& name);
// Whether both names lead to the same existing file (device and inode, links followed).
bool ZFSameFile(const std::string& a, const std::string& b);

}  // namespace pandrel
