// Picture decoding: by content, scaled, JPEG 2000 through OpenJPEG, big pictures and bad data.
#include "TestUtil.h"
#include "app/widgets/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <openjpeg.h>

using namespace pandrel::app;
using pandrel::test::TTempDir;

namespace {

QByteArray Encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

QImage Pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x < w / 2) ? 200 : 40));
    return image;
}

// Writes an RGB picture as JPEG 2000 with OpenJPEG's encoder (lossless, 5 resolution levels).
QByteArray EncodeJpeg2000(const QImage& src, OPJ_CODEC_FORMAT format, const TTempDir& dir) {
    const int w = src.width(), h = src.height();
    opj_image_cmptparm_t parms[3] = {};
    for (auto& p : parms) {
        p.dx = p.dy = 1;
        p.w = w;
        p.h = h;
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = w;
    image->y1 = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = src.pixel(x, y);
            image->comps[0].data[y * w + x] = qRed(c);
            image->comps[1].data[y * w + x] = qGreen(c);
            image->comps[2].data[y * w + x] = qBlue(c);
        }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = 5;
    opj_codec_t* codec = opj_create_compress(format);
    EXPECT_TRUE(opj_setup_encoder(codec, &cp, image));
    const std::string path = dir / (format == OPJ_CODEC_JP2 ? "p.jp2" : "p.j2k");
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    EXPECT_TRUE(opj_start_compress(codec, image, stream));
    EXPECT_TRUE(opj_encode(codec, stream));
    EXPECT_TRUE(opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    const std::string data = pandrel::test::ReadFile(path);
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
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
    EXPECT_EQ(TImageDecoder::DecodeThumbnail(jpeg, 100).size(), QSize(100, 75));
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

        // A truncated file is an error, not a crash, and gives the placeholder as thumbnail.
        const QByteArray cut = data.left(data.size() / 3);
        EXPECT_TRUE(TImageDecoder::Decode(cut, QSize(), &error).isNull());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(TImageDecoder::DecodeThumbnail(cut, 150).size(), QSize(150, 150));
    }
}

TEST(ImageDecoder, UndecodableDataGivesAnErrorOrThePlaceholder) {
    for (const QByteArray& junk : {QByteArray(), QByteArray("not a picture at all"),
                                   Encode(Pattern(50, 50), "png").left(40),
                                   QByteArray::fromRawData("\0\0\0\x0CjP  \r\n\x87\n", 12)}) {
        QString error;
        EXPECT_TRUE(TImageDecoder::Decode(junk, QSize(), &error).isNull());
        EXPECT_FALSE(error.isEmpty());
        const QImage placeholder = TImageDecoder::DecodeThumbnail(junk, 200);
        EXPECT_EQ(placeholder.size(), QSize(200, 200));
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
