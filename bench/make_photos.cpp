// Helper of the benchmarks: writes landscape-like JPEG photos with camera-like grain, so that each is about
// as large (and as slow to decode) as a camera's. The same index always gives the same photo.
//
//   bench_photos FOLDER COUNT WIDTH HEIGHT   (photos already in FOLDER are kept)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Sky, sun, hills, a lake, and sensor noise on top.
QImage Photo(int seed, int width, int height) {
    // Seeded from the index alone, so each call owns its generator and draws the same numbers in
    // the same order; index 2, for example, seeds 15851.
    QRandomGenerator random(static_cast<quint32>(seed * 7919 + 13));
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // One hue in 0..359 per photo; the sky, the hills and their layers take fixed offsets from it,
    // wrapped by % 360.
    const double hue = random.bounded(360);
    QLinearGradient sky(0, 0, 0, height * 0.6);
    sky.setColorAt(0, QColor::fromHsv(int(hue + 200) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv(int(hue + 30) % 360, 60, 255));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 200));
    // The sun's radius is 5 to 10% of the height, its centre 20 to 80% across and 15 to 35% down.
    const double sunR = height * (0.05 + random.bounded(0.05));
    p.drawEllipse(QPointF(width * (0.2 + random.bounded(0.6)), height * (0.15 + random.bounded(0.2))), sunR, sunR);
    for (int layer = 0; layer < 4; ++layer) {
        QPainterPath hill;
        // Bases fall at 45, 57, 69 and 81% of the height; each later layer is painted over the one
        // before, with lower peaks (up to 12% of the height, cut by a fifth a layer) and darker
        // colour.
        const double base = height * (0.45 + layer * 0.12);
        hill.moveTo(0, height);
        hill.lineTo(0, base);
        // The step is at least 1 so a width under 40 still advances; a width of 2000 gives a point
        // every 50 pixels, 41 in all.
        for (int x = 0; x <= width; x += std::max(1, width / 40))
            hill.lineTo(x, base - random.bounded(height * 0.12) * (1.0 - layer * 0.2));
        hill.lineTo(width, height);
        hill.closeSubpath();
        p.setBrush(QColor::fromHsv(int(hue + 90 + layer * 15) % 360, 90 + layer * 30, 160 - layer * 30));
        p.drawPath(hill);
    }
    p.setBrush(QColor(40, 90, 140, 180));
    p.drawEllipse(QPointF(width * 0.5, height * 0.92), width * 0.35, height * 0.08);
    // Drawing is finished before the pixels are edited directly below.
    p.end();
    // Grain: what makes a camera's JPEG large.
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        quint64 r = random.generate64();
        for (int x = 0; x < width; ++x) {
            if ((x & 7) == 0) r = random.generate64();
            // One 64-bit draw covers eight pixels, a byte each; its low five bits minus 16 give
            // -16..15, so byte 0x25 gives -11, added to all three channels and clamped.
            const int n = int((r >> ((x & 7) * 8)) & 0x1F) - 16;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_photos FOLDER COUNT WIDTH HEIGHT\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (!QDir().mkpath(folder)) return 1;
    QList<int> todo;
    for (int i = 0; i < count; ++i)
        if (!QFileInfo::exists(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0')))) todo << i;
    // Atomic because blockingMap runs the lambda on several threads.
    std::atomic<int> failed{0};
    QtConcurrent::blockingMap(todo, [&](int i) {
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        QImageWriter writer(path + ".part", "jpg");
        writer.setQuality(92);
        // Written under a ".part" name and renamed only on success, so an interrupted run leaves
        // no partial photo that the existence check above would keep.
        if (!writer.write(Photo(i, width, height)) || !QFile::rename(path + ".part", path)) ++failed;
    });
    if (failed) std::fprintf(stderr, "bench_photos: %d photos could not be written\n", failed.load());
    return failed ? 1 : 0;
}
