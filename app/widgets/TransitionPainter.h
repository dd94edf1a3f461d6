// The slideshow's transition effects: the table of effect numbers and the painter of one frame.
#pragma once

#include <QImage>
#include <array>
#include <cstdint>

namespace pandrel::app {

// Effect numbers from 0 to 250, named where the viewer options list them or where the table needs them.
enum TIETransitionType : int {
    iettNone = 0,
    iettCrossDissolve = 1,
    iettFadeOut = 2,
    iettFadeIn = 3,
    iettFadeOutIn = 4,
    iettLeftRight1 = 5,
    iettUpDown1 = 9,
    iettMoveUpDown2 = 22,
    iettRandomBoxes = 26,
    iettCenter1 = 27,
    iettCenterZoom1 = 29,
    iettShrinkToTopLeft = 69,
    iettQuartersWipeInToCenter = 74,
    iettCurvedWipeFromLeft = 77,
    iettBarsInFromLeft = 85,
    iettCrisscrossWipeBounceFromBottomRight = 126,
    iettWipeDiagonalFromTopRight = 134,
    iettSweepClockwise = 139,
    iettPushAndSqueezeRight = 156,
    iettVerticalBlinds = 160,
    iettArrowWipeFromBottom = 174,
    iettHorizontalBowTieWipe = 175,
    iettReversePageFlip = 188,
    iettExpandingHearts = 196,
    iettExpandingLightningBolts = 200,
    iettExplosionWipeOut = 207,
    iettCubeRotateFromLeft = 215,
    iettCubeRotateFromRight = 216,
    iettCubeRotateFromTop = 217,
    iettCubeRotateFromBottom = 218,
    iettRandomPuzzlePieces = 227,
    iettPacmanFromRight = 229,
    iettPacman3Row = 230,
    iettCubeRotateFromLeft2 = 237,
    iettCubeRotateFromRight2 = 238,
    iettCubeRotateFromTop2 = 239,
    iettCubeRotateFromBottom2 = 240,
    iettWordFullExpandingSweep = 249,
    iettPanZoom = 250,
};

// Pure functions; safe on any thread.
class TTransitionPainter {
public:
    static constexpr int kTableSize = 242;
    static constexpr int kNamedCount = 27;

    // Entries 0 to 26: the effects of the options dialog's list, in its order; then every other number
    // from 2 to 249 in ascending order, leaving out the cube rotations (215-218, 237-240).
    static const std::array<int, kTableSize>& Table();

    // One frame of the effect at progress 0..1 (clamped), the size of target. The background stands for
    // what the view showed before; at progress 1 (and for iettNone) the frame is the target itself.
    // Effects not drawn by a shape of their own are drawn by a generic family (wipe, slide, push, blinds,
    // iris, sweep, random blocks), chosen and set up deterministically from the effect number.
    static QImage Paint(const QImage& background, const QImage& target, int effect, double progress);
    // The same into a frame the caller keeps between frames (reallocated only when the size changes).
    static void PaintInto(QImage& frame, const QImage& background, const QImage& target, int effect,
                          double progress);
};

}  // namespace pandrel::app
