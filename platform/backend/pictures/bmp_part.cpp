#include "picture.h"
#include "whole_decode.h"
#include "shown_part.h"

#include "platform/runtime_error.h"

namespace platform::backend {

namespace {

void setLe32(QByteArray &bytes, qsizetype pos, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[pos + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

// The rows that the part shows are handed to Qt's decoder as a BMP of their
// own: the same headers and colours, the height cut to those rows, and only
// their pixels, which a BMP stored bottom up keeps at the end of its file.
// A run-length encoded BMP has no part: its rows can only be found by
// reading its codes from the bottom.
ShownPart bmpPart(const QByteArray &bytes, const Format &format, const Layout &layout, QSize part)
{
    const ByteView data(bytes);
    const quint32 headerSize = data.le32(14);
    const bool core = headerSize == 12;
    const quint32 compression = core ? 0 : data.le32(30);
    if (layout.runLength || (compression != 0 && compression != 3 && compression != 6))
        return {};
    const qint64 width = layout.width;
    const qint64 height = layout.height;
    const quint32 bitsPerPixel = core ? data.le16(24) : data.le16(28);
    const bool bottomUp = core || qint32(data.le32(22)) > 0;
    const qint64 offset = data.le32(10);
    const qint64 stride = (width * bitsPerPixel + 31) / 32 * 4;
    const QSize size = part.boundedTo(QSize(int(width), int(height)));
    if (size.isEmpty() || !data.has(qsizetype(offset), stride * height))
        return {};

    const qint64 rows = size.height();
    QByteArray cut = bytes.left(qsizetype(offset));
    cut.append(bytes.constData() + offset + (bottomUp ? stride * (height - rows) : 0), qsizetype(stride * rows));
    setLe32(cut, 2, quint32(cut.size()));
    if (core) {
        cut[20] = char(rows & 0xFF);
        cut[21] = char((rows >> 8) & 0xFF);
    } else {
        setLe32(cut, 22, quint32(bottomUp ? rows : -rows));
        if (headerSize >= 40)
            setLe32(cut, 34, quint32(stride * rows));
    }
    Layout cutLayout = layout;
    cutLayout.height = rows;
    QImage image;
    try {
        image = decodeChecked(cut, format, cutLayout, QString());
    } catch (const RuntimeError &) {
        return {};
    }
    if (image.width() < size.width() || image.height() < size.height())
        return {};
    return {paintable(image.copy(QRect(QPoint(0, 0), size))), true};
}

} // namespace platform::backend
