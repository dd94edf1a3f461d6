// Makes the thumbnails of a list of pictures kept in an archive: the next pictures are extracted and decoded
// on the other cores while the results are handed back one by one in list order.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZipArchiver.h"

namespace pandrel::app {

// Where the pictures come from. One source is used by one thread at a time (each holds its own archive
// component); the loader makes at most one more than it runs threads, since the thread of Run may take up a
// picture itself while it waits for it.
class TThumbnailSource {
public:
    virtual ~TThumbnailSource() = default;
    // The bytes of picture `index`; raises when it cannot be had. They may lie in the source's own memory
    // (no copy of a whole photo): they stay valid until the next Extract of the same source, or its end.
    virtual QByteArray Extract(int index) = 0;
};

// One archive component with the stream it extracts into, reused for every picture it gives; the pictures
// are addressed by their exact stored names.
class TZipThumbnailSource : public TThumbnailSource {
public:
    // items[i] is the directory index of the entry names[i] (-1 when there is none): entries are taken by
    // their index, found once from their exact names, never through a mask, so "a.jpg" never gives the
    // picture of "A.JPG".
    TZipThumbnailSource(std::unique_ptr<TZipArchiver> zip, const std::vector<std::int32_t>& items,
                        const std::vector<std::string>& names)
        : FZip(std::move(zip)), FItems(items), FNames(names) {}
    // Raises for an entry too large to show; the bytes are those of the stream below.
    QByteArray Extract(int index) override;

private:
    std::unique_ptr<TZipArchiver> FZip;  // closed when freed
    const std::vector<std::int32_t>& FItems;
    const std::vector<std::string>& FNames;
    TMemoryStream FStream;
};

struct TThumbnail {
    QImage Image;     // fits the box; null when the bytes are no picture that can be decoded
    QString Error;    // why the picture could not be extracted; empty when it was
};

struct TThumbnailOptions {
    QSize Box{150, 150};
    bool Enhanced = false;  // decode at twice the box and scale down from there: finer, a little slower
    int Threads = 0;        // 0: one per core
};

// Run is called on one thread (the worker) and returns when every thumbnail handed out has been made and
// every task it started has ended, however it ends.
class TThumbnailLoader {
public:
    using TSourceFactory = std::function<std::unique_ptr<TThumbnailSource>()>;
    // Called on the thread of Run, in list order from 0 on, once per thumbnail.
    using TDeliver = std::function<void(int index, TThumbnail& thumbnail)>;
    using TAborted = std::function<bool()>;

    // Makes thumbnails 0 to count-1 and returns how many were delivered: fewer only when `aborted` turned
    // true (tested before each picture is taken up and before each is delivered) or `deliver` raised.
    static int Run(int count, const TSourceFactory& makeSource, const TDeliver& deliver, const TAborted& aborted,
                   const TThumbnailOptions& options);

    // Decodes at a reduced size (JPEG through libjpeg's DCT scaling) and scales smoothly to fit the box.
    static QImage MakeThumbnail(const QByteArray& data, const QSize& box, bool enhanced);
};

}  // namespace pandrel::app
