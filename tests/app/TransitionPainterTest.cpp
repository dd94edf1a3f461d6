// The slideshow's transition table and the painter of its frames, offscreen.
#include "app/widgets/TransitionPainter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

using namespace pandrel::app;

namespace {

// Two pictures that differ everywhere: a vertical gradient, and a checkered one in other colours.
QImage Picture(QSize size, bool second) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, second ? qRgb(20 + (x / 4 % 2) * 40, 200, 30 + y % 50) : qRgb(240, 10 + y % 100, 150));
    return image;
}

}  // namespace

TEST(TransitionTable, ShapeAsTheOptionsListAndTheRestInOrder) {
    const auto& t = TTransitionPainter::Table();
    ASSERT_EQ(t.size(), 242u);
    const int named[] = {0, 1, 3, 188, 5, 9, 126, 22, 196, 26, 27, 229, 156, 69, 29, 74, 230, 77, 134, 174, 175, 207,
                         160, 85, 200, 227, 139};
    for (int i = 0; i < 27; ++i) EXPECT_EQ(t[i], named[i]) << "entry " << i;
    EXPECT_EQ(t[27], iettFadeOut);
    EXPECT_EQ(t[28], iettFadeOutIn);
    EXPECT_EQ(t[241], iettWordFullExpandingSweep);
    EXPECT_TRUE(std::is_sorted(t.begin() + 27, t.end()));

    // Every number from 0 to 249 but the eight cube rotations, each once; never the pan zoom (250).
    const std::set<int> values(t.begin(), t.end());
    EXPECT_EQ(values.size(), 242u);
    for (int v = 0; v <= 250; ++v) {
        const bool cube = (v >= 215 && v <= 218) || (v >= 237 && v <= 240);
        EXPECT_EQ(values.count(v), (cube || v == 250) ? 0u : 1u) << v;
    }
}

TEST(TransitionPainter, EndsOnThePlainTargetAndMovesInBetween) {
    const QImage from = Picture(QSize(96, 64), false), to = Picture(QSize(96, 64), true);
    for (int effect : TTransitionPainter::Table()) {
        const QImage last = TTransitionPainter::Paint(from, to, effect, 1.0);
        ASSERT_EQ(last.size(), to.size()) << effect;
        EXPECT_EQ(last.convertToFormat(QImage::Format_RGB32), to) << effect;
        // Half way the frame is neither picture (none switches at once but "None").
        const QImage half = TTransitionPainter::Paint(from, to, effect, 0.5).convertToFormat(QImage::Format_RGB32);
        if (effect == iettNone)
            EXPECT_EQ(half, to);
        else
            EXPECT_NE(half, to) << effect;
        // The same frame every time: a number always looks the same.
        EXPECT_EQ(TTransitionPainter::Paint(from, to, effect, 0.3), TTransitionPainter::Paint(from, to, effect, 0.3))
            << effect;
    }
    // Where an effect starts from the old picture, its first frame is that picture.
    for (int effect : {iettLeftRight1, iettUpDown1, iettRandomBoxes, iettCenter1, iettVerticalBlinds, iettCrossDissolve})
        EXPECT_EQ(TTransitionPainter::Paint(from, to, effect, 0.0).convertToFormat(QImage::Format_RGB32), from) << effect;
}

TEST(TransitionPainter, TinyOddAndMismatchedSizesDoNotCrash) {
    const double progresses[] = {-1, 0, 0.01, 0.37, 0.5, 0.99, 1, 2, std::numeric_limits<double>::quiet_NaN()};
    const QSize sizes[] = {QSize(1, 1), QSize(1, 7), QSize(7, 1), QSize(2, 3), QSize(33, 17)};
    QImage frame;  // reused as the view reuses it
    for (int effect : TTransitionPainter::Table()) {
        for (QSize size : sizes) {
            const QImage to = Picture(size, true);
            for (const QImage& from : {Picture(size, false), Picture(QSize(5, 9), false), QImage()}) {
                for (double p : progresses) {
                    TTransitionPainter::PaintInto(frame, from, to, effect, p);
                    ASSERT_EQ(frame.size(), size) << effect << " " << p;
                }
            }
        }
        // No target: nothing to show, and nothing drawn.
        EXPECT_TRUE(TTransitionPainter::Paint(Picture(QSize(4, 4), false), QImage(), effect, 0.5).isNull());
    }
    // Numbers outside the table are drawn by a generic family too.
    for (int effect : {-5, 250, 100000})
        EXPECT_EQ(TTransitionPainter::Paint(Picture(QSize(9, 9), false), Picture(QSize(9, 9), true), effect, 0.4).size(),
                  QSize(9, 9));
}
