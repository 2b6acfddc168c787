#include "picture.h"

#include "paths.h"
#include "runtime_error.h"

#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

#include <cstring>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

Picture::Picture(QImage image, QByteArray encoded, QByteArray encodedFormat)
    : m_image(std::move(image)), m_encoded(std::move(encoded)), m_encodedFormat(std::move(encodedFormat))
{
}

bool Picture::operator==(const Picture &other) const
{
    return m_image == other.m_image;
}

namespace {

[[noreturn]] void refuse(const QString &origin, const QString &reason)
{
    throw RuntimeError(QStringLiteral("无法载入图片“%1”。").arg(origin), reason);
}

QString withDigitGroups(qint64 number)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(number);
}

// Whether a picture of this size is refused, without overflowing on sizes
// that a damaged or hostile header may claim.
bool tooManyPixels(qint64 width, qint64 height)
{
    return width > kMaxPicturePixels || height > kMaxPicturePixels || width * height > kMaxPicturePixels;
}

// Bounds-checked big- and little-endian reads from encoded picture data.
class ByteView {
public:
    explicit ByteView(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_size(bytes.size())
    {
    }

    qsizetype size() const { return m_size; }
    const uchar *data() const { return m_data; }
    bool has(qsizetype pos, qint64 count) const { return pos >= 0 && count >= 0 && count <= m_size - pos; }
    // Whether the bytes at `pos` are those of `text`, a literal that may
    // hold zero bytes.
    template <size_t N>
    bool startsWith(qsizetype pos, const char (&text)[N]) const
    {
        constexpr auto length = qsizetype(N - 1);
        return has(pos, length) && std::memcmp(m_data + pos, text, size_t(length)) == 0;
    }

    quint32 u8(qsizetype pos) const { return m_data[pos]; }
    quint32 be16(qsizetype pos) const { return quint32(m_data[pos]) << 8 | m_data[pos + 1]; }
    quint32 le16(qsizetype pos) const { return quint32(m_data[pos + 1]) << 8 | m_data[pos]; }
    quint32 be32(qsizetype pos) const { return be16(pos) << 16 | be16(pos + 2); }
    quint32 le32(qsizetype pos) const { return le16(pos + 2) << 16 | le16(pos); }

    // The position of the next 0xFF byte at or after `pos`, or size().
    qsizetype nextFF(qsizetype pos) const
    {
        if (pos >= m_size)
            return m_size;
        const void *found = std::memchr(m_data + pos, 0xFF, size_t(m_size - pos));
        return found ? static_cast<const uchar *>(found) - m_data : m_size;
    }

private:
    const uchar *m_data;
    qsizetype m_size;
};

// What the structure of an encoded picture says before it is decoded: the
// size it claims and whether the data runs to its proper end.
struct Layout {
    enum class Status { Complete, Truncated, Malformed, Unsupported };
    Status status = Status::Truncated;
    qint64 width = 0;
    qint64 height = 0;
    QString unsupported; // why the decoder cannot read it, for Unsupported
};

using Status = Layout::Status;

// A JPEG is whole when its markers lead from SOI through the scans to EOI.
// Qt's decoder fills a cut-off file with grey and reports success, so this
// walk is what tells a truncated photo from a complete one.
Layout inspectJpeg(const ByteView &data)
{
    // Real progressive photos have about ten scans; thousands of tiny ones
    // only make the decoder spin.
    constexpr int kMaxScans = 1000;
    Layout layout;
    bool haveFrame = false;
    int scans = 0;
    qsizetype pos = 2;
    for (;;) {
        if (!data.has(pos, 2))
            return layout;
        if (data.u8(pos) != 0xFF) {
            // Stray bytes before a marker; the decoder skips them too.
            pos = data.nextFF(pos);
            continue;
        }
        const quint32 marker = data.u8(pos + 1);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0xD9) { // EOI
            layout.status = haveFrame ? Status::Complete : Status::Malformed;
            return layout;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // markers without a length
        if (!data.has(pos, 2))
            return layout;
        const quint32 length = data.be16(pos);
        if (length < 2) {
            layout.status = Status::Malformed;
            return layout;
        }
        if (!data.has(pos, length))
            return layout;
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (isFrame && !haveFrame) {
            if (length < 8) {
                layout.status = Status::Malformed;
                return layout;
            }
            haveFrame = true;
            layout.height = data.be16(pos + 3);
            layout.width = data.be16(pos + 5);
            if (layout.width == 0 || layout.height == 0) {
                layout.status = Status::Malformed;
                return layout;
            }
            const quint32 precision = data.u8(pos + 2);
            const bool lossless = marker == 0xC3 || marker == 0xCB;
            const bool hierarchical = (marker >= 0xC5 && marker <= 0xC7) || marker >= 0xCD;
            if (lossless || hierarchical) {
                layout.status = Status::Unsupported;
                layout.unsupported = lossless ? QStringLiteral("无损 JPEG 编码") : QStringLiteral("分层 JPEG 编码");
                return layout;
            }
            if (precision != 8) {
                layout.status = Status::Unsupported;
                layout.unsupported = QStringLiteral("%1 位精度的 JPEG 编码").arg(precision);
                return layout;
            }
        }
        pos += length;
        if (marker == 0xDA) { // SOS: skip the entropy-coded data to the next real marker
            if (++scans > kMaxScans) {
                layout.status = Status::Unsupported;
                layout.unsupported = QStringLiteral("超过 %1 个扫描段的 JPEG").arg(kMaxScans);
                return layout;
            }
            for (pos = data.nextFF(pos); data.has(pos, 2); pos = data.nextFF(pos + 2)) {
                const quint32 next = data.u8(pos + 1);
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                    break;
            }
        }
    }
}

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
        pos += 12 + length;
    }
    return layout;
}

// Skips a run of GIF data sub-blocks; false when the data ends inside it.
bool skipGifSubBlocks(const ByteView &data, qsizetype &pos)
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
            const quint32 flags = data.u8(pos + 8);
            pos += 9;
            if (flags & 0x80)
                pos += 3 << ((flags & 7) + 1);
            ++pos; // LZW minimum code size
            if (!skipGifSubBlocks(data, pos))
                return layout;
            layout.status = Status::Complete;
            return layout;
        } else {
            // The trailer before any image, or a byte that starts no block.
            layout.status = Status::Malformed;
            return layout;
        }
    }
}

bool isBmpHeaderSize(quint32 size)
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

struct Format {
    const char *name; // Qt's name, also Picture::encodedFormat()
    Layout (*inspect)(const ByteView &);
};

constexpr Format kJpeg{"jpeg", inspectJpeg};
constexpr Format kPng{"png", inspectPng};
constexpr Format kGif{"gif", inspectGif};
constexpr Format kBmp{"bmp", inspectBmp};

std::optional<Format> readableFormat(const ByteView &data)
{
    if (data.has(0, 3) && data.u8(0) == 0xFF && data.u8(1) == 0xD8 && data.u8(2) == 0xFF)
        return kJpeg;
    if (data.startsWith(0, "\x89PNG\r\n\x1a\n"))
        return kPng;
    if (data.startsWith(0, "GIF87a") || data.startsWith(0, "GIF89a"))
        return kGif;
    if (data.startsWith(0, "BM") && data.has(14, 4) && isBmpHeaderSize(data.le32(14)))
        return kBmp;
    return std::nullopt;
}

// The name of a picture format that this loader does not read, recognised by
// its signature so that the message can say what the file is.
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
    if (data.has(0, 4) && data.u8(0) == 0 && data.u8(1) == 0 && (data.u8(2) == 1 || data.u8(2) == 2)
        && data.u8(3) == 0 && data.has(4, 2) && data.le16(4) > 0)
        return data.u8(2) == 1 ? QStringLiteral("ICO 图标") : QStringLiteral("CUR 光标");
    if (data.has(0, 3) && data.u8(0) == 'P' && data.u8(1) >= '1' && data.u8(1) <= '7'
        && QByteArrayView(" \t\r\n").contains(char(data.u8(2))))
        return QStringLiteral("PNM");
    if (data.startsWith(0, "/* XPM */"))
        return QStringLiteral("XPM");
    if (data.startsWith(0, "\x8aMNG"))
        return QStringLiteral("MNG");
    return {};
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

#ifdef Q_OS_UNIX

QString systemFailure(int error)
{
    return QStringLiteral("系统错误 %1（%2）。").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString openFailure(int error, const QString &localPath)
{
    switch (error) {
    case ENOENT:
        return QFileInfo(localPath).dir().exists() ? QStringLiteral("文件不存在。")
                                                   : QStringLiteral("文件所在的文件夹不存在。");
    case ENOTDIR:
        return QStringLiteral("路径中的某一级不是文件夹。");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有读取该文件的权限。");
    case ELOOP:
        return QStringLiteral("路径中的符号链接过多或形成了循环。");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长。");
    default:
        return systemFailure(error);
    }
}

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { ::close(m_fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens without blocking, so that a named pipe at the path cannot hang the
// window; the file type is checked before anything is read.
QByteArray readPictureFile(const QString &path)
{
    const QString localPath = resolvePath(path);
    const QByteArray nativePath = QFile::encodeName(localPath);
    int fd = -1;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        refuse(path, openFailure(errno, localPath));
    const FileDescriptor file(fd);

    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        refuse(path, systemFailure(errno));
    if (S_ISDIR(status.st_mode))
        refuse(path, QStringLiteral("该路径是一个文件夹，不是文件。"));
    if (!S_ISREG(status.st_mode))
        refuse(path, QStringLiteral("该路径不是普通文件。"));
    if (status.st_size > kMaxPictureFileBytes)
        refuse(path, QStringLiteral("文件过大（%1 MB），最多允许 %2 MB。")
                         .arg((status.st_size + (1 << 20) - 1) >> 20)
                         .arg(kMaxPictureFileBytes >> 20));

    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            refuse(path, QStringLiteral("读取文件时出错：%1").arg(systemFailure(errno)));
        if (count == 0)
            break; // the file was shortened while being read
        got += count;
    }
    bytes.truncate(got);
    return bytes;
}

#else

QByteArray readPictureFile(const QString &path)
{
    const QString localPath = resolvePath(path);
    const QFileInfo info(localPath);
    if (info.isDir())
        refuse(path, QStringLiteral("该路径是一个文件夹，不是文件。"));
    if (!info.exists())
        refuse(path, info.dir().exists() ? QStringLiteral("文件不存在。")
                                         : QStringLiteral("文件所在的文件夹不存在。"));
    if (info.size() > kMaxPictureFileBytes)
        refuse(path, QStringLiteral("文件过大（%1 MB），最多允许 %2 MB。")
                         .arg((info.size() + (1 << 20) - 1) >> 20)
                         .arg(kMaxPictureFileBytes >> 20));
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        refuse(path, info.isReadable() ? QStringLiteral("无法打开该文件。")
                                       : QStringLiteral("没有读取该文件的权限。"));
    QByteArray bytes = file.read(kMaxPictureFileBytes);
    if (file.error() != QFileDevice::NoError)
        refuse(path, QStringLiteral("读取文件时出错。"));
    return bytes;
}

#endif

} // namespace

Picture decodePicture(const QByteArray &bytes, const QString &origin)
{
    if (bytes.isEmpty())
        refuse(origin, QStringLiteral("没有任何数据（0 字节）。"));

    const ByteView data(bytes);
    const std::optional<Format> format = readableFormat(data);
    if (!format) {
        const QString kind = unreadableFormat(data);
        if (kind.isEmpty())
            refuse(origin, QStringLiteral("内容不是可识别的图片。"));
        refuse(origin, QStringLiteral("这是 %1 格式的图片，只能读取 JPEG、PNG、BMP 和 GIF 图片。").arg(kind));
    }

    // Everything that can be told from the structure is checked before the
    // decoder allocates pixels.
    const Layout layout = format->inspect(data);
    if (tooManyPixels(layout.width, layout.height))
        refuse(origin, QStringLiteral("图片尺寸为 %1 × %2 像素，超过了允许的最大值 %3 像素。")
                           .arg(layout.width)
                           .arg(layout.height)
                           .arg(withDigitGroups(kMaxPicturePixels)));
    switch (layout.status) {
    case Status::Complete:
        break;
    case Status::Truncated:
        refuse(origin, QStringLiteral("图片数据不完整，在结尾之前中断（文件可能被截断了）。"));
    case Status::Malformed:
        refuse(origin, QStringLiteral("图片数据已损坏，无法解码。"));
    case Status::Unsupported:
        refuse(origin, QStringLiteral("不支持这种图片编码（%1）。").arg(layout.unsupported));
    }

    raiseAllocationLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format->name);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        refuse(origin, decodeFailure(reader.error(), format->name));
    if (tooManyPixels(image.width(), image.height()))
        refuse(origin, QStringLiteral("图片尺寸为 %1 × %2 像素，超过了允许的最大值 %3 像素。")
                           .arg(image.width())
                           .arg(image.height())
                           .arg(withDigitGroups(kMaxPicturePixels)));
    return Picture(std::move(image), bytes, format->name);
}

Picture LoadPicture(const QString &path)
{
    return decodePicture(readPictureFile(path), path);
}

} // namespace platform
