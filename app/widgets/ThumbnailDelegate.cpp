// Painting of the thumbnail cells.
#include "app/widgets/ThumbnailDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace pandrel::app {

QSize TThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every cell gets the same size whatever the index: the thumbnail box plus four borders (two
    // for the cell's margin, two for the picture's) plus a caption line of the font height and 6;
    // a 150 by 150 box with a 16 pixel font gives 166 by 188.
    const int caption = option.fontMetrics.height() + 6;
    return QSize(FThumbnailSize.width() + 4 * kBorder, FThumbnailSize.height() + 4 * kBorder + caption);
}

QRect TThumbnailDelegate::CheckBoxRect(const QStyleOptionViewItem& option) const {
    // Without a widget in the option, the application's style gives the indicator size.
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    // The box sits at the cell's top-left, 2 * kBorder + 2 = 10 pixels in from each edge; paint
    // and editorEvent both use this rect, so a click lands where the box is drawn.
    return QRect(option.rect.left() + 2 * kBorder + 2, option.rect.top() + 2 * kBorder + 2, w, h);
}

void TThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Pen, brush and render hints are saved and restored around all the drawing so they do not
    // carry over to the next cell.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    // Insetting by kBorder on every side leaves a gap of two borders between neighbouring cells.
    const QRect cell = option.rect.adjusted(kBorder, kBorder, -kBorder, -kBorder);

    // Flat cell: a light card, the selection as a coloured frame and tint.
    painter->setPen(QPen(selected ? pal.color(QPalette::Active, QPalette::Highlight) : pal.color(QPalette::Mid),
                         selected ? 2 : 1));
    // The grid's own background is the button face; the cells take the application's base colour.
    QColor fill = QApplication::palette().color(QPalette::Base);
    if (selected) {
        QColor h = pal.color(QPalette::Active, QPalette::Highlight);
        // The selected fill mixes 75% of the base colour with 25% of the highlight, channel by
        // channel; a white base with a pure blue highlight gives (0.75, 0.75, 1.0).
        fill = QColor::fromRgbF(fill.redF() * 0.75 + h.redF() * 0.25, fill.greenF() * 0.75 + h.greenF() * 0.25,
                                fill.blueF() * 0.75 + h.blueF() * 0.25);
    }
    painter->setBrush(fill);
    // One pixel is taken off the right and bottom so the frame's outline stays within the cell.
    painter->drawRect(cell.adjusted(0, 0, -1, -1));

    const int captionHeight = option.fontMetrics.height() + 6;
    // The picture box is the cell less kBorder on each side and less the caption line, which comes
    // to exactly the thumbnail box when the cell has its size hint.
    const QRect pictureBox(cell.left() + kBorder, cell.top() + kBorder, cell.width() - 2 * kBorder,
                           cell.height() - 2 * kBorder - captionHeight);
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!picture.isNull()) {
        QSize s = picture.size();
        // Only a picture larger than the box is scaled, keeping its aspect (300 by 150 into 150 by
        // 150 becomes 150 by 75); a smaller one is drawn at its own size and centred, never
        // enlarged.
        if (s.width() > pictureBox.width() || s.height() > pictureBox.height())
            s.scale(pictureBox.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), s);
        target.moveCenter(pictureBox.center());
        painter->drawPixmap(target, picture);
    }

    const QRect captionRect(cell.left() + kBorder, pictureBox.bottom() + 1, cell.width() - 2 * kBorder, captionHeight);
    painter->setPen(pal.color(selected ? QPalette::Active : QPalette::Normal, QPalette::Text));
    const QString caption = index.data(Qt::DisplayRole).toString();
    // Eliding in the middle keeps both ends of a long caption, its start and its ending.
    painter->drawText(captionRect, Qt::AlignCenter,
                      option.fontMetrics.elidedText(caption, Qt::ElideMiddle, captionRect.width()));

    QStyleOptionButton box;
    box.rect = CheckBoxRect(option);
    // The box is always drawn enabled, and any state other than Qt::Checked, partly checked
    // included, is drawn off.
    box.state = QStyle::State_Enabled |
                (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
    painter->restore();
}

bool TThumbnailDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // A release or a double click on the box is claimed for the box, but only the release toggles
    // it, so the double-click event itself changes nothing.
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick) {
        auto* e = static_cast<QMouseEvent*>(event);
        // The event position and option.rect are both in the view's coordinates, so the rect test
        // needs no mapping; only the left button counts.
        if (e->button() == Qt::LeftButton && CheckBoxRect(option).contains(e->position().toPoint())) {
            if (event->type() == QEvent::MouseButtonRelease) {
                const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                // The toggle goes through the model's setData rather than changing the cell
                // directly.
                model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
            return true;
        }
    }
    // Every other event is left to the view for its usual handling, such as selection.
    return false;
}

}  // namespace pandrel::app
