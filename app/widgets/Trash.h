// Moving files to the desktop's trash as freedesktop.org's trash standard lays it out, so that what the
// program removes can be brought back from the file manager.
#pragma once

#include <QString>

namespace pandrel::app {

// Any thread. A file on the home folder's file system goes to the home trash ($XDG_DATA_HOME/Trash, by
// default ~/.local/share/Trash); one on another file system goes to that file system's own trash
// ($topdir/.Trash/$uid when the administrator made $topdir/.Trash sticky, else $topdir/.Trash-$uid), never
// across file systems. Each trashed file gets its files/ entry and an info/NAME.trashinfo with its
// original path and the time of deletion.
class TTrash {
public:
    // Moves the file (or folder, or link itself) into the trash. False, with the reason in `error`, when the
    // trash cannot take it: then nothing was moved and nothing deleted.
    static bool MoveToTrash(const QString& path, QString* error = nullptr);
    // Whether the trash can take the path (its trash folder exists or can be made), before anything is asked;
    // the reason in `error` when not.
    static bool CanMoveToTrash(const QString& path, QString* error = nullptr);
    // The home trash folder.
    static QString HomeTrash();
};

}  // namespace pandrel::app
