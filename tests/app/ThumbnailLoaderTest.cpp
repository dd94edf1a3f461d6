// The thumbnail pipeline with sources made in memory: order kept whatever the threads do, failures as
// null pictures with their reason, cancel, and no source used by two threads at once.
#include "app/ThumbnailLoader.h"

#include <QBuffer>
#include <QImageWriter>
#include <QThread>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

using namespace pandrel::app;

namespace {

QByteArray Picture(const QColor& colour, const QSize& size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// Picture i is a PNG whose red value is i; entries in `bad` raise, entries in `garbage` are no picture.
// Each source notes when two threads use it at once and sleeps a little at random. A source that lends
// its bytes (as the zip source does) returns them from its own buffer, which its next Extract garbles
// before it writes the next picture there: a picture decoded after its source went to another task shows
// garbage or another picture.
struct TFakeArchive {
    std::set<int> Bad, Garbage;
    bool Lends = false;
    std::atomic<int> SourcesMade{0};
    std::atomic<bool> SharedUse{false};
    std::atomic<int> Extracted{0};

    struct TSource : TThumbnailSource {
        TFakeArchive& Owner;
        std::atomic<int> Users{0};
        std::mt19937 Random;
        QByteArray Lent;
        explicit TSource(TFakeArchive& o, unsigned seed) : Owner(o), Random(seed) {}
        QByteArray Extract(int index) override {
            if (++Users > 1) Owner.SharedUse = true;
            if (Owner.Lends) Lent.fill('\xAA');
            QThread::usleep(Random() % 3000);
            ++Owner.Extracted;
            --Users;
            if (Owner.Bad.count(index)) throw std::runtime_error("CRC error in entry " + std::to_string(index));
            if (Owner.Garbage.count(index)) return QByteArray("not a picture");
            if (!Owner.Lends) return Picture(QColor(index, 100, 200), QSize(400, 200), "png");
            // Every picture has the same length, so each is written over the last in place.
            const QByteArray bmp = Picture(QColor(index, 100, 200), QSize(400, 200), "bmp");
            if (Lent.size() != bmp.size()) Lent.resize(bmp.size());
            std::memcpy(Lent.data(), bmp.constData(), static_cast<std::size_t>(bmp.size()));
            return QByteArray::fromRawData(Lent.constData(), Lent.size());
        }
    };
    TThumbnailLoader::TSourceFactory Factory() {
        return [this]() -> std::unique_ptr<TThumbnailSource> {
            return std::make_unique<TSource>(*this, static_cast<unsigned>(++SourcesMade));
        };
    }
};

}  // namespace

TEST(ThumbnailLoader, HandsBackInOrderWithFailuresInPlace) {
    for (const bool lends : {false, true}) {
        SCOPED_TRACE(lends ? "bytes lent by the source" : "bytes owned");
        TFakeArchive archive;
        archive.Lends = lends;
        archive.Bad = {3, 17};
        archive.Garbage = {5};
        std::vector<int> order;
        std::vector<TThumbnail> got;
        TThumbnailOptions options;
        options.Box = QSize(100, 100);
        options.Threads = 4;
        const int n = TThumbnailLoader::Run(
            40, archive.Factory(),
            [&](int i, TThumbnail& t) {
                order.push_back(i);
                got.push_back(t);
            },
            [] { return false; }, options);
        EXPECT_EQ(n, 40);
        ASSERT_EQ(order.size(), 40u);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(order[i], i);
            const TThumbnail& t = got[i];
            if (i == 3 || i == 17) {
                EXPECT_TRUE(t.Image.isNull());
                EXPECT_EQ(t.Error.toStdString(), "CRC error in entry " + std::to_string(i));
            } else if (i == 5) {
                EXPECT_TRUE(t.Image.isNull());
                EXPECT_TRUE(t.Error.isEmpty());
            } else {
                ASSERT_FALSE(t.Image.isNull()) << i;
                EXPECT_EQ(t.Image.size(), QSize(100, 50)) << i;  // fits the box, aspect kept
                EXPECT_EQ(qRed(t.Image.pixel(50, 25)), i) << "thumbnail " << i << " shows another picture";
            }
        }
        // No source is shared, and no more are made than tasks can run at once: the four threads, and the
        // caller's, which runs a picture that has not started yet when it waits for its result.
        EXPECT_FALSE(archive.SharedUse);
        EXPECT_LE(archive.SourcesMade, 4 + 1);
    }
}

TEST(ThumbnailLoader, StopsWhenAborted) {
    TFakeArchive archive;
    std::atomic<bool> abort{false};
    int delivered = 0;
    TThumbnailOptions options;
    options.Threads = 3;
    const int n = TThumbnailLoader::Run(
        30, archive.Factory(),
        [&](int i, TThumbnail&) {
            delivered = i + 1;
            if (delivered == 7) abort = true;
        },
        [&] { return abort.load(); }, options);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(delivered, 7);
    EXPECT_LT(archive.Extracted.load(), 30);  // the pictures after the window were never taken up

    // Aborted before the start: nothing at all.
    TFakeArchive idle;
    EXPECT_EQ(TThumbnailLoader::Run(5, idle.Factory(), [](int, TThumbnail&) { FAIL(); }, [] { return true; }, options),
              0);
    EXPECT_EQ(idle.Extracted.load(), 0);
}

TEST(ThumbnailLoader, AFailingDeliveryWaitsForEveryTask) {
    TFakeArchive archive;
    TThumbnailOptions options;
    options.Threads = 4;
    EXPECT_THROW(TThumbnailLoader::Run(
                     20, archive.Factory(),
                     [](int i, TThumbnail&) {
                         if (i == 2) throw std::runtime_error("stop");
                     },
                     [] { return false; }, options),
                 std::runtime_error);
    // Every task started has ended: the count no longer moves.
    const int extracted = archive.Extracted.load();
    QThread::msleep(30);
    EXPECT_EQ(archive.Extracted.load(), extracted);
}

TEST(ThumbnailLoader, SourceThatCannotBeMadeFailsEachPicture) {
    TThumbnailOptions options;
    options.Threads = 2;
    int failed = 0;
    TThumbnailLoader::Run(
        4, []() -> std::unique_ptr<TThumbnailSource> { throw std::runtime_error("cannot open"); },
        [&](int, TThumbnail& t) {
            EXPECT_TRUE(t.Image.isNull());
            failed += t.Error == "cannot open";
        },
        [] { return false; }, options);
    EXPECT_EQ(failed, 4);
}
