// The full-size image view: one picture on a chessboard or a plain colour, at its own size (scrolled)
// or shrunk to fit, and the animated transitions of the slideshow.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <optional>

namespace pandrel::app {

// Main thread only. The view neither zooms nor scrolls on the mouse wheel and takes no keys: both go on
// to the window that holds it.
class TImageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent = nullptr);

    // Removes the picture (and ends a running transition); the background stays.
    void Clear();
    // Decodes the picture and shows it; a picture that cannot be decoded shows the placeholder card.
    // Raises FinishWork when the picture is in place. False when it could not be decoded.
    bool LoadFromBuffer(const QByteArray& data);
    void SetImage(const QImage& image);
    const QImage& Image() const { return FImage; }
    bool HasImage() const { return !FImage.isNull(); }

    // A transition: PrepareTransition keeps what the view shows now; after the new picture is loaded,
    // RunTransition brings it in with the effect over the duration.
    void PrepareTransition();
    void RunTransition(int effect, int durationMs);
    bool TransitionRunning() const { return FTransitionTimer.isActive(); }
    // Jumps to the end of a running transition.
    void FinishTransition();
    // Runs the next frames of a transition by hand at the given progress (tests).
    void StepTransition(double progress);

    // Shrink pictures larger than the view to fit it (smaller ones stay at their size).
    void SetAutoShrink(bool on);
    bool AutoShrink() const { return FAutoShrink; }
    // Zoom in percent when not shrunk; 100 is actual size.
    void SetZoom(double percent);
    double Zoom() const { return FZoom; }
    // The chessboard when empty, else the plain colour.
    void SetBackgroundColor(const std::optional<QColor>& color);
    const std::optional<QColor>& BackgroundColor() const { return FBackground; }

    // Where the picture is drawn in the viewport (scroll offset applied), and at what size.
    QRect DisplayRect() const;
    // What the view shows, at the viewport's size, without a transition running.
    QImage RenderView() const;

signals:
    // A picture has been loaded into the view.
    void FinishWork();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSize DisplaySize() const;
    void UpdateScrollBars();
    void PaintBackground(QPainter& painter, const QRect& rect) const;
    void PaintPicture(QPainter& painter) const;
    void TransitionTick();
    void EndTransition();

    QImage FImage;
    // The picture scaled to its display size, made once per picture and size, not per paint.
    mutable QImage FScaled;
    mutable QSize FScaledFor;
    bool FAutoShrink = false;
    double FZoom = 100;
    std::optional<QColor> FBackground;

    // The transition: what was shown before, the new view composed once at the start, the frame drawn
    // last (reused between frames) and the clock.
    QImage FFrom;
    QImage FTo;
    QImage FFrame;
    int FEffect = 0;
    int FDurationMs = 0;
    QElapsedTimer FClock;
    QTimer FTransitionTimer;
};

}  // namespace pandrel::app
