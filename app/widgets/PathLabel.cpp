// The path-shortening label.
#include "app/widgets/PathLabel.h"

#include <QPainter>

namespace pandrel::app {

TPathLabel::TPathLabel(QWidget* parent) : QFrame(parent) {
    // The Ignored width lets layouts squeeze the label below its full text, and painting then
    // elides the text to whatever width it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TPathLabel::SetCaption(const QString& text) {
    FText = text;
    update();
}

QString TPathLabel::ShownText() const {
    // Middle elision keeps both ends of the path and drops characters in between until the text
    // fits the contents width.
    return fontMetrics().elidedText(FText, Qt::ElideMiddle, contentsRect().width());
}

QSize TPathLabel::sizeHint() const {
    // There are 4 pixels of slack beyond the text's advance and height.
    return QSize(fontMetrics().horizontalAdvance(FText) + 4, fontMetrics().height() + 4);
}

QSize TPathLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height() + 4); }

void TPathLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    // A disabled label draws in the Disabled palette group.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

}  // namespace pandrel::app
