// Icons painted with QPainter on a 32 by 32 grid and rendered at the sizes menus and buttons use.
#include "app/widgets/IconLibrary.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <functional>

namespace pandrel::app {

namespace {

// Draws each icon as vector shapes with QPainter on a 32-by-32 grid. Small helpers paint shared
// motifs (a page, a picture, an archive box, a key, a monitor, a disc, a lettered circle, a corner
// badge, an arrow, a navigation triangle) into a given rectangle. A name-keyed table of lambdas
// combines them into icons. Icon looks a name up in that table and renders it through Render at
// several pixel sizes, each scaled from the 32 grid, so one drawing serves every size. The two
// name lists give the menu and viewer icon names, and Artwork paints a larger picture from the
// same helpers, scaled to the image height.
const QColor kInk(60, 60, 70);

// A sheet with its top-right corner folded. The fold is 30% of the width, so a 16-wide page folds
// 4.8 units. The outline cuts that corner off and a grey triangle fills it. Ruled lines start 3
// units below the fold and repeat every 3.5 units until 2 above the bottom.
void Page(QPainter& p, const QRectF& r, const QColor& fill = QColor(250, 250, 250)) {
    QPainterPath path;
    const qreal fold = r.width() * 0.3;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(fill);
    p.drawPath(path);
    p.setBrush(QColor(210, 210, 215));
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    corner.closeSubpath();
    p.drawPath(corner);
    p.setPen(QPen(QColor(160, 170, 190), 1.0));
    for (qreal y = r.top() + fold + 3; y < r.bottom() - 2; y += 3.5)
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
}

// A landscape in the rectangle: sky shading from top to bottom, a sun at 72% across and 30% down
// with a radius of 11% of the width, and a hill outline inset one unit from the bottom corners.
void Picture(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kInk, 1.2));
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(120, 180, 240));
    sky.setColorAt(1, QColor(200, 230, 255));
    p.setBrush(sky);
    p.drawRoundedRect(r, 1.5, 1.5);
    // The pen is dropped after the frame, so the sun and hills are filled without an outline;
    // callers that draw on afterwards set a pen again.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 60));
    p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.3), r.width() * 0.11, r.width() * 0.11);
    QPainterPath hills;
    hills.moveTo(r.left() + 1, r.bottom() - 1);
    hills.lineTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.45);
    hills.lineTo(r.left() + r.width() * 0.55, r.top() + r.height() * 0.7);
    hills.lineTo(r.left() + r.width() * 0.7, r.top() + r.height() * 0.55);
    hills.lineTo(r.right() - 1, r.bottom() - 1);
    hills.closeSubpath();
    p.setBrush(QColor(70, 160, 80));
    p.drawPath(hills);
}

// An archive box with a diagonal gold gradient. Short zipper teeth run every 2.6 units down the
// centre line until 35% of the height above the bottom. From that point a grey pull tab fills 22%
// of the height.
void ZipBox(QPainter& p, const QRectF& r) {
    p.setPen(QPen(QColor(120, 90, 20), 1.2));
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(255, 220, 110));
    g.setColorAt(1, QColor(230, 170, 40));
    p.setBrush(g);
    p.drawRoundedRect(r, 2, 2);
    const qreal cx = r.center().x();
    p.setPen(QPen(QColor(90, 90, 100), 1.4));
    for (qreal y = r.top() + 2; y < r.bottom() - r.height() * 0.35; y += 2.6)
        p.drawLine(QPointF(cx - 1.6, y), QPointF(cx + 1.6, y));
    p.setBrush(QColor(200, 200, 210));
    p.drawRoundedRect(QRectF(cx - 2.5, r.bottom() - r.height() * 0.35, 5, r.height() * 0.22), 1, 1);
}

// A key lying left to right: a ring whose diameter is half the height, a shaft from the ring to
// the right edge, and two bits hanging below it. A white dot near the ring's left side is the
// hole.
void Key(QPainter& p, const QRectF& r) {
    p.setPen(QPen(QColor(130, 95, 10), 1.3));
    p.setBrush(QColor(240, 195, 50));
    const qreal d = r.height() * 0.5;
    p.drawEllipse(QRectF(r.left(), r.center().y() - d / 2, d, d));
    QPainterPath shaft;
    shaft.addRect(QRectF(r.left() + d - 1, r.center().y() - 1.8, r.width() - d + 1, 3.6));
    shaft.addRect(QRectF(r.right() - r.width() * 0.18, r.center().y() + 1.5, r.width() * 0.12, r.height() * 0.22));
    shaft.addRect(QRectF(r.right() - r.width() * 0.4, r.center().y() + 1.5, r.width() * 0.1, r.height() * 0.16));
    // simplified() merges the three rectangles into one outline, so no inner edges are stroked
    // where they overlap.
    p.drawPath(shaft.simplified());
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(r.left() + d * 0.35, r.center().y()), d * 0.14, d * 0.14);
}

// The screen takes the top 75% of the rectangle, with a picture inset 2 units inside it. Below it
// come a stand 14% of the height tall and a base half the width across. The pen is set again after
// Picture because Picture leaves it off.
void Monitor(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(70, 75, 85));
    const QRectF screen(r.left(), r.top(), r.width(), r.height() * 0.75);
    p.drawRoundedRect(screen, 1.5, 1.5);
    Picture(p, screen.adjusted(2, 2, -2, -2));
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(150, 150, 160));
    p.drawRect(QRectF(r.center().x() - 2, screen.bottom(), 4, r.height() * 0.14));
    p.drawRoundedRect(QRectF(r.center().x() - r.width() * 0.25, r.bottom() - 2.5, r.width() * 0.5, 2.5), 1, 1);
}

// A disc with a conical sheen starting at 30 degrees; the first and last stops match, so no seam
// shows where they meet. A light hub of radius 15% of the width covers the centre.
void Disc(QPainter& p, const QRectF& r) {
    QConicalGradient g(r.center(), 30);
    g.setColorAt(0, QColor(220, 220, 235));
    g.setColorAt(0.2, QColor(190, 230, 250));
    g.setColorAt(0.4, QColor(240, 200, 240));
    g.setColorAt(0.6, QColor(250, 245, 200));
    g.setColorAt(0.8, QColor(200, 240, 210));
    g.setColorAt(1, QColor(220, 220, 235));
    p.setPen(QPen(QColor(110, 110, 130), 1.2));
    p.setBrush(g);
    p.drawEllipse(r);
    p.setBrush(QColor(245, 245, 250));
    p.drawEllipse(r.center(), r.width() * 0.15, r.width() * 0.15);
}

// A shaded circle with one bold white character centred in it. The highlight sits up and to the
// left of the centre. The font's pixel size is 72% of the height, so 20 on a 28-high circle, and
// the painter keeps that font afterwards.
void Round(QPainter& p, const QRectF& r, const QColor& c, const QString& letter) {
    QRadialGradient g(r.center() - QPointF(r.width() * 0.2, r.height() * 0.2), r.width() * 0.7);
    g.setColorAt(0, c.lighter(150));
    g.setColorAt(1, c);
    p.setPen(QPen(c.darker(140), 1.2));
    p.setBrush(g);
    p.drawEllipse(r);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(int(r.height() * 0.72));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, letter);
}

enum class TBadge { Plus, Minus, Cross, Info };
// A small sign always at 18..31 on the grid, the bottom-right corner, whatever is drawn under it.
// Plus is green, Info is blue, and Minus and Cross are red. Info is a short bar with a dot above
// it.
void Badge(QPainter& p, TBadge kind) {
    const QRectF r(18, 18, 13, 13);
    const QColor c = kind == TBadge::Plus   ? QColor(50, 160, 60)
                     : kind == TBadge::Info ? QColor(40, 110, 200)
                                            : QColor(210, 50, 50);
    p.setPen(QPen(c.darker(140), 1.0));
    p.setBrush(c);
    p.drawEllipse(r);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF m = r.center();
    switch (kind) {
        case TBadge::Plus:
            p.drawLine(m + QPointF(-3.5, 0), m + QPointF(3.5, 0));
            p.drawLine(m + QPointF(0, -3.5), m + QPointF(0, 3.5));
            break;
        case TBadge::Minus: p.drawLine(m + QPointF(-3.5, 0), m + QPointF(3.5, 0)); break;
        case TBadge::Cross:
            p.drawLine(m + QPointF(-3, -3), m + QPointF(3, 3));
            p.drawLine(m + QPointF(-3, 3), m + QPointF(3, -3));
            break;
        case TBadge::Info:
            p.drawLine(m + QPointF(0, -0.5), m + QPointF(0, 3.5));
            p.drawPoint(m + QPointF(0, -3.5));
            break;
    }
}

// The line and its two head strokes are drawn twice: first wide and darker, then in the colour on
// top, which leaves a dark rim. Each head stroke is 6 units long, 140 degrees either side of the
// line's angle and measured from the tip, so both point back along the line.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& c) {
    p.setPen(QPen(c.darker(130), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLineF line(from, to);
    QLineF head1 = QLineF::fromPolar(6, line.angle() + 140).translated(to);
    QLineF head2 = QLineF::fromPolar(6, line.angle() - 140).translated(to);
    p.drawLine(line);
    p.drawLine(QLineF(to, head1.p2()));
    p.drawLine(QLineF(to, head2.p2()));
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(line);
    p.drawLine(QLineF(to, head1.p2()));
    p.drawLine(QLineF(to, head2.p2()));
}


// A navigation glyph: a solid triangle pointing left or right, with a bar at the far end for first and last.
void Navigation(QPainter& p, bool right, bool bar) {
    // The triangle always spans x 11 to 21 and y 7 to 25. The 4-wide bar sits just past its point:
    // at x 22 when it points right and at x 5 when it points left.
    const QColor c(40, 110, 200);
    p.setPen(QPen(c.darker(140), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c);
    auto triangle = [&](qreal x) {
        QPainterPath t;
        if (right) {
            t.moveTo(x, 7);
            t.lineTo(x + 10, 16);
            t.lineTo(x, 25);
        } else {
            t.moveTo(x + 10, 7);
            t.lineTo(x, 16);
            t.lineTo(x + 10, 25);
        }
        t.closeSubpath();
        p.drawPath(t);
    };
    triangle(11);
    if (bar) p.drawRoundedRect(QRectF(right ? 22 : 5, 7, 4, 18), 1, 1);
}

using TPainterFn = std::function<void(QPainter&)>;

// Built once on the first call as a function-local static and shared by every later lookup. Each
// lambda draws in grid units and leaves scaling and antialiasing to Render.
const QHash<QString, TPainterFn>& Painters() {
    static const QHash<QString, TPainterFn> painters = {
        {"exit",
         [](QPainter& p) {
             p.setPen(QPen(QColor(90, 60, 30), 1.2));
             p.setBrush(QColor(170, 120, 70));
             p.drawRect(QRectF(4, 3, 15, 26));
             p.setBrush(QColor(60, 40, 20));
             p.drawEllipse(QPointF(15.5, 16), 1.3, 1.3);
             Arrow(p, {14, 16}, {29, 16}, QColor(215, 60, 50));
         }},
        {"full_size_image",
         [](QPainter& p) {
             Picture(p, QRectF(6, 8, 20, 16));
             Arrow(p, {8, 8}, {3, 3}, QColor(40, 110, 200));
             Arrow(p, {24, 24}, {29, 29}, QColor(40, 110, 200));
         }},
        {"shrink_image",
         [](QPainter& p) {
             Picture(p, QRectF(9, 9, 14, 11));
             const QColor c(40, 110, 200);
             Arrow(p, {3, 3}, {8, 8}, c);
             Arrow(p, {29, 3}, {24, 8}, c);
             Arrow(p, {3, 29}, {8, 24}, c);
             Arrow(p, {29, 29}, {24, 24}, c);
         }},
        {"full_screen",
         [](QPainter& p) {
             p.setPen(QPen(kInk, 1.4));
             p.setBrush(QColor(70, 75, 85));
             p.drawRoundedRect(QRectF(2, 5, 28, 22), 2, 2);
             Picture(p, QRectF(4, 7, 24, 18));
         }},
        {"first", [](QPainter& p) { Navigation(p, false, true); }},
        {"previous", [](QPainter& p) { Navigation(p, false, false); }},
        {"next", [](QPainter& p) { Navigation(p, true, false); }},
        {"last", [](QPainter& p) { Navigation(p, true, true); }},
        {"slideshow",
         [](QPainter& p) {
             p.setPen(QPen(kInk, 1.2));
             p.setBrush(QColor(250, 250, 250));
             p.drawRect(QRectF(3, 4, 26, 18));
             Picture(p, QRectF(5, 6, 22, 14));
             p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(16, 22), QPointF(16, 26));
             p.drawLine(QPointF(16, 26), QPointF(10, 30));
             p.drawLine(QPointF(16, 26), QPointF(22, 30));
         }},
        {"setting_tools",
         [](QPainter& p) {
             // A cog wheel.
             const QPointF c(16, 16);
             // Eight teeth, each a 5.2-by-6 rectangle standing 8 to 14 units from the centre,
             // turned in 45-degree steps and joined to a body of radius 10. simplified() merges
             // the overlaps before the radius-4 hole is cut out.
             QPainterPath cog;
             for (int i = 0; i < 8; ++i) {
                 QTransform t;
                 t.translate(c.x(), c.y());
                 t.rotate(i * 45);
                 cog.addPolygon(t.map(QPolygonF(QRectF(-2.6, -14, 5.2, 6))));
             }
             cog.addEllipse(c, 10, 10);
             QPainterPath hole;
             hole.addEllipse(c, 4, 4);
             p.setPen(QPen(QColor(70, 70, 80), 1.0));
             p.setBrush(QColor(150, 155, 170));
             p.drawPath(cog.simplified().subtracted(hole));
         }},
        {"view_image_exif", [](QPainter& p) { Picture(p, QRectF(2, 4, 24, 20)); Badge(p, TBadge::Info); }},
        {"copy_files",
         [](QPainter& p) {
             Page(p, QRectF(3, 2, 16, 21));
             Page(p, QRectF(12, 9, 16, 21));
         }},
        {"move_files", [](QPainter& p) { Page(p, QRectF(3, 3, 17, 23)); Arrow(p, {13, 20}, {29, 20}, QColor(50, 160, 60)); }},
        {"delete_files", [](QPainter& p) { Page(p, QRectF(4, 2, 18, 24)); Badge(p, TBadge::Cross); }},
        {"rename_files",
         [](QPainter& p) {
             Page(p, QRectF(3, 2, 18, 24));
             p.save();
             // The pencil is drawn in its own frame, moved to (22, 21) and turned 45 degrees
             // anticlockwise, so its body, eraser and tip are upright rectangles there. save and
             // restore return the painter to the plain grid afterwards.
             p.translate(22, 21);
             p.rotate(-45);
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(250, 190, 60));
             p.drawRect(QRectF(-3, -13, 6, 18));
             p.setBrush(QColor(240, 140, 150));
             p.drawRect(QRectF(-3, -16, 6, 3));
             p.setBrush(QColor(60, 60, 60));
             QPainterPath tip;
             tip.moveTo(-3, 5);
             tip.lineTo(3, 5);
             tip.lineTo(0, 10);
             tip.closeSubpath();
             p.drawPath(tip);
             p.restore();
         }},
        {"extract_images",
         [](QPainter& p) {
             ZipBox(p, QRectF(3, 10, 20, 19));
             Arrow(p, {18, 16}, {28, 4}, QColor(50, 160, 60));
         }},
        {"picture_add", [](QPainter& p) { Picture(p, QRectF(2, 4, 24, 20)); Badge(p, TBadge::Plus); }},
        {"picture_delete", [](QPainter& p) { Picture(p, QRectF(2, 4, 24, 20)); Badge(p, TBadge::Minus); }},
        {"key_add", [](QPainter& p) { Key(p, QRectF(2, 4, 27, 18)); Badge(p, TBadge::Plus); }},
        {"key_delete", [](QPainter& p) { Key(p, QRectF(2, 4, 27, 18)); Badge(p, TBadge::Minus); }},
        {"backup_organizer", [](QPainter& p) { Disc(p, QRectF(2, 2, 28, 28)); }},
        {"help", [](QPainter& p) { Round(p, QRectF(2, 2, 28, 28), QColor(40, 110, 200), QStringLiteral("?")); }},
        {"information", [](QPainter& p) { Round(p, QRectF(2, 2, 28, 28), QColor(40, 110, 200), QStringLiteral("i")); }},
        {"compress", [](QPainter& p) { ZipBox(p, QRectF(5, 3, 22, 26)); }},
        {"zip", [](QPainter& p) { ZipBox(p, QRectF(5, 3, 22, 26)); }},
        {"picture", [](QPainter& p) { Picture(p, QRectF(2, 5, 28, 22)); }},
        {"add_wallpaper", [](QPainter& p) { Monitor(p, QRectF(2, 3, 26, 24)); Badge(p, TBadge::Plus); }},
        {"delete_wallpaper", [](QPainter& p) { Monitor(p, QRectF(2, 3, 26, 24)); Badge(p, TBadge::Minus); }},
        {"refresh",
         [](QPainter& p) {
             p.setBrush(Qt::NoBrush);
             const QColor c(50, 150, 60);
             p.setPen(QPen(c.darker(130), 4.4, Qt::SolidLine, Qt::RoundCap));
             // An arc of 280 degrees starting at 100, drawn wide and dark and then narrower in the
             // colour as Arrow does. drawArc counts in sixteenths of a degree. The triangular head
             // near the top is drawn without a pen.
             p.drawArc(QRectF(5, 5, 22, 22), 100 * 16, 280 * 16);
             p.setPen(QPen(c, 2.6, Qt::SolidLine, Qt::RoundCap));
             p.drawArc(QRectF(5, 5, 22, 22), 100 * 16, 280 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(c.darker(110));
             QPainterPath head;
             head.moveTo(12, 1);
             head.lineTo(20, 5.5);
             head.lineTo(12, 10.5);
             head.closeSubpath();
             p.drawPath(head);
         }},
        {"options",
         [](QPainter& p) {
             // Two rows of three 7.5-unit squares, 9.5 units apart: x 3, 12.5 and 22, at y 9 and
             // 19.
             for (int i = 0; i < 3; ++i) {
                 p.setPen(QPen(kInk, 1));
                 p.setBrush(QColor(250, 250, 250));
                 p.drawRect(QRectF(3 + i * 9.5, 9, 7.5, 7.5));
                 p.drawRect(QRectF(3 + i * 9.5, 19, 7.5, 7.5));
             }
         }},
        {"app",
         [](QPainter& p) {
             ZipBox(p, QRectF(2, 2, 20, 26));
             Picture(p, QRectF(12, 13, 18, 15));
         }},
    };
    return painters;
}

// One square pixmap filled transparent first, so unpainted parts stay see-through, then painted
// antialiased and scaled so that the 32 grid fills it. At size 16 the scale is 0.5, so a 1.2-unit
// pen comes out 0.6 pixels wide.
QPixmap Render(const TPainterFn& fn, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    fn(p);
    return pm;
}

}  // namespace

// Every name here is a key of Painters, so Icon gives each a picture.
const QStringList& TIconLibrary::MenuImageNames() {
    static const QStringList names = {"exit",         "full_size_image", "view_image_exif", "copy_files",
                                      "move_files",   "delete_files",    "rename_files",    "extract_images",
                                      "picture_add",  "picture_delete",  "key_add",         "key_delete",
                                      "backup_organizer", "help",        "information",     "compress",
                                      "picture",      "add_wallpaper",   "delete_wallpaper"};
    return names;
}

// All nine names are keys of Painters; "exit" is in both this list and the menu list.
const QStringList& TIconLibrary::ViewerImageNames() {
    static const QStringList names = {"shrink_image", "full_screen", "first",         "previous", "next",
                                      "last",         "slideshow",   "setting_tools", "exit"};
    return names;
}

// An unknown name gives an empty QIcon. A known one gets a rendering at each of 16, 24, 32 and 48
// pixels, so QIcon can pick the closest size. The pixmaps are painted again on every call.
QIcon TIconLibrary::Icon(const QString& name) {
    const auto& painters = Painters();
    auto it = painters.find(name);
    if (it == painters.end()) return {};
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(Render(*it, size));
    return icon;
}

QImage TIconLibrary::Artwork(const QSize& size) {
    // RGB32 has no alpha, so the whole image is first filled with the diagonal blue gradient.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, size.width(), size.height());
    bg.setColorAt(0, QColor(28, 52, 92));
    bg.setColorAt(1, QColor(62, 112, 168));
    p.fillRect(image.rect(), bg);
    // A fan of photographs coming out of an archive, on the left of the texts.
    const qreal u = size.height() / 275.0;
    p.save();
    // The fan and the box are drawn around a point 70 units across and 150 down. There are three
    // white frames turned -18, -4 and 10 degrees, each with a picture drawn 1.7 times larger in
    // the same turn. The box is drawn last, 2.6 times larger, over them.
    p.translate(70 * u, 150 * u);
    for (int i = 0; i < 3; ++i) {
        p.save();
        p.rotate(-18 + i * 14);
        p.setPen(QPen(QColor(255, 255, 255, 230), 3 * u));
        p.setBrush(Qt::white);
        const QRectF frame(-34 * u, -80 * u, 60 * u, 48 * u);
        p.drawRect(frame);
        p.scale(u, u);
        p.restore();
        p.save();
        p.rotate(-18 + i * 14);
        p.scale(u * 1.7, u * 1.7);
        Picture(p, QRectF(-18, -45.5, 32, 24));
        p.restore();
    }
    p.scale(u * 2.6, u * 2.6);
    ZipBox(p, QRectF(-14, -6, 28, 34));
    p.restore();
    // A soft band at the bottom.
    QLinearGradient band(0, size.height() * 0.78, 0, size.height());
    band.setColorAt(0, QColor(255, 255, 255, 0));
    band.setColorAt(1, QColor(255, 255, 255, 40));
    p.fillRect(QRectF(0, size.height() * 0.78, size.width(), size.height() * 0.22), band);
    return image;
}

}  // namespace pandrel::app
