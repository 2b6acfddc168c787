#include "platform/backend/png_stream.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

using platform::PngStream;

namespace {

// Parses the PNG's chunks, checks every CRC, inflates the IDATs as one zlib
// stream (which checks its Adler-32 and that nothing follows it), undoes
// every filter and prints the pixels as RGBA bytes.
const char *const kPythonDecoder = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, header, ended = 8, b'', None, False
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) == crc, 'bad CRC'
    if kind == b'IHDR': header = struct.unpack('>IIBBBBB', body)
    elif kind == b'IDAT': idat += body
    elif kind == b'IEND': ended = True
    pos += 12 + length
assert ended and pos == len(data)
width, height, depth, colour, _, _, interlace = header
assert depth == 8 and interlace == 0
channels = {2: 3, 6: 4}[colour]
inflater = zlib.decompressobj()
raw = inflater.decompress(idat) + inflater.flush()
assert inflater.eof and not inflater.unused_data, 'the zlib stream does not end where the IDATs do'
stride = width * channels
assert len(raw) == height * (1 + stride)
out, previous = bytearray(), bytearray(stride)
for y in range(height):
    kind, line = raw[y * (1 + stride)], bytearray(raw[y * (1 + stride) + 1:(y + 1) * (1 + stride)])
    for i in range(stride):
        a = line[i - channels] if i >= channels else 0
        b, c = previous[i], previous[i - channels] if i >= channels else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        else: assert kind == 0, 'unknown filter'
    previous = line
    for x in range(width):
        px = line[x * channels:(x + 1) * channels]
        out += px if channels == 4 else px + b'\xff'
sys.stdout.buffer.write(out)
)";

QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 noise = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28);
            image.setPixel(x, y, qRgb((x * 3 + grain) & 255, (y * 5 - grain) & 255, (x + y + grain * 7) & 255));
        }
    }
    return image;
}

QImage screenshotLike(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x3a, 0x6e, 0xa5));
    QPainter painter(&image);
    painter.fillRect(QRect(10, 10, width / 2, height / 2), QColor(0xf0, 0xf0, 0xf0));
    painter.fillRect(QRect(11, 11, width / 2 - 2, 18), QColor(0, 0, 0x80));
    painter.setPen(Qt::black);
    for (int y = 40; y < height; y += 16)
        painter.drawText(14, y, QStringLiteral("File Edit View Caption Picture1"));
    painter.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage withAlpha(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 9 & 255, y * 13 & 255, (x ^ y) & 255, (x * y) & 255));
    return image;
}

// What a decoder must see: straight (not premultiplied) RGBA bytes.
QByteArray rgbaOf(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), rgba.width() * 4);
    return bytes;
}

QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

PngStream::Options forced(PngStream::Filter filter, int level, int stripRows, double storedShare = 0)
{
    PngStream::Options options;
    options.choice = PngStream::Choice{filter, level, storedShare};
    options.stripRows = stripRows;
    options.threads = 4;
    return options;
}

} // namespace

Q_DECLARE_METATYPE(PngStream::Options)

class TestPngStream : public QObject {
    Q_OBJECT

private slots:
    void decodesToThePicture_data();
    void decodesToThePicture();
    void streamedBytesArePrefixesOfTheWhole_data();
    void streamedBytesArePrefixesOfTheWhole();
    void choosesPerPicture_data();
    void choosesPerPicture();
    void storesTheGivenShareOfStrips();
    void alphaStaysWithinItsMemory_data();
    void alphaStaysWithinItsMemory();
    void failsWhenAWorkerThrows_data();
    void failsWhenAWorkerThrows();
    void reportsAPictureItCannotEncode();
    void stopsWhenDestroyedEarly();
};

void TestPngStream::decodesToThePicture_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<PngStream::Options>("options");
    using F = PngStream::Filter;
    const QImage photo = photoLike(301, 203);
    const QImage screen = screenshotLike(640, 200);
    const QImage alpha = withAlpha(97, 45);
    QImage grey(33, 70, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(x * 7 + y * 3);
    QImage indexed = photoLike(40, 30).convertToFormat(QImage::Format_Indexed8);

    QTest::newRow("photo, chosen") << photo << PngStream::Options{};
    QTest::newRow("photo, stored, 7-row strips") << photo << forced(F::None, 0, 7);
    QTest::newRow("photo, Up, level 1, 5-row strips") << photo << forced(F::Up, 1, 5);
    QTest::newRow("photo, Sub, level 2, 64-row strips") << photo << forced(F::Sub, 2, 64);
    QTest::newRow("photo, None, level 1, one-row strips") << photo << forced(F::None, 1, 1);
    QTest::newRow("photo, Up, level 2, a third of the strips stored") << photo << forced(F::Up, 2, 6, 0.34);
    QTest::newRow("photo, Up, level 1, three strips of four stored") << photo << forced(F::Up, 1, 50, 0.75);
    QTest::newRow("screenshot, chosen") << screen << PngStream::Options{};
    QTest::newRow("screenshot, Up, level 2, 3-row strips") << screen << forced(F::Up, 2, 3);
    QTest::newRow("screenshot, None, level 3, 16-row strips") << screen << forced(F::None, 3, 16);
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(qRgb(12, 200, 34));
    QTest::newRow("1x1") << dot << PngStream::Options{};
    QTest::newRow("1x1, Up, level 3") << photoLike(1, 1) << forced(F::Up, 3, 64);
    QTest::newRow("odd width, one column") << photoLike(1, 77) << forced(F::Sub, 1, 8);
    QTest::newRow("odd width, one row") << photoLike(1001, 1) << forced(F::Up, 1, 64);
    QTest::newRow("alpha, chosen") << alpha << PngStream::Options{};
    QTest::newRow("alpha, Sub, level 1, 4-row strips") << alpha << forced(F::Sub, 1, 4);
    QTest::newRow("alpha, stored, 4-row strips") << alpha << forced(F::None, 0, 4);
    QTest::newRow("premultiplied alpha, Up")
        << alpha.convertToFormat(QImage::Format_ARGB32_Premultiplied) << forced(F::Up, 1, 10);
    QTest::newRow("greyscale, Up, 9-row strips") << grey << forced(F::Up, 1, 9);
    QTest::newRow("indexed colours, stored") << indexed << forced(F::None, 0, 8);
    // More than one stored block of 65535 bytes in one strip.
    QTest::newRow("wide stored strip") << photoLike(9000, 5) << forced(F::None, 0, 64);
}

void TestPngStream::decodesToThePicture()
{
    QFETCH(QImage, image);
    QFETCH(PngStream::Options, options);
    const QImage &pixel = image;
    const std::unique_ptr<PngStream> stream = PngStream::start(pixel, options);
    const QByteArray png = stream->whole();
    QVERIFY2(!png.isEmpty(), qPrintable(stream->errorString()));
    QVERIFY(stream->isDone());
    QCOMPARE(stream->bytesReadyUpTo(), png.size());
    const QByteArray expected = rgbaOf(pixel);

    QImage qt;
    QVERIFY(qt.loadFromData(png, "PNG"));
    QCOMPARE(qt.size(), pixel.size());
    QCOMPARE(rgbaOf(qt), expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(png), png.size());
    file.close();

    const QByteArray python = runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPythonDecoder), path});
    QCOMPARE(python.size(), expected.size());
    QVERIFY(python == expected);

    const QByteArray magick = runTool(QStringLiteral("convert"), {path, QStringLiteral("-depth"), QStringLiteral("8"),
                                                                 QStringLiteral("rgba:-")});
    QCOMPARE(magick.size(), expected.size());
    QVERIFY(magick == expected);
}

void TestPngStream::streamedBytesArePrefixesOfTheWhole_data()
{
    QTest::addColumn<PngStream::Options>("options");
    QTest::newRow("compressed") << forced(PngStream::Filter::Up, 1, 4);
    QTest::newRow("stored") << forced(PngStream::Filter::None, 0, 4);
}

void TestPngStream::streamedBytesArePrefixesOfTheWhole()
{
    QFETCH(PngStream::Options, options);
    const QImage image = photoLike(700, 600);
    std::mutex mutex;
    std::vector<QByteArray> seen;
    PngStream *stream = nullptr;
    std::unique_ptr<PngStream> owner = PngStream::start(image, options, [&] {
        const std::lock_guard lock(mutex);
        if (stream)
            seen.push_back(stream->readyBytes().toByteArray());
    });
    {
        const std::lock_guard lock(mutex);
        stream = owner.get();
    }
    // A reader that takes what is ready as it comes.
    QByteArray read;
    for (qsizetype have = 0; !owner->isDone() && !owner->hasFailed();) {
        have = owner->waitForMore(have, 10000);
        read = owner->readyBytes().toByteArray();
    }
    const QByteArray png = owner->whole();
    QVERIFY(!png.isEmpty());
    QCOMPARE(owner->readyBytes().toByteArray(), png);
    QVERIFY(png.startsWith(read));
    const std::lock_guard lock(mutex);
    QVERIFY(seen.size() > 1);
    qsizetype previous = 0;
    for (const QByteArray &prefix : seen) {
        QVERIFY(png.startsWith(prefix));
        QVERIFY(prefix.size() >= previous);
        previous = prefix.size();
    }
    QVERIFY(seen.front().size() < png.size());
}

void TestPngStream::choosesPerPicture_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<double>("readerBytesPerSecond");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("compressed");
    QImage noise(600, 400, QImage::Format_RGB32);
    quint32 seed = 5;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    const QImage screen = screenshotLike(1200, 800);
    QTest::newRow("screenshot, slow reader") << screen << 50e6 << 4 << true;
    QTest::newRow("noise, any reader") << noise << 50e6 << 4 << false;
    QTest::newRow("screenshot, reader faster than any compressor") << screen << 1e15 << 1 << false;
}

void TestPngStream::choosesPerPicture()
{
    QFETCH(QImage, image);
    QFETCH(double, readerBytesPerSecond);
    QFETCH(int, threads);
    QFETCH(bool, compressed);
    PngStream::Options options;
    options.readerBytesPerSecond = readerBytesPerSecond;
    options.threads = threads;
    const std::unique_ptr<PngStream> stream = PngStream::start(image, options);
    const QByteArray png = stream->whole();
    QVERIFY(!png.isEmpty());
    QCOMPARE(stream->choice().level > 0, compressed);
    const qsizetype raw = qsizetype(image.width() * 3 + 1) * image.height();
    if (compressed)
        QVERIFY(png.size() < raw / 4);
    else
        QVERIFY(png.size() > raw);
    QImage back;
    QVERIFY(back.loadFromData(png, "PNG"));
    QCOMPARE(rgbaOf(back), rgbaOf(image));
}

void TestPngStream::storesTheGivenShareOfStrips()
{
    // A flat picture compresses to almost nothing, while each stored strip
    // costs its raw size, so the size grows with the share.
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(qRgb(40, 90, 160));
    const qsizetype strip = (400 * 3 + 1) * 10;
    std::vector<qsizetype> sizes;
    for (const double share : {0.0, 0.25, 0.5}) {
        const std::unique_ptr<PngStream> stream =
            PngStream::start(image, forced(PngStream::Filter::Up, 2, 10, share));
        sizes.push_back(stream->whole().size());
        QCOMPARE(stream->choice().storedShare, share);
    }
    // 40 strips: a quarter of them is 10 stored strips more each time.
    QVERIFY(sizes[1] - sizes[0] > 9 * strip);
    QVERIFY(sizes[2] - sizes[1] > 9 * strip);
    QVERIFY(sizes[2] - sizes[0] < 21 * strip);
}

void TestPngStream::alphaStaysWithinItsMemory_data()
{
    QTest::addColumn<double>("readerBytesPerSecond");
    QTest::addColumn<int>("threads");
    QTest::newRow("reader faster than any compressor") << 1e15 << 1;
    QTest::newRow("reader faster than any compressor, many threads") << 1e15 << 6;
    QTest::newRow("slow reader") << 50e6 << 2;
}

void TestPngStream::alphaStaysWithinItsMemory()
{
    // Stored, an alpha picture's PNG is larger than its pixels; the strips
    // stored to keep a fast reader going must leave it within 0.8 of them.
    QFETCH(double, readerBytesPerSecond);
    QFETCH(int, threads);
    const QImage image = withAlpha(1500, 1200);
    PngStream::Options options;
    options.readerBytesPerSecond = readerBytesPerSecond;
    options.threads = threads;
    options.stripRows = 16;
    const std::unique_ptr<PngStream> stream = PngStream::start(image, options);
    const QByteArray png = stream->whole();
    QVERIFY2(!png.isEmpty(), qPrintable(stream->errorString()));
    QCOMPARE_LE(double(png.size()), 0.8 * image.width() * image.height() * 4);
    QVERIFY(stream->choice().level > 0);
    QImage back;
    QVERIFY(back.loadFromData(png, "PNG"));
    QCOMPARE(rgbaOf(back), rgbaOf(image));
}

void TestPngStream::failsWhenAWorkerThrows_data()
{
    QTest::addColumn<PngStream::Options>("options");
    QTest::addColumn<int>("throwAt");
    QTest::addColumn<bool>("outOfMemory");
    QTest::addColumn<QString>("error");
    using F = PngStream::Filter;
    // 600 rows in 10-row strips: 60 strips.
    QTest::newRow("compressed, first strip") << forced(F::Up, 2, 10) << 0 << false << "worker broke";
    QTest::newRow("compressed, mid-way") << forced(F::Up, 1, 10) << 31 << false << "worker broke";
    QTest::newRow("compressed, last strip") << forced(F::None, 3, 10) << 59 << false << "worker broke";
    QTest::newRow("stored, mid-way") << forced(F::None, 0, 10) << 17 << false << "worker broke";
    QTest::newRow("half stored, out of memory") << forced(F::Up, 1, 10, 0.5) << 40 << true << "out of memory";
    PngStream::Options chosen;
    chosen.stripRows = 10;
    QTest::newRow("chosen, mid-way") << chosen << 25 << false << "worker broke";
}

void TestPngStream::failsWhenAWorkerThrows()
{
    QFETCH(PngStream::Options, options);
    QFETCH(int, throwAt);
    QFETCH(bool, outOfMemory);
    QFETCH(QString, error);
    std::atomic<int> reached{0};
    options.beforeStrip = [&](int strip) {
        ++reached;
        if (strip != throwAt)
            return;
        if (outOfMemory)
            throw std::bad_alloc();
        throw std::runtime_error("worker broke");
    };
    std::atomic<int> calls{0};
    const std::unique_ptr<PngStream> stream = PngStream::start(photoLike(500, 600), options, [&] { ++calls; });
    QVERIFY(stream->whole().isEmpty());
    QVERIFY(stream->hasFailed());
    QVERIFY(!stream->isDone());
    QCOMPARE(stream->errorString(), error);
    QCOMPARE(stream->waitForMore(stream->bytesReadyUpTo(), 1000), stream->bytesReadyUpTo());
    QVERIFY(reached >= throwAt + 1);
    // The failure is announced, like every change.
    QVERIFY(calls > 0);
    // What was ready before stays a prefix of a PNG: the signature first.
    QVERIFY(stream->readyBytes().startsWith("\x89PNG"));
}

void TestPngStream::reportsAPictureItCannotEncode()
{
    const std::unique_ptr<PngStream> stream = PngStream::start(QImage());
    QVERIFY(stream->whole().isEmpty());
    QVERIFY(stream->hasFailed());
    QVERIFY(!stream->isDone());
    QVERIFY(!stream->errorString().isEmpty());
    QCOMPARE(stream->waitForMore(0, 1000), 0);
}

void TestPngStream::stopsWhenDestroyedEarly()
{
    // Destroying a stream mid-way must neither hang nor call back later.
    const QImage image = photoLike(2000, 1500);
    std::atomic<int> calls{0};
    {
        const std::unique_ptr<PngStream> stream =
            PngStream::start(image, forced(PngStream::Filter::Up, 2, 1), [&] { ++calls; });
        stream->waitForMore(0, 5000);
    }
    const int after = calls.load();
    QTest::qWait(50);
    QCOMPARE(calls.load(), after);
}

QTEST_MAIN(TestPngStream)
#include "tst_png_stream.moc"
