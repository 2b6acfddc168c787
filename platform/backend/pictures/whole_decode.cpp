#include "whole_decode.h"

#include "picture.h"
#include "jpeg_part.h"
#include "picture_file.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <QLocale>
#include <QTransform>

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform::backend {

using Status = Layout::Status;

namespace {

QString withDigitGroups(qint64 number)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(number);
}

[[noreturn]] void refuseSize(const QString &origin, qint64 width, qint64 height)
{
    refusePicture(origin, QStringLiteral("图片尺寸为 %1 × %2 像素，超过了允许的最大值 %3 像素。")
                              .arg(width)
                              .arg(height)
                              .arg(withDigitGroups(kMaxPicturePixels)));
}

QString decodeFailure(QImageReader::ImageReaderError error, const char *format)
{
    if (error == QImageReader::UnsupportedFormatError)
        return QStringLiteral("系统缺少读取 %1 图片的组件。").arg(QString::fromLatin1(format).toUpper());
    return QStringLiteral("图片数据已损坏，无法解码。");
}

// Lets pictures up to kMaxPicturePixels past Qt's own allocation limit.
void raiseAllocationLimit()
{
    static const bool raised = [] {
        constexpr qint64 bytes = kMaxPicturePixels * 8;
        constexpr qint64 megabytes = (bytes + (1 << 20) - 1) >> 20;
        if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < megabytes)
            QImageReader::setAllocationLimit(int(megabytes));
        return true;
    }();
    Q_UNUSED(raised);
}

// The BMP with its 56-byte header grown to the 108-byte one that Qt reads:
// the colour masks stay where they are, an sRGB colour space follows them.
QByteArray withBmpHeader108(const QByteArray &bmp)
{
    QByteArray grown = bmp;
    QByteArray extension(52, '\0');
    std::memcpy(extension.data(), "BGRs", 4); // LCS_sRGB, little-endian
    grown.insert(14 + 56, extension);
    const ByteView view(bmp);
    const quint32 offset = view.le32(10) + 52;
    for (int i = 0; i < 4; ++i) {
        grown[10 + i] = char(offset >> (8 * i));
        grown[14 + i] = char(i == 0 ? 108 : 0);
    }
    return grown;
}

} // namespace

// Qt's reader takes a JPEG's EXIF orientation only when it is stored as a
// SHORT, so it is applied here.
QImage oriented(QImage image, int orientation)
{
    const auto turned = [](const QImage &source, qreal degrees) {
        return source.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return turned(image, 90).mirrored(true, false);
    case 6:
        return turned(image, 90);
    case 7:
        return turned(image, 90).mirrored(false, true);
    case 8:
        return turned(image, 270);
    default:
        return image;
    }
}

QImage withColourKey(QImage image, const ByteView &data, qsizetype chunk)
{
    const quint16 red = quint16(data.be16(chunk + 8));
    const quint16 green = quint16(data.be16(chunk + 10));
    const quint16 blue = quint16(data.be16(chunk + 12));
    image.convertTo(QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x].red() == red && line[x].green() == green && line[x].blue() == blue)
                line[x].setAlpha(0);
    }
    return image;
}

namespace {

// Hands the decoder the encoded bytes until the decode is cancelled; then it
// sees the end of the data and stops soon. A QBuffer would be read all at
// once, out of reach of the cancel.
class CancellableBytes : public QIODevice {
public:
    CancellableBytes(const QByteArray &bytes, const std::atomic<bool> &cancelled)
        : m_bytes(bytes), m_cancelled(cancelled)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_cancelled.load(std::memory_order_relaxed))
            return -1;
        const qint64 count = std::min(maxSize, m_bytes.size() - pos());
        std::memcpy(data, m_bytes.constData() + pos(), size_t(std::max<qint64>(count, 0)));
        return std::max<qint64>(count, 0);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray &m_bytes;
    const std::atomic<bool> &m_cancelled;
};

// Runs Qt's decoder, giving it the bytes in a form it reads correctly, and
// refuses a result whose pixels it may not all have written.
QImage decodeWithQt(const QByteArray &bytes, const Format &format, const Layout &layout, const QString &origin,
                    const std::atomic<bool> *cancelled = nullptr)
{
    QByteArray input = bytes;
    if (layout.header56)
        input = withBmpHeader108(bytes);
    if (layout.colourKeyChunk >= 0)
        input.remove(layout.colourKeyChunk, 12 + 6); // Qt misreads the key of 16-bit RGB; it is applied below
    if (layout.missingImageData >= 0)
        input.insert(layout.missingImageData, QByteArray("\x02\x00", 2)); // code size, no sub-blocks
    QBuffer buffer(&input);
    std::optional<CancellableBytes> cancellable;
    QIODevice *device = &buffer;
    if (cancelled)
        device = &cancellable.emplace(input, *cancelled);
    else
        buffer.open(QIODevice::ReadOnly);
    QImageReader reader(device, format.name);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);

    QImage image;
    if (layout.runLength) {
        // Qt's run-length decoder writes only the pixels that the codes
        // reach; the format gives the others colour index 0, so the
        // decoder is handed pixels that already say so.
        const QSize size = reader.size();
        if (!size.isValid())
            refusePicture(origin, decodeFailure(reader.error(), format.name));
        image = QImage(size, QImage::Format_Indexed8);
        if (image.isNull())
            refusePicture(origin, QStringLiteral("内存不足，无法载入这张图片。"));
        image.fill(0);
        const uchar *prepared = image.constBits();
        if (!reader.read(&image))
            refusePicture(origin, decodeFailure(reader.error(), format.name));
        if (image.constBits() != prepared || image.format() != QImage::Format_Indexed8)
            refusePicture(origin, QStringLiteral("解码器没有写出全部像素，结果不可信。"));
    } else {
        image = reader.read();
        if (image.isNull())
            refusePicture(origin, decodeFailure(reader.error(), format.name));
    }
    if (layout.colourKeyChunk >= 0)
        image = withColourKey(std::move(image), ByteView(bytes), layout.colourKeyChunk);
    return image;
}

} // namespace

QRect storedPart(QSize part, QSize stored, int orientation)
{
    const int w = part.width();
    const int h = part.height();
    const int sw = stored.width();
    const int sh = stored.height();
    switch (orientation) {
    case 2:
        return {sw - w, 0, w, h};
    case 3:
        return {sw - w, sh - h, w, h};
    case 4:
        return {0, sh - h, w, h};
    case 5:
        return {0, 0, h, w};
    case 6:
        return {0, sh - w, h, w};
    case 7:
        return {sw - h, sh - w, h, w};
    case 8:
        return {sw - h, 0, h, w};
    default:
        return {0, 0, w, h};
    }
}

std::pair<Format, Layout> checkedStructure(const QByteArray &bytes, const QString &origin,
                                           const JpegMarkers &markers)
{
    if (bytes.isEmpty())
        refusePicture(origin, QStringLiteral("没有任何数据（0 字节）。"));

    const ByteView data(bytes);
    const std::optional<Format> format = backend::readableFormat(data);
    if (!format) {
        const QString kind = backend::unreadableFormat(data);
        if (kind.isEmpty())
            refusePicture(origin, QStringLiteral("内容不是可识别的图片。"));
        refusePicture(origin,
                      QStringLiteral("这是 %1 格式的图片，只能读取 JPEG、PNG、BMP 和 GIF 图片。").arg(kind));
    }

    const bool noted = qstrcmp(format->name, "jpeg") == 0 && markers.valid() && markers.noted();
    const Layout layout = noted ? inspectJpeg(data, &markers) : format->inspect(data);
    if (tooManyPixels(layout.width, layout.height))
        refuseSize(origin, layout.width, layout.height);
    switch (layout.status) {
    case Status::Complete:
        break;
    case Status::Truncated:
        refusePicture(origin, QStringLiteral("图片数据不完整，在结尾之前中断（文件可能被截断了）。"));
    case Status::Malformed:
        refusePicture(origin, QStringLiteral("图片数据已损坏，无法解码。"));
    case Status::Unsupported:
        refusePicture(origin, QStringLiteral("不支持这种图片编码（%1）。").arg(layout.reason));
    case Status::Empty:
        refusePicture(origin, QStringLiteral("图片没有任何像素（%1 × %2）。").arg(layout.width).arg(layout.height));
    case Status::TooMuchWork:
        refusePicture(origin, QStringLiteral("%1（上限为 %2 个块）。").arg(layout.reason,
                                                                        withDigitGroups(backend::kMaxJpegBlockScans)));
    }
    if (layout.decodeBytes > kMaxDecodeBytes)
        refusePicture(origin, QStringLiteral("解码这张图片约需 %1 MB 内存，超过了允许的 %2 MB。")
                                  .arg((layout.decodeBytes + (1 << 20) - 1) >> 20)
                                  .arg(kMaxDecodeBytes >> 20));
    raiseAllocationLimit();
    return {*format, layout};
}

// A JPEG is decoded with libjpeg-turbo itself, straight into the rows of
// its image, which gives the pixels of Qt's decoder (the part a box shows
// first is decoded so too, and tests hold the two together) without the
// copying around Qt's.
QImage decodeChecked(const QByteArray &bytes, const Format &format, const Layout &layout, const QString &origin,
                     const std::atomic<bool> *cancelled)
{
    QImage image;
    if (qstrcmp(format.name, "jpeg") == 0) {
        image = decodeJpeg(bytes, cancelled);
        if (image.isNull())
            refusePicture(origin, cancelled && cancelled->load() ? QStringLiteral("解码已取消。")
                                                                 : QStringLiteral("图片数据已损坏，无法解码。"));
    } else {
        image = decodeWithQt(bytes, format, layout, origin, cancelled);
    }
    if (tooManyPixels(image.width(), image.height()))
        refuseSize(origin, image.width(), image.height());
    if (layout.orientation != 1)
        image = oriented(std::move(image), layout.orientation);
    return image;
}

} // namespace platform::backend
