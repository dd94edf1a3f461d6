// Thumbnail loading: 200 photos of 4000 x 3000 pixels in a zip file made into 150 x 150 thumbnails the way
// the thumbnail worker makes them (extract into memory, decode at reduced size, scale), beside
// single-threaded vipsthumbnail on the same JPEGs extracted to a folder.
//
//   bench_thumbnails [data folder]   (default /tmp/pandrel-bench-thumbs; the photos and the zip are kept)
//   bench_thumbnails --photos FOLDER N   only writes N photos into FOLDER
#include "app/ThumbnailLoader.h"
#include "app/EntryLookup.h"
#include "app/widgets/ImageDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <sys/wait.h>

using namespace pandrel;
using namespace pandrel::app;

namespace {

constexpr int kPhotos = 200;
constexpr int kWidth = 4000, kHeight = 3000;

// A landscape-like picture with fine grain, so that its JPEG is about as large (and as slow to decode) as a
// camera's: sky, sun, hills, a lake, and sensor noise on top.
QImage Photo(int seed, int width, int height) {
    QRandomGenerator random(static_cast<quint32>(seed * 7919 + 13));
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double hue = random.bounded(360);
    QLinearGradient sky(0, 0, 0, height * 0.6);
    sky.setColorAt(0, QColor::fromHsv(int(hue + 200) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv(int(hue + 30) % 360, 60, 255));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 200));
    const double sunR = height * (0.05 + random.bounded(0.05));
    p.drawEllipse(QPointF(width * (0.2 + random.bounded(0.6)), height * (0.15 + random.bounded(0.2))), sunR, sunR);
    for (int layer = 0; layer < 4; ++layer) {
        QPainterPath hill;
        const double base = height * (0.45 + layer * 0.12);
        hill.moveTo(0, height);
        hill.lineTo(0, base);
        for (int x = 0; x <= width; x += width / 40)
            hill.lineTo(x, base - random.bounded(height * 0.12) * (1.0 - layer * 0.2));
        hill.lineTo(width, height);
        hill.closeSubpath();
        p.setBrush(QColor::fromHsv(int(hue + 90 + layer * 15) % 360, 90 + layer * 30, 160 - layer * 30));
        p.drawPath(hill);
    }
    p.setBrush(QColor(40, 90, 140, 180));
    p.drawEllipse(QPointF(width * 0.5, height * 0.92), width * 0.35, height * 0.08);
    p.end();
    // Grain: what makes a camera's JPEG large.
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        quint64 r = random.generate64();
        for (int x = 0; x < width; ++x) {
            if ((x & 7) == 0) r = random.generate64();
            const int n = int((r >> ((x & 7) * 8)) & 0x1F) - 16;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

void WritePhotos(const QString& folder, int count, int width, int height) {
    QDir().mkpath(folder);
    QList<int> todo;
    for (int i = 0; i < count; ++i)
        if (!QFileInfo::exists(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0')))) todo << i;
    QtConcurrent::blockingMap(todo, [&](int i) {
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        QImageWriter writer(path + ".part", "jpg");
        writer.setQuality(92);
        if (writer.write(Photo(i, width, height))) QFile::rename(path + ".part", path);
    });
}

int Run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quote(const QString& s) { return "'" + s.toStdString() + "'"; }

class TBenchSource : public TThumbnailSource {
public:
    TBenchSource(const std::string& zip, const std::vector<std::string>& names) : FNames(names) {
        FZip.SetFileName(zip);
        FZip.OpenArchive(fmOpenRead);
    }
    QByteArray Extract(int index) override {
        // Emptied but not freed: the next picture reuses the memory instead of growing it again.
        FStream.SetSize(0);
        FStream.SetPosition(0);
        ExtractEntry(FZip, FNames.at(static_cast<std::size_t>(index)), FStream);
        return QByteArray(reinterpret_cast<const char*>(FStream.Memory()), static_cast<qsizetype>(FStream.Size()));
    }

private:
    TZipArchiver FZip;
    const std::vector<std::string>& FNames;
    TMemoryStream FStream;
};

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TImageDecoder::RaiseAllocationLimit();
    if (argc == 4 && std::string(argv[1]) == "--photos") {
        WritePhotos(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), kWidth, kHeight);
        return 0;
    }
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/pandrel-bench-thumbs");
    const QString photos = data + "/photos", zip = data + "/photos.zip", out = data + "/vips";
    std::printf("Preparing %d photos of %dx%d in %s (kept for the next run)\n", kPhotos, kWidth, kHeight,
                qPrintable(data));
    WritePhotos(photos, kPhotos, kWidth, kHeight);
    // Deflated, as zip tools store photos by default.
    if (!QFileInfo::exists(zip) &&
        Run("cd " + Quote(photos) + " && zip -q -r " + Quote(zip + ".part") + " . -i '*.jpg' && mv " +
            Quote(zip + ".part") + " " + Quote(zip)) != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    std::vector<std::string> names;
    {
        TZipArchiver z;
        z.SetFileName(zip.toStdString());
        z.OpenArchive(fmOpenRead);
        TZFArchiveItem f;
        for (bool found = z.FindFirst("*.*", f, 0x10); found; found = z.FindNext(f)) names.push_back(f.StoredPath + f.FileName);
    }
    std::sort(names.begin(), names.end());
    std::printf("zip file: %.1f MB, %zu entries\n", double(QFileInfo(zip).size()) / 1048576, names.size());

    auto ours = [&](int threads) {
        TThumbnailOptions options;
        options.Box = QSize(150, 150);
        options.Threads = threads;
        int made = 0;
        TThumbnailLoader::Run(
            static_cast<int>(names.size()),
            [&]() -> std::unique_ptr<TThumbnailSource> { return std::make_unique<TBenchSource>(zip.toStdString(), names); },
            [&](int, TThumbnail& t) { made += !t.Image.isNull() && t.Image.width() <= 150 && t.Image.height() <= 150; },
            [] { return false; }, options);
        if (made != static_cast<int>(names.size())) std::fprintf(stderr, "only %d thumbnails made\n", made);
    };
    QDir().mkpath(out);
    const std::string vips = "VIPS_CONCURRENCY=1 vipsthumbnail --size 150x150 -o " + Quote(out + "/%s.jpg") + " " +
                             Quote(photos) + "/*.jpg";
    if (Run("command -v vipsthumbnail >/dev/null") != 0) {
        std::fprintf(stderr, "vipsthumbnail is not installed (apt-get install libvips-tools)\n");
        return 1;
    }
    // Warm the page cache for both sides.
    ours(0);
    Run(vips);

    const int rounds = 2;
    std::vector<double> tn, tv;
    for (int r = 0; r < rounds; ++r) {
        tn.push_back(Seconds([&] { ours(0); }));
        tv.push_back(Seconds([&] { Run(vips); }));
    }
    const double t1 = Seconds([&] { ours(1); });
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("cores: %d\n", QThread::idealThreadCount());
    std::printf("pandrel, from the zip, all cores:      %7.3f s  (%.1f ms per photo)\n", best(tn), best(tn) * 1000 / kPhotos);
    std::printf("pandrel, from the zip, one thread:     %7.3f s\n", t1);
    std::printf("vipsthumbnail, extracted, one thread:  %7.3f s\n", best(tv));
    std::printf("ratio (vipsthumbnail time / pandrel time), all cores: %.2f\n", best(tv) / best(tn));
    std::printf("ratio (vipsthumbnail time / pandrel time), one thread: %.2f\n", best(tv) / t1);
    return 0;
}
