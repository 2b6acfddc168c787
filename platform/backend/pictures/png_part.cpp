#include "arriving_bytes.h"
#include "picture.h"
#include "shown_part.h"

#include <QRgba64>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <png.h>

namespace platform::backend {

namespace {

extern "C" void leavePngDecode(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

extern "C" void warnNowhere(png_structp, png_const_charp) {}

// The most libpng is given in one allocation. What it keeps of a PNG within
// its own limits is far less: a chunk of at most 8,000,000 bytes, a row of
// at most 1,000,000 pixels of 64 bits. But a chunk it finds longer than its
// limit it only warns about, and then allocates the whole length, read from
// the first bytes before any check has seen whether the file holds that
// much: a text chunk claiming 1.5 GB would take 1.5 GB here.
constexpr png_alloc_size_t kMaxPngAllocation = 16 << 20;

struct ArrivingReader {
    const ArrivingBytes *bytes;
    qsizetype position;
    bool refused = false; // an allocation over kMaxPngAllocation was asked for
};

extern "C" png_voidp allocateWithin(png_structp png, png_alloc_size_t size)
{
    if (size > kMaxPngAllocation) {
        // libpng skips what it cannot allocate for, and may go on reading
        // where the skipped chunk's data stands; the next read ends the decode.
        static_cast<ArrivingReader *>(png_get_mem_ptr(png))->refused = true;
        return nullptr;
    }
    return std::malloc(size);
}

extern "C" void freeAllocated(png_structp, png_voidp data)
{
    std::free(data);
}

// Hands libpng the bytes as they arrive, waiting for those it asks for.
extern "C" void readArriving(png_structp png, png_bytep out, size_t length)
{
    auto *reader = static_cast<ArrivingReader *>(png_get_io_ptr(png));
    if (reader->refused)
        png_error(png, "a chunk is larger than the part's decode takes");
    const qsizetype end = reader->position + qsizetype(length);
    if (reader->bytes->waitFor(end) < end)
        png_error(png, "the data ends early");
    std::memcpy(out, reader->bytes->data() + reader->position, length);
    reader->position = end;
}

// The format and colour table Qt's decoder gives a PNG of this header, and
// the transformations that make libpng's rows those of that format. The
// 16-bit RGB colour key is left out, as Qt is given the picture without it
// and the key is applied to the result (see decodeChecked).
QImage::Format chooseQtLayout(png_structp png, png_infop info, QList<QRgb> &colours, bool &checkIndices,
                              bool &colourKey)
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    if (hasTrns)
        png_get_tRNS(png, info, &alphas, &alphaCount, &key);
    checkIndices = false;
    colourKey = false;

    if (type == PNG_COLOR_TYPE_GRAY) {
        if (depth == 1) {
            png_set_invert_mono(png);
            colours = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
            if (hasTrns && key && key->gray == 0)
                colours[1] = qRgba(0, 0, 0, 0);
            else if (hasTrns && key && key->gray == 1)
                colours[0] = qRgba(255, 255, 255, 0);
            return QImage::Format_Mono;
        }
        if (depth == 16 && !hasTrns) {
            png_set_swap(png);
            return QImage::Format_Grayscale16;
        }
        if (depth == 16) {
            png_set_expand(png);
            png_set_gray_to_rgb(png);
            png_set_swap(png);
            return QImage::Format_RGBA64;
        }
        if (depth == 8 && !hasTrns)
            return QImage::Format_Grayscale8;
        if (depth < 8)
            png_set_packing(png);
        const int count = depth < 8 ? 1 << depth : 256;
        colours.resize(count);
        for (int i = 0; i < count; ++i) {
            const int level = i * 255 / (count - 1);
            colours[i] = qRgba(level, level, level, 0xff);
        }
        if (hasTrns && key && key->gray < count)
            colours[key->gray] = 0;
        return QImage::Format_Indexed8;
    }
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &palette, &count) || count > 256)
            return QImage::Format_Invalid;
        if (depth != 1)
            png_set_packing(png);
        colours.resize(depth == 1 ? 2 : count);
        for (int i = 0; i < std::min<int>(count, int(colours.size())); ++i)
            colours[i] = qRgba(palette[i].red, palette[i].green, palette[i].blue,
                               hasTrns && alphas && i < alphaCount ? alphas[i] : 0xff);
        checkIndices = depth != 1;
        return depth == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
    }
    if (depth == 16) {
        QImage::Format format = QImage::Format_RGBA64;
        const bool keyed = type == PNG_COLOR_TYPE_RGB && hasTrns;
        if (!(type & PNG_COLOR_MASK_ALPHA) && (!hasTrns || keyed)) {
            png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
            format = QImage::Format_RGBX64;
        }
        colourKey = keyed;
        if (!(type & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        png_set_swap(png);
        return format;
    }
    png_set_expand(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    QImage::Format format = QImage::Format_ARGB32;
    if (!(type & PNG_COLOR_MASK_ALPHA) && !hasTrns) {
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        format = QImage::Format_RGB32;
    }
    png_set_bgr(png);
    return format;
}

// Makes the pixels that equal a 16-bit RGB picture's colour key transparent,
// as decodeChecked does for the whole picture.
QImage withKey(QImage image, const png_color_16 &key)
{
    image.convertTo(QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x].red() == key.red && line[x].green() == key.green && line[x].blue() == key.blue)
                line[x].setAlpha(0);
    }
    return image;
}

struct Decoded {
    QImage image;
    QSize size; // of the part
    std::unique_ptr<png_byte[]> row;
    QList<QRgb> colours;
    png_color_16 key{};
    bool keyed = false;
    bool exact = false;
    bool interlaced = false;
};

// Decodes into `out` the top-left `part` of a PNG: its first rows in the
// format of Qt's decoder, or of an interlaced one the first pass, 1/8 of
// its size each way. Everything with a destructor lives in `out`, as an
// error leaves this frame by longjmp.
bool decodeInto(const ArrivingBytes &bytes, QSize part, PartKind &kind, Decoded &out)
{
    ArrivingReader reader{&bytes, 0};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, leavePngDecode, warnNowhere,
                                               &reader, allocateWithin, freeAllocated);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON); // as Qt's decoder reads
#endif
    png_set_read_fn(png, &reader, readArriving);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (tooManyPixels(width, height))
        png_longjmp(png, 1);
    const QSize size = part.boundedTo(QSize(int(width), int(height)));
    if (size.isEmpty())
        png_longjmp(png, 1);
    kind = PartKind::Early;
    out.size = size;
    out.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_set_interlace_handling(png);

    if (out.interlaced) {
        // The first pass has every eighth pixel of every eighth row; the
        // rows of the passes after it are called for and left unread.
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_read_update_info(png, info);
        out.image = QImage((size.width() + 7) / 8, (size.height() + 7) / 8, QImage::Format_ARGB32);
        out.row.reset(new png_byte[png_get_rowbytes(png, info)]);
        if (out.image.isNull())
            png_longjmp(png, 1);
        for (int y = 0; y < out.image.height() * 8 - 7; ++y) {
            png_read_row(png, out.row.get(), nullptr);
            if (y % 8 != 0)
                continue;
            auto *line = reinterpret_cast<quint32 *>(out.image.scanLine(y / 8));
            const auto *in = reinterpret_cast<const quint32 *>(out.row.get());
            for (int x = 0; x < out.image.width(); ++x)
                line[x] = in[8 * x];
        }
    } else {
        bool checkIndices = false;
        const QImage::Format format = chooseQtLayout(png, info, out.colours, checkIndices, out.keyed);
        if (format == QImage::Format_Invalid)
            png_longjmp(png, 1);
        if (out.keyed) {
            png_color_16p key = nullptr;
            png_get_tRNS(png, info, nullptr, nullptr, &key);
            if (!key)
                png_longjmp(png, 1);
            out.key = *key;
        }
        png_read_update_info(png, info);
        out.image = QImage(size, format);
        out.row.reset(new png_byte[png_get_rowbytes(png, info)]);
        if (out.image.isNull())
            png_longjmp(png, 1);
        if (!out.colours.isEmpty())
            out.image.setColorTable(out.colours);
        const qsizetype rowBytes = format == QImage::Format_Mono ? (size.width() + 7) / 8
                                                                 : qsizetype(size.width()) * out.image.depth() / 8;
        for (int y = 0; y < size.height(); ++y) {
            png_read_row(png, out.row.get(), nullptr);
            uchar *line = out.image.scanLine(y);
            std::memcpy(line, out.row.get(), size_t(rowBytes));
            if (checkIndices) // as Qt's decoder does with indices past the palette
                for (qsizetype x = 0; x < rowBytes; ++x)
                    if (line[x] >= out.colours.size())
                        line[x] = 0;
        }
        out.exact = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

ShownPart pngPart(const ArrivingBytes &bytes, QSize part, PartKind &kind)
{
    kind = PartKind::None;
    Decoded decoded;
    if (!decodeInto(bytes, part, kind, decoded))
        return {};
    if (decoded.interlaced)
        return {grownPreview(decoded.image.convertToFormat(QImage::Format_ARGB32_Premultiplied), 8, decoded.size),
                false};
    QImage image = decoded.keyed ? withKey(std::move(decoded.image), decoded.key) : std::move(decoded.image);
    return {paintable(image), true};
}

} // namespace platform::backend
