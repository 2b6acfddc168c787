#include "support/form_fixture.h"

#include "platform/clipboard.h"
#include "platform/picture.h"
#include "platform/picture_box.h"
#include "platform/runtime_error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using platform::Picture;

namespace {

const QString kInsert1Path = QStringLiteral("E:\\VB\\qdh_nr_x.jpg");
const QString kInsert2Path = QStringLiteral("E:\\VB\\sstg_x.jpg");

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
const QColor kTopLeft(200, 30, 30);
const QColor kTopRight(30, 60, 200);
const QColor kBottomLeft(30, 160, 60);
const QColor kBottomRight(230, 200, 30);

QImage quadrants(int width = 64, int height = 32)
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

QImage solid(const QColor &colour, int width = 48, int height = 40)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colours at the centres of the four quadrants: top left, top right,
// bottom left, bottom right.
QList<QColor> quadrantColours(const QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4),
            image.pixelColor(w / 4, 3 * h / 4), image.pixelColor(3 * w / 4, 3 * h / 4)};
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

enum class Scan { Baseline, Progressive };

QByteArray encode(const QImage &image, const char *format, Scan scan = Scan::Baseline)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    writer.setProgressiveScanWrite(scan == Scan::Progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// Runs ImageMagick's convert on a PNG of `image` and returns what it
// wrote; empty when convert is not installed or failed.
QByteArray convertWithImageMagick(const QImage &image, const QStringList &options, const QString &outputName)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    QTemporaryDir dir;
    if (convert.isEmpty() || !dir.isValid() || !image.save(dir.filePath(QStringLiteral("in.png"))))
        return {};
    QProcess process;
    process.start(convert, QStringList{dir.filePath(QStringLiteral("in.png"))} + options
                               + QStringList{dir.filePath(outputName)});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QFile output(dir.filePath(outputName));
    return output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
}

const QStringList kRunLengthBmp = {"-colors", "200", "-type", "Palette", "-compress", "RLE",
                                   "-define", "bmp:format=bmp3"};

// The position of the first frame header (SOF0 to SOF15) of a JPEG.
qsizetype jpegFrameHeader(const QByteArray &jpeg)
{
    for (qsizetype pos = 2; pos + 4 <= jpeg.size();) {
        const auto marker = uchar(jpeg.at(pos + 1));
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return pos;
        pos += 2 + (uchar(jpeg.at(pos + 2)) << 8 | uchar(jpeg.at(pos + 3)));
    }
    return -1;
}

// The frame marker and the number of colour components of a JPEG, so that
// a fixture can be shown to be the kind of JPEG it is meant to be.
std::pair<int, int> jpegFrame(const QByteArray &jpeg)
{
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0 || pos + 10 > jpeg.size())
        return {0, 0};
    return {uchar(jpeg.at(pos + 1)), uchar(jpeg.at(pos + 9))};
}

// The same JPEG with a frame header that claims another size.
QByteArray withClaimedSize(QByteArray jpeg, quint16 width, quint16 height)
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

// The same JPEG with an EXIF block whose only entry is its orientation.
QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("II*\0\x08\0\0\0", 8);                // little-endian TIFF, first IFD at 8
    exif += QByteArray("\x01\0", 2);                         // one entry
    exif += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8);       // Orientation, SHORT, count 1
    exif += char(orientation & 0xFF);
    exif += char(orientation >> 8);
    exif += QByteArray(2, '\0');                             // padding of the value
    exif += QByteArray(4, '\0');                             // no next IFD
    const qsizetype length = exif.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// The same JPEG with its frame header claiming 12-bit samples.
QByteArray withPrecision12(QByteArray jpeg)
{
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0)
        return {};
    jpeg[pos + 4] = char(12);
    return jpeg;
}

// The same JPEG with its scan repeated `count` times.
QByteArray withRepeatedScan(const QByteArray &jpeg, int count)
{
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    if (scan < 0 || !jpeg.endsWith("\xFF\xD9"))
        return {};
    return jpeg.left(scan) + jpeg.mid(scan, jpeg.size() - 2 - scan).repeated(count) + jpeg.right(2);
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(crc32(typed));
}

QByteArray pngBomb()
{
    const QByteArray header = bigEndian32(65535) + bigEndian32(65535) + QByteArray("\x08\x02\0\0\0", 5);
    const QByteArray someDeflate("\x78\x9c\xed\xc1\x01\x0d\0\0\0\xc2\xa0\xf7\x4f\x6d\x0e\x37\xa0\0\0\0\0", 21);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", someDeflate)
        + pngChunk("IEND", {});
}

QByteArray gifBomb()
{
    QByteArray gif("GIF89a\xFF\xFF\xFF\xFF\x80\0\0", 13); // 65535 x 65535, two-colour table
    gif += QByteArray("\0\0\0\xFF\xFF\xFF", 6);
    gif += QByteArray("\x2C\0\0\0\0\xFF\xFF\xFF\xFF\0", 10); // one frame of the same size
    gif += QByteArray("\x02\x02\x44\x01\0\x3B", 6);
    return gif;
}

QByteArray bmpBomb()
{
    QByteArray bmp("BM\0\0\0\0\0\0\0\0\x36\0\0\0", 14);
    bmp += QByteArray("\x28\0\0\0\xFF\xFF\0\0\xFF\xFF\0\0\x01\0\x18\0", 16); // 65535 x 65535, 24 bits
    bmp += QByteArray(24, '\0');
    return bmp;
}

QByteArray truncated(const QByteArray &bytes, double fraction)
{
    return bytes.left(qsizetype(double(bytes.size()) * fraction));
}

// A photo-like picture, so that its JPEG has entropy-coded data worth cutting.
QImage photoLike(int width = 320, int height = 240)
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

// LoadPicture with its error, if any, handed back instead of thrown, so
// that a test fails with the message.
Picture loadPicture(const QString &path, QString &error)
{
    try {
        return platform::LoadPicture(path);
    } catch (const platform::RuntimeError &failure) {
        error = failure.message();
        return {};
    }
}

bool sameImage(const QImage &a, const QImage &b)
{
    return a.size() == b.size()
        && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

#ifdef Q_OS_LINUX
// Makes this thread reach files as an ordinary user while it lives, so that
// file permissions apply even when the tests run as root.
class FilesAsOrdinaryUser {
public:
    static constexpr uid_t kNobody = 65534;
    FilesAsOrdinaryUser() : m_previous(uid_t(setfsuid(kNobody))) {}
    ~FilesAsOrdinaryUser() { setfsuid(m_previous); }
    FilesAsOrdinaryUser(const FilesAsOrdinaryUser &) = delete;
    FilesAsOrdinaryUser &operator=(const FilesAsOrdinaryUser &) = delete;

private:
    uid_t m_previous;
};
#endif

enum class Setup { Bytes, Nothing, NoFolder, Folder, Unreadable, NamedPipe, DeviceLink, Oversized };

} // namespace

Q_DECLARE_METATYPE(Setup)

class tst_Pictures : public QObject {
    Q_OBJECT

private slots:
    void formatsAreDecidedByContent_data();
    void formatsAreDecidedByContent();
    void exifOrientationIsApplied_data();
    void exifOrientationIsApplied();
    void largePhotoLoads();
    void badFileIsReportedAndChangesNothing_data();
    void badFileIsReportedAndChangesNothing();
    void decodedBytesNameTheirOrigin();
    void textBoxFocusOpensNothing_data();
    void textBoxFocusOpensNothing();
    void insertChangesOnlyTheFocusedBox_data();
    void insertChangesOnlyTheFocusedBox();
    void eachRunReadsTheFileAfresh();
    void loadedPictureCopiesAndPastes();
    void bundledSamplesLoad();
};

void tst_Pictures::formatsAreDecidedByContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("jpegMarker");     // expected frame marker; 0 for other formats
    QTest::addColumn<int>("jpegComponents"); // expected colour components
    QTest::addColumn<QList<QColor>>("colours");
    QTest::addColumn<int>("tolerance");

    const QImage image = quadrants();
    const QList<QColor> colours = quadrantColours(image);
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const QList<QColor> greys = quadrantColours(grey);
    const QImage deep = image.convertToFormat(QImage::Format_RGBA64);

    QTest::newRow("baseline jpeg named .png")
        << encode(image, "jpeg") << "photo.png" << QByteArray("jpeg") << 0xC0 << 3 << colours << 24;
    QTest::newRow("progressive jpeg named .bmp") << encode(image, "jpeg", Scan::Progressive) << "photo.bmp"
                                                 << QByteArray("jpeg") << 0xC2 << 3 << colours << 24;
    QTest::newRow("greyscale jpeg named .gif")
        << encode(grey, "jpeg") << "photo.gif" << QByteArray("jpeg") << 0xC0 << 1 << greys << 8;
    QTest::newRow("cmyk jpeg named .png")
        << convertWithImageMagick(image, {"-colorspace", "CMYK", "-quality", "95"}, "out.jpg") << "photo.png"
        << QByteArray("jpeg") << 0xC0 << 4 << colours << 32;
    QTest::newRow("jpeg with no extension")
        << encode(image, "jpeg") << "photo" << QByteArray("jpeg") << 0xC0 << 3 << colours << 24;
    QTest::newRow("png named .jpg")
        << encode(image, "png") << "qdh_nr_x.jpg" << QByteArray("png") << 0 << 0 << colours << 0;
    QTest::newRow("16-bit png named .jpg")
        << encode(deep, "png") << "qdh_nr_x.jpg" << QByteArray("png") << 0 << 0 << colours << 1;
    QTest::newRow("bmp named .jpg")
        << encode(image, "bmp") << "qdh_nr_x.jpg" << QByteArray("bmp") << 0 << 0 << colours << 0;
    QTest::newRow("run-length encoded bmp named .jpg")
        << convertWithImageMagick(image, kRunLengthBmp, "out.bmp") << "qdh_nr_x.jpg" << QByteArray("bmp") << 0
        << 0 << colours << 0;
    QTest::newRow("gif named .jpg") << convertWithImageMagick(image, {}, "out.gif") << "qdh_nr_x.jpg"
                                    << QByteArray("gif") << 0 << 0 << colours << 0;
}

void tst_Pictures::formatsAreDecidedByContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, format);
    QFETCH(int, jpegMarker);
    QFETCH(int, jpegComponents);
    QFETCH(QList<QColor>, colours);
    QFETCH(int, tolerance);
    if (bytes.isNull())
        QSKIP("this picture cannot be made here (no ImageMagick, or no writer for its format)");
    if (jpegMarker != 0)
        QCOMPARE(jpegFrame(bytes), std::make_pair(jpegMarker, jpegComponents));

    DriveE drive;
    QVERIFY(drive.write(fileName, bytes));
    QString error;
    const Picture picture = loadPicture(QStringLiteral("E:\\VB\\") + fileName, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(picture.size(), QSize(64, 32));
    QCOMPARE(picture.encodedFormat(), format);
    QCOMPARE(picture.encoded(), bytes);
    const QList<QColor> actual = quadrantColours(picture.image());
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(actual[i], colours[i], tolerance),
                 qPrintable(QStringLiteral("quadrant %1 is %2, expected %3")
                                .arg(i)
                                .arg(actual[i].name(), colours[i].name())));
}

void tst_Pictures::exifOrientationIsApplied_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QColor>>("corners"); // top left, top right, bottom left, bottom right

    const QColor R = kTopLeft, B = kTopRight, G = kBottomLeft, Y = kBottomRight;
    const QSize wide(64, 32), tall(32, 64);
    QTest::newRow("1 as stored") << 1 << wide << QList<QColor>{R, B, G, Y};
    QTest::newRow("2 mirrored") << 2 << wide << QList<QColor>{B, R, Y, G};
    QTest::newRow("3 upside down") << 3 << wide << QList<QColor>{Y, G, B, R};
    QTest::newRow("4 flipped") << 4 << wide << QList<QColor>{G, Y, R, B};
    QTest::newRow("5 transposed") << 5 << tall << QList<QColor>{R, G, B, Y};
    QTest::newRow("6 turned clockwise") << 6 << tall << QList<QColor>{G, R, Y, B};
    QTest::newRow("7 transversed") << 7 << tall << QList<QColor>{Y, B, G, R};
    QTest::newRow("8 turned anticlockwise") << 8 << tall << QList<QColor>{B, Y, R, G};
}

void tst_Pictures::exifOrientationIsApplied()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QList<QColor>, corners);

    const QByteArray photo = withExifOrientation(encode(quadrants(), "jpeg"), quint16(orientation));
    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), photo));
    QString error;
    const Picture picture = loadPicture(kInsert1Path, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(picture.size(), size);
    QCOMPARE(picture.encoded(), photo);
    const QList<QColor> actual = quadrantColours(picture.image());
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(actual[i], corners[i], 24),
                 qPrintable(QStringLiteral("corner %1 is %2, expected %3").arg(i).arg(actual[i].name(),
                                                                                      corners[i].name())));
}

// Qt's reader refuses a 48 megapixel photo by default; ours must not.
void tst_Pictures::largePhotoLoads()
{
    QImage photo(8000, 6000, QImage::Format_RGB32);
    photo.fill(QColor(40, 90, 160));
    QPainter(&photo).fillRect(0, 0, 4000, 3000, QColor(220, 120, 40));
    const QByteArray bytes = encode(photo, "jpeg");
    QVERIFY(!bytes.isEmpty());
    photo = QImage();

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), bytes));
    QString error;
    const Picture picture = loadPicture(kInsert1Path, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(picture.size(), QSize(8000, 6000));
    QVERIFY(near(picture.image().pixelColor(100, 100), QColor(220, 120, 40), 8));
    QVERIFY(near(picture.image().pixelColor(7900, 5900), QColor(40, 90, 160), 8));
}

void tst_Pictures::badFileIsReportedAndChangesNothing_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray jpeg = encode(photoLike(), "jpeg");
    const QByteArray progressive = encode(photoLike(), "jpeg", Scan::Progressive);
    const QByteArray small = encode(quadrants(16, 16), "jpeg");
    const QString incomplete = QStringLiteral("不完整");
    const QString tooLarge = QStringLiteral("超过了允许的最大值 150,000,000 像素");

    QTest::newRow("missing file") << Setup::Nothing << QByteArray() << QStringLiteral("文件不存在");
    QTest::newRow("missing folder") << Setup::NoFolder << QByteArray() << QStringLiteral("文件夹不存在");
    QTest::newRow("folder at the path") << Setup::Folder << QByteArray() << QStringLiteral("是一个文件夹");
    QTest::newRow("no read permission") << Setup::Unreadable << jpeg << QStringLiteral("没有读取该文件的权限");
    QTest::newRow("named pipe at the path") << Setup::NamedPipe << QByteArray() << QStringLiteral("不是普通文件");
    QTest::newRow("link to an endless device") << Setup::DeviceLink << QByteArray()
                                               << QStringLiteral("不是普通文件");
    QTest::newRow("file over the size limit") << Setup::Oversized << QByteArray() << QStringLiteral("文件过大");
    QTest::newRow("empty file") << Setup::Bytes << QByteArray("") << QStringLiteral("0 字节");
    QTest::newRow("jpeg cut in the middle") << Setup::Bytes << truncated(jpeg, 0.6) << incomplete;
    QTest::newRow("jpeg cut before its last two bytes") << Setup::Bytes << jpeg.chopped(2) << incomplete;
    QTest::newRow("jpeg cut inside its header") << Setup::Bytes << jpeg.left(40) << incomplete;
    QTest::newRow("progressive jpeg cut between scans") << Setup::Bytes << truncated(progressive, 0.5)
                                                        << incomplete;
    QTest::newRow("png cut in the middle") << Setup::Bytes << truncated(encode(photoLike(), "png"), 0.6)
                                           << incomplete;
    QTest::newRow("bmp cut in the middle") << Setup::Bytes << truncated(encode(photoLike(), "bmp"), 0.6)
                                           << incomplete;
    const QByteArray rle = convertWithImageMagick(photoLike(), kRunLengthBmp, "out.bmp");
    QTest::newRow("run-length encoded bmp cut in the middle")
        << Setup::Bytes << (rle.isEmpty() ? QByteArray() : truncated(rle, 0.6)) << incomplete;
    const QByteArray gif = convertWithImageMagick(photoLike(), {}, "out.gif");
    QTest::newRow("gif cut in the middle") << Setup::Bytes << (gif.isEmpty() ? QByteArray() : truncated(gif, 0.6))
                                           << incomplete;
    QTest::newRow("jpeg with a broken segment length")
        << Setup::Bytes << QByteArray("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8) << QStringLiteral("已损坏");
    QTest::newRow("jpeg with 12-bit samples") << Setup::Bytes << withPrecision12(small)
                                              << QStringLiteral("12 位精度");
    QTest::newRow("jpeg with over a thousand scans") << Setup::Bytes << withRepeatedScan(small, 1001)
                                                     << QStringLiteral("扫描段");
    QTest::newRow("text file named .jpg") << Setup::Bytes << QByteArray("This is not a picture.\r\n")
                                          << QStringLiteral("不是可识别的图片");
    QTest::newRow("jpeg claiming 65535 x 65535") << Setup::Bytes << withClaimedSize(small, 65535, 65535)
                                                 << tooLarge;
    QTest::newRow("jpeg claiming one row over the limit") << Setup::Bytes
                                                          << withClaimedSize(small, 15000, 10001) << tooLarge;
    QTest::newRow("jpeg claiming the limit, with no data for it")
        << Setup::Bytes << withClaimedSize(small, 15000, 10000).chopped(2) << incomplete;
    QTest::newRow("png claiming 65535 x 65535") << Setup::Bytes << pngBomb() << tooLarge;
    QTest::newRow("gif claiming 65535 x 65535") << Setup::Bytes << gifBomb() << tooLarge;
    QTest::newRow("bmp claiming 65535 x 65535") << Setup::Bytes << bmpBomb() << tooLarge;
    // Found by fuzzing: an empty screen whose one frame stands far out on it.
    QTest::newRow("gif frame placed beyond a zero-height screen")
        << Setup::Bytes
        << QByteArray("GIF89a\x03&\0\0\0\0\0,\xf4\x89PNG\r\n\x1a\n\0\0\0\rIHD0R\0\xc6\xff\xff\xff`\0\0:\x06`\x82", 44)
        << tooLarge;
    QTest::newRow("ppm named .jpg") << Setup::Bytes << encode(quadrants(), "ppm") << QStringLiteral("PNM 格式");
    QTest::newRow("tiff named .jpg") << Setup::Bytes << encode(quadrants(), "tiff") << QStringLiteral("TIFF 格式");
}

namespace {

// Puts the bad file of `setup` at E:\VB\<name>.
void makeBadFile(const DriveE &drive, const QString &name, Setup setup, const QByteArray &bytes)
{
    const QString local = drive.vb(name);
    switch (setup) {
    case Setup::Bytes:
        QVERIFY(drive.write(name, bytes));
        break;
    case Setup::Nothing:
        break;
    case Setup::NoFolder:
        QVERIFY(QDir(drive.root()).rmdir(QStringLiteral("VB")));
        break;
    case Setup::Folder:
        QVERIFY(QDir().mkdir(local));
        break;
    case Setup::Unreadable:
        QVERIFY(drive.write(name, bytes));
        QVERIFY(QFile::setPermissions(local, QFileDevice::WriteOwner));
        break;
    case Setup::NamedPipe:
#ifdef Q_OS_LINUX
        QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0644), 0);
#endif
        break;
    case Setup::DeviceLink:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), local));
        break;
    case Setup::Oversized: {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(platform::kMaxPictureFileBytes + 1)); // sparse: takes no disk space
        break;
    }
    }
}

} // namespace

void tst_Pictures::badFileIsReportedAndChangesNothing()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    if (setup == Setup::Bytes && bytes.isNull())
        QSKIP("this picture cannot be made here (no ImageMagick, or no writer for its format)");
#ifndef Q_OS_LINUX
    if (setup == Setup::NamedPipe || setup == Setup::DeviceLink || setup == Setup::Unreadable)
        QSKIP("this case is made with Linux file system calls");
#endif

    DriveE drive;
    QVERIFY(drive.isValid());
    for (const QString &name : {QStringLiteral("qdh_nr_x.jpg"), QStringLiteral("sstg_x.jpg")}) {
        makeBadFile(drive, name, setup, bytes);
        if (QTest::currentTestFailed())
            return;
    }

    FormFixture fixture;
    const QImage previous = solid(QColor(10, 120, 10));
    fixture.pictureBox("Picture1")->setPicture(Picture(previous));
    fixture.focus("Picture1");

#ifdef Q_OS_LINUX
    // Root reads every file, so then the commands run with an ordinary
    // user's file rights; the folders have to let that user in.
    std::optional<FilesAsOrdinaryUser> asUser;
    if (setup == Setup::Unreadable && ::geteuid() == 0) {
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(drive.root(), open));
        QVERIFY(QFile::setPermissions(drive.root() + QStringLiteral("/VB"), open));
        asUser.emplace();
        const int probe = ::open(QFile::encodeName(drive.vb(QStringLiteral("sstg_x.jpg"))).constData(), O_RDONLY);
        if (probe >= 0) {
            ::close(probe);
            QSKIP("running as root, and file permissions cannot be made to apply here");
        }
    }
#endif
    fixture.choose("MenuPicInsert1");
    fixture.choose("MenuPicInsert2");
#ifdef Q_OS_LINUX
    asUser.reset();
#endif

    QCOMPARE(fixture.errors().size(), 2);
    const QStringList paths = {kInsert1Path, kInsert2Path};
    for (int i = 0; i < 2; ++i) {
        const QString &message = fixture.errors().at(i);
        QVERIFY2(message.contains(paths[i]), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(!message.contains(drive.root()), qPrintable(message));
    }
    QVERIFY(sameImage(fixture.pictureBox("Picture1")->picture().image(), previous));
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
    QVERIFY(fixture.form().isVisible());
    QVERIFY(!fixture.action("MenuEditPaste")->isEnabled());
    QVERIFY(platform::Clipboard::GetText().isEmpty());
    QVERIFY(platform::Clipboard::GetData().isNull());
}

void tst_Pictures::decodedBytesNameTheirOrigin()
{
    const QString origin = QStringLiteral("剪贴板中的图片");
    const QByteArray jpeg = encode(quadrants(), "jpeg");

    const Picture picture = platform::decodePicture(jpeg, origin);
    QCOMPARE(picture.size(), QSize(64, 32));
    QCOMPARE(picture.encodedFormat(), QByteArray("jpeg"));

    try {
        platform::decodePicture(jpeg.left(jpeg.size() / 2), origin);
        QFAIL("half a JPEG was accepted");
    } catch (const platform::RuntimeError &error) {
        QVERIFY2(error.message().contains(origin), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("不完整")), qPrintable(error.message()));
    }
}

void tst_Pictures::textBoxFocusOpensNothing_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QByteArray>("command");

    for (const char *box : {"Text1", "Text2"})
        for (const char *command : {"MenuPicInsert1", "MenuPicInsert2"})
            QTest::addRow("%s, %s", box, command) << QByteArray(box) << QByteArray(command);
}

// With no picture files at all, any attempt to open one would be reported.
void tst_Pictures::textBoxFocusOpensNothing()
{
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, command);

    DriveE drive;
    FormFixture fixture;
    fixture.focus(box.constData());
    fixture.choose(command.constData());

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    QVERIFY(fixture.pictureBox("Picture1")->picture().isNull());
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
}

void tst_Pictures::insertChangesOnlyTheFocusedBox_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QByteArray>("other");

    QTest::newRow("Picture1") << QByteArray("Picture1") << QByteArray("Picture2");
    QTest::newRow("Picture2") << QByteArray("Picture2") << QByteArray("Picture1");
}

// Running one command after the other on the same box leaves the picture
// of the last one there, and the other box as it was.
void tst_Pictures::insertChangesOnlyTheFocusedBox()
{
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, other);

    const QImage first = solid(QColor(230, 40, 40), 48, 40);
    const QImage second = solid(QColor(40, 40, 230), 30, 50);
    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), encode(first, "png")));
    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), encode(second, "png")));

    FormFixture fixture;
    const QImage untouched = solid(QColor(10, 120, 10));
    fixture.pictureBox(other.constData())->setPicture(Picture(untouched));
    fixture.focus(box.constData());

    fixture.choose("MenuPicInsert1");
    QVERIFY(sameImage(fixture.pictureBox(box.constData())->picture().image(), first));
    fixture.choose("MenuPicInsert2");
    QVERIFY(sameImage(fixture.pictureBox(box.constData())->picture().image(), second));
    fixture.choose("MenuPicInsert1");
    QVERIFY(sameImage(fixture.pictureBox(box.constData())->picture().image(), first));

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    QVERIFY(sameImage(fixture.pictureBox(other.constData())->picture().image(), untouched));
    QVERIFY(!fixture.action("MenuEditPaste")->isEnabled());
    QVERIFY(platform::Clipboard::GetData().isNull());
}

// The second file has the same size and kind as the first, so only reading
// it again can show the change.
void tst_Pictures::eachRunReadsTheFileAfresh()
{
    const QByteArray before = encode(solid(QColor(230, 40, 40)), "bmp");
    const QByteArray after = encode(solid(QColor(40, 40, 230)), "bmp");
    QCOMPARE(before.size(), after.size());

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), before));
    FormFixture fixture;
    fixture.focus("Picture2");
    fixture.choose("MenuPicInsert2");
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), solid(QColor(230, 40, 40))));

    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), after));
    fixture.choose("MenuPicInsert2");
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), solid(QColor(40, 40, 230))));

    QVERIFY(QFile::remove(drive.vb(QStringLiteral("sstg_x.jpg"))));
    fixture.choose("MenuPicInsert2");
    QCOMPARE(fixture.errors().size(), 1);
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), solid(QColor(40, 40, 230))));
}

void tst_Pictures::loadedPictureCopiesAndPastes()
{
    const QByteArray photo = encode(photoLike(), "jpeg");
    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), photo));

    FormFixture fixture;
    fixture.focus("Picture1");
    fixture.choose("MenuPicInsert1");
    const Picture loaded = fixture.pictureBox("Picture1")->picture();
    QCOMPARE(loaded.encoded(), photo);
    QCOMPARE(loaded.encodedFormat(), QByteArray("jpeg"));

    fixture.choose("MenuEditCopy");
    fixture.focus("Picture2");
    fixture.choose("MenuEditPaste");

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), loaded.image()));
    QVERIFY(sameImage(fixture.pictureBox("Picture1")->picture().image(), loaded.image()));
}

void tst_Pictures::bundledSamplesLoad()
{
    const QString first = QFINDTESTDATA("../assets/drive-e/VB/qdh_nr_x.jpg");
    const QString second = QFINDTESTDATA("../assets/drive-e/VB/sstg_x.jpg");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    for (const QString &sample : {first, second}) {
        QVERIFY2(QFileInfo(sample).size() > 0, qPrintable(sample));
        QVERIFY2(QFileInfo(sample).size() < 300 * 1024, qPrintable(sample));
    }

    DriveE drive;
    QVERIFY(QFile::copy(first, drive.vb(QStringLiteral("qdh_nr_x.jpg"))));
    QVERIFY(QFile::copy(second, drive.vb(QStringLiteral("sstg_x.jpg"))));
    FormFixture fixture;
    fixture.focus("Picture1");
    fixture.choose("MenuPicInsert1");
    fixture.focus("Picture2");
    fixture.choose("MenuPicInsert2");

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    const Picture one = fixture.pictureBox("Picture1")->picture();
    const Picture two = fixture.pictureBox("Picture2")->picture();
    QCOMPARE(one.encodedFormat(), QByteArray("jpeg"));
    QCOMPARE(two.encodedFormat(), QByteArray("jpeg"));
    QVERIFY(!one.isNull() && !two.isNull());
    QVERIFY(one.size() != two.size());
}

QTEST_MAIN(tst_Pictures)
#include "tst_pictures.moc"
