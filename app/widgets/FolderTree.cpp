// The folder tree over the file system.
#include "app/widgets/FolderTree.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScrollBar>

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
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scrolled by the user (wheel, scroll bar): the row at the top then stays there; read once the scroll
    // bar has taken its new value.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { QMetaObject::invokeMethod(this, &TFolderTree::AnchorTopRow, Qt::QueuedConnection); });
    Attach(MakeModel(this));
}

void TFolderTree::Attach(QFileSystemModel* model) {
    QFileSystemModel* old = FModel;
    FModel = model;
    FAnchor = QPersistentModelIndex();
    setModel(model);
    for (int c = 1; c < model->columnCount(); ++c) hideColumn(c);
    setRootIndex(model->index(QDir::rootPath()).parent());
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        // A row the user chose is held where it was chosen (after the view has scrolled to it); one chosen
        // here has its place already.
        if (!FChoosing) QMetaObject::invokeMethod(this, &TFolderTree::AnchorCurrentRow, Qt::QueuedConnection);
        emit Change();
    });
    // Rows arrive, go and are sorted in batches: the anchored row is put back at once (the view has taken
    // the change already: it is connected first), so nothing is drawn in between, and once more after
    // whatever the view had still to lay out.
    auto keep = [this] {
        KeepAnchor();
        QMetaObject::invokeMethod(this, &TFolderTree::KeepAnchor, Qt::QueuedConnection);
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, keep);
    connect(model, &QAbstractItemModel::rowsRemoved, this, keep);
    connect(model, &QAbstractItemModel::layoutChanged, this, keep);
    connect(model, &QFileSystemModel::directoryLoaded, this, keep);
    if (old) old->deleteLater();
}

void TFolderTree::Anchor(const QModelIndex& index, int y, bool settle) {
    FAnchor = index;
    FAnchorY = y;
    KeepAnchor();
    // Where the rows read so far do not reach that far, the row stays where it could be put.
    if (const QRect rect = visualRect(index); settle && rect.isValid() && rect.top() >= 0 &&
                                              rect.bottom() < viewport()->height())
        FAnchorY = rect.top();
}

void TFolderTree::KeepAnchor() {
    if (!FAnchor.isValid()) return;
    const QRect rect = visualRect(FAnchor);
    // A row inside a folder that is collapsed has no place on the screen to keep.
    if (!rect.isValid()) return;
    const int dy = rect.top() - FAnchorY;
    if (dy == 0) return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

void TFolderTree::AnchorTopRow() {
    const QModelIndex top = indexAt(QPoint(1, 1));
    if (top.isValid()) {
        FAnchor = top;
        FAnchorY = visualRect(top).top();
    }
}

void TFolderTree::AnchorCurrentRow() {
    const QRect rect = currentIndex().isValid() ? visualRect(currentIndex()) : QRect();
    if (rect.isValid() && rect.bottom() >= 0 && rect.top() < viewport()->height()) {
        FAnchor = currentIndex();
        FAnchorY = rect.top();
    }
}

QString TFolderTree::SelectedPath() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? FModel->filePath(current) : QString();
}

void TFolderTree::SetSelectedPath(const QString& path) {
    const QModelIndex index = FModel->index(QDir(path).absolutePath());
    if (!index.isValid()) return;
    Reveal(path);
    FChoosing = true;
    setCurrentIndex(index);
    FChoosing = false;
}

void TFolderTree::Reveal(const QString& path) {
    QModelIndex index = FModel->index(QDir(path).absolutePath());
    if (!index.isValid()) return;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) expand(p);
    // In the middle of the view, and held there while the folders above it are read.
    Anchor(index, qMax(0, (viewport()->height() - sizeHintForRow(0)) / 2), true);
}

void TFolderTree::OpenAt(const QString& path) {
    const QString folder = QDir(path).absolutePath();
    if (!FModel->index(folder).isValid()) return;
    SetSelectedPath(folder);
}

void TFolderTree::Refresh() {
    const QString selected = SelectedPath();
    // The selected folder comes back at the height it had.
    const int y = currentIndex().isValid() ? visualRect(currentIndex()).top() : -1;
    const QSignalBlocker block(this);
    Attach(MakeModel(this));
    if (!selected.isEmpty() && QDir(selected).exists()) {
        const QModelIndex index = FModel->index(selected);
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) expand(p);
        FChoosing = true;
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        FChoosing = false;
        // Back where it was once the folders above it have been read again.
        const int height = viewport()->height();
        Anchor(index, y >= 0 && y < height ? y : qMax(0, (height - sizeHintForRow(0)) / 2), false);
    }
}

}  // namespace pandrel::app
