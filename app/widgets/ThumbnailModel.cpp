// The thumbnail grid's items.
#include "app/widgets/ThumbnailModel.h"

#include "app/widgets/ImageDecoder.h"

namespace pandrel::app {

// The model is a flat list: only the invisible root has rows, and any valid parent has none.
int TThumbnailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant TThumbnailModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or a row past the end, yields an empty QVariant.
    if (!index.isValid() || !Valid(index.row())) return {};
    const TItem& item = FItems[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        // The tooltip carries the same caption as the display text, so a caption elided in the
        // cell can still be read in full.
        case Qt::ToolTipRole: return item.BottomText;
        case Qt::DecorationRole: return item.Picture;
        case Qt::CheckStateRole: return item.Checked ? Qt::Checked : Qt::Unchecked;
        default: return {};
    }
}

bool TThumbnailModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !Valid(index.row())) return false;
    if (role == Qt::CheckStateRole) {
        // Any value other than Qt::Checked, Qt::PartiallyChecked included, unchecks the item.
        SetChecked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    // EditRole sets the caption too, though data answers nothing for EditRole.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        SetBottomText(index.row(), value.toString());
        return true;
    }
    return false;
}

Qt::ItemFlags TThumbnailModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Without ItemIsEditable captions are not edited in place; they change through setData or
    // SetBottomText only.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

namespace {

QPixmap Fitted(const QImage& image, const QSize& box) {
    // A null image becomes the placeholder for the box; a picture larger than the box in either
    // side is scaled smoothly with its aspect kept, so 400 by 200 into 150 by 150 gives 150 by 75.
    QImage picture = image.isNull() ? TImageDecoder::Placeholder(box) : image;
    if (picture.width() > box.width() || picture.height() > box.height())
        picture = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(picture);
}

}  // namespace

void TThumbnailModel::Insert(int index, const std::vector<QImage>& images, const QStringList& captions,
                             const QSize& box) {
    // An empty block changes nothing and emits no insert notice.
    if (images.empty()) return;
    // With 10 items, -5 becomes 0 and 99 becomes 10, an append.
    index = std::clamp(index, 0, Count());
    std::vector<TItem> items;
    items.reserve(images.size());
    // Every item starts unchecked; images past the end of captions get an empty caption, so three
    // images with one caption give "x", "", "".
    for (std::size_t i = 0; i < images.size(); ++i)
        items.push_back(TItem{Fitted(images[i], box), i < std::size_t(captions.size()) ? captions[qsizetype(i)] : QString(), false});
    // One notice for the whole block: a view lays out and updates its selection once, not once a picture.
    beginInsertRows(QModelIndex(), index, index + static_cast<int>(items.size()) - 1);
    FItems.insert(FItems.begin() + index, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    endInsertRows();
}

void TThumbnailModel::Remove(int index) {
    // An invalid index is ignored and no notice is emitted.
    if (!Valid(index)) return;
    beginRemoveRows(QModelIndex(), index, index);
    FItems.erase(FItems.begin() + index);
    endRemoveRows();
}

void TThumbnailModel::Clear() {
    // Clearing an empty list emits no reset; otherwise a single reset drops every row, so views
    // discard their selection and current index at once.
    if (FItems.empty()) return;
    beginResetModel();
    FItems.clear();
    endResetModel();
}

QString TThumbnailModel::BottomText(int index) const {
    return Valid(index) ? FItems[static_cast<std::size_t>(index)].BottomText : QString();
}

void TThumbnailModel::SetBottomText(int index, const QString& text) {
    if (!Valid(index)) return;
    FItems[static_cast<std::size_t>(index)].BottomText = text;
    const QModelIndex i = this->index(index);
    // Display and tooltip both come from the caption, so both roles are reported as changed.
    emit dataChanged(i, i, {Qt::DisplayRole, Qt::ToolTipRole});
}

// An invalid index reads as unchecked.
bool TThumbnailModel::Checked(int index) const { return Valid(index) && FItems[static_cast<std::size_t>(index)].Checked; }

void TThumbnailModel::SetChecked(int index, bool checked) {
    if (!Valid(index)) return;
    FItems[static_cast<std::size_t>(index)].Checked = checked;
    const QModelIndex i = this->index(index);
    // Only the check role is reported as changed.
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

}  // namespace pandrel::app
