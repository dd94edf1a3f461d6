// The thumbnail pipeline: ordered hand-back over a pool of extracting and decoding threads.
#include "app/ThumbnailLoader.h"

#include "app/widgets/ImageDecoder.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace pandrel::app {

namespace {

// The sources not in use; a task takes one for the time of one picture, so no source is used by two
// threads at once, and no more sources are made than tasks run together: the pool's threads, and the
// thread of Run, which runs a task that has not started yet when it waits for its result.
class TSourcePool {
public:
    explicit TSourcePool(const TThumbnailLoader::TSourceFactory& make) : FMake(make) {}

    std::unique_ptr<TThumbnailSource> Take() {
        {
            std::lock_guard l(FLock);
            if (!FFree.empty()) {
                auto s = std::move(FFree.back());
                FFree.pop_back();
                return s;
            }
        }
        return FMake();
    }
    void Give(std::unique_ptr<TThumbnailSource> s) {
        std::lock_guard l(FLock);
        FFree.push_back(std::move(s));
    }

private:
    const TThumbnailLoader::TSourceFactory& FMake;
    std::mutex FLock;
    std::vector<std::unique_ptr<TThumbnailSource>> FFree;
};

QString ErrorText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromStdString(ZFErrorText(x));
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace

QByteArray TZipThumbnailSource::Extract(int index) {
    const std::size_t i = static_cast<std::size_t>(index);
    if (FItems.at(i) < 0) throw EZFException(TZFNativeError::neExtractNotFound, {FNames.at(i)}, FZip.get());
    // A picture file beyond what can be shown is not read into memory at all.
    TZFArchiveItem f;
    if (FZip->ItemInfo(FItems[i], f) && f.UncompressedSize > std::int64_t(TImageDecoder::kMaxFileMiB) * 1024 * 1024)
        throw EPandrelError("\"" + FNames[i] + "\" is too large to show (" + std::to_string(f.UncompressedSize) +
                            " bytes)");
    // Emptied but not freed: the next picture reuses the memory instead of growing it again.
    FStream.SetSize(0);
    FStream.SetPosition(0);
    FZip->ExtractItemToStream(FItems[i], FStream, 0, 0);
    // The decoder reads the photo where the engine put it; the task keeps this source until it is decoded.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(FStream.Memory()),
                                   static_cast<qsizetype>(FStream.Size()));
}

QImage TThumbnailLoader::MakeThumbnail(const QByteArray& data, const QSize& box, bool enhanced) {
    QImage image = TImageDecoder::Decode(data, enhanced ? box * 2 : box);
    if (image.isNull()) return image;
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The form the main thread turns into a pixmap without another conversion.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

int TThumbnailLoader::Run(int count, const TSourceFactory& makeSource, const TDeliver& deliver,
                          const TAborted& aborted, const TThumbnailOptions& options) {
    if (count <= 0) return 0;
    const int threads = options.Threads > 0 ? options.Threads : std::max(1, QThread::idealThreadCount());
    TSourcePool sources(makeSource);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    // Ahead of the one being handed back, enough pictures are under way to keep every thread busy even while
    // the one awaited is slow (its thread left waiting by a loaded machine): finished thumbnails are small,
    // and a picture is only extracted once a thread takes it up.
    const std::size_t window = static_cast<std::size_t>(threads) * 4;
    std::deque<QFuture<TThumbnail>> pending;
    // Once Run is leaving, the pictures no thread has taken up yet are skipped, not made for nothing.
    std::atomic<bool> leaving{false};
    // However Run ends, no task outlives it: each holds the pool of sources.
    struct TWaitAll {
        std::deque<QFuture<TThumbnail>>& Pending;
        QThreadPool& Pool;
        std::atomic<bool>& Leaving;
        ~TWaitAll() {
            Leaving = true;
            for (auto& f : Pending) f.waitForFinished();
            Pool.waitForDone();
        }
    } waitAll{pending, pool, leaving};

    const QSize box = options.Box;
    const bool enhanced = options.Enhanced;
    int next = 0, delivered = 0;
    while (delivered < count) {
        while (next < count && pending.size() < window) {
            if (aborted()) return delivered;
            pending.push_back(QtConcurrent::run(&pool, [&sources, &leaving, next, box, enhanced] {
                TThumbnail t;
                if (leaving) return t;
                try {
                    auto source = sources.Take();
                    // A failed entry leaves the source fit for the next one: it goes back either way, once
                    // the picture, which may lie in its memory, is decoded.
                    struct TGiveBack {
                        TSourcePool& Pool;
                        std::unique_ptr<TThumbnailSource>& Source;
                        ~TGiveBack() { Pool.Give(std::move(Source)); }
                    } giveBack{sources, source};
                    t.Image = MakeThumbnail(source->Extract(next), box, enhanced);
                } catch (...) {
                    t.Error = ErrorText(std::current_exception());
                }
                return t;
            }));
            ++next;
        }
        if (aborted()) return delivered;
        TThumbnail t = pending.front().result();
        pending.pop_front();
        deliver(delivered, t);
        ++delivered;
    }
    return delivered;
}

}  // namespace pandrel::app
