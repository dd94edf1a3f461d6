// The folder tree: the file system's folders only (no files, no network places), read-only.
#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

class QFileSystemModel;

namespace pandrel::app {

// Main thread only. The model reads folders on its own thread and fills the tree as they arrive; meanwhile
// one row stays where it is on the screen (the folder chosen by OpenAt, SetSelectedPath or Refresh, else
// the top row the user scrolled to), so rows do not move under the mouse and the folder stays in view.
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
    // Holds `index` at `y` pixels below the top of the viewport while rows arrive; with `settle`, at the
    // place it reaches now when the rows read so far cannot bring it to `y`.
    void Anchor(const QModelIndex& index, int y, bool settle);
    // Scrolls so that the anchored row is back at its place.
    void KeepAnchor();
    // The user scrolled: the row now at the top stays there.
    void AnchorTopRow();
    // The user chose a row: it stays where it is, when it is in view.
    void AnchorCurrentRow();
    QFileSystemModel* FModel = nullptr;
    QPersistentModelIndex FAnchor;
    int FAnchorY = 0;
    bool FChoosing = false;  // the program is choosing the current row
};

}  // namespace pandrel::app
