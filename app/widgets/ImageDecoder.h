// Decodes pictures from memory: Qt's readers by content, OpenJPEG for JPEG 2000, a placeholder otherwise.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace pandrel::app {

// Plain functions, safe on worker threads (they make QImage, never QPixmap).
class TImageDecoder {
public:
    // Largest decoded picture accepted, in MiB (Qt's own limit of 128 MiB refuses ordinary big photos).
    static constexpr int kAllocationLimitMiB = 1024;
    // Largest picture file read into memory to be shown, in MiB: a file beyond it is not extracted at all,
    // so a forged or absurd entry cannot take the memory of every thread that loads thumbnails.
    static constexpr int kMaxFileMiB = 256;
    // Raises Qt's image allocation limit to kAllocationLimitMiB; called once at start-up.
    static void RaiseAllocationLimit();

    // Decodes the picture; when `fitInto` is valid, decodes it scaled down (aspect kept) to fit inside it,
    // which for JPEG and JPEG 2000 skips most of the work. Returns a null image, and the reason in `error`,
    // when it cannot be decoded.
    static QImage Decode(const QByteArray& data, const QSize& fitInto = QSize(), QString* error = nullptr);
    // The picture shown in place of one that cannot be decoded.
    static QImage Placeholder(const QSize& size);

    // The picture's size as shown (EXIF rotation applied) and whether it is a picture these decoders read,
    // from its header alone: no pixel is decoded.
    static bool ReadHeader(const QByteArray& data, QSize& size);

    // JPEG 2000 as a JP2 file or a bare codestream, told by its first bytes.
    enum class TJpeg2000Kind { None, Jp2, Codestream };
    static TJpeg2000Kind Jpeg2000Kind(const QByteArray& data);

private:
    static bool Jpeg2000Header(const QByteArray& data, TJpeg2000Kind kind, QSize& size);
    static QImage DecodeJpeg2000(const QByteArray& data, TJpeg2000Kind kind, const QSize& fitInto, QString* error);
};

}  // namespace pandrel::app
