// The folder tree: the file system's folders only (no files, no network places), read-only.
#pragma once

#include <QTreeView>

class QFileSystemModel;

namespace pandrel::app {

// Main thread only. The model reads folders on its own thread and fills the tree as they arrive.
class TFolderTree : public QTreeView {
    Q_OBJECT
public:
    explicit TFolderTree(QWidget* parent = nullptr);

    // The folder of the selected node; empty when no node is selected.
    QString SelectedPath() const;
    // Selects the node of path (raising Change) and brings it into view.
    void SetSelectedPath(const QString& path);
    // Expands the tree down to path and scrolls there without selecting it.
    void Reveal(const QString& path);
    // Selects path (raising Change) and keeps it in view while the folders above it are still being read,
    // which moves it down as their contents arrive.
    void OpenAt(const QString& path);
    // Reads the whole tree again, keeping the selected folder when it still exists.
    void Refresh();

signals:
    // The selected node changed.
    void Change();

private:
    void Attach(QFileSystemModel* model);
    QFileSystemModel* FModel = nullptr;
    QString FKeepInView;  // the folder OpenAt chose, until its own contents have been read
};

}  // namespace pandrel::app
