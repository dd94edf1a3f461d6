// The viewer and the EXIF dialog on a 24-megapixel JPEG inside a zip file:
//   1. GetImageInfo (size, date, dimensions and EXIF for the status bar) beside extracting the same entry
//      into memory: it must cost about the extraction alone (within 1.2x), as it decodes no pixel;
//   2. from "next" to the next full-size image painted, beside a plain Qt decode (QImageReader) of the same
//      JPEG from its file, with the image at actual size and shrunk to fit the window;
//   3. the main window loading the thumbnails of a zip file of 20,000 small JPEGs: the longest time its thread
//      goes without handling an event (a 1 ms timer on it records the largest gap), how busy that thread is (its
//      CPU time over the time of the load), and the whole load.
//
//   bench_viewer [data folder]   (default /tmp/pandrel-bench-viewer; the photo and the zip are kept)
//   bench_viewer --tiny          one round on a 64 x 48 picture in a temporary folder (run by the tests)
#include "app/ImageExifDialog.h"
#include "app/ImageViewerForm.h"
#include "app/MainForm.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/ImageDecoder.h"
#include "app/widgets/ScriptedPrompter.h"
#include "archive/ZipArchiver.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <sys/wait.h>
#include <vector>

using namespace pandrel;
using namespace pandrel::app;

namespace {

// A photo-like picture: smooth gradients under sensor-like grain, so its JPEG is as large (and as slow to
// decode) as a camera's.
QImage Photo(int width, int height) {
    QRandomGenerator random(7);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        quint64 r = random.generate64();
        for (int x = 0; x < width; ++x) {
            if ((x & 7) == 0) r = random.generate64();
            const int n = int((r >> ((x & 7) * 8)) & 0x1F) - 16;
            line[x] = qRgb(std::clamp(60 + 150 * x / width + n, 0, 255), std::clamp(90 + 120 * y / height + n, 0, 255),
                           std::clamp(160 - 80 * x / width + n, 0, 255));
        }
    }
    return image;
}

int Run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quote(const QString& s) { return "'" + s.toStdString() + "'"; }

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The best of n timings (the least disturbed by the rest of the machine).
double Best(int n, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) best = std::min(best, Seconds(f));
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TImageDecoder::RaiseAllocationLimit();
    const bool tiny = argc > 1 && std::string(argv[1]) == "--tiny";
    QTemporaryDir temporary;
    const QString data = tiny ? temporary.path()
                              : argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/pandrel-bench-viewer");
    const int width = tiny ? 64 : 6000, height = tiny ? 48 : 4000, rounds = tiny ? 1 : 7;
    QDir().mkpath(data);
    const QString photo = data + "/photo.jpg", zip = data + "/photos.zip";

    std::printf("Preparing a %dx%d JPEG and a zip file in %s\n", width, height, qPrintable(data));
    if (!QFileInfo::exists(photo)) {
        QImageWriter writer(photo + ".part", "jpg");
        writer.setQuality(92);
        if (!writer.write(Photo(width, height)) || !QFile::rename(photo + ".part", photo)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(photo));
            return 1;
        }
        // A camera's EXIF block, when the exiv2 command is there.
        if (Run("command -v exiv2 >/dev/null") == 0)
            Run("exiv2 -M'set Exif.Image.Make Ascii Bench' -M'set Exif.Photo.ExposureTime Rational 1/250' "
                "-M'set Exif.Photo.FNumber Rational 28/10' " + Quote(photo));
    }
    // Two entries with the same picture, deflated as zip tools store photos by default.
    if (!QFileInfo::exists(zip) &&
        Run("python3 -c 'import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[2], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
            "    z.write(sys.argv[1], \"a/photo1.jpg\")\n"
            "    z.write(sys.argv[1], \"a/photo2.jpg\")' " +
            Quote(photo) + " " + Quote(zip)) != 0) {
        std::fprintf(stderr, "python3 zipfile failed\n");
        return 1;
    }
    std::printf("photo: %.1f MB, zip file: %.1f MB\n", double(QFileInfo(photo).size()) / 1048576,
                double(QFileInfo(zip).size()) / 1048576);

    TarvoGlobal global;
    TScriptedPrompter prompter;
    global.sCurrentZipFile = zip;
    global.slImageFiles.Add("a/photo1.jpg");
    global.slImageFiles.Add("a/photo2.jpg");
    global.iImageCount = 2;
    global.sCurrentImage = "a/photo1.jpg";
    global.iCurrentImageIndex = 0;

    // ---- 1. GetImageInfo beside the extraction alone ----
    TMemoryStream stream;
    auto extract = [&] {
        TZipArchiver z;
        z.SetFileName(zip.toStdString());
        z.OpenArchive(fmOpenRead);
        stream.SetSize(0);
        stream.SetPosition(0);
        z.ExtractToStream("a/photo1.jpg", stream);
        z.CloseArchive();
    };
    TImageExifDialog exif(global, prompter);
    auto info = [&] { exif.GetImageInfo(); };
    extract();
    info();
    if (global.iImageWidth != width || global.iImageHeight != height || stream.Size() != QFileInfo(photo).size()) {
        std::fprintf(stderr, "GetImageInfo read %dx%d, the extraction %lld bytes\n", global.iImageWidth,
                     global.iImageHeight, static_cast<long long>(stream.Size()));
        return 1;
    }
    const double tExtract = Best(rounds, extract), tInfo = Best(rounds, info);
    std::printf("extract the entry into memory:        %8.2f ms\n", tExtract * 1000);
    std::printf("GetImageInfo of the entry:            %8.2f ms\n", tInfo * 1000);
    std::printf("ratio GetImageInfo / extraction:      %8.2f  (goal: at most 1.2)\n", tInfo / tExtract);

    // ---- 2. From "next" to the next image painted, beside a plain Qt decode ----
    auto decode = [&] {
        QImageReader reader(photo);
        if (reader.read().isNull()) std::fprintf(stderr, "Qt cannot decode %s\n", qPrintable(photo));
    };
    TImageViewerForm viewer(global, prompter);
    viewer.resize(1280, 900);
    viewer.show();
    viewer.LoadFirstImage();
    QCoreApplication::processEvents();
    // Next and previous in turn, so that every step loads a picture; repaint() paints before it returns.
    auto step = [&] {
        if (global.iCurrentImageIndex == 0)
            viewer.btnGoToNextImageClick();
        else
            viewer.btnGoToPreviousImageClick();
        viewer.ImageViewer->viewport()->repaint();
    };
    decode();
    step();
    if (viewer.ImageViewer->Image().size() != QSize(width, height) || !prompter.Calls().empty()) {
        std::fprintf(stderr, "the viewer did not show the picture\n");
        return 1;
    }
    const double tDecode = Best(rounds, decode);
    const double tNext = Best(rounds, step);
    viewer.btnShrinkImageToFitWindowClick();
    step();
    const double tNextShrunk = Best(rounds, step);
    viewer.hide();
    std::printf("Qt decode of the JPEG file:           %8.2f ms\n", tDecode * 1000);
    std::printf("next image painted, actual size:      %8.2f ms\n", tNext * 1000);
    std::printf("next image painted, shrunk to fit:    %8.2f ms\n", tNextShrunk * 1000);
    std::printf("ratio next / Qt decode, actual size:  %8.2f\n", tNext / tDecode);
    std::printf("ratio next / Qt decode, shrunk:       %8.2f\n", tNextShrunk / tDecode);

    // ---- 3. The window's thread while the thumbnails of 20,000 pictures load ----
    const int count = tiny ? 300 : 20000;
    const QString thumbs = data + QStringLiteral("/thumbs%1.zip").arg(count);
    if (!QFileInfo::exists(thumbs)) {
        QBuffer jpeg;
        jpeg.open(QIODevice::WriteOnly);
        QImageWriter writer(&jpeg, "jpg");
        writer.setQuality(90);
        const QString small = data + "/small.jpg";
        QFile file(small);
        if (!writer.write(Photo(160, 120)) || !file.open(QIODevice::WriteOnly) || file.write(jpeg.data()) != jpeg.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(small));
            return 1;
        }
        file.close();
        if (Run("python3 -c 'import sys, zipfile\n"
                "data = open(sys.argv[1], \"rb\").read()\n"
                "with zipfile.ZipFile(sys.argv[2] + \".part\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                "    for i in range(int(sys.argv[3])): z.writestr(\"p%05d.jpg\" % i, data)' " +
                Quote(small) + " " + Quote(thumbs) + " " + std::to_string(count)) != 0 ||
            !QFile::rename(thumbs + ".part", thumbs)) {
            std::fprintf(stderr, "python3 zipfile failed\n");
            return 1;
        }
    }
    TarvoGlobal browsing;
    TScriptedPrompter quiet;
    TMainForm form(browsing, quiet, TMainFormOptions{.StartupDelayMs = 0, .StartFolder = {}});
    form.resize(1000, 750);
    form.show();
    // Whatever the new window has queued (its folder tree settling) is done before the zip file is listed.
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    qint64 lastTick = 0, longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    // The least disturbed of a few loads (the rest of the machine stalls the thread too).
    double bestStall = 1e30, bestLoad = 1e30, bestBusy = 1e30;
    for (int round = 0; round < (tiny ? 1 : 3); ++round) {
        form.ResetZipFileView();
        QCoreApplication::processEvents();
        browsing.sCurrentFolder = data + "/";
        browsing.sCurrentZipFile = thumbs;
        browsing.iImageCount = form.LoadImageFileList();
        longest = lastTick = 0;
        clock.start();
        tick.start();
        const double cpu = ThreadCpuSeconds();
        form.LoadThumbnails();
        const double busy = ThreadCpuSeconds() - cpu;
        longest = std::max(longest, clock.elapsed() - lastTick);
        const double load = double(clock.elapsed()) / 1000;
        tick.stop();
        if (form.ThumbnailViewer->ImageCount() != count || !quiet.Calls().empty()) {
            std::fprintf(stderr, "%d of %d thumbnails loaded%s%s\n", form.ThumbnailViewer->ImageCount(), count,
                         quiet.Calls().empty() ? "" : ": ", quiet.Calls().empty() ? "" : qPrintable(quiet.Calls()[0].Text));
            return 1;
        }
        bestStall = std::min(bestStall, double(longest));
        bestLoad = std::min(bestLoad, load);
        bestBusy = std::min(bestBusy, busy / load);
    }
    std::printf("%d thumbnails loaded:             %8.2f s\n", count, bestLoad);
    std::printf("longest stall of the window's thread: %8.2f ms  (goal: under 100)\n", bestStall);
    std::printf("the window's thread busy while loading: %6.0f %%\n", bestBusy * 100);
    return 0;
}
