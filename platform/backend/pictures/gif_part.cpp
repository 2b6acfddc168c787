#include "picture.h"
#include "whole_decode.h"
#include "shown_part.h"

#include "platform/runtime_error.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::backend {

namespace {

// Where the data of a GIF's first frame lies.
struct FirstFrame {
    qsizetype descriptor = -1; // the image descriptor, after its 0x2C
    qsizetype data = -1;       // the first sub-block of its LZW data
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    int codeSize = 0; // the LZW minimum code size
};

FirstFrame findFirstFrame(const ByteView &data)
{
    FirstFrame frame;
    qsizetype pos = 13;
    if (const quint32 flags = data.u8(10); flags & 0x80)
        pos += 3 << ((flags & 7) + 1);
    while (data.has(pos, 1)) {
        const quint32 introducer = data.u8(pos++);
        if (introducer == 0x21) {
            for (++pos; data.has(pos, 1) && data.u8(pos) != 0; pos += 1 + data.u8(pos)) {
            }
            ++pos;
            continue;
        }
        if (introducer != 0x2C || !data.has(pos, 9))
            return {};
        frame.descriptor = pos;
        frame.top = int(data.le16(pos + 2));
        frame.width = int(data.le16(pos + 4));
        frame.height = int(data.le16(pos + 6));
        const quint32 flags = data.u8(pos + 8);
        frame.interlaced = flags & 0x40;
        pos += 9;
        if (flags & 0x80)
            pos += 3 << ((flags & 7) + 1);
        if (!data.has(pos, 2))
            return {};
        frame.codeSize = int(data.u8(pos));
        frame.data = pos + 1;
        return frame;
    }
    return {};
}

// Where the sub-blocks of LZW data at `data` have given `pixels` pixels:
// the end of the sub-block after the one in which the code that completes
// them ends, so that a code reaching across into it is whole. Follows the
// codes as Qt's decoder does, counting the pixels each gives without making
// them; -1 when the data ends, or its codes go wrong, before that.
qsizetype endOfPixels(const ByteView &data, qsizetype blocks, int minimumCodeSize, qint64 pixels)
{
    constexpr int kMaxCodes = 4096;
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return -1;
    const int clear = 1 << minimumCodeSize;
    std::array<qint32, kMaxCodes> lengths{};
    std::fill(lengths.begin(), lengths.begin() + clear, 1);
    int codeSize = minimumCodeSize + 1;
    int nextCode = clear + 2;
    int limit = 2 * clear;
    int previous = -1;
    quint32 accumulator = 0;
    int bits = 0;
    qint64 made = 0;
    for (qsizetype pos = blocks; data.has(pos, 1) && data.u8(pos) != 0;) {
        const qsizetype count = data.u8(pos);
        if (!data.has(pos + 1, count))
            return -1;
        for (qsizetype i = 0; i < count; ++i) {
            accumulator |= data.u8(pos + 1 + i) << bits;
            bits += 8;
            while (bits >= codeSize) {
                const int code = int(accumulator & ((1u << codeSize) - 1));
                accumulator >>= codeSize;
                bits -= codeSize;
                if (code == clear) {
                    codeSize = minimumCodeSize + 1;
                    limit = 2 * clear;
                    nextCode = clear + 2;
                    previous = -1;
                    continue;
                }
                if (code == clear + 1 || (previous >= 0 && code > nextCode) || (previous < 0 && code >= clear))
                    return -1;
                if (previous < 0) {
                    made += 1;
                } else {
                    made += code < nextCode ? lengths[size_t(code)] : lengths[size_t(previous)] + 1;
                    if (nextCode < kMaxCodes) {
                        lengths[size_t(nextCode)] = lengths[size_t(previous)] + 1;
                        if (++nextCode >= limit && limit < kMaxCodes) {
                            limit *= 2;
                            ++codeSize;
                        }
                    }
                }
                previous = code;
                if (made >= pixels) {
                    const qsizetype next = pos + 1 + count;
                    return data.has(next, 1) && data.u8(next) != 0 ? next + 1 + data.u8(next) : next;
                }
            }
        }
        pos += 1 + count;
    }
    return -1;
}

void setLe16(QByteArray &bytes, qsizetype pos, int value)
{
    bytes[pos] = char(value & 0xFF);
    bytes[pos + 1] = char((value >> 8) & 0xFF);
}

} // namespace

// The first frame's rows that the part shows are handed to Qt's decoder as
// a GIF of their own: the screen and the frame cut to those rows, the LZW
// data cut after the codes that make them. An interlaced frame's first pass
// comes first in its data; its rows are drawn eight high as a preview.
ShownPart gifPart(const QByteArray &bytes, const Format &format, const Layout &layout, QSize part)
{
    const ByteView data(bytes);
    const FirstFrame frame = findFirstFrame(data);
    if (frame.data < 0 || layout.missingImageData >= 0 || frame.width == 0)
        return {};
    const QSize size = part.boundedTo(QSize(int(layout.width), int(layout.height)));
    // Qt's decoder draws on a canvas of the screen's size, or of the frame's
    // reach when the screen has none.
    const int screenHeight = int(data.le16(8));
    const int rows = std::min(size.height(), screenHeight > 0 ? screenHeight : frame.top + frame.height);
    const int frameRows = std::min(rows - frame.top, frame.height);
    if (size.isEmpty() || frameRows <= 0)
        return {};
    const int decodedRows = frame.interlaced ? (frameRows + 7) / 8 : frameRows;
    const qsizetype end = endOfPixels(data, frame.data, frame.codeSize, qint64(decodedRows) * frame.width);
    if (end < 0)
        return {};

    QByteArray cut = bytes.left(end);
    cut.append('\0'); // the end of the frame's data
    cut.append(';');  // the end of the file
    if (screenHeight > 0)
        setLe16(cut, 8, rows);
    setLe16(cut, frame.descriptor + 6, frameRows);
    Layout cutLayout = layout;
    cutLayout.height = rows;
    QImage image;
    try {
        image = decodeChecked(cut, format, cutLayout, QString());
    } catch (const RuntimeError &) {
        return {};
    }
    if (image.height() < rows || image.width() < size.width())
        return {};
    image = image.copy(QRect(QPoint(0, 0), QSize(size.width(), rows)));
    if (frame.interlaced) {
        for (int y = frame.top; y < frame.top + frameRows; ++y)
            if ((y - frame.top) % 8 != 0)
                std::memcpy(image.scanLine(y), image.constScanLine(y - (y - frame.top) % 8),
                            size_t(image.bytesPerLine()));
    }
    return {paintable(image.copy(QRect(QPoint(0, 0), size))), !frame.interlaced && rows == size.height()};
}

} // namespace platform::backend
