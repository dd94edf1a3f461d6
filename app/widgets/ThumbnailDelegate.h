// Draws one thumbnail cell: a framed picture, its check box and the caption under it.
#pragma once

#include <QStyledItemDelegate>

namespace pandrel::app {

// Main thread only, as the view it draws for.
class TThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TThumbnailDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void SetThumbnailSize(const QSize& size) { FThumbnailSize = size; }
    QSize ThumbnailSize() const { return FThumbnailSize; }

    static constexpr int kBorder = 4;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the check box of a cell lies.
    QRect CheckBoxRect(const QStyleOptionViewItem& option) const;

private:
    QSize FThumbnailSize{150, 150};
};

}  // namespace pandrel::app
