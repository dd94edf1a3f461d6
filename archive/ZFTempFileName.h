// Unique temporary files of the engine (the rewritten tail of an archive, repaired copies, added items).
#pragma once

#include <string>

namespace pandrel {

// The folder for the engine's temporary files when none is set: $TMPDIR when it names a folder, else
// /var/tmp, which survives a restart (the tail of an archive in the middle of an update must not be lost
// with a RAM disk).
std::string ZFSystemTempDir();

// Creates a new empty file "FCxxxxxx.tmp" with a unique name (mkstemps, mode 0600) in tempDir, or in
// ZFSystemTempDir() when tempDir is empty, and returns its path. Raises EFCreateError with the reason when
// the folder cannot take it.
std::string ZFCreateTempFile(const std::string& tempDir);
// The same, keeping the file open: fd receives its descriptor (read and write), so the file used is the
// one made, whatever happens to the name meanwhile.
std::string ZFCreateTempFile(const std::string& tempDir, int& fd);

}  // namespace pandrel
