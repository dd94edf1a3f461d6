// Driver for the benchmarks, the floor of the thumbnail row: plain Qt scaled decoding of pictures already
// extracted to a folder (QImageReader::setScaledSize, which JPEG serves through libjpeg's DCT scaling), on a
// pool of threads. Each file is read whole and decoded from memory: Qt's JPEG reader then hands libjpeg all
// of it at once, which keeps libjpeg on its fast Huffman path (from a file it gets 4 KiB at a time). Prints
// each file's name and thumbnail size.
//
//   qt_thumbs FOLDER [--size PX] [--threads N]   (N = 0: one thread per core)
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <cstdio>
#include <cstring>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int size = 150, threads = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) size = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
    }
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: qt_thumbs FOLDER [--size PX] [--threads N]\n");
        return 2;
    }
    QImageReader::setAllocationLimit(1024);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    QThreadPool pool;
    if (threads > 0) pool.setMaxThreadCount(threads);
    const QSize box(size, size);
    const QList<QImage> thumbs = QtConcurrent::blockingMapped(&pool, files, [&](const QString& name) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return QImage();
        QBuffer buffer;
        buffer.setData(file.readAll());
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize full = reader.size();
        if (full.isValid()) reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio));
        return reader.read();
    });
    int failed = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        failed += thumbs[i].isNull();
        std::printf("%s %dx%d\n", qPrintable(files[i]), thumbs[i].width(), thumbs[i].height());
    }
    if (failed) std::fprintf(stderr, "qt_thumbs: %d pictures could not be decoded\n", failed);
    return failed ? 1 : 0;
}
