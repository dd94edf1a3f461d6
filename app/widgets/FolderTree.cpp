// The folder tree over the file system.
#include "app/widgets/FolderTree.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>

namespace pandrel::app {

namespace {
QFileSystemModel* MakeModel(QObject* parent) {
    auto* model = new QFileSystemModel(parent);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setReadOnly(true);
    model->setResolveSymlinks(true);
    model->setRootPath(QDir::rootPath());
    return model;
}
}  // namespace

TFolderTree::TFolderTree(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAnimated(false);
    Attach(MakeModel(this));
}

void TFolderTree::Attach(QFileSystemModel* model) {
    QFileSystemModel* old = FModel;
    FModel = model;
    setModel(model);
    for (int c = 1; c < model->columnCount(); ++c) hideColumn(c);
    setRootIndex(model->index(QDir::rootPath()).parent());
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { emit Change(); });
    connect(model, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        if (FKeepInView.isEmpty()) return;
        if (currentIndex() != FModel->index(FKeepInView)) {  // the user went elsewhere meanwhile
            FKeepInView.clear();
            return;
        }
        scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
        if (loaded == FKeepInView) FKeepInView.clear();
    });
    if (old) old->deleteLater();
}

QString TFolderTree::SelectedPath() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? FModel->filePath(current) : QString();
}

void TFolderTree::SetSelectedPath(const QString& path) {
    const QModelIndex index = FModel->index(QDir(path).absolutePath());
    if (!index.isValid()) return;
    Reveal(path);
    setCurrentIndex(index);
}

void TFolderTree::Reveal(const QString& path) {
    QModelIndex index = FModel->index(QDir(path).absolutePath());
    if (!index.isValid()) return;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) expand(p);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TFolderTree::OpenAt(const QString& path) {
    const QString folder = QDir(path).absolutePath();
    if (!FModel->index(folder).isValid()) return;
    FKeepInView = folder;
    SetSelectedPath(folder);
}

void TFolderTree::Refresh() {
    const QString selected = SelectedPath();
    const QSignalBlocker block(this);
    Attach(MakeModel(this));
    if (!selected.isEmpty() && QDir(selected).exists()) {
        const QModelIndex index = FModel->index(selected);
        Reveal(selected);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
}

}  // namespace pandrel::app
