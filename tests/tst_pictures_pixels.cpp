#include "tst_pictures_helpers.h"

#include "platform/backend/pictures/jpeg_part.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QGuiApplication>
#include <QProcess>

#include <cstdio>

using namespace pictest;

namespace {

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}

// A run-length encoded BMP (`bitsPerPixel` 8 or 4) of `rle` codes, whose
// palette gives index i the colour (i, 255 - i, 7i).
QByteArray runLengthBmp(int width, int height, int bitsPerPixel, const QByteArray &rle)
{
    QByteArray palette;
    for (int i = 0; i < (1 << bitsPerPixel); ++i)
        palette += char((i * 7) & 0xFF) + QByteArray(1, char(255 - i)) + char(i) + '\0'; // B, G, R, 0
    const quint32 offset = 14 + 40 + quint32(palette.size());
    return "BM" + littleEndian(offset + quint32(rle.size()), 4) + littleEndian(0, 4) + littleEndian(offset, 4)
        + littleEndian(40, 4) + littleEndian(quint32(width), 4) + littleEndian(quint32(height), 4)
        + littleEndian(1, 2) + littleEndian(quint32(bitsPerPixel), 2) + littleEndian(bitsPerPixel == 8 ? 1 : 2, 4)
        + littleEndian(quint32(rle.size()), 4) + littleEndian(2835, 4) + littleEndian(2835, 4)
        + littleEndian(0, 4) + littleEndian(0, 4) + palette + rle;
}

// What a run-length BMP of runLengthBmp() shows: index 0 wherever the codes
// wrote nothing, and `index` in the first `count` pixels of the bottom row.
QImage runLengthExpected(int width, int height, int count = 0, int index = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(0, 255, 0));
    for (int x = 0; x < count; ++x)
        image.setPixel(x, height - 1, qRgb(index, 255 - index, (index * 7) & 0xFF));
    return image;
}

// The 16-bit samples of the test's deep pictures: every pixel differs, and
// those on the diagonal equal the transparent colour key.
quint16 deepSample(int x, int y, int channel)
{
    if (x == y)
        return quint16(0x1234 + channel);
    return quint16((x * 977 + y * 131 + channel * 4099) & 0xFFFF);
}

// A 16-bit PNG, RGB (colour type 2) or grey (0), with a tRNS colour key.
QByteArray deepPngWithColourKey(int size, int colourType)
{
    const int channels = colourType == 2 ? 3 : 1;
    QByteArray rows;
    for (int y = 0; y < size; ++y) {
        rows += '\0';
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < channels; ++c) {
                const quint16 sample = deepSample(x, y, c);
                rows += char(sample >> 8);
                rows += char(sample & 0xFF);
            }
    }
    QByteArray key;
    for (int c = 0; c < channels; ++c)
        key += char((0x1234 + c) >> 8) + QByteArray(1, char((0x1234 + c) & 0xFF));
    const QByteArray header = bigEndian32(quint32(size)) + bigEndian32(quint32(size)) + char(16) + char(colourType)
        + QByteArray(3, '\0');
    const QByteArray compressed = qCompress(rows).mid(4); // zlib stream without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("tRNS", key)
        + pngChunk("IDAT", compressed) + pngChunk("IEND", {});
}

// A GIF of a 4 x 4 screen whose background is colour 0 (black) and whose
// one frame has no pixels, with its empty image data or without it.
QByteArray gifWithEmptyFrame(bool withImageData)
{
    QByteArray gif("GIF89a\x04\0\x04\0\x80\0\0\0\0\0\xFF\xFF\xFF", 19);
    gif += QByteArray("\x2C\0\0\0\0\0\0\0\0\0", 10); // a 0 x 0 frame
    if (withImageData)
        gif += QByteArray("\x02\x01\x2C\0", 4);      // clear code, end code
    return gif + ';';
}

QImage deepExpected(int size, int colourType)
{
    QImage image(size, size, QImage::Format_RGBA64);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const quint16 r = deepSample(x, y, 0);
            const quint16 g = colourType == 2 ? deepSample(x, y, 1) : r;
            const quint16 b = colourType == 2 ? deepSample(x, y, 2) : r;
            image.setPixelColor(x, y, QColor::fromRgba64(r, g, b, x == y ? 0 : 0xFFFF));
        }
    return image;
}

// How many pixels differ, comparing only alpha where both are transparent.
int differingPixels(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return int(expected.width() * expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_RGBA64);
    const QImage e = expected.convertToFormat(QImage::Format_RGBA64);
    int count = 0;
    for (int y = 0; y < e.height(); ++y)
        for (int x = 0; x < e.width(); ++x) {
            const QRgba64 p = a.pixelColor(x, y).rgba64();
            const QRgba64 q = e.pixelColor(x, y).rgba64();
            if (p.alpha() != q.alpha() || (q.alpha() != 0 && p != q))
                ++count;
        }
    return count;
}

QByteArray imageDigest(const QImage &decoded)
{
    const QImage image = decoded.convertToFormat(QImage::Format_RGBA64);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(image.constScanLine(y), qsizetype(image.width()) * 8));
    return QByteArray::number(image.width()) + "x" + QByteArray::number(image.height()) + " " + hash.result().toHex();
}

// What decoding the file at `path` gives, as one line: the size and a
// digest of the pixels, or the reason it was refused. A JPEG is also loaded
// as Insert loads it, with the part a box shows decoded on its own and the
// whole picture on a worker thread.
QByteArray decodingDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable";
    const QByteArray bytes = file.readAll();
    QByteArray digest;
    try {
        digest = imageDigest(platform::decodePicture(bytes, QStringLiteral("file")).image());
    } catch (const platform::RuntimeError &error) {
        return "refused: " + error.message().toUtf8();
    }
    if (!bytes.startsWith("\xFF\xD8"))
        return digest;
    try {
        const Picture loaded = platform::LoadPicture(path);
        // The part on its own, as a box shows it while the whole is decoded:
        // asked of the decoder directly, since the box takes it only while
        // the worker is not done yet.
        QImage part;
        try {
            part = platform::backend::decodeJpegPart(bytes, QRect(0, 0, 150, 100));
        } catch (const std::exception &) {
        }
        return digest + " | " + imageDigest(loaded.image()) + " | " + imageDigest(part);
    } catch (const platform::RuntimeError &error) {
        return digest + " | refused: " + error.message().toUtf8();
    }
}

QByteArray digestInChild(const QString &path, int perturbation)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MALLOC_PERTURB_"), QString::number(perturbation));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--digest"), path});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return "child failed: " + child.readAllStandardError();
    return child.readAllStandardOutput().trimmed();
}

} // namespace

// Every pixel of a picture is defined by its file: the same file gives the
// same pixels whatever the heap held before.
class tst_PicturesPixels : public QObject {
    Q_OBJECT

private slots:
    void unwrittenPixelsTakeTheFormatsMeaning_data();
    void unwrittenPixelsTakeTheFormatsMeaning();
    void heapContentsNeverShow_data();
    void heapContentsNeverShow();
};

void tst_PicturesPixels::unwrittenPixelsTakeTheFormatsMeaning_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");

    QTest::newRow("rle8, end of bitmap only") << runLengthBmp(200, 150, 8, QByteArray("\0\x01", 2))
                                              << runLengthExpected(200, 150);
    QTest::newRow("rle4, end of bitmap only") << runLengthBmp(200, 150, 4, QByteArray("\0\x01", 2))
                                              << runLengthExpected(200, 150);
    QTest::newRow("rle8, only moves") << runLengthBmp(200, 150, 8, QByteArray("\0\x02\x10\x10", 4).repeated(8) + QByteArray("\0\x01", 2))
                                      << runLengthExpected(200, 150);
    QTest::newRow("rle8, one run then the end")
        << runLengthBmp(200, 150, 8, QByteArray("\x05\x09\0\x01", 4)) << runLengthExpected(200, 150, 5, 9);
    QTest::newRow("rle4, one run then the end")
        << runLengthBmp(200, 150, 4, QByteArray("\x06\x99\0\x01", 4)) << runLengthExpected(200, 150, 6, 9);
    QTest::newRow("gif whose frame has no pixels") << gifWithEmptyFrame(true) << solid(Qt::black, 4, 4);
    QTest::newRow("gif whose frame has no pixels and no image data") << gifWithEmptyFrame(false)
                                                                     << solid(Qt::black, 4, 4);
    QTest::newRow("16-bit rgb png with a colour key") << deepPngWithColourKey(96, 2) << deepExpected(96, 2);
    QTest::newRow("16-bit grey png with a colour key") << deepPngWithColourKey(96, 0) << deepExpected(96, 0);
}

void tst_PicturesPixels::unwrittenPixelsTakeTheFormatsMeaning()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);

    // Freed heap memory full of a pattern that no expected pixel has, so that
    // a pixel left unwritten shows it.
    QByteArray(120'000, char(0xA5));
    Picture picture;
    try {
        picture = platform::decodePicture(bytes, QStringLiteral("test"));
    } catch (const platform::RuntimeError &failure) {
        QFAIL(qPrintable(failure.message()));
    }
    QCOMPARE(picture.size(), expected.size());
    QCOMPARE(differingPixels(picture.image(), expected), 0);
}

void tst_PicturesPixels::heapContentsNeverShow_data()
{
    QTest::addColumn<QString>("path");

    QStringList paths;
    for (const char *folder : {"fixtures/pictures", "../fuzz/corpus/fuzz_picture"}) {
        const QString dir = QFINDTESTDATA(folder);
        QVERIFY2(!dir.isEmpty(), folder);
        QDirIterator files(dir, QDir::Files);
        while (files.hasNext())
            paths += files.next();
    }
    // The Debian packages' test pictures too, when tests/corpus/fetch-pictures.sh has fetched them.
    const QDir corpus(QFileInfo(QString::fromUtf8(__FILE__)).dir().filePath(QStringLiteral("../build/picture-corpus/files")));
    for (const QString &name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        const QByteArray start = file.open(QIODevice::ReadOnly) ? file.read(8) : QByteArray();
        if (start.startsWith("\xFF\xD8") || start.startsWith("\x89PNG") || start.startsWith("GIF8")
            || start.startsWith("BM"))
            paths += file.fileName();
    }
    paths.sort();
    for (const QString &path : std::as_const(paths))
        if (!path.endsWith(QStringLiteral(".sh")))
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;

    // The hostile files of the table above, written out for the children.
    static QTemporaryDir made;
    QVERIFY(made.isValid());
    const QList<std::pair<const char *, QByteArray>> hostile = {
        {"rle8-end-only.bmp", runLengthBmp(200, 150, 8, QByteArray("\0\x01", 2))},
        {"rle4-end-only.bmp", runLengthBmp(200, 150, 4, QByteArray("\0\x01", 2))},
        {"rle8-moves-only.bmp", runLengthBmp(200, 150, 8, QByteArray("\0\x02\x10\x10\0\x01", 6))},
        {"rgb16-colour-key.png", deepPngWithColourKey(96, 2)},
        {"grey16-colour-key.png", deepPngWithColourKey(96, 0)},
        {"empty-frame.gif", gifWithEmptyFrame(false)},
        {"photo-larger-than-a-box.jpg", encode(photoLike(400, 300), "jpeg")},
        {"photo-larger-than-a-box-turned.jpg", withExifOrientation(encode(photoLike(400, 300), "jpeg"), 8)},
        {"photo-larger-than-a-box-grey.jpg",
         encode(photoLike(400, 300).convertToFormat(QImage::Format_Grayscale8), "jpeg")},
    };
    for (const auto &[name, bytes] : hostile) {
        QFile file(made.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        QTest::newRow(name) << file.fileName();
    }
}

void tst_PicturesPixels::heapContentsNeverShow()
{
    QFETCH(QString, path);

    const QByteArray first = digestInChild(path, 85);
    const QByteArray second = digestInChild(path, 170);
    QVERIFY2(!first.startsWith("child failed"), first.constData());
    QCOMPARE(first, second);
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--digest") == 0) {
        QGuiApplication app(argc, argv);
        std::puts(decodingDigest(QString::fromLocal8Bit(argv[2])).constData());
        return 0;
    }
    QGuiApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_PicturesPixels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pictures_pixels.moc"
