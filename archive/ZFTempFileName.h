// Unique temporary files of the engine (the rewritten tail of an archive, repaired copies, added items).
#pragma once

#include <string>

namespace pandrel {

// The folder for the engine's temporary files when none is set: $TMPDIR when it names a folder, else /tmp.
std::string ZFSystemTempDir();

// Creates a new empty file "FCxxxxxx.tmp" with a unique name (mkstemps, mode 0600) in tempDir, or in
// ZFSystemTempDir() when tempDir is empty, and returns its path. Raises EFCreateError with the reason when
// the folder cannot take it.
std::string ZFCreateTempFile(const std::string& tempDir);

}  // namespace pandrel
