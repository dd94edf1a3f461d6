// The list of a folder's zip files, with check boxes and a search that runs in the background.
#pragma once

#include <QFutureWatcher>
#include <QStringList>
#include <QTreeView>

class QStandardItemModel;

namespace pandrel::app {

// Main thread only; the search reads the folder on a pool thread and fills the list on the main thread
// when it ends. A new search or Clear drops the result of one still running.
class TZipFileList : public QTreeView {
    Q_OBJECT
public:
    explicit TZipFileList(QWidget* parent = nullptr);
    ~TZipFileList() override;

    // Lists the files (not folders, not below) of folder whose names match "*.zip" in any letter case;
    // EndSearch is raised when the list is filled.
    void Search(const QString& folder);
    bool Searching() const { return FSearching; }
    void Clear();

    int Count() const;
    QString Path(int row) const;  // full path
    QStringList Paths() const;    // in list order
    int IndexOf(const QString& path) const;

    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);
    int CheckedCount() const;
    bool IsSelected(int row) const;
    // Full paths of the items that are selected or checked, in list order.
    QStringList SelectedOrCheckedPaths() const;
    // The first item, in list order, that is focused and selected; empty when there is none.
    QString FocusedSelectedPath() const;
    // Clears the selection, then selects and focuses row.
    void SelectAndFocus(int row);
    void ClearSelection() { clearSelection(); }

    // The folder-listing step of the search, on its own: the matching files' full paths, sorted by name.
    static QStringList FindZipFiles(const QString& folder);

signals:
    void EndSearch();
    void MouseDown();
    void KeyUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void SearchEnded();
    void Fill(const QStringList& paths);

    QStandardItemModel* FModel;
    QFutureWatcher<QStringList> FWatcher;
    quint64 FGeneration = 0;
    quint64 FWatchedGeneration = 0;
    bool FSearching = false;
};

}  // namespace pandrel::app
