// The gradient status bar and its panes.
#include "app/widgets/StatusBar.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>

namespace pandrel::app {

TStatusPane::TStatusPane(QWidget* parent) : QLabel(parent) {
    // A 6 pixel left and 10 pixel right margin keep neighbouring panes apart, since the bar draws
    // no frames between them.
    setContentsMargins(6, 0, 10, 0);
    setVisible(false);
}

void TStatusPane::SetCaption(const QString& text) {
    setText(text);
    // Empty text hides the pane so it takes no room in the bar; any other text shows it.
    setVisible(!text.isEmpty());
}

TGlyphPane::TGlyphPane(const QIcon& icon, QWidget* parent) : QLabel(parent) {
    // The icon is rendered to a 16 by 16 pixmap once, here, and that pixmap is what the pane
    // shows.
    setPixmap(icon.pixmap(QSize(16, 16)));
    setContentsMargins(6, 0, 0, 0);
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(true);
    setMinimumHeight(26);
    // No frames between panes; the gradient and the spacing set them apart.
    setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
}

TStatusPane* TStatusBar::AddTextPane(const QString& objectName) {
    auto* pane = new TStatusPane(this);
    pane->setObjectName(objectName);
    addWidget(pane);
    // The pane is hidden again after adding it, so a new text pane stays out of sight until
    // SetCaption gives it text.
    pane->hide();
    return pane;
}

TGlyphPane* TStatusBar::AddGlyphPane(const QString& objectName, const QIcon& icon) {
    auto* pane = new TGlyphPane(icon, this);
    pane->setObjectName(objectName);
    addWidget(pane);
    return pane;
}

void TStatusBar::paintEvent(QPaintEvent* event) {
    {
        // The painter lives in an inner scope so it has ended before the base class paints the
        // panes with a painter of its own on the same widget.
        QPainter p(this);
        const QColor base = palette().color(QPalette::Window);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, base.lighter(112));
        g.setColorAt(1, base.darker(108));
        p.fillRect(rect(), g);
        p.setPen(base.darker(125));
        p.drawLine(0, 0, width(), 0);
    }
    QStatusBar::paintEvent(event);
}

}  // namespace pandrel::app
