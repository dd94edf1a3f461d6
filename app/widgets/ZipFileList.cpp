// The zip file list and its background search.
#include "app/widgets/ZipFileList.h"

#include "app/widgets/Collation.h"

#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QStandardItemModel>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace pandrel::app {

namespace {
// colCount, which is 3, is also the model's column count.
enum TColumn { colName, colSize, colModified, colCount };
// The full path is stored on the name item under this role; Path and the other lookups read it
// from there.
constexpr int kPathRole = Qt::UserRole + 1;

QString SizeText(qint64 size) {
    // As file managers show it: whole kilobytes, rounded up.
    return QLocale().toString((size + 1023) / 1024) + QStringLiteral(" KB");
}
}  // namespace

// The model is a child of the view, so it is deleted with the view.
TZipFileList::TZipFileList(QWidget* parent) : QTreeView(parent), FModel(new QStandardItemModel(0, colCount, this)) {
    FModel->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date Modified")});
    setModel(FModel);
    // A flat list: there are no tree handles and no expanding rows.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAllColumnsShowFocus(true);
    // The names are what the user reads: shown whole, the other columns after them (scrolled to when the
    // column is narrow).
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(colName, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(colSize, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(colModified, QHeaderView::ResizeToContents);
    // The selection stays visible while another control has the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    // Every search that ends reaches SearchEnded, which decides whether its result still counts.
    connect(&FWatcher, &QFutureWatcher<QStringList>::finished, this, &TZipFileList::SearchEnded);
}

TZipFileList::~TZipFileList() {
    // Shutting down waits for a search still reading its folder.
    FWatcher.waitForFinished();
}

QStringList TZipFileList::FindZipFiles(const QString& folder) {
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.zip")});
    dir.setFilter(QDir::Files | QDir::NoDotAndDotDot);  // no QDir::CaseSensitive: "*.ZIP" matches too
    // No sorting is done here because the names are sorted just below with the program's own
    // collation.
    QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return CollateNames(a, b) < 0; });
    QStringList paths;
    paths.reserve(names.size());
    // Listed names are relative to the folder, so each is made into a full path for the list.
    for (const QString& n : names) paths << dir.absoluteFilePath(n);
    return paths;
}

void TZipFileList::Search(const QString& folder) {
    // Clear bumps the generation, and it is bumped again just below, so that a search still
    // running can never match a generation recorded later.
    Clear();
    FSearching = true;
    const quint64 generation = ++FGeneration;
    // A search still running is waited for (reading one folder is short) and its result dropped.
    FWatcher.waitForFinished();
    FWatchedGeneration = generation;
    // The lambda copies the folder and calls only the static FindZipFiles, so the pool thread
    // never touches the widget.
    FWatcher.setFuture(QtConcurrent::run([folder] { return FindZipFiles(folder); }));
}

void TZipFileList::SearchEnded() {
    if (FWatchedGeneration != FGeneration || !FSearching) return;  // dropped by Clear or a newer search
    if (!FWatcher.isFinished()) return;                             // a late signal of a replaced search
    FSearching = false;
    // Rows already in the list are replaced by the result.
    Fill(FWatcher.result());
    emit EndSearch();
}

void TZipFileList::Fill(const QStringList& paths) {
    FModel->removeRows(0, FModel->rowCount());
    QFileIconProvider icons;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        auto* name = new QStandardItem(icons.icon(info), info.fileName());
        // Only the name column carries the check box; IsChecked and SetChecked read and write that
        // column.
        name->setCheckable(true);
        name->setCheckState(Qt::Unchecked);
        name->setData(path, kPathRole);
        name->setToolTip(path);
        auto* size = new QStandardItem(SizeText(info.size()));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The modification time is shown in the user's short date and time format.
        auto* modified = new QStandardItem(QLocale().toString(info.lastModified(), QLocale::ShortFormat));
        FModel->appendRow({name, size, modified});
    }
}

void TZipFileList::Clear() {
    // A search still running keeps running, but the changed generation makes SearchEnded drop its
    // result.
    ++FGeneration;
    FSearching = false;
    FModel->removeRows(0, FModel->rowCount());
}

int TZipFileList::Count() const { return FModel->rowCount(); }

QString TZipFileList::Path(int row) const {
    // A row out of range gives no item and so an empty path.
    const QStandardItem* item = FModel->item(row, colName);
    return item ? item->data(kPathRole).toString() : QString();
}

QStringList TZipFileList::Paths() const {
    QStringList list;
    for (int i = 0; i < Count(); ++i) list << Path(i);
    return list;
}

int TZipFileList::IndexOf(const QString& path) const {
    for (int i = 0; i < Count(); ++i)
        if (Path(i) == path) return i;
    return -1;
}

bool TZipFileList::IsChecked(int row) const {
    const QStandardItem* item = FModel->item(row, colName);
    return item && item->checkState() == Qt::Checked;
}

void TZipFileList::SetChecked(int row, bool checked) {
    if (QStandardItem* item = FModel->item(row, colName)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

int TZipFileList::CheckedCount() const {
    int n = 0;
    for (int i = 0; i < Count(); ++i) n += IsChecked(i) ? 1 : 0;
    return n;
}

bool TZipFileList::IsSelected(int row) const {
    // The bounds are checked first, so an out-of-range row counts as not selected.
    return row >= 0 && row < Count() && selectionModel()->isRowSelected(row, QModelIndex());
}

QStringList TZipFileList::SelectedOrCheckedPaths() const {
    QStringList list;
    for (int i = 0; i < Count(); ++i)
        if (IsSelected(i) || IsChecked(i)) list << Path(i);
    return list;
}

QString TZipFileList::FocusedSelectedPath() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !IsSelected(current.row())) return QString();
    return Path(current.row());
}

void TZipFileList::SelectAndFocus(int row) {
    clearSelection();
    // An out-of-range row leaves the list with nothing selected.
    if (row < 0 || row >= Count()) return;
    selectionModel()->setCurrentIndex(FModel->index(row, colName),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(FModel->index(row, colName));
}

void TZipFileList::mousePressEvent(QMouseEvent* event) {
    QTreeView::mousePressEvent(event);
    // Emitted after the base class has handled the press, so the selection is already updated when
    // listeners see the signal.
    emit MouseDown();
}

void TZipFileList::keyPressEvent(QKeyEvent* event) {
    // Enter does nothing here: a zip file becomes current by selecting it, not by opening it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TZipFileList::keyReleaseEvent(QKeyEvent* event) {
    QTreeView::keyReleaseEvent(event);
    // Auto-repeats are skipped, so a held key raises KeyUp once, when it is released.
    if (!event->isAutoRepeat()) emit KeyUp();
}

}  // namespace pandrel::app
