// The status bar: a gradient strip of glyph panes and text panes, left-aligned and sized to their text.
#pragma once

#include <QLabel>
#include <QStatusBar>

namespace pandrel::app {

// A pane that shows text; it takes no room while empty.
class TStatusPane : public QLabel {
    Q_OBJECT
public:
    explicit TStatusPane(QWidget* parent = nullptr);
    void SetCaption(const QString& text);
    QString Caption() const { return text(); }
};

// A pane that shows a small picture.
class TGlyphPane : public QLabel {
    Q_OBJECT
public:
    TGlyphPane(const QIcon& icon, QWidget* parent = nullptr);
};

// Main thread only.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    // Panes are added left to right; the object name lets the window find them again.
    TStatusPane* AddTextPane(const QString& objectName);
    TGlyphPane* AddGlyphPane(const QString& objectName, const QIcon& icon);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace pandrel::app
