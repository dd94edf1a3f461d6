// The path an entry is written to below the output folder: entry names from other systems reduced so that
// nothing lands outside that folder.
#pragma once

#include <string>
#include <string_view>

namespace pandrel {

// Reduces an entry name to a relative path, as Info-ZIP unzip does rather than refusing it: "\" counts as a
// separator, a leading drive ("C:") or network prefix ("//server/share/") and leading "/" are dropped, and
// so are empty, "." and ".." components; ":" elsewhere is an ordinary character. A trailing separator is
// kept (a folder entry). False for a name holding a NUL byte, which names no file; relPath is then empty.
// An empty relPath means the name stands for the output folder itself.
bool ZFSafeRelativePath(std::string_view entryName, std::string& relPath);

}  // namespace pandrel
