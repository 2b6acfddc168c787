#include "jpeg_part.h"

#include "arriving_bytes.h"
#include "picture.h"
#include "whole_decode.h"
#include "shown_part.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace platform::backend {

namespace {

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

extern "C" void leaveJpegDecode(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->exit, 1);
}

extern "C" void emitNowhere(j_common_ptr, int) {}

// A source that hands libjpeg the bytes as they arrive, waiting for more
// when it has read all there are; after the last it sees an end marker.
// Two bytes at `patchAt` may be given otherwise than the file has them.
struct ArrivingSource {
    jpeg_source_mgr manager;
    const ArrivingBytes *bytes;
    qsizetype handedOut; // the end of what libjpeg has been given
    qsizetype patchAt;   // -1 for none
    JOCTET patch[2];
};

const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};

extern "C" void startSource(j_decompress_ptr) {}
extern "C" void termSource(j_decompress_ptr) {}

extern "C" boolean fillFromArriving(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<ArrivingSource *>(info->src);
    const qsizetype arrived = source->bytes->waitFor(source->handedOut + 1);
    if (arrived <= source->handedOut) {
        source->manager.next_input_byte = kEndOfImage;
        source->manager.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    qsizetype end = arrived;
    if (source->patchAt >= 0 && source->handedOut == source->patchAt) {
        source->manager.next_input_byte = source->patch;
        source->manager.bytes_in_buffer = 2;
        source->handedOut += 2;
        return TRUE;
    }
    if (source->patchAt >= source->handedOut)
        end = std::min(end, source->patchAt);
    source->manager.next_input_byte = reinterpret_cast<const JOCTET *>(source->bytes->data() + source->handedOut);
    source->manager.bytes_in_buffer = size_t(end - source->handedOut);
    source->handedOut = end;
    return TRUE;
}

extern "C" void skipInArriving(j_decompress_ptr info, long count)
{
    jpeg_source_mgr &manager = *info->src;
    while (count > long(manager.bytes_in_buffer)) {
        count -= long(manager.bytes_in_buffer);
        manager.bytes_in_buffer = 0;
        fillFromArriving(info);
        if (manager.next_input_byte == kEndOfImage)
            return;
    }
    manager.next_input_byte += count;
    manager.bytes_in_buffer -= size_t(count);
}

void useArrivingSource(jpeg_decompress_struct &info, ArrivingSource &source, const ArrivingBytes &bytes,
                       qsizetype patchAt = -1, quint16 patch = 0)
{
    source.patchAt = patchAt;
    source.patch[0] = JOCTET(patch >> 8);
    source.patch[1] = JOCTET(patch & 0xFF);
    source.manager.init_source = startSource;
    source.manager.fill_input_buffer = fillFromArriving;
    source.manager.skip_input_data = skipInArriving;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    source.bytes = &bytes;
    source.handedOut = 0;
    info.src = &source.manager;
}

// How far the smoothing of subsampled colour reaches from a pixel (one
// colour sample, two pixels, with room to spare): a crop's own edges are
// smoothed as if they were the picture's, so the columns decoded reach this
// far beyond the part where the picture goes on. Decoding no further keeps
// the part's work near that of the columns it shows; the tests of the part
// against the whole picture fail with none.
constexpr int kSmoothingReach = 8;

// The output colour space that gives the format Qt's decoder gives the
// whole picture (grey or RGB32; CMYK is turned into RGB32 as Qt does);
// false for a layout it does not read.
bool chooseOutput(jpeg_decompress_struct &info, bool &cmyk)
{
    cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        info.out_color_space = JCS_CMYK;
    else if (info.num_components == 3)
        info.out_color_space = JCS_EXT_BGRX;
    else if (info.num_components != 1)
        return false;
    return true;
}

// One decoded row into `out`: `width` pixels from `in`, `channels` bytes
// each; CMYK made RGB32 as Qt's decoder makes it, each colour scaled by K.
void storeRow(const JSAMPLE *in, uchar *out, int width, int channels, bool cmyk)
{
    if (cmyk) {
        auto *pixels = reinterpret_cast<QRgb *>(out);
        for (int x = 0; x < width; ++x, in += 4)
            pixels[x] = qRgb(in[3] * in[0] / 255, in[3] * in[1] / 255, in[3] * in[2] / 255);
    } else {
        std::memcpy(out, in, size_t(channels) * size_t(width));
    }
}

// Everything with a destructor lives in the callers below, as an error
// leaves these frames by longjmp.

// Decodes `part` of the stored pixels into `image`; false on any error.
// `setSource` gives libjpeg its bytes. With `onlyInOrder`, a JPEG whose rows
// do not come out in order (progressive, or its first scan without every
// component) is left undecoded, `inOrder` false.
bool decodePartInto(const std::function<void(jpeg_decompress_struct &)> &setSource, const QRect &part,
                    bool onlyInOrder, bool &inOrder, QImage &image, QImage &rowBuffer)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveJpegDecode;
    errors.manager.emit_message = emitNowhere;
    jpeg_create_decompress(&info);
    if (setjmp(errors.exit)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    setSource(info);
    jpeg_read_header(&info, TRUE);
    inOrder = !info.progressive_mode && info.comps_in_scan == info.num_components;
    if (onlyInOrder && !inOrder) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    bool cmyk = false;
    if (!chooseOutput(info, cmyk))
        longjmp(errors.exit, 1);
    jpeg_start_decompress(&info);
    if (int(info.output_width) < part.right() + 1 || int(info.output_height) < part.bottom() + 1)
        longjmp(errors.exit, 1);
    image = QImage(part.size(), info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    rowBuffer = QImage(int(info.output_width), 1, QImage::Format_RGB32);
    if (image.isNull() || rowBuffer.isNull())
        longjmp(errors.exit, 1);
    JSAMPLE *row = rowBuffer.bits();

    JDIMENSION xoffset = JDIMENSION(std::max(0, part.x() - kSmoothingReach));
    JDIMENSION width = JDIMENSION(
        std::min<int>(int(info.output_width) - int(xoffset), part.right() + 1 + kSmoothingReach - int(xoffset)));
    jpeg_crop_scanline(&info, &xoffset, &width);
    if (part.y() > 0)
        jpeg_skip_scanlines(&info, JDIMENSION(part.y()));
    const int skip = part.x() - int(xoffset);
    const int channels = info.output_components;
    for (int y = 0; y < part.height(); ++y) {
        JSAMPROW rows[] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            longjmp(errors.exit, 1);
        storeRow(row + channels * skip, image.scanLine(y), part.width(), channels, cmyk);
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Decodes the whole of `bytes` at 1/8 of its size into `image`; false on
// any error.
bool decodeEighthInto(const QByteArray &bytes, QImage &image)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveJpegDecode;
    errors.manager.emit_message = emitNowhere;
    jpeg_create_decompress(&info);
    if (setjmp(errors.exit)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    bool cmyk = false;
    if (!chooseOutput(info, cmyk))
        longjmp(errors.exit, 1);
    info.scale_num = 1;
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height),
                   info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull())
        longjmp(errors.exit, 1);
    QImage &row = image; // CMYK rows are turned in place: 4 bytes in, 4 out
    const int channels = info.output_components;
    while (info.output_scanline < info.output_height) {
        uchar *line = row.scanLine(int(info.output_scanline));
        JSAMPROW rows[] = {line};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            longjmp(errors.exit, 1);
        if (cmyk)
            storeRow(line, line, image.width(), channels, cmyk);
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Decodes the whole picture straight into the rows of `image`, several at a
// time; false on any error or once `cancelled` is set.
bool decodeWholeInto(const QByteArray &bytes, const std::atomic<bool> *cancelled, QImage &image,
                     std::vector<JSAMPROW> &rows)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveJpegDecode;
    errors.manager.emit_message = emitNowhere;
    jpeg_create_decompress(&info);
    if (setjmp(errors.exit)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    bool cmyk = false;
    if (!chooseOutput(info, cmyk))
        longjmp(errors.exit, 1);
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height),
                   info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull())
        longjmp(errors.exit, 1);
    rows.resize(size_t(std::max(1, info.rec_outbuf_height)));
    while (info.output_scanline < info.output_height) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            longjmp(errors.exit, 1);
        const int first = int(info.output_scanline);
        const int count = std::min(int(rows.size()), int(info.output_height) - first);
        for (int i = 0; i < count; ++i)
            rows[size_t(i)] = image.scanLine(first + i);
        const int made = int(jpeg_read_scanlines(&info, rows.data(), JDIMENSION(count)));
        if (made <= 0)
            longjmp(errors.exit, 1);
        if (cmyk) // 4 bytes in, 4 out, in place
            for (int i = 0; i < made; ++i)
                storeRow(rows[size_t(i)], rows[size_t(i)], image.width(), 4, true);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Where the first pass of a progressive JPEG ends: the position of the
// marker after the scan that gives the last component its first
// coefficients; -1 when the data has no such pass before its end.
qsizetype firstPassEnd(const ByteView &data)
{
    std::array<quint32, 4> ids{};
    int components = 0;
    std::array<bool, 4> started{};
    for (qsizetype pos = 2; data.has(pos, 4);) {
        if (data.u8(pos) != 0xFF || data.u8(pos + 1) == 0xFF) {
            ++pos;
            continue;
        }
        const quint32 marker = data.u8(pos + 1);
        if (marker == 0xD9)
            return -1;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        const qsizetype length = data.be16(pos + 2);
        if (!data.has(pos + 2, length) || length < 2)
            return -1;
        if ((marker == 0xC2 || marker == 0xCA) && length >= 8) {
            components = std::min<int>(4, int(data.u8(pos + 9)));
            for (int i = 0; i < components && data.has(pos + 10 + 3 * i, 1); ++i)
                ids[size_t(i)] = data.u8(pos + 10 + 3 * i);
        }
        pos += 2 + length;
        if (marker != 0xDA)
            continue;
        const qsizetype header = pos - length + 2; // the count of components in the scan
        const quint32 inScan = data.u8(header);
        if (!data.has(header, 1 + 2 * qsizetype(inScan) + 1))
            return -1;
        const bool dc = data.u8(header + 1 + 2 * qsizetype(inScan)) == 0;
        for (quint32 i = 0; i < inScan && dc; ++i)
            for (int c = 0; c < components; ++c)
                if (ids[size_t(c)] == data.u8(header + 1 + 2 * qsizetype(i)))
                    started[size_t(c)] = true;
        for (pos = data.nextFF(pos); data.has(pos, 2); pos = data.nextFF(pos + 2)) {
            const quint32 next = data.u8(pos + 1);
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                break;
        }
        if (components > 0 && std::all_of(started.begin(), started.begin() + components, [](bool s) { return s; }))
            return data.has(pos, 2) ? pos : -1;
    }
    return -1;
}

// Where the frame header's marker is, once the bytes that have arrived
// reach it; -1 before that or when the markers lead elsewhere.
qsizetype frameHeaderAt(const ByteView &data)
{
    for (qsizetype pos = 2; data.has(pos, 4);) {
        if (data.u8(pos) != 0xFF || data.u8(pos + 1) == 0xFF) {
            ++pos;
            continue;
        }
        const quint32 marker = data.u8(pos + 1);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return data.has(pos, 9) ? pos : -1;
        if (marker == 0xDA || marker == 0xD9)
            return -1;
        pos += 2 + qsizetype(data.be16(pos + 2));
    }
    return -1;
}

} // namespace

QImage decodeJpegPart(const QByteArray &bytes, const QRect &part)
{
    if (part.isEmpty() || part.x() < 0 || part.y() < 0)
        return {};
    QImage image;
    QImage rowBuffer;
    bool inOrder = true;
    const auto fromMemory = [&bytes](jpeg_decompress_struct &info) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
    };
    if (!decodePartInto(fromMemory, part, false, inOrder, image, rowBuffer))
        return {};
    return image;
}

QImage decodeJpeg(const QByteArray &bytes, const std::atomic<bool> *cancelled)
{
    QImage image;
    std::vector<JSAMPROW> rows;
    if (!decodeWholeInto(bytes, cancelled, image, rows))
        return {};
    return image;
}

ShownPart jpegPart(const ArrivingBytes &bytes, QSize part, PartKind &kind)
{
    kind = PartKind::None;
    // The header's walk, over the bytes there are, says the stored size and
    // the EXIF orientation once the frame header has come.
    Layout layout;
    for (qsizetype wanted = 64 * 1024;; wanted *= 2) {
        const qsizetype arrived = bytes.waitFor(wanted);
        layout = inspectJpeg(ByteView(QByteArray::fromRawData(bytes.data(), arrived)));
        if (layout.width > 0 || layout.status != Layout::Status::Truncated || arrived < wanted)
            break;
    }
    if (layout.width == 0 || tooManyPixels(layout.width, layout.height)
        || (layout.status != Layout::Status::Truncated && layout.status != Layout::Status::Complete))
        return {};

    const QSize stored(int(layout.width), int(layout.height));
    const QSize shown = layout.orientation >= 5 ? stored.transposed() : stored;
    const QSize size = part.boundedTo(shown);
    if (size.isEmpty())
        return {};
    const QRect clip = storedPart(size, stored, layout.orientation);
    ArrivingSource source;
    const auto fromArriving = [&](jpeg_decompress_struct &info) { useArrivingSource(info, source, bytes); };
    QImage image;
    QImage rowBuffer;
    bool inOrder = false;
    if (!decodePartInto(fromArriving, clip, true, inOrder, image, rowBuffer))
        return {};
    if (!inOrder) {
        // A progressive or multi-scan JPEG's first rows are decoded from
        // every scan, as its frame header is made to say that the picture
        // ends a little below them: each scan is then decoded down to there
        // and the rest of its data passed over. Rows near that end are
        // smoothed otherwise than in the whole picture, so it lies one row
        // of blocks further. The rows a turned photo shows first may lie at
        // the bottom of those stored; then its first pass is shown, once
        // the data is whole.
        const qsizetype frame = frameHeaderAt(ByteView(QByteArray::fromRawData(bytes.data(), bytes.waitFor(0))));
        constexpr int kBlockRows = 32; // the tallest a row of blocks (MCU) can be
        const int end = (clip.bottom() + kBlockRows) / kBlockRows * kBlockRows + kBlockRows;
        if (clip.y() > 0 || frame < 0) {
            kind = PartKind::AfterCheck;
            return {};
        }
        if (end < stored.height()) {
            const auto cropped = [&](jpeg_decompress_struct &info) {
                useArrivingSource(info, source, bytes, frame + 5, quint16(end));
            };
            if (!decodePartInto(cropped, clip, false, inOrder, image, rowBuffer))
                return {};
        } else if (!decodePartInto(fromArriving, clip, false, inOrder, image, rowBuffer)) {
            return {};
        }
    }
    kind = PartKind::Early;
    return {paintable(oriented(std::move(image), layout.orientation)), true};
}

ShownPart jpegFirstPass(const QByteArray &bytes, const Layout &layout, QSize part)
{
    const qsizetype end = firstPassEnd(ByteView(bytes));
    if (end < 0)
        return {};
    const QByteArray firstPass = bytes.left(end) + QByteArray(reinterpret_cast<const char *>(kEndOfImage), 2);
    QImage small;
    if (!decodeEighthInto(firstPass, small))
        return {};
    return {grownPreview(oriented(paintable(small), layout.orientation), 8, part), false};
}

} // namespace platform::backend
