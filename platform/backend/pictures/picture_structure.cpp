#include "picture_structure.h"

#include "picture.h"

#include <algorithm>

namespace platform::backend {

bool tooManyPixels(qint64 width, qint64 height)
{
    return width > kMaxPicturePixels || height > kMaxPicturePixels || width * height > kMaxPicturePixels;
}

using Status = Layout::Status;

// A PNG is whole when its chunks lead from IHDR to IEND.
Layout inspectPng(const ByteView &data)
{
    Layout layout;
    if (!data.has(8, 8 + 13))
        return layout;
    if (data.be32(8) != 13 || !data.startsWith(12, "IHDR")) {
        layout.status = Status::Malformed;
        return layout;
    }
    layout.width = data.be32(16);
    layout.height = data.be32(20);
    if (layout.width == 0 || layout.height == 0) {
        layout.status = Status::Malformed;
        return layout;
    }
    const quint32 depth = data.u8(24);
    const quint32 colourType = data.u8(25);
    // Qt decodes 16-bit samples to 64-bit pixels (32-bit for grey), the rest
    // to 32-bit ones; only opaque RGB comes out as the box draws it.
    // A size over the limit is refused for that; its cost is not counted.
    const qint64 pixels = tooManyPixels(layout.width, layout.height) ? 0 : layout.width * layout.height;
    const qint64 output = pixels * (depth == 16 ? (colourType == 0 ? 2 : 8) : 4);
    const qint64 displayCopy = depth == 8 && colourType == 2 ? 0 : pixels * 4;
    layout.decodeBytes = output + displayCopy;
    for (qsizetype pos = 8; data.has(pos, 12);) {
        const qint64 length = data.be32(pos);
        if (length > 0x7FFFFFFF) {
            layout.status = Status::Malformed;
            return layout;
        }
        if (!data.has(pos, 12 + length))
            return layout;
        if (data.startsWith(pos + 4, "IEND")) {
            layout.status = Status::Complete;
            return layout;
        }
        if (data.startsWith(pos + 4, "tRNS") && depth == 16 && colourType == 2 && length == 6) {
            layout.colourKeyChunk = pos;
            layout.decodeBytes += output; // the key is applied to a copy with alpha
        }
        pos += 12 + length;
    }
    return layout;
}

// Skips a run of GIF data sub-blocks; false when the data ends inside it.
static bool skipGifSubBlocks(const ByteView &data, qsizetype &pos)
{
    for (;;) {
        if (!data.has(pos, 1))
            return false;
        const quint32 count = data.u8(pos++);
        if (count == 0)
            return true;
        if (!data.has(pos, count))
            return false;
        pos += count;
    }
}

// Qt draws GIF frames onto a 32-bit canvas kept beside the picture, which
// the box then copies.
static qint64 gifCost(const Layout &layout)
{
    return tooManyPixels(layout.width, layout.height) ? 0 : layout.width * layout.height * 12;
}

// Only the first frame of a GIF is shown, so it is whole when the first
// image's data is.
Layout inspectGif(const ByteView &data)
{
    Layout layout;
    if (!data.has(0, 13))
        return layout;
    layout.width = data.le16(6);
    layout.height = data.le16(8);
    qsizetype pos = 13;
    if (const quint32 flags = data.u8(10); flags & 0x80)
        pos += 3 << ((flags & 7) + 1);
    for (;;) {
        if (!data.has(pos, 1))
            return layout;
        const quint32 introducer = data.u8(pos++);
        if (introducer == 0x21) { // extension: label, then sub-blocks
            ++pos;
            if (!skipGifSubBlocks(data, pos))
                return layout;
        } else if (introducer == 0x2C) { // image descriptor
            if (!data.has(pos, 9))
                return layout;
            // The decoder's canvas grows to hold the frame where it stands.
            layout.width = std::max<qint64>(layout.width, data.le16(pos) + data.le16(pos + 4));
            layout.height = std::max<qint64>(layout.height, data.le16(pos + 2) + data.le16(pos + 6));
            const bool noPixels = data.le16(pos + 4) == 0 || data.le16(pos + 6) == 0;
            const quint32 flags = data.u8(pos + 8);
            pos += 9;
            if (flags & 0x80)
                pos += 3 << ((flags & 7) + 1);
            // Some writers leave out the image data of a frame that has no
            // pixels; the next block follows at once. Nothing is lost, and
            // the decoder is given the empty data it needs.
            if (noPixels && data.has(pos, 1)
                && (data.u8(pos) == 0x3B || data.u8(pos) == 0x21 || data.u8(pos) == 0x2C)) {
                layout.missingImageData = pos;
                layout.decodeBytes = gifCost(layout);
                layout.status = layout.width == 0 || layout.height == 0 ? Status::Empty : Status::Complete;
                return layout;
            }
            ++pos; // LZW minimum code size
            if (!skipGifSubBlocks(data, pos))
                return layout;
            layout.decodeBytes = gifCost(layout);
            layout.status = layout.width == 0 || layout.height == 0 ? Status::Empty : Status::Complete;
            return layout;
        } else {
            // The trailer before any image, or a byte that starts no block.
            layout.status = Status::Malformed;
            return layout;
        }
    }
}

static bool isBmpHeaderSize(quint32 size)
{
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// An uncompressed BMP is whole when all its rows are there; a run-length
// encoded one when its end-of-bitmap code is.
Layout inspectBmp(const ByteView &data)
{
    Layout layout;
    if (!data.has(0, 18))
        return layout;
    const quint32 headerSize = data.le32(14);
    if (!data.has(14, headerSize))
        return layout;
    const qint64 offset = data.le32(10);
    qint64 width = 0;
    qint64 height = 0;
    quint32 bitsPerPixel = 0;
    quint32 compression = 0;
    if (headerSize == 12) {
        width = data.le16(18);
        height = data.le16(20);
        bitsPerPixel = data.le16(24);
    } else {
        width = qint32(data.le32(18));
        height = qint32(data.le32(22));
        bitsPerPixel = data.le16(28);
        compression = data.le32(30);
    }
    layout.width = width;
    layout.height = qAbs(height);
    layout.header56 = headerSize == 56;
    layout.runLength = compression == 1 || compression == 2;
    if (!tooManyPixels(layout.width, layout.height))
        layout.decodeBytes = layout.width * layout.height * 8; // the pixels, and the box's 32-bit copy
    const bool knownDepth = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8
        || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    if (width <= 0 || height == 0 || !knownDepth || offset < 14 + qint64(headerSize)) {
        layout.status = Status::Malformed;
        return layout;
    }
    if (tooManyPixels(layout.width, layout.height)) {
        layout.status = Status::Complete; // refused for its size, not its data
        return layout;
    }
    if (compression == 0 || compression == 3 || compression == 6) {
        const qint64 stride = (width * bitsPerPixel + 31) / 32 * 4;
        layout.status = data.has(offset, stride * layout.height) ? Status::Complete : Status::Truncated;
        return layout;
    }
    if (compression == 1 || compression == 2) {
        for (qsizetype pos = offset; data.has(pos, 2); pos += 2) {
            const quint32 count = data.u8(pos);
            const quint32 code = data.u8(pos + 1);
            if (count != 0 || code == 0)
                continue; // a run, or the end of a line
            if (code == 1) { // end of bitmap
                layout.status = Status::Complete;
                return layout;
            }
            if (code == 2) { // a move: two more bytes
                pos += 2;
                continue;
            }
            // An absolute run of `code` pixels, padded to whole 16-bit words.
            const qint64 bytes = compression == 1 ? code : (code + 1) / 2;
            pos += (bytes + 1) / 2 * 2;
        }
        return layout;
    }
    layout.status = Status::Complete; // left to the decoder, which refuses what it cannot read
    return layout;
}

constexpr Format kJpeg{"jpeg", inspectJpeg};
constexpr Format kPng{"png", inspectPng};
constexpr Format kGif{"gif", inspectGif};
constexpr Format kBmp{"bmp", inspectBmp};

// An icon or cursor file: a directory of entries whose first one points at
// image data inside the file. A TGA header can look like the first six
// bytes, never like a whole entry.
static bool isIcon(const ByteView &data)
{
    if (!data.has(0, 6 + 16) || data.u8(0) != 0 || data.u8(1) != 0 || (data.u8(2) != 1 && data.u8(2) != 2)
        || data.u8(3) != 0)
        return false;
    const qint64 count = data.le16(4);
    const qint64 size = data.le32(14);
    const qint64 offset = data.le32(18);
    return count > 0 && data.u8(9) == 0 && size > 0 && offset >= 6 + 16 * count && data.has(qsizetype(offset), size);
}

// TGA has no signature at its start: version 2 files end with one, older
// ones are told by a header whose fields all hold values the format allows.
static bool isTga(const ByteView &data)
{
    constexpr char kFooter[] = "TRUEVISION-XFILE.";
    constexpr qsizetype kFooterLength = sizeof kFooter; // with its final zero byte
    if (data.size() >= 18 + 26
        && std::memcmp(data.data() + data.size() - kFooterLength, kFooter, size_t(kFooterLength)) == 0)
        return true;
    if (!data.has(0, 18))
        return false;
    const quint32 mapType = data.u8(1);
    const quint32 imageType = data.u8(2);
    const quint32 depth = data.u8(16);
    const bool mapped = imageType == 1 || imageType == 9;
    const bool knownType = mapped || imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    const quint32 entrySize = data.u8(7);
    const bool knownEntry = entrySize == 15 || entrySize == 16 || entrySize == 24 || entrySize == 32;
    return knownType && knownDepth && mapType <= 1 && (!mapped || (mapType == 1 && knownEntry))
        && data.le16(12) > 0 && data.le16(14) > 0 && (data.u8(17) & 0xC0) == 0;
}

std::optional<Format> readableFormat(const ByteView &data)
{
    if (data.has(0, 3) && data.u8(0) == 0xFF && data.u8(1) == 0xD8)
        return kJpeg; // stray bytes may follow the start marker; the walk and the decoder skip them
    if (data.startsWith(0, "\x89PNG\r\n\x1a\n"))
        return kPng;
    if (data.startsWith(0, "GIF87a") || data.startsWith(0, "GIF89a"))
        return kGif;
    if (data.startsWith(0, "BM") && data.has(14, 4) && isBmpHeaderSize(data.le32(14)))
        return kBmp;
    return std::nullopt;
}

QString unreadableFormat(const ByteView &data)
{
    if (data.startsWith(0, "II*") || data.startsWith(0, "MM\0*"))
        return QStringLiteral("TIFF");
    if (data.startsWith(0, "RIFF") && data.startsWith(8, "WEBP"))
        return QStringLiteral("WebP");
    if (data.startsWith(4, "ftypavif") || data.startsWith(4, "ftypavis"))
        return QStringLiteral("AVIF");
    if (data.startsWith(4, "ftypheic") || data.startsWith(4, "ftypheix") || data.startsWith(4, "ftypmif1"))
        return QStringLiteral("HEIF");
    if (data.startsWith(4, "jP  ") || data.startsWith(0, "\xFF\x4F\xFF\x51"))
        return QStringLiteral("JPEG 2000");
    if (data.startsWith(0, "\xFF\x0A") || data.startsWith(4, "JXL "))
        return QStringLiteral("JPEG XL");
    if (data.startsWith(0, "8BPS"))
        return QStringLiteral("Photoshop");
    if (data.startsWith(0, "\xD7\xCD\xC6\x9A") || data.startsWith(40, " EMF"))
        return QStringLiteral("WMF/EMF 图元文件");
    if (isIcon(data))
        return data.u8(2) == 1 ? QStringLiteral("ICO 图标") : QStringLiteral("CUR 光标");
    if (data.has(0, 3) && data.u8(0) == 'P' && data.u8(1) >= '1' && data.u8(1) <= '7'
        && QByteArrayView(" \t\r\n").contains(char(data.u8(2))))
        return QStringLiteral("PNM");
    if (data.startsWith(0, "/* XPM */"))
        return QStringLiteral("XPM");
    if (data.startsWith(0, "\x8aMNG"))
        return QStringLiteral("MNG");
    if (isTga(data))
        return QStringLiteral("TGA");
    return {};
}

} // namespace platform::backend
