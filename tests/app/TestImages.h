// Pictures for the window tests, encoded in memory: any format Qt writes, and JPEG 2000 through OpenJPEG.
#pragma once

#include "TestUtil.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <openjpeg.h>

namespace pandrel::test {

// Encodes into an in-memory buffer. A quality below zero leaves the writer's default. A failed
// write is recorded as a test failure naming the format, and whatever bytes were written are still
// returned.
inline QByteArray Encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// Writes an RGB picture as JPEG 2000 with OpenJPEG's encoder (lossless, 5 resolution levels).
inline QByteArray EncodeJpeg2000(const QImage& src, OPJ_CODEC_FORMAT format, const TTempDir& dir) {
    // Three unsigned 8-bit components at full resolution, one for each of red, green and blue.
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
    // Component data is row-major, indexed y*w+x; the alpha of the source pixel is dropped.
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
    // The codec writes a file in the temporary folder: a JP2 container for OPJ_CODEC_JP2, a raw
    // codestream otherwise. The file is read back once the stream, codec and image are destroyed.
    const std::string path = dir / (format == OPJ_CODEC_JP2 ? "p.jp2" : "p.j2k");
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    EXPECT_TRUE(opj_start_compress(codec, image, stream));
    EXPECT_TRUE(opj_encode(codec, stream));
    EXPECT_TRUE(opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    const std::string data = ReadFile(path);
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

}  // namespace pandrel::test
