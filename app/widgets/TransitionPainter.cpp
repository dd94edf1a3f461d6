// Transition frames drawn with QPainter: the new picture shown through a growing shape, or moved in over
// (or pushing out) the old one, or blended with it.
#include "app/widgets/TransitionPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace pandrel::app {

namespace {

enum class TFamily {
    None,
    CrossFade,
    FadeOut,
    FadeIn,
    FadeOutIn,
    Wipe,        // the new picture uncovered from one side
    Slide,       // the new picture moves in over the old one
    SlideOut,    // the old picture moves away from over the new one
    Push,        // the new picture pushes the old one out
    Squeeze,     // as Push, both pictures squeezed instead of moved
    PageFold,    // the old picture folds away to the left like a turned page
    Blinds,      // strips that each open like a wipe
    Bars,        // bars that run in from one side, each starting at its own time
    Iris,        // a shape growing from the centre
    IrisIn,      // the new picture closing in from the edges around a shrinking shape
    Sweep,       // a clock hand sweeping round the centre
    HalfSweep,   // two hands, each sweeping half the circle
    Blocks,      // blocks uncovered in a fixed random order
    Zoom,        // the new picture growing from the centre
    Shrink,      // the old picture shrinking into a corner
    Diagonal,    // a wipe from a corner
    Crisscross,  // a wipe from the right and one from the bottom at once
    CurvedWipe,  // a wipe whose edge is curved
    ChevronWipe, // a wipe whose edge is an arrow head
    Pacman,      // a wipe led by a round figure that chomps the old picture away
    PacmanRows,  // three rows of those, running in turn from the right and the left
};

enum class TShape { Rect, Ellipse, Diamond, Heart, Bolt, Star, BowTie };

// Direction: 0 from the left, 1 from the right, 2 from the top, 3 from the bottom. Corner: 0 top left,
// 1 top right, 2 bottom left, 3 bottom right. Sweeps: direction is the hand's start (0 at 12 o'clock,
// then clockwise), Reverse turns it anticlockwise.
struct TEffectPlan {
    TFamily Family = TFamily::None;
    int Direction = 0;
    int Count = 1;
    TShape Shape = TShape::Rect;
    bool Reverse = false;
};

TEffectPlan Describe(int effect) {
    switch (effect) {
    case iettNone: return {TFamily::None};
    case iettCrossDissolve: return {TFamily::CrossFade};
    case iettFadeOut: return {TFamily::FadeOut};
    case iettFadeIn: return {TFamily::FadeIn};
    case iettFadeOutIn: return {TFamily::FadeOutIn};
    case iettReversePageFlip: return {TFamily::PageFold};
    case iettLeftRight1: return {TFamily::Wipe, 0};
    case iettUpDown1: return {TFamily::Wipe, 2};
    case iettCrisscrossWipeBounceFromBottomRight: return {TFamily::Crisscross, 3};
    case iettMoveUpDown2: return {TFamily::SlideOut, 2};
    case iettExpandingHearts: return {TFamily::Iris, 0, 1, TShape::Heart};
    case iettRandomBoxes: return {TFamily::Blocks, 0, 12};
    case iettCenter1: return {TFamily::Iris, 0, 1, TShape::Rect};
    case iettPacmanFromRight: return {TFamily::Pacman, 1};
    case iettPushAndSqueezeRight: return {TFamily::Squeeze, 0};
    case iettShrinkToTopLeft: return {TFamily::Shrink, 0};
    case iettCenterZoom1: return {TFamily::Zoom};
    case iettQuartersWipeInToCenter: return {TFamily::IrisIn, 0, 1, TShape::Rect};
    case iettPacman3Row: return {TFamily::PacmanRows};
    case iettCurvedWipeFromLeft: return {TFamily::CurvedWipe, 0};
    case iettWipeDiagonalFromTopRight: return {TFamily::Diagonal, 1};
    case iettArrowWipeFromBottom: return {TFamily::ChevronWipe, 3};
    case iettHorizontalBowTieWipe: return {TFamily::Iris, 0, 1, TShape::BowTie};
    case iettExplosionWipeOut: return {TFamily::Iris, 0, 1, TShape::Star};
    case iettVerticalBlinds: return {TFamily::Blinds, 0, 10};
    case iettBarsInFromLeft: return {TFamily::Bars, 0, 16};
    case iettExpandingLightningBolts: return {TFamily::Iris, 0, 1, TShape::Bolt};
    case iettRandomPuzzlePieces: return {TFamily::Blocks, 0, 6};
    case iettSweepClockwise: return {TFamily::HalfSweep};
    default: break;
    }
    // Every other number: one of the generic families, set up from bits of a hash of the number, so the
    // same number always looks the same.
    static constexpr TFamily kGeneric[] = {TFamily::Wipe,  TFamily::Slide, TFamily::Push,  TFamily::Blinds,
                                           TFamily::Iris,  TFamily::Sweep, TFamily::Blocks};
    static constexpr TShape kIrisShapes[] = {TShape::Rect, TShape::Ellipse, TShape::Diamond};
    const std::uint32_t h = static_cast<std::uint32_t>(effect) * 2654435761u;  // Knuth's multiplicative hash
    TEffectPlan plan;
    plan.Family = kGeneric[(h >> 8) % 7];
    plan.Direction = static_cast<int>((h >> 12) % 4);
    plan.Count = 4 + static_cast<int>((h >> 16) % 9);
    plan.Shape = kIrisShapes[(h >> 20) % 3];
    plan.Reverse = ((h >> 24) & 1) != 0;
    if (plan.Family == TFamily::Iris && plan.Reverse) plan.Family = TFamily::IrisIn;
    return plan;
}

// A shape around (0, 0) reaching about 1 from it, and the radius of the largest circle inside it, which
// tells how far it must grow to cover the view.
QPainterPath UnitShape(TShape shape, qreal& inner) {
    QPainterPath path;
    switch (shape) {
    case TShape::Rect:
        path.addRect(QRectF(-1, -1, 2, 2));
        inner = 1;
        break;
    case TShape::Ellipse:
        path.addEllipse(QPointF(0, 0), 1, 1);
        inner = 1;
        break;
    case TShape::Diamond:
        path.addPolygon(QPolygonF({{0, -1}, {1, 0}, {0, 1}, {-1, 0}}));
        path.closeSubpath();
        inner = 0.70;
        break;
    case TShape::Heart:
        path.moveTo(0, 1);
        path.cubicTo(-1.3, 0.2, -0.9, -1.0, 0, -0.45);
        path.cubicTo(0.9, -1.0, 1.3, 0.2, 0, 1);
        inner = 0.4;
        break;
    case TShape::Bolt:
        path.addPolygon(QPolygonF({{-0.3, -1}, {0.45, -1}, {0.05, -0.15}, {0.55, -0.15}, {-0.45, 1}, {-0.05, 0.1},
                                   {-0.55, 0.1}}));
        path.closeSubpath();
        inner = 0.15;
        break;
    case TShape::Star: {
        QPolygonF star;
        for (int i = 0; i < 24; ++i) {
            const qreal r = (i % 2) ? 0.5 : 1.0;
            const qreal a = i * M_PI / 12;
            star << QPointF(r * std::sin(a), -r * std::cos(a));
        }
        path.addPolygon(star);
        path.closeSubpath();
        inner = 0.45;
        break;
    }
    case TShape::BowTie:
        path.addPolygon(QPolygonF({{-1, -1}, {0, -0.3}, {1, -1}, {1, 1}, {0, 0.3}, {-1, 1}}));
        path.closeSubpath();
        inner = 0.3;
        break;
    }
    return path;
}

// The shape centred in the view, grown by progress p so that at 1 it covers the whole view.
QPainterPath GrownShape(TShape shape, qreal w, qreal h, qreal p) {
    if (shape == TShape::Rect) {
        QPainterPath path;
        path.addRect(QRectF(w / 2 * (1 - p), h / 2 * (1 - p), w * p, h * p));
        return path;
    }
    qreal inner = 1;
    QPainterPath unit = UnitShape(shape, inner);
    const qreal halfDiagonal = std::hypot(w, h) / 2;
    const qreal scale = p * halfDiagonal / inner;
    QTransform t;
    t.translate(w / 2, h / 2);
    t.scale(scale, scale);
    return t.map(unit);
}

QPainterPath RectPath(const QRectF& r) {
    QPainterPath path;
    path.addRect(r);
    return path;
}

QRectF WipeRect(int direction, qreal w, qreal h, qreal p) {
    switch (direction) {
    case 0: return QRectF(0, 0, w * p, h);
    case 1: return QRectF(w - w * p, 0, w * p, h);
    case 2: return QRectF(0, 0, w, h * p);
    default: return QRectF(0, h - h * p, w, h * p);
    }
}

// Where a picture moving in from the direction stands at progress p (at 1: in place).
QPointF MoveInOffset(int direction, qreal w, qreal h, qreal p) {
    switch (direction) {
    case 0: return {-w * (1 - p), 0};
    case 1: return {w * (1 - p), 0};
    case 2: return {0, -h * (1 - p)};
    default: return {0, h * (1 - p)};
    }
}

// A round figure of radius r centred at (cx, cy), its mouth open towards the side it runs to.
QPainterPath Chomper(qreal cx, qreal cy, qreal r, bool facingLeft, qreal p) {
    QPainterPath body;
    body.addEllipse(QPointF(cx, cy), r, r);
    const qreal open = 25 + 20 * std::fabs(std::sin(p * M_PI * 8));  // half the mouth's angle, in degrees
    QPainterPath mouth;
    mouth.moveTo(cx, cy);
    mouth.arcTo(QRectF(cx - r * 1.1, cy - r * 1.1, r * 2.2, r * 2.2), (facingLeft ? 180 : 0) - open, 2 * open);
    mouth.closeSubpath();
    return body.subtracted(mouth);
}

// The part of a row of height rh at top ry that a figure running across it has uncovered at progress p.
QPainterPath PacmanRow(qreal w, qreal ry, qreal rh, bool fromRight, qreal p) {
    const qreal r = rh / 2;
    const qreal travel = w + 2 * r;
    QPainterPath eaten;
    if (fromRight) {
        const qreal cx = w + r - p * travel;
        eaten.addRect(QRectF(cx, ry, w - cx + 1, rh));
        eaten = eaten.united(Chomper(cx, ry + r, r, true, p));
    } else {
        const qreal cx = -r + p * travel;
        eaten.addRect(QRectF(-1, ry, cx + 1, rh));
        eaten = eaten.united(Chomper(cx, ry + r, r, false, p));
    }
    return eaten;
}

void DrawClipped(QPainter& painter, const QImage& target, const QPainterPath& clip) {
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(0, 0, target);
    painter.restore();
}

void DrawClipped(QPainter& painter, const QImage& target, const QRegion& clip) {
    painter.save();
    painter.setClipRegion(clip);
    painter.drawImage(0, 0, target);
    painter.restore();
}

// A fixed pseudo-random order of n items for the effect (std::mt19937's output is fully specified, so the
// order is the same on every machine).
std::vector<int> FixedOrder(int n, int effect) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::mt19937 gen(static_cast<std::uint32_t>(effect) * 7919u + 17u);
    for (int i = n - 1; i > 0; --i) std::swap(order[static_cast<std::size_t>(i)], order[gen() % (i + 1)]);
    return order;
}

void PaintFamily(QPainter& painter, const QImage& background, const QImage& target, const TEffectPlan& s, int effect,
                 qreal p) {
    const qreal w = target.width(), h = target.height();
    const QRectF all(0, 0, w, h);
    switch (s.Family) {
    case TFamily::None:
        painter.drawImage(0, 0, target);
        break;
    case TFamily::CrossFade:
        painter.setOpacity(p);
        painter.drawImage(0, 0, target);
        break;
    case TFamily::FadeOut:
        painter.fillRect(all, Qt::black);
        painter.setOpacity(1 - p);
        painter.drawImage(0, 0, background);
        break;
    case TFamily::FadeIn:
        painter.fillRect(all, Qt::black);
        painter.setOpacity(p);
        painter.drawImage(0, 0, target);
        break;
    case TFamily::FadeOutIn:
        painter.fillRect(all, Qt::black);
        if (p < 0.5) {
            painter.setOpacity(1 - 2 * p);
            painter.drawImage(0, 0, background);
        } else {
            painter.setOpacity(2 * p - 1);
            painter.drawImage(0, 0, target);
        }
        break;
    case TFamily::Wipe:
        DrawClipped(painter, target, RectPath(WipeRect(s.Direction, w, h, p)));
        break;
    case TFamily::Slide:
        painter.drawImage(MoveInOffset(s.Direction, w, h, p), target);
        break;
    case TFamily::SlideOut: {
        painter.drawImage(0, 0, target);
        // The old picture leaves towards the side opposite the one a picture would come in from.
        const QPointF in = MoveInOffset(s.Direction, w, h, 1 - p);
        painter.drawImage(-in, background);
        break;
    }
    case TFamily::Push: {
        const QPointF in = MoveInOffset(s.Direction, w, h, p);
        const QPointF shift = in - MoveInOffset(s.Direction, w, h, 0);
        painter.drawImage(shift, background);
        painter.drawImage(in, target);
        break;
    }
    case TFamily::Squeeze: {
        const qreal split = w * p;
        painter.drawImage(QRectF(0, 0, split, h), target);
        painter.drawImage(QRectF(split, 0, w - split, h), background);
        break;
    }
    case TFamily::PageFold: {
        painter.drawImage(0, 0, target);
        const qreal width = w * (1 - p);
        painter.drawImage(QRectF(0, 0, width, h), background);
        // The fold's shadow on the page beneath.
        QLinearGradient shade(width, 0, width + std::max<qreal>(8, w * 0.04), 0);
        shade.setColorAt(0, QColor(0, 0, 0, 110));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(QRectF(width, 0, std::max<qreal>(8, w * 0.04), h), shade);
        break;
    }
    case TFamily::Blinds: {
        QRegion region;
        const bool vertical = s.Direction < 2;
        const int n = std::max(1, s.Count);
        const qreal strip = (vertical ? w : h) / n;
        for (int i = 0; i < n; ++i) {
            const qreal start = i * strip, open = strip * p;
            const bool fromEnd = s.Direction == 1 || s.Direction == 3;
            const qreal from = fromEnd ? start + strip - open : start;
            const int a = static_cast<int>(std::lround(from)), b = static_cast<int>(std::lround(from + open));
            if (b <= a) continue;
            region += vertical ? QRect(a, 0, b - a, static_cast<int>(h)) : QRect(0, a, static_cast<int>(w), b - a);
        }
        DrawClipped(painter, target, region);
        break;
    }
    case TFamily::Bars: {
        QPainterPath path;
        const int n = std::max(1, s.Count);
        const std::vector<int> order = FixedOrder(n, effect);
        const qreal bar = h / n;
        for (int i = 0; i < n; ++i) {
            // Bar i starts at a delay from 0 to one half and still arrives at progress 1.
            const qreal delay = 0.5 * order[static_cast<std::size_t>(i)] / n;
            const qreal local = std::clamp((p - delay) / (1 - delay), 0.0, 1.0);
            path.addRect(QRectF(0, i * bar, w * local, bar + 0.5));
        }
        DrawClipped(painter, target, path);
        break;
    }
    case TFamily::Iris:
        DrawClipped(painter, target, GrownShape(s.Shape, w, h, p));
        break;
    case TFamily::IrisIn:
        DrawClipped(painter, target, RectPath(all).subtracted(GrownShape(s.Shape, w, h, 1 - p)));
        break;
    case TFamily::Sweep: {
        const qreal r = std::hypot(w, h);
        QPainterPath pie;
        pie.moveTo(w / 2, h / 2);
        const qreal start = 90 - 90 * s.Direction;  // Qt counts degrees anticlockwise from 3 o'clock
        pie.arcTo(QRectF(w / 2 - r, h / 2 - r, 2 * r, 2 * r), start, (s.Reverse ? 360 : -360) * p);
        pie.closeSubpath();
        DrawClipped(painter, target, pie);
        break;
    }
    case TFamily::HalfSweep: {
        const qreal r = std::hypot(w, h);
        const QRectF box(w / 2 - r, h / 2 - r, 2 * r, 2 * r);
        QPainterPath pies;
        pies.moveTo(w / 2, h / 2);
        pies.arcTo(box, 90, -180 * p);
        pies.closeSubpath();
        pies.moveTo(w / 2, h / 2);
        pies.arcTo(box, 270, -180 * p);
        pies.closeSubpath();
        DrawClipped(painter, target, pies);
        break;
    }
    case TFamily::Blocks: {
        const int rows = std::max(1, s.Count);
        const int cols = std::max(1, static_cast<int>(std::lround(rows * 4 / 3.0)));
        const int n = rows * cols;
        const std::vector<int> order = FixedOrder(n, effect);
        const int shown = std::clamp(static_cast<int>(p * n), 0, n);
        QRegion region;
        for (int k = 0; k < shown; ++k) {
            const int b = order[static_cast<std::size_t>(k)];
            const int c = b % cols, r = b / cols;
            const int x0 = static_cast<int>(c * w / cols), x1 = static_cast<int>((c + 1) * w / cols);
            const int y0 = static_cast<int>(r * h / rows), y1 = static_cast<int>((r + 1) * h / rows);
            region += QRect(x0, y0, x1 - x0, y1 - y0);
        }
        DrawClipped(painter, target, region);
        break;
    }
    case TFamily::Zoom:
        painter.drawImage(QRectF(w / 2 * (1 - p), h / 2 * (1 - p), w * p, h * p), target);
        break;
    case TFamily::Shrink: {
        painter.drawImage(0, 0, target);
        const qreal sw = w * (1 - p), sh = h * (1 - p);
        const qreal x = (s.Direction == 1 || s.Direction == 3) ? w - sw : 0;
        const qreal y = s.Direction >= 2 ? h - sh : 0;
        painter.drawImage(QRectF(x, y, sw, sh), background);
        break;
    }
    case TFamily::Diagonal: {
        // The triangle cut off the corner by a line that runs across the view as progress grows.
        const qreal l = p * (w + h);
        const qreal cx = (s.Direction == 1 || s.Direction == 3) ? w : 0;
        const qreal cy = s.Direction >= 2 ? h : 0;
        const qreal dx = cx == 0 ? l : -l, dy = cy == 0 ? l : -l;
        QPainterPath tri;
        tri.addPolygon(QPolygonF({{cx, cy}, {cx + dx, cy}, {cx, cy + dy}}));
        tri.closeSubpath();
        DrawClipped(painter, target, tri);
        break;
    }
    case TFamily::Crisscross: {
        QPainterPath path = RectPath(WipeRect(1, w, h, p));
        path = path.united(RectPath(WipeRect(3, w, h, p)));
        DrawClipped(painter, target, path);
        break;
    }
    case TFamily::CurvedWipe: {
        const qreal a = w * 0.2;
        QPolygonF edge;
        edge << QPointF(-1, -1);
        for (int i = 0; i <= 32; ++i) {
            const qreal y = h * i / 32;
            edge << QPointF(p * (w + a) - a * std::sin(M_PI * y / std::max<qreal>(h, 1)), y);
        }
        edge << QPointF(-1, h + 1);
        QPainterPath path;
        path.addPolygon(edge);
        path.closeSubpath();
        DrawClipped(painter, target, path);
        break;
    }
    case TFamily::ChevronWipe: {
        // The arrow's tip at the middle leads; the region below the arrow's edge shows the new picture.
        const qreal a = h * 0.25;
        const qreal tip = h - p * (h + a);
        QPainterPath path;
        path.addPolygon(QPolygonF({{-1, tip + a}, {w / 2, tip}, {w + 1, tip + a}, {w + 1, h + 1}, {-1, h + 1}}));
        path.closeSubpath();
        DrawClipped(painter, target, path);
        break;
    }
    case TFamily::Pacman:
        DrawClipped(painter, target, PacmanRow(w, 0, h, s.Direction == 1, p));
        break;
    case TFamily::PacmanRows: {
        QPainterPath path;
        const qreal rh = h / 3;
        // The rows run one after the other, alternating sides.
        for (int row = 0; row < 3; ++row) {
            const qreal local = std::clamp(p * 3 - row, 0.0, 1.0);
            path = path.united(PacmanRow(w, row * rh, rh + 0.5, row % 2 == 0, local));
        }
        DrawClipped(painter, target, path);
        break;
    }
    }
}

}  // namespace

const std::array<int, TTransitionPainter::kTableSize>& TTransitionPainter::Table() {
    static const std::array<int, kTableSize> table = [] {
        static constexpr int kNamed[kNamedCount] = {
            iettNone,
            iettCrossDissolve,
            iettFadeIn,
            iettReversePageFlip,
            iettLeftRight1,
            iettUpDown1,
            iettCrisscrossWipeBounceFromBottomRight,
            iettMoveUpDown2,
            iettExpandingHearts,
            iettRandomBoxes,
            iettCenter1,
            iettPacmanFromRight,
            iettPushAndSqueezeRight,
            iettShrinkToTopLeft,
            iettCenterZoom1,
            iettQuartersWipeInToCenter,
            iettPacman3Row,
            iettCurvedWipeFromLeft,
            iettWipeDiagonalFromTopRight,
            iettArrowWipeFromBottom,
            iettHorizontalBowTieWipe,
            iettExplosionWipeOut,
            iettVerticalBlinds,
            iettBarsInFromLeft,
            iettExpandingLightningBolts,
            iettRandomPuzzlePieces,
            iettSweepClockwise,
        };
        std::array<int, kTableSize> t{};
        std::size_t n = 0;
        for (int v : kNamed) t[n++] = v;
        auto named = [&](int v) { return std::find(std::begin(kNamed), std::end(kNamed), v) != std::end(kNamed); };
        auto cube = [](int v) { return (v >= iettCubeRotateFromLeft && v <= iettCubeRotateFromBottom) ||
                                       (v >= iettCubeRotateFromLeft2 && v <= iettCubeRotateFromBottom2); };
        for (int v = iettFadeOut; v <= iettWordFullExpandingSweep; ++v)
            if (!named(v) && !cube(v) && n < t.size()) t[n++] = v;
        return t;
    }();
    return table;
}

QImage TTransitionPainter::Paint(const QImage& background, const QImage& target, int effect, double progress) {
    QImage frame;
    PaintInto(frame, background, target, effect, progress);
    return frame;
}

void TTransitionPainter::PaintInto(QImage& frame, const QImage& background, const QImage& target, int effect,
                                   double progress) {
    const double p = std::isnan(progress) ? 1.0 : std::clamp(progress, 0.0, 1.0);
    const TEffectPlan plan = Describe(effect);
    if (target.isNull() || target.width() < 1 || target.height() < 1 || p >= 1.0 || plan.Family == TFamily::None) {
        frame = target;
        return;
    }
    if (frame.size() != target.size() || frame.format() != QImage::Format_ARGB32_Premultiplied)
        frame = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
    // The old picture fills the frame at the target's size, whatever size it was given at; none is black.
    const QImage old = background.isNull() || background.size() == target.size()
                           ? background
                           : background.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.drawImage(0, 0, old);
    PaintFamily(painter, old, target, plan, effect, p);
}

}  // namespace pandrel::app
