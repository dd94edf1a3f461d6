// A label that shortens a long path in the middle ("/home/…/photos") to fit its width.
#pragma once

#include <QFrame>
#include <QString>

namespace pandrel::app {

// Main thread only.
class TPathLabel : public QFrame {
    Q_OBJECT
public:
    explicit TPathLabel(QWidget* parent = nullptr);

    // The full text; what is drawn is shortened to the width.
    void SetCaption(const QString& text);
    QString Caption() const { return FText; }
    // The hint (tool tip) is set apart from the caption, as callers give both.
    void SetHint(const QString& hint) { setToolTip(hint); }
    QString Hint() const { return toolTip(); }
    // The text as drawn at the current width.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FText;
};

}  // namespace pandrel::app
