// The image view's painting, scrolling and transition clock.
#include "app/widgets/ImageView.h"

#include "app/widgets/ImageDecoder.h"
#include "app/widgets/TransitionPainter.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pandrel::app {

namespace {
// The interval of the transition timer, in ms. Progress is taken from the elapsed time, not from a
// count of ticks, so a late tick does not slow the effect.
constexpr int kFrameMs = 15;
// The side of one chessboard square, in px. The tile is two squares each way.
constexpr int kChessSquare = 8;
}  // namespace

TImageView::TImageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Neither the widget nor its viewport takes focus, and wheel and key events are ignored below,
    // so those events reach the parent.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FTransitionTimer.setInterval(kFrameMs);
    connect(&FTransitionTimer, &QTimer::timeout, this, &TImageView::TransitionTick);
}

void TImageView::Clear() {
    // The transition ends first, so no frame made from the old picture is painted afterwards.
    EndTransition();
    FImage = QImage();
    FScaled = QImage();
    FScaledFor = QSize();
    UpdateScrollBars();
    viewport()->update();
}

bool TImageView::LoadFromBuffer(const QByteArray& data) {
    // The picture is decoded at full size. One that fails to decode is shown as a 300x300
    // placeholder, and the call returns false.
    QImage image = TImageDecoder::Decode(data);
    const bool decoded = !image.isNull();
    if (!decoded) image = TImageDecoder::Placeholder(QSize(300, 300));
    SetImage(image);
    return decoded;
}

void TImageView::SetImage(const QImage& image) {
    // Painting is fastest from the formats the raster engine blends directly.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied)
        FImage = image;
    else
        FImage = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                               : QImage::Format_RGB32);
    // The scaled copy belonged to the old picture. Clearing its size makes PaintPicture scale the
    // new one.
    FScaled = QImage();
    FScaledFor = QSize();
    // A new picture starts at its top-left corner.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    emit FinishWork();
}

// ---- Geometry ----

QSize TImageView::DisplaySize() const {
    if (FImage.isNull()) return {};
    const QSize view = viewport()->size();
    // Auto-shrink only reduces: 4000x3000 in an 800x600 view becomes 800x600, while a picture that
    // fits falls through to the zoom.
    if (FAutoShrink && (FImage.width() > view.width() || FImage.height() > view.height()))
        return FImage.size().scaled(view, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // The zoom is a percentage: 150 on 200x100 gives 300x150. Each side is kept at least 1 pixel.
    const double f = FZoom / 100.0;
    return QSize(std::max(1, static_cast<int>(std::lround(FImage.width() * f))),
                 std::max(1, static_cast<int>(std::lround(FImage.height() * f))));
}

QRect TImageView::DisplayRect() const {
    const QSize size = DisplaySize();
    if (!size.isValid()) return {};
    const QSize view = viewport()->size();
    // Centred where it is smaller than the view, scrolled where it is larger.
    const int x = size.width() < view.width() ? (view.width() - size.width()) / 2 : -horizontalScrollBar()->value();
    const int y = size.height() < view.height() ? (view.height() - size.height()) / 2 : -verticalScrollBar()->value();
    return QRect(QPoint(x, y), size);
}

void TImageView::UpdateScrollBars() {
    const QSize size = DisplaySize();
    const QSize view = viewport()->size();
    // The range is the overflow: a 1200 px picture in an 800 px view scrolls over 0..400. No
    // picture, or a smaller one, gives 0.
    horizontalScrollBar()->setRange(0, size.isValid() ? std::max(0, size.width() - view.width()) : 0);
    verticalScrollBar()->setRange(0, size.isValid() ? std::max(0, size.height() - view.height()) : 0);
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
}

void TImageView::SetAutoShrink(bool on) {
    FAutoShrink = on;
    UpdateScrollBars();
    viewport()->update();
}

void TImageView::SetZoom(double percent) {
    // A zero or negative zoom falls back to 100%.
    FZoom = percent > 0 ? percent : 100;
    UpdateScrollBars();
    viewport()->update();
}

void TImageView::SetBackgroundColor(const std::optional<QColor>& color) {
    FBackground = color;
    viewport()->update();
}

// ---- Painting ----

void TImageView::PaintBackground(QPainter& painter, const QRect& rect) const {
    if (FBackground) {
        painter.fillRect(rect, *FBackground);
        return;
    }
    // The 16x16 tile is built once, on first use, and then tiled over the area.
    static const QPixmap chess = [] {
        QPixmap tile(2 * kChessSquare, 2 * kChessSquare);
        tile.fill(QColor(255, 255, 255));
        QPainter p(&tile);
        p.fillRect(0, 0, kChessSquare, kChessSquare, QColor(204, 204, 204));
        p.fillRect(kChessSquare, kChessSquare, kChessSquare, kChessSquare, QColor(204, 204, 204));
        return tile;
    }();
    painter.drawTiledPixmap(rect, chess);
}

void TImageView::PaintPicture(QPainter& painter) const {
    const QRect r = DisplayRect();
    if (!r.isValid()) return;
    // At exactly 1:1 the original is drawn, with no scaled copy.
    if (r.size() == FImage.size()) {
        // Only the part in view is drawn, so a large picture at actual size costs no more than the view.
        const QRect visible = r.intersected(QRect(QPoint(0, 0), viewport()->size()));
        if (visible.isEmpty()) return;
        painter.drawImage(visible, FImage, visible.translated(-r.topLeft()));
        return;
    }
    // The scaled copy is kept until the display size changes, so repaints and scrolling reuse it.
    // IgnoreAspectRatio is right here because the rect already keeps the aspect.
    if (FScaledFor != r.size()) {
        FScaled = FImage.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        FScaledFor = r.size();
    }
    painter.drawImage(r.topLeft(), FScaled);
}

QImage TImageView::RenderView() const {
    // A zero-size viewport still gives a 1x1 image. The background fills every pixel, so RGB32 is
    // enough.
    const QSize size = viewport()->size().expandedTo(QSize(1, 1));
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    PaintBackground(painter, image.rect());
    PaintPicture(painter);
    return image;
}

void TImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // During a transition the ready frame covers the whole view, so the background and picture are
    // not painted.
    if (TransitionRunning() && !FFrame.isNull()) {
        painter.drawImage(0, 0, FFrame);
        return;
    }
    PaintBackground(painter, event->rect());
    PaintPicture(painter);
}

void TImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Frames composed for the old size would be stretched: the transition ends here.
    if (TransitionRunning()) EndTransition();
    UpdateScrollBars();
}

// DisplayRect reads the scroll values at paint time, so a scroll only needs a repaint.
void TImageView::scrollContentsBy(int, int) { viewport()->update(); }

void TImageView::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TImageView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

// ---- Transitions ----

void TImageView::PrepareTransition() {
    // Captures the current view before the picture changes. Call this before SetImage or
    // LoadFromBuffer, and call RunTransition after.
    EndTransition();
    FFrom = RenderView();
}

void TImageView::RunTransition(int effect, int durationMs) {
    // With no captured start, no duration or no effect, the view changes at once.
    if (FFrom.isNull() || durationMs <= 0 || effect == iettNone) {
        EndTransition();
        return;
    }
    // The new view is composed (and the picture scaled) once; each frame only mixes the two.
    FTo = RenderView();
    FEffect = effect;
    FDurationMs = durationMs;
    FFrame = QImage();
    // The first frame is made now, so the very first paint already shows the transition.
    TTransitionPainter::PaintInto(FFrame, FFrom, FTo, FEffect, 0.0);
    FClock.start();
    FTransitionTimer.start();
    viewport()->update();
}

void TImageView::StepTransition(double progress) {
    if (!TransitionRunning()) return;
    // Reaching 1 ends the transition. Clearing the frame lets paintEvent draw the live picture,
    // which is now the new one.
    if (progress >= 1.0) {
        EndTransition();
        return;
    }
    TTransitionPainter::PaintInto(FFrame, FFrom, FTo, FEffect, progress);
    viewport()->update();
}

// Progress is the elapsed time over the duration: 250 ms of 500 gives 0.5.
void TImageView::TransitionTick() { StepTransition(static_cast<double>(FClock.elapsed()) / FDurationMs); }

void TImageView::FinishTransition() { EndTransition(); }

void TImageView::EndTransition() {
    const bool was = FTransitionTimer.isActive();
    FTransitionTimer.stop();
    FFrom = QImage();
    FTo = QImage();
    FFrame = QImage();
    // A repaint is requested only if the timer was running.
    if (was) viewport()->update();
}

}  // namespace pandrel::app
