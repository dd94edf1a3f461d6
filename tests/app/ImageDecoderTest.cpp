// Picture decoding: by content, scaled, JPEG 2000 through OpenJPEG, big pictures and bad data.
#include "TestImages.h"
#include "TestUtil.h"
#include "app/ThumbnailLoader.h"
#include "app/widgets/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <openjpeg.h>

using namespace pandrel::app;
using pandrel::test::Encode;
using pandrel::test::EncodeJpeg2000;
using pandrel::test::TTempDir;

namespace {

QImage Pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x < w / 2) ? 200 : 40));
    return image;
}


}  // namespace

TEST(ImageDecoder, DecodesByContentNotByName) {
    const QImage src = Pattern(64, 48);
    for (const char* format : {"png", "jpg", "bmp", "tiff", "ico"}) {
        QString error;
        const QImage image = TImageDecoder::Decode(Encode(src, format), QSize(), &error);
        ASSERT_FALSE(image.isNull()) << format << ": " << error.toStdString();
        EXPECT_EQ(image.size(), QSize(64, 48)) << format;
    }
    // Qt writes no GIF: a 1 by 1 GIF made by hand.
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
    EXPECT_EQ(TImageDecoder::Decode(gif).size(), QSize(1, 1));
}

TEST(ImageDecoder, ScaledDecodingFitsTheBoxAndKeepsTheAspect) {
    const QByteArray jpeg = Encode(Pattern(1600, 1200), "jpg", 90);
    const QImage thumb = TImageDecoder::Decode(jpeg, QSize(150, 150));
    EXPECT_EQ(thumb.size(), QSize(150, 112));
    // A picture already smaller than the box keeps its size.
    EXPECT_EQ(TImageDecoder::Decode(Encode(Pattern(40, 30), "png"), QSize(150, 150)).size(), QSize(40, 30));
    EXPECT_EQ(TThumbnailLoader::MakeThumbnail(jpeg, QSize(100, 100), false).size(), QSize(100, 75));
}

TEST(ImageDecoder, Jpeg2000FileAndCodestream) {
    TTempDir dir;
    const QImage src = Pattern(96, 64);
    for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_JP2, OPJ_CODEC_J2K}) {
        const QByteArray data = EncodeJpeg2000(src, format, dir);
        EXPECT_EQ(TImageDecoder::Jpeg2000Kind(data), format == OPJ_CODEC_JP2 ? TImageDecoder::TJpeg2000Kind::Jp2
                                                                             : TImageDecoder::TJpeg2000Kind::Codestream);
        QString error;
        const QImage full = TImageDecoder::Decode(data, QSize(), &error);
        ASSERT_FALSE(full.isNull()) << error.toStdString();
        ASSERT_EQ(full.size(), src.size());
        // Lossless: every pixel comes back.
        int diff = 0;
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) diff += full.pixel(x, y) != src.pixel(x, y);
        EXPECT_EQ(diff, 0);
        // Scaled: whole resolution levels are dropped while the picture still covers the box.
        const QImage reduced = TImageDecoder::Decode(data, QSize(20, 20));
        EXPECT_EQ(reduced.size(), QSize(48, 32));

        // A truncated file is an error, not a crash, and no thumbnail (the grid shows the placeholder).
        const QByteArray cut = data.left(data.size() / 3);
        EXPECT_TRUE(TImageDecoder::Decode(cut, QSize(), &error).isNull());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(TThumbnailLoader::MakeThumbnail(cut, QSize(150, 150), false).isNull());
    }
}

TEST(ImageDecoder, UndecodableDataGivesAnErrorOrThePlaceholder) {
    for (const QByteArray& junk : {QByteArray(), QByteArray("not a picture at all"),
                                   Encode(Pattern(50, 50), "png").left(40),
                                   QByteArray::fromRawData("\0\0\0\x0CjP  \r\n\x87\n", 12)}) {
        QString error;
        EXPECT_TRUE(TImageDecoder::Decode(junk, QSize(), &error).isNull());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(TThumbnailLoader::MakeThumbnail(junk, QSize(200, 200), true).isNull());
        EXPECT_EQ(TImageDecoder::Placeholder(QSize(200, 200)).size(), QSize(200, 200));
    }
}

TEST(ImageDecoder, PhotosAbove128MiBDecodedLoadAfterRaisingTheLimit) {
    // 6200 x 6200 RGB decodes to 32-bit pixels: about 147 MiB, above Qt's default limit of 128 MiB.
    const std::string png = pandrel::test::RunPython(R"(
import struct, sys, zlib
w = h = 6200
row = b'\x00' + b'\x80\x40\x20' * w
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
data = zlib.compress(row * h, 1)
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', data) + chunk(b'IEND', b''))
)");
    const QByteArray data(png.data(), static_cast<qsizetype>(png.size()));
    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(128);
    EXPECT_TRUE(TImageDecoder::Decode(data).isNull());
    TImageDecoder::RaiseAllocationLimit();
    const QImage image = TImageDecoder::Decode(data);
    EXPECT_EQ(image.size(), QSize(6200, 6200));
    QImageReader::setAllocationLimit(before);
}

// The size a JPEG 2000 header claims is judged with every component the decoder would hold, before anything
// is decoded: a picture of 16384 x 16384 pixels is just within the limit as a picture, not with its samples;
// one of 2^31 x 2^31 would count four bytes a pixel as 2^64, which must not wrap to nothing.
TEST(ImageDecoder, Jpeg2000SizeCountsTheComponents) {
    TTempDir dir;
    const QByteArray original = EncodeJpeg2000(Pattern(16, 16), OPJ_CODEC_J2K, dir);
    // The SIZ segment: marker, length, capabilities, then the picture's and the tile's size and offsets.
    const qsizetype siz = original.indexOf(QByteArray("\xFF\x51", 2));
    ASSERT_GT(siz, 0);
    for (quint32 side : {16384u, 0x80000000u}) {
        QByteArray data = original;
        auto put32 = [&](qsizetype at, quint32 v) {
            for (int i = 0; i < 4; ++i) data[at + i] = char(v >> (24 - 8 * i));
        };
        put32(siz + 6, side);   // Xsiz
        put32(siz + 10, side);  // Ysiz
        put32(siz + 22, side);  // XTsiz
        put32(siz + 26, side);  // YTsiz
        QString error;
        EXPECT_TRUE(TImageDecoder::Decode(data, QSize(), &error).isNull()) << side;
        EXPECT_EQ(error, QStringLiteral("The JPEG 2000 picture is too large")) << side;
    }
}
