// The thumbnail grid.
#include "app/widgets/ThumbnailView.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace pandrel::app {

TThumbnailView::TThumbnailView(QWidget* parent)
    : QListView(parent), FModel(new TThumbnailModel(this)), FDelegate(new TThumbnailDelegate(this)) {
    setModel(FModel);
    setItemDelegate(FDelegate);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // Uniform item sizes let the view use one size hint for every cell, which matches the delegate
    // ignoring the index in sizeHint.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setSpacing(0);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The grid's background is the button face colour, so the white cells stand out.
    QPalette p = palette();
    // Only the view's Base colour becomes the button colour; the delegate fills cells with the
    // application palette's Base, so the cells stay apart from the grid behind them.
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    setPalette(p);
    // Only a selection the user makes is reported (focus alone moves the current index, selecting nothing).
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
        // FSelecting hides the selection changes that SetSelectedImage and Clear make; otherwise
        // the first newly selected row is reported.
        if (!FSelecting && !selected.indexes().isEmpty()) emit ImageSelect(selected.indexes().first().row());
    });
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) emit ImageDoubleClick(i.row());
    });
    // The grid is sized once here for the delegate's default 150 by 150 box.
    UpdateGrid();
}

void TThumbnailView::SetThumbnailSize(int width, int height) {
    // Each side is held to 100 to 300 pixels, so 50 by 400 becomes 100 by 300, and the grid is
    // resized and laid out at once.
    FDelegate->SetThumbnailSize(QSize(std::clamp(width, 100, 300), std::clamp(height, 100, 300)));
    UpdateGrid();
}

void TThumbnailView::UpdateGrid() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The size hint uses the view's own font; the delegate ignores the index, so an invalid one
    // does no harm. With spacing 0 the cells touch, and the gaps come from the delegate's borders.
    setGridSize(FDelegate->sizeHint(option, QModelIndex()));
    doItemsLayout();
}

void TThumbnailView::InsertImages(int index, const std::vector<QImage>& images, const QStringList& captions) {
    // The pictures are fitted to the current thumbnail box before they become rows.
    FModel->Insert(index, images, captions, ThumbnailSize());
    constexpr qint64 kLayoutIntervalMs = 100;
    // While locked no layout is done here; UnlockUpdate lays out when the count falls back to
    // zero.
    if (FLocks > 0) return;  // laid out when the last lock goes
    // Layout runs at most once per 100 ms; an invalid timer (after construction or Clear) lays out
    // at once, and rows inserted inside the interval wait for a later insert or for Qt's own
    // postponed layout.
    if (!FLastLayout.isValid() || FLastLayout.elapsed() >= kLayoutIntervalMs) {
        doItemsLayout();
        viewport()->update();
        FLastLayout.start();
    }
}

void TThumbnailView::DeleteImage(int index) { FModel->Remove(index); }

void TThumbnailView::Clear() {
    // The timer is invalidated so the first insert after clearing is laid out at once.
    FLastLayout.invalidate();
    // FSelecting keeps any selection change made during the reset from raising ImageSelect.
    FSelecting = true;
    FModel->Clear();
    FSelecting = false;
}

int TThumbnailView::CheckedCount() const {
    int n = 0;
    // The count asks the model about each thumbnail in turn, so it takes time in proportion to the
    // image count.
    for (int i = 0; i < ImageCount(); ++i) n += IsChecked(i) ? 1 : 0;
    return n;
}

int TThumbnailView::SelectedImage() const {
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    // The first selected row is reported, or -1 when nothing is selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TThumbnailView::SetSelectedImage(int index) {
    FSelecting = true;
    // Any out-of-range index, -1 included, clears both the selection and the current index;
    // NoUpdate keeps the current-index change from touching the selection.
    if (index < 0 || index >= ImageCount()) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        const QModelIndex i = FModel->index(index);
        // ClearAndSelect makes the thumbnail both current and the only one selected.
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        scrollTo(i, QAbstractItemView::PositionAtCenter);
    }
    // The flag is cleared only afterwards, because selectionChanged reaches the lambda during the
    // calls above, while it is still set.
    FSelecting = false;
}

void TThumbnailView::LockUpdate() {
    // Only the first lock turns repainting off; nested locks only raise the count.
    if (FLocks++ == 0) setUpdatesEnabled(false);
}

void TThumbnailView::UnlockUpdate() {
    // An unlock with no lock held is ignored, so the count never drops below zero.
    if (FLocks == 0) return;
    if (--FLocks == 0) {
        setUpdatesEnabled(true);
        // Releasing the last lock lays out and repaints once, which also covers every insert
        // skipped while locked.
        doItemsLayout();
        viewport()->update();
    }
}

void TThumbnailView::mousePressEvent(QMouseEvent* event) {
    // A press on empty space keeps the selection: one thumbnail always stays selected.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);  // any button selects, so a right click selects before its menu
}

QItemSelectionModel::SelectionFlags TThumbnailView::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // Any command carrying Deselect or Toggle is turned into NoUpdate, so a Ctrl+click or
    // Ctrl+Space leaves the selection as it was.
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) return QItemSelectionModel::NoUpdate;
    return flags;
}

void TThumbnailView::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad Enter raise EnterPressed and are not passed on; every other key goes
    // to the base class, arrow-key movement included.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit EnterPressed();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace pandrel::app
