// What the windows do before a zip file leaves its name (copied, moved, renamed, or moved to the trash): an
// update of it that was cut short is put back first, and a file that keeps a journal beside it stays.
#pragma once

#include <QString>

namespace pandrel::app {

// An update of the zip file that was cut short is put back, as selecting it does: its journal lies beside it
// under this name and would not go with it. Empty when the file may leave its name now; otherwise the engine's
// reason and what to do, and the file must stay where it is: it could not be put back, is being updated, or
// keeps a journal beside it that was not followed (another user's, or a file that is not its own).
// Any thread; it opens a component of its own.
QString PutBackInterruptedUpdate(const QString& file);

}  // namespace pandrel::app
