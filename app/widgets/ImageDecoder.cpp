// Picture decoding through QImageReader and OpenJPEG.
#include "app/widgets/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <openjpeg.h>

namespace pandrel::app {

// Qt refuses, with a null image, any picture whose decoded size passes this limit. DecodeJpeg2000
// checks the same figure itself, since its decoding does not go through Qt's readers.
void TImageDecoder::RaiseAllocationLimit() { QImageReader::setAllocationLimit(kAllocationLimitMiB); }

TImageDecoder::TJpeg2000Kind TImageDecoder::Jpeg2000Kind(const QByteArray& data) {
    // ISO/IEC 15444-1: the JP2 signature box, or the SOC and SIZ markers that open a codestream.
    static const char kJp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, char(0x87), 0x0A};
    static const char kJ2k[] = {char(0xFF), 0x4F, char(0xFF), 0x51};
    // The longer JP2 signature is tried first. Data shorter than a signature never matches it, so
    // short or empty data gives None.
    if (data.size() >= 12 && std::memcmp(data.constData(), kJp2, 12) == 0) return TJpeg2000Kind::Jp2;
    if (data.size() >= 4 && std::memcmp(data.constData(), kJ2k, 4) == 0) return TJpeg2000Kind::Codestream;
    return TJpeg2000Kind::None;
}

// Empty data fails at once. JPEG 2000, told by its first bytes, goes to OpenJPEG; anything else
// goes to QImageReader over an in-memory buffer.
QImage TImageDecoder::Decode(const QByteArray& data, const QSize& fitInto, QString* error) {
    if (data.isEmpty()) {
        if (error) *error = QStringLiteral("No picture data");
        return {};
    }
    if (auto kind = Jpeg2000Kind(data); kind != TJpeg2000Kind::None) return DecodeJpeg2000(data, kind, fitInto, error);

    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // No file name stands behind the buffer, so the format comes from the content alone.
    reader.setDecideFormatFromContent(true);
    // EXIF orientation is applied on read, so the result comes out upright.
    reader.setAutoTransform(true);
    if (fitInto.isValid()) {
        // size() reads only the header and gives the stored size, before any rotation. When the
        // format does not report a size it is invalid, and the picture is then decoded at full
        // size.
        const QSize full = reader.size();
        // Only shrinking is asked for: 6000x4000 into 300x300 becomes 300x200, while a 200x100
        // picture is read as it is. expandedTo keeps a very thin picture at least 1 pixel on each
        // side.
        if (full.isValid() && (full.width() > fitInto.width() || full.height() > fitInto.height()))
            reader.setScaledSize(full.scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    // The error is written only on failure; on success the caller's string is left as it was.
    if (image.isNull() && error) *error = reader.errorString();
    return image;
}

// size is cleared first, so a false return never leaves a stale size behind.
bool TImageDecoder::ReadHeader(const QByteArray& data, QSize& size) {
    size = QSize();
    if (data.isEmpty()) return false;
    if (auto kind = Jpeg2000Kind(data); kind != TJpeg2000Kind::None) return Jpeg2000Header(data, kind, size);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // canRead is false when no Qt reader knows the content.
    if (!reader.canRead()) return false;
    size = reader.size();
    // Every transformation with a quarter turn (90 or 270 degrees, mirrored or not) has this bit,
    // and it swaps the sides: a 4000x3000 header becomes 3000x4000.
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) size.transpose();
    return true;
}

QImage TImageDecoder::Placeholder(const QSize& size) {
    // A grey card with a torn-picture sign: the grid keeps its place and the user sees the entry is bad.
    const QSize s = size.isValid() ? size : QSize(150, 150);
    QImage image(s, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = s.width(), h = s.height();
    // Every measure is a fraction of the size, so the sign scales with it: at 300x300 the card is
    // 210x180 at (45, 60).
    const QRectF card(w * 0.15, h * 0.2, w * 0.7, h * 0.6);
    // The line width grows with the picture but keeps a floor: 4 px at 300 wide, 1 px at 75 wide
    // or less.
    p.setPen(QPen(QColor(150, 150, 150), std::max(1.0, w / 75)));
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(card, w * 0.04, w * 0.04);
    QPainterPath hill;
    hill.moveTo(card.left() + card.width() * 0.1, card.bottom() - card.height() * 0.15);
    hill.lineTo(card.left() + card.width() * 0.4, card.top() + card.height() * 0.45);
    hill.lineTo(card.left() + card.width() * 0.6, card.top() + card.height() * 0.65);
    hill.lineTo(card.left() + card.width() * 0.9, card.bottom() - card.height() * 0.15);
    hill.closeSubpath();
    p.setBrush(QColor(190, 190, 190));
    p.setPen(Qt::NoPen);
    p.drawPath(hill);
    // The red cross sits on the card's centre, its arms reaching 18% of the card's shorter side;
    // it is 7.5 px wide at 300.
    p.setPen(QPen(QColor(200, 60, 60), std::max(2.0, w / 40), Qt::SolidLine, Qt::RoundCap));
    const QPointF c = card.center();
    const qreal r = std::min(card.width(), card.height()) * 0.18;
    p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    return image;
}

// ---- JPEG 2000 through OpenJPEG, reading from memory ----

namespace {

// A read position over a byte range the caller keeps alive. The three callbacks below move Pos and
// never read past Size.
struct TMemorySource {
    const unsigned char* Data;
    OPJ_UINT64 Size;
    OPJ_UINT64 Pos = 0;
};

OPJ_SIZE_T MemRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* src = static_cast<TMemorySource*>(user);
    // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream. A read near the end returns only
    // what is left.
    if (src->Pos >= src->Size) return static_cast<OPJ_SIZE_T>(-1);
    const OPJ_SIZE_T count = static_cast<OPJ_SIZE_T>(std::min<OPJ_UINT64>(n, src->Size - src->Pos));
    std::memcpy(buffer, src->Data + src->Pos, count);
    src->Pos += count;
    return count;
}

OPJ_OFF_T MemSkip(OPJ_OFF_T n, void* user) {
    auto* src = static_cast<TMemorySource*>(user);
    // A backward skip past the start fails with -1 and moves nothing. A forward skip stops at the
    // end and returns the distance it actually moved: 100 asked with 40 left gives 40.
    if (n < 0) {
        const OPJ_UINT64 back = static_cast<OPJ_UINT64>(-n);
        if (back > src->Pos) return -1;
        src->Pos -= back;
        return n;
    }
    const OPJ_UINT64 forward = std::min<OPJ_UINT64>(static_cast<OPJ_UINT64>(n), src->Size - src->Pos);
    src->Pos += forward;
    return static_cast<OPJ_OFF_T>(forward);
}

OPJ_BOOL MemSeek(OPJ_OFF_T to, void* user) {
    auto* src = static_cast<TMemorySource*>(user);
    // Seeking exactly to Size is allowed; the next read then reports the end of the stream.
    if (to < 0 || static_cast<OPJ_UINT64>(to) > src->Size) return OPJ_FALSE;
    src->Pos = static_cast<OPJ_UINT64>(to);
    return OPJ_TRUE;
}

// Drops OpenJPEG's messages. Failures still come back through the calls' return values.
void Quiet(const char*, void*) {}

struct TCodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TStreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// A component sample brought to 8 bits.
inline int Sample8(const opj_image_comp_t& c, OPJ_UINT32 x, OPJ_UINT32 y) {
    // Samples are stored row by row, w to a row. The index is computed in size_t, so a large y*w
    // does not wrap in 32 bits.
    long long v = c.data[static_cast<std::size_t>(y) * c.w + x];
    // Signed samples are shifted into the unsigned range: an 8-bit -128 becomes 0 and 127 becomes
    // 255.
    if (c.sgnd) v += 1LL << (c.prec - 1);
    // The precision is then scaled to 8 bits: a 12-bit 4095 shifts right by 4 to 255, and a 1-bit
    // 1 shifts left by 7 to 128. DecodeJpeg2000 checks that prec lies in 1..31 before it reads any
    // sample.
    if (c.prec > 8)
        v >>= (c.prec - 8);
    else if (c.prec < 8)
        v <<= (8 - c.prec);
    return static_cast<int>(std::clamp(v, 0LL, 255LL));
}

// A decoder with its memory stream, up to the main header read.
struct TJpeg2000Reader {
    // Members are destroyed in reverse order: the image and codec go before the stream, and
    // Source, which the stream points at, outlives them all.
    TMemorySource Source;
    std::unique_ptr<opj_stream_t, TStreamDeleter> Stream;
    std::unique_ptr<opj_codec_t, TCodecDeleter> Codec;
    std::unique_ptr<opj_image_t, TImageDeleter> Image;

    // Null when it succeeded, else the reason.
    const char* Open(const QByteArray& data, TImageDecoder::TJpeg2000Kind kind) {
        // Source points into data without copying it, so data must outlive the reader.
        Source = {reinterpret_cast<const unsigned char*>(data.constData()), static_cast<OPJ_UINT64>(data.size())};
        Stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        if (!Stream) return "Cannot create a JPEG 2000 stream";
        // No free function is passed, because Source is a member and not a heap block for the
        // stream to release.
        opj_stream_set_user_data(Stream.get(), &Source, nullptr);
        // The total length tells OpenJPEG where the data ends.
        opj_stream_set_user_data_length(Stream.get(), Source.Size);
        opj_stream_set_read_function(Stream.get(), MemRead);
        opj_stream_set_skip_function(Stream.get(), MemSkip);
        opj_stream_set_seek_function(Stream.get(), MemSeek);
        // The codec follows the kind: JP2 for the boxed file, J2K for a bare codestream.
        Codec.reset(opj_create_decompress(kind == TImageDecoder::TJpeg2000Kind::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        if (!Codec) return "Cannot create a JPEG 2000 decoder";
        opj_set_error_handler(Codec.get(), Quiet, nullptr);
        opj_set_warning_handler(Codec.get(), Quiet, nullptr);
        opj_set_info_handler(Codec.get(), Quiet, nullptr);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        if (!opj_setup_decoder(Codec.get(), &params)) return "Cannot set up the JPEG 2000 decoder";
        opj_image_t* raw = nullptr;
        // Only the main header is read here. The image then holds the geometry and the component
        // layout, but no samples.
        if (!opj_read_header(Stream.get(), Codec.get(), &raw)) return "Not a readable JPEG 2000 picture";
        Image.reset(raw);
        return nullptr;
    }
};

}  // namespace

bool TImageDecoder::Jpeg2000Header(const QByteArray& data, TJpeg2000Kind kind, QSize& size) {
    TJpeg2000Reader reader;
    // Open returns a reason on failure, so any non-null result means there is no readable header.
    if (reader.Open(data, kind)) return false;
    const opj_image_t& image = *reader.Image;
    // A header with no components, or with an empty area, is not a picture.
    if (image.numcomps == 0 || image.x1 <= image.x0 || image.y1 <= image.y0) return false;
    const quint64 width = image.x1 - image.x0, height = image.y1 - image.y0;
    // QSize holds ints, so a side past INT_MAX is rejected rather than wrapped.
    if (width > quint64(INT_MAX) || height > quint64(INT_MAX)) return false;
    size = QSize(int(width), int(height));
    return true;
}

QImage TImageDecoder::DecodeJpeg2000(const QByteArray& data, TJpeg2000Kind kind, const QSize& fitInto,
                                     QString* error) {
    // Every failure goes through here: the reason is written when asked for, and a null image is
    // returned.
    auto fail = [error](const char* why) {
        if (error) *error = QString::fromLatin1(why);
        return QImage();
    };
    TJpeg2000Reader reader;
    if (const char* why = reader.Open(data, kind)) return fail(why);
    auto& stream = reader.Stream;
    auto& codec = reader.Codec;
    auto& image = reader.Image;
    if (image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0)
        return fail("The JPEG 2000 picture has no pixels");
    const quint64 width = image->x1 - image->x0, height = image->y1 - image->y0;
    // Judge the size the header claims before decoding allocates anything for it: the decoder keeps every
    // component as 32-bit samples, and the picture itself takes four bytes a pixel.
    // Only the first four components make the picture (grey, colour, alpha); the others are not decoded.
    const OPJ_UINT32 used = std::min<OPJ_UINT32>(image->numcomps, 4);
    // Components past the fourth are dropped from decoding, which also keeps them out of the
    // memory estimate below.
    if (used < image->numcomps) {
        const OPJ_UINT32 first[4] = {0, 1, 2, 3};
        if (!opj_set_decoded_components(codec.get(), used, first, OPJ_FALSE))
            return fail("Cannot limit the JPEG 2000 components");
    }
    // 1024 MiB, the same limit Qt's readers get: 1073741824 bytes.
    const quint64 limit = quint64(kAllocationLimitMiB) * 1024 * 1024;
    // Sides of up to 2^32 - 1 would wrap a plain product: anything past the limit counts as just past it.
    auto area4 = [limit](quint64 w, quint64 h) { return w && h > limit / 4 / w ? limit + 1 : w * h * 4; };
    // The estimate starts with the output picture and adds each decoded component at its own
    // subsampled size. For 40000x40000, limit/4/w is 6710, below 40000, so the picture alone
    // counts as limit+1 and is refused. An 8000x6000 RGB picture is 192 MB for the output plus 192
    // MB for each of its three components: 768 MB, under the limit.
    quint64 bytes = area4(width, height);
    // The loop stops as soon as the total passes the limit, so the sum cannot wrap.
    for (OPJ_UINT32 i = 0; i < used && bytes <= limit; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        // A zero subsampling step is read as 1. Sides round up: 4001 wide at step 2 gives 2001.
        const quint64 dx = c.dx ? c.dx : 1, dy = c.dy ? c.dy : 1;
        bytes += area4((width + dx - 1) / dx, (height + dy - 1) / dy);
    }
    if (bytes > limit) return fail("The JPEG 2000 picture is too large");

    // Scaled decoding: drop whole resolution levels while the picture still covers the box.
    if (fitInto.isValid()) {
        OPJ_UINT32 levels = 0;
        // The resolution count comes from the first component of the default tile. When it cannot
        // be read, levels stays 0 and nothing is dropped.
        if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
            if (info->m_default_tile_info.tccp_info) levels = info->m_default_tile_info.tccp_info[0].numresolutions;
            opj_destroy_cstr_info(&info);
        }
        OPJ_UINT32 reduce = 0;
        // Each dropped level halves both sides. For 4000x3000 into 300x300 with 6 levels, the loop
        // stops at reduce 3 (500x375), because one more level would make the width 250. reduce
        // never reaches levels - 1.
        while (reduce + 1 < levels && (width >> (reduce + 1)) >= quint64(fitInto.width()) &&
               (height >> (reduce + 1)) >= quint64(fitInto.height()))
            ++reduce;
        if (reduce > 0) opj_set_decoded_resolution_factor(codec.get(), reduce);
    }

    // Both steps must succeed; a truncated or corrupt codestream fails in one of them.
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return fail("The JPEG 2000 picture is damaged");

    // These checks run after decoding, because the sample buffers and the reduced sizes exist only
    // now.
    const opj_image_comp_t& c0 = image->comps[0];
    if (!c0.data || c0.w == 0 || c0.h == 0) return fail("The JPEG 2000 picture has no pixels");
    if (image->numcomps < used) return fail("The JPEG 2000 picture is damaged");
    for (OPJ_UINT32 i = 0; i < used; ++i)
        if (!image->comps[i].data || image->comps[i].w == 0 || image->comps[i].h == 0 || image->comps[i].prec == 0 ||
            image->comps[i].prec > 31)
            return fail("The JPEG 2000 picture is damaged");

    // w and h are the first component's decoded size, so after a reduction the output is the
    // reduced picture, such as 500x375 in the example above.
    const OPJ_UINT32 w = c0.w, h = c0.h;
    // One component means grey, two grey and alpha, three colour, and four colour and alpha.
    const bool colour = used >= 3;
    const bool alpha = used == 2 || used >= 4;
    const bool ycc = colour && image->color_space == OPJ_CLRSPC_SYCC;
    QImage out(int(w), int(h), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A null QImage here means the allocation failed.
    if (out.isNull()) return fail("Not enough memory for the JPEG 2000 picture");
    // Components may be subsampled (chroma); each is read at its own scale.
    auto at = [&](OPJ_UINT32 i, OPJ_UINT32 x, OPJ_UINT32 y) {
        const opj_image_comp_t& c = image->comps[i];
        // Output coordinates map proportionally onto each component. With chroma 250 wide under a
        // 500-wide picture, x = 499 reads column 249; the min keeps the index inside the
        // component.
        const OPJ_UINT32 cx = std::min<OPJ_UINT32>(c.w - 1, OPJ_UINT32(quint64(x) * c.w / w));
        const OPJ_UINT32 cy = std::min<OPJ_UINT32>(c.h - 1, OPJ_UINT32(quint64(y) * c.h / h));
        return Sample8(c, cx, cy);
    };
    for (OPJ_UINT32 y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (OPJ_UINT32 x = 0; x < w; ++x) {
            int r, g, b, a = 255;
            if (colour) {
                r = at(0, x, y), g = at(1, x, y), b = at(2, x, y);
                if (ycc) {  // ITU-T T.871
                    const double Y = r, cb = g - 128.0, cr = b - 128.0;
                    // Adding 0.5 rounds to the nearest value before truncation. A mid-grey Y, Cb,
                    // Cr of 128, 128, 128 stays 128, 128, 128.
                    r = std::clamp(int(Y + 1.402 * cr + 0.5), 0, 255);
                    g = std::clamp(int(Y - 0.344136 * cb - 0.714136 * cr + 0.5), 0, 255);
                    b = std::clamp(int(Y + 1.772 * cb + 0.5), 0, 255);
                }
                if (alpha) a = at(3, x, y);
            } else {
                r = g = b = at(0, x, y);
                if (alpha) a = at(1, x, y);
            }
            // qRgba gives straight, not premultiplied, alpha, which matches Format_ARGB32. In
            // RGB32 the alpha is always 255.
            line[x] = qRgba(r, g, b, a);
        }
    }
    return out;
}

}  // namespace pandrel::app
