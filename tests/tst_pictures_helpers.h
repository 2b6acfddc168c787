#pragma once

// Pictures made by the picture tests themselves, a drive E of their own,
// and the comparisons they share.

#include "platform/picture.h"
#include "platform/runtime_error.h"

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace pictest {

using platform::Picture;

inline const QString kInsert1Path = QStringLiteral("E:\\VB\\qdh_nr_x.jpg");
inline const QString kInsert2Path = QStringLiteral("E:\\VB\\sstg_x.jpg");

// A temporary folder that stands for drive E while it exists.
class DriveE {
public:
    DriveE()
    {
        m_previous = qgetenv("MENUDESIGN_DRIVE_E");
        qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(m_dir.path()));
    }
    ~DriveE()
    {
        if (m_previous.isNull())
            qunsetenv("MENUDESIGN_DRIVE_E");
        else
            qputenv("MENUDESIGN_DRIVE_E", m_previous);
    }

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    // The local path of E:\VB\<name>, creating E:\VB.
    QString vb(const QString &name) const
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("VB"));
        return m_dir.path() + QStringLiteral("/VB/") + name;
    }
    bool write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(vb(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// Four flat quadrants, so that a flip or a turn of the picture shows in
// which colour ends up in which corner.
inline const QColor kTopLeft(200, 30, 30);
inline const QColor kTopRight(30, 60, 200);
inline const QColor kBottomLeft(30, 160, 60);
inline const QColor kBottomRight(230, 200, 30);

inline QImage quadrants(int width = 64, int height = 32)
{
    QImage image(width, height, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 2, height / 2, kTopLeft);
        painter.fillRect(width / 2, 0, width - width / 2, height / 2, kTopRight);
        painter.fillRect(0, height / 2, width / 2, height - height / 2, kBottomLeft);
        painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, kBottomRight);
    }
    return image;
}

inline QImage solid(const QColor &colour, int width = 48, int height = 40)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colours at the centres of the four quadrants: top left, top right,
// bottom left, bottom right.
inline QList<QColor> quadrantColours(const QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4),
            image.pixelColor(w / 4, 3 * h / 4), image.pixelColor(3 * w / 4, 3 * h / 4)};
}

inline bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

enum class Scan { Baseline, Progressive };

inline QByteArray encode(const QImage &image, const char *format, Scan scan = Scan::Baseline)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    writer.setProgressiveScanWrite(scan == Scan::Progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// The position of the first frame header (SOF0 to SOF15) of a JPEG.
inline qsizetype jpegFrameHeader(const QByteArray &jpeg)
{
    for (qsizetype pos = 2; pos + 4 <= jpeg.size();) {
        if (uchar(jpeg.at(pos)) != 0xFF) { // stray bytes between segments
            ++pos;
            continue;
        }
        const auto marker = uchar(jpeg.at(pos + 1));
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return pos;
        pos += 2 + (uchar(jpeg.at(pos + 2)) << 8 | uchar(jpeg.at(pos + 3)));
    }
    return -1;
}

// The frame marker and the number of colour components of a JPEG, so that
// a fixture can be shown to be the kind of JPEG it is meant to be.
inline std::pair<int, int> jpegFrame(const QByteArray &jpeg)
{
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0 || pos + 10 > jpeg.size())
        return {0, 0};
    return {uchar(jpeg.at(pos + 1)), uchar(jpeg.at(pos + 9))};
}

// The same JPEG with a frame header that claims another size.
inline QByteArray withClaimedSize(QByteArray jpeg, quint16 width, quint16 height)
{
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0)
        return {};
    jpeg[pos + 5] = char(height >> 8);
    jpeg[pos + 6] = char(height & 0xFF);
    jpeg[pos + 7] = char(width >> 8);
    jpeg[pos + 8] = char(width & 0xFF);
    return jpeg;
}

// The same JPEG with an EXIF block whose only entry is its orientation,
// stored as a value of TIFF type `type`: SHORT (3), LONG (4) or SLONG (9).
inline QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation, quint16 type = 3)
{
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("II*\0\x08\0\0\0", 8);          // little-endian TIFF, first IFD at 8
    exif += QByteArray("\x01\0", 2);                   // one entry
    exif += QByteArray("\x12\x01", 2);                 // Orientation
    exif += char(type);
    exif += QByteArray("\0\x01\0\0\0", 5);            // count 1
    exif += char(orientation & 0xFF);                  // the value, left-justified in 4 bytes
    exif += char(orientation >> 8);
    exif += QByteArray(2, '\0');
    exif += QByteArray(4, '\0');                       // no next IFD
    const qsizetype length = exif.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// The same BMP with its 40-byte header grown to the 56-byte one that adds
// colour masks (zero here, as they are for uncompressed pixels).
inline QByteArray withBmpHeader56(QByteArray bmp)
{
    if (bmp.size() < 54 || bmp.at(14) != 40)
        return {};
    bmp.insert(54, QByteArray(16, '\0'));
    bmp[14] = char(56);
    const quint32 offset = quint32(uchar(bmp.at(10))) + 16;
    bmp[10] = char(offset & 0xFF);
    bmp[11] = char(offset >> 8);
    return bmp;
}

// The same JPEG with its frame header claiming 12-bit samples.
inline QByteArray withPrecision12(QByteArray jpeg)
{
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0)
        return {};
    jpeg[pos + 4] = char(12);
    return jpeg;
}

// The same JPEG with its scan repeated `count` times.
inline QByteArray withRepeatedScan(const QByteArray &jpeg, int count)
{
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    if (scan < 0 || !jpeg.endsWith("\xFF\xD9"))
        return {};
    return jpeg.left(scan) + jpeg.mid(scan, jpeg.size() - 2 - scan).repeated(count) + jpeg.right(2);
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(crc32(typed));
}

// A PNG of the given size, depth and colour type whose pixel data is only a
// few rows, so that it is refused or fails before all its pixels are made.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height, char depth, char colourType)
{
    const QByteArray header = bigEndian32(width) + bigEndian32(height) + depth + colourType + QByteArray(3, '\0');
    const QByteArray someDeflate("\x78\x9c\xed\xc1\x01\x0d\0\0\0\xc2\xa0\xf7\x4f\x6d\x0e\x37\xa0\0\0\0\0", 21);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", someDeflate)
        + pngChunk("IEND", {});
}

inline QByteArray pngBomb()
{
    return pngHeaderOnly(65535, 65535, 8, 2);
}

// A 4 x 4 TGA: colour-mapped (`type` 1) or true-colour (2), the latter with
// the colour map fields filled in although it has none, as some writers do.
inline QByteArray tga(char type)
{
    QByteArray header(18, '\0');
    header[1] = char(type == 1 ? 1 : 0); // colour map present
    header[2] = type;
    header[5] = char(16);                // colour map length
    header[7] = char(24);                // colour map entry size
    header[12] = char(4);                // width
    header[14] = char(4);                // height
    header[16] = char(type == 1 ? 8 : 24);
    const QByteArray palette = type == 1 ? QByteArray(16 * 3, '\x40') : QByteArray();
    return header + palette + QByteArray(16 * (type == 1 ? 1 : 3), '\x7F');
}

inline QByteArray gifBomb()
{
    QByteArray gif("GIF89a\xFF\xFF\xFF\xFF\x80\0\0", 13); // 65535 x 65535, two-colour table
    gif += QByteArray("\0\0\0\xFF\xFF\xFF", 6);
    gif += QByteArray("\x2C\0\0\0\0\xFF\xFF\xFF\xFF\0", 10); // one frame of the same size
    gif += QByteArray("\x02\x02\x44\x01\0\x3B", 6);
    return gif;
}

inline QByteArray bmpBomb()
{
    QByteArray bmp("BM\0\0\0\0\0\0\0\0\x36\0\0\0", 14);
    bmp += QByteArray("\x28\0\0\0\xFF\xFF\0\0\xFF\xFF\0\0\x01\0\x18\0", 16); // 65535 x 65535, 24 bits
    bmp += QByteArray(24, '\0');
    return bmp;
}

inline QByteArray truncated(const QByteArray &bytes, double fraction)
{
    return bytes.left(qsizetype(double(bytes.size()) * fraction));
}

// A photo-like picture, so that its JPEG has entropy-coded data worth cutting.
inline QImage photoLike(int width = 320, int height = 240)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255 / width + (x * y) % 23) & 0xFF, (y * 255 / height + (x ^ y) % 17) & 0xFF,
                           ((x + y) * 3) & 0xFF);
    }
    return image;
}

// Smooth shading without texture, whose previews look much like it.
inline QImage smoothShading(int width = 400, int height = 300)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(40 + x * 180 / width, 60 + y * 160 / height, 200 - (x + y) * 150 / (width + height));
    }
    return image;
}

// The LZW codes of GIF image data for `indices`, packed into sub-blocks,
// as an encoder makes them: the table grows, the codes widen with it, and
// a clear code starts over before the table is full.
inline QByteArray gifImageData(const QByteArray &indices, int minimumCodeSize = 8)
{
    const int clear = 1 << minimumCodeSize;
    QByteArray packed;
    quint32 accumulator = 0;
    int bits = 0;
    int codeSize = minimumCodeSize + 1;
    int next = clear + 2;
    QHash<quint32, int> table;
    const auto put = [&](int code) {
        accumulator |= quint32(code) << bits;
        bits += codeSize;
        while (bits >= 8) {
            packed += char(accumulator & 0xFF);
            accumulator >>= 8;
            bits -= 8;
        }
    };
    put(clear);
    int prefix = uchar(indices.at(0));
    for (qsizetype i = 1; i < indices.size(); ++i) {
        const int byte = uchar(indices.at(i));
        const quint32 key = quint32(prefix) << 8 | quint32(byte);
        if (const auto found = table.constFind(key); found != table.constEnd()) {
            prefix = *found;
            continue;
        }
        put(prefix);
        if (next < 4000) {
            table.insert(key, next++);
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            put(clear);
            table.clear();
            next = clear + 2;
            codeSize = minimumCodeSize + 1;
        }
        prefix = byte;
    }
    put(prefix);
    put(clear + 1);
    if (bits > 0)
        packed += char(accumulator & 0xFF);
    QByteArray blocks;
    for (qsizetype pos = 0; pos < packed.size(); pos += 255) {
        const QByteArray block = packed.mid(pos, 255);
        blocks += char(block.size());
        blocks += block;
    }
    return blocks + '\0';
}

// A GIF of `image` in 256 colours, its rows stored in order or interlaced,
// with the colour at `transparent` (an index, or -1) transparent.
inline QByteArray gifOf(const QImage &image, bool interlaced, int transparent = -1)
{
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QByteArray gif("GIF89a", 6);
    const auto le16 = [](int value) { return QByteArray(1, char(value & 0xFF)) + char(value >> 8); };
    gif += le16(indexed.width()) + le16(indexed.height()) + QByteArray("\xF7\0\0", 3);
    QList<QRgb> colours = indexed.colorTable();
    colours.resize(256);
    for (const QRgb colour : std::as_const(colours))
        gif += QByteArray(1, char(qRed(colour))) + char(qGreen(colour)) + char(qBlue(colour));
    if (transparent >= 0)
        gif += QByteArray("\x21\xF9\x04\x01\0\0", 6) + char(transparent) + '\0';
    gif += QByteArray("\x2C\0\0\0\0", 5) + le16(indexed.width()) + le16(indexed.height())
        + char(interlaced ? 0x40 : 0) + char(8);
    QList<int> rows;
    if (interlaced) {
        for (const auto &[first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = first; y < indexed.height(); y += step)
                rows << y;
    } else {
        for (int y = 0; y < indexed.height(); ++y)
            rows << y;
    }
    QByteArray indices;
    for (const int y : std::as_const(rows))
        indices += QByteArray(reinterpret_cast<const char *>(indexed.constScanLine(y)), indexed.width());
    return gif + gifImageData(indices) + ';';
}

// An 8-bit RGB PNG of `image`, interlaced (Adam7): each of its seven passes
// holds every so many pixels of every so many rows.
inline QByteArray interlacedPng(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}; // x, y, x step, y step
    QByteArray raw;
    for (const auto &pass : passes)
        for (int y = pass[1]; y < rgb.height(); y += pass[3]) {
            if (pass[0] >= rgb.width())
                break;
            raw += '\0'; // no filter
            for (int x = pass[0]; x < rgb.width(); x += pass[2])
                raw += QByteArray(reinterpret_cast<const char *>(rgb.constScanLine(y)) + 3 * x, 3);
        }
    const QByteArray header = bigEndian32(quint32(rgb.width())) + bigEndian32(quint32(rgb.height()))
        + QByteArray("\x08\x02\0\0\x01", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", qCompress(raw).mid(4)) + pngChunk("IEND", {});
}

// The same PNG with a chunk of `type` and `data` before its image data.
inline QByteArray withPngChunkBeforeData(const QByteArray &png, const char *type, const QByteArray &data)
{
    const qsizetype idat = png.indexOf("IDAT") - 4;
    if (idat < 8)
        return {};
    return png.left(idat) + pngChunk(type, data) + png.mid(idat);
}

// The same BMP stored top down: its height negative, its rows reversed.
inline QByteArray topDownBmp(const QByteArray &bmp)
{
    const quint32 offset = quint32(uchar(bmp.at(10))) | quint32(uchar(bmp.at(11))) << 8;
    const qint32 width = qint32(uchar(bmp.at(18)) | uchar(bmp.at(19)) << 8);
    const qint32 height = qint32(uchar(bmp.at(22)) | uchar(bmp.at(23)) << 8);
    const qint32 bits = uchar(bmp.at(28));
    const qsizetype stride = (qsizetype(width) * bits + 31) / 32 * 4;
    QByteArray flipped = bmp.left(offset);
    for (qint32 row = height - 1; row >= 0; --row)
        flipped += bmp.mid(offset + row * stride, stride);
    const quint32 negative = quint32(-height);
    for (int i = 0; i < 4; ++i)
        flipped[22 + i] = char((negative >> (8 * i)) & 0xFF);
    return flipped;
}

// LoadPicture with its error, if any, handed back instead of thrown, so
// that a test fails with the message.
inline Picture loadPicture(const QString &path, QString &error)
{
    try {
        return platform::LoadPicture(path);
    } catch (const platform::RuntimeError &failure) {
        error = failure.message();
        return {};
    }
}

inline bool sameImage(const QImage &a, const QImage &b)
{
    return a.size() == b.size()
        && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}
// A committed fixture under tests/fixtures/pictures/.
inline QByteArray fixture(const QString &name)
{
    QFile file(QTest::qFindTestData(QStringLiteral("fixtures/pictures/") + name, __FILE__, __LINE__));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace pictest
