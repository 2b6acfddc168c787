// The PNG stream's output: valid for every decoder, pixel for pixel, and
// streamed as a prefix of the whole; how it writes each picture.

#include "tst_png_stream_helpers.h"

#include "platform/backend/png/png_encoding.h"

#include <QtEndian>

#include <thread>

#include <zlib.h>

using namespace png_test;

// Qt Test runs each private slot, and a slot ending in _data fills the table of rows its namesake
// is run with. The stream tests share one pattern: PngStream::start() begins the work, whole()
// gives the finished file, and results such as choice() are read after that. checksumIsZlibs()
// stands apart and calls the Adler-32 function directly.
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
    void handsOnTheFirstStripBeforeTheOthers_data();
    void handsOnTheFirstStripBeforeTheOthers();
    void checksumIsZlibs_data();
    void checksumIsZlibs();
};

void TestPngStream::decodesToThePicture_data()
{
    // Column names and types must match the QFETCH lines of the test, which look them up by name
    // while it runs.
    QTest::addColumn<QImage>("image");
    QTest::addColumn<PngStream::Options>("options");
    using F = PngStream::Filter;
    // 203 rows give both kinds of last strip: 7-row strips fit exactly 29 times, while 5-row
    // strips make 41 with 3 rows in the last, and 64-row strips make 4 with 11 rows in the last.
    const QImage photo = photoLike(301, 203);
    const QImage screen = screenshotLike(640, 200);
    const QImage alpha = withAlpha(97, 45);
    QImage grey(33, 70, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(x * 7 + y * 3);
    // Reducing to a palette loses colours, but the expected pixels are taken from this reduced
    // picture, so that loss does not count as a difference.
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
    // With a single row there is no line above; for the Up filter PNG then takes the missing bytes
    // as zero.
    QTest::newRow("1x1, Up, level 3") << photoLike(1, 1) << forced(F::Up, 3, 64);
    QTest::newRow("odd width, one column") << photoLike(1, 77) << forced(F::Sub, 1, 8);
    QTest::newRow("odd width, one row") << photoLike(1001, 1) << forced(F::Up, 1, 64);
    QTest::newRow("alpha, chosen") << alpha << PngStream::Options{};
    QTest::newRow("alpha, Sub, level 1, 4-row strips") << alpha << forced(F::Sub, 1, 4);
    QTest::newRow("alpha, stored, 4-row strips") << alpha << forced(F::None, 0, 4);
    // The expected pixels come from the premultiplied picture too, so the encoder must undo the
    // multiplication with the same rounding as QImage's own conversion.
    QTest::newRow("premultiplied alpha, Up")
        << alpha.convertToFormat(QImage::Format_ARGB32_Premultiplied) << forced(F::Up, 1, 10);
    QTest::newRow("greyscale, Up, 9-row strips") << grey << forced(F::Up, 1, 9);
    QTest::newRow("indexed colours, stored") << indexed << forced(F::None, 0, 8);
    // More than one stored block of 65535 bytes in one strip.
    QTest::newRow("wide stored strip") << photoLike(9000, 5) << forced(F::None, 0, 64);
}

// Decodes one file with three independent decoders, Qt, the Python script and ImageMagick, and
// compares each result with the source's RGBA bytes. python3 and convert must be installed:
// runTool() returns nothing when a tool cannot run, and the size comparison then fails.
void TestPngStream::decodesToThePicture()
{
    QFETCH(QImage, image);
    QFETCH(PngStream::Options, options);
    const QImage &pixel = image;
    const std::unique_ptr<PngStream> stream = PngStream::start(pixel, options);
    // The checks below need the stream to be finished as soon as whole() returns, with the ready
    // count equal to the file's size.
    const QByteArray png = stream->whole();
    QVERIFY2(!png.isEmpty(), qPrintable(stream->errorString()));
    QVERIFY(stream->isDone());
    QCOMPARE(stream->bytesReadyUpTo(), png.size());
    const QByteArray expected = rgbaOf(pixel);

    QImage qt;
    QVERIFY(qt.loadFromData(png, "PNG"));
    // The size needs its own check, because rgbaOf() drops the shape: pictures of 1x77 and 77x1
    // both give 308 bytes.
    QCOMPARE(qt.size(), pixel.size());
    QCOMPARE(rgbaOf(qt), expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(png), png.size());
    // Closing flushes QFile's buffer. Without it the tools below could read a file that is cut
    // short.
    file.close();

    const QByteArray python = runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPythonDecoder), path});
    QCOMPARE(python.size(), expected.size());
    QVERIFY(python == expected);

    // Asks for raw RGBA at 8 bits a channel on standard output, the same layout as rgbaOf() gives,
    // so the bytes compare directly.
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

// Watches one stream from two sides, the callback and a polling loop, and checks that whatever
// either saw is the start of the final file. The 600 rows in 4-row strips make 150 strips, which
// leaves room for many partial states.
void TestPngStream::streamedBytesArePrefixesOfTheWhole()
{
    QFETCH(PngStream::Options, options);
    const QImage image = photoLike(700, 600);
    std::mutex mutex;
    // Guarded by the mutex, since the callback may run on another thread than the test. The locals
    // that the callback and hook capture by reference are declared before owner, so they outlive
    // the stream.
    std::vector<QByteArray> seen;
    PngStream *stream = nullptr;
    // No strip starts before the test holds the stream, so that every
    // report of bytes ready is seen.
    std::atomic<bool> held{false};
    options.beforeStrip = [&held](int) {
        while (!held)
            std::this_thread::yield();
    };
    // The callback goes through the separate pointer because owner gets its value after start()
    // returns; reading owner from another thread before that would be a race. Calls that come
    // while the pointer is null are ignored.
    std::unique_ptr<PngStream> owner = PngStream::start(image, options, [&] {
        const std::lock_guard lock(mutex);
        if (stream)
            seen.push_back(stream->readyBytes().toByteArray());
    });
    {
        const std::lock_guard lock(mutex);
        stream = owner.get();
    }
    // This must follow the assignment of the pointer and precede the reading loop: until it is
    // set, the hook keeps the strips from going on, and a wait for the whole file would not end.
    held = true;
    // A reader that takes what is ready as it comes.
    QByteArray read;
    // Each round asks for more than the last round got. A failed stream ends the loop as well, and
    // the check for an empty file below then reports it.
    for (qsizetype have = 0; !owner->isDone() && !owner->hasFailed();) {
        have = waitForMore(*owner, have, 10000);
        read = owner->readyBytes().toByteArray();
    }
    const QByteArray png = owner->whole();
    QVERIFY(!png.isEmpty());
    QCOMPARE(owner->readyBytes().toByteArray(), png);
    QVERIFY(png.startsWith(read));
    // A late callback may still append to the list, so the lock is kept for the remaining checks.
    // Being declared after owner, it is released before the stream is destroyed.
    const std::lock_guard lock(mutex);
    QVERIFY(seen.size() > 1);
    qsizetype previous = 0;
    for (const QByteArray &prefix : seen) {
        QVERIFY(png.startsWith(prefix));
        // Equal sizes are allowed, because two reports can find the same number of bytes ready; a
        // shrinking count is an error.
        QVERIFY(prefix.size() >= previous);
        previous = prefix.size();
    }
    // The first report must come before the file is complete, otherwise nothing was streamed.
    QVERIFY(seen.front().size() < png.size());
}

void TestPngStream::choosesPerPicture_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<double>("readerBytesPerSecond");
    QTest::addColumn<int>("threads");
    // How many of the strips are written compressed: all, none, only the
    // first, which is written before the choice is made, or any number,
    // where that depends on how fast this build compresses.
    QTest::addColumn<QString>("compressed");
    // The filter it must be written with, where the sample leaves no doubt:
    // a screenshot's Up lines make more bytes than its None lines, so Up
    // saves nothing, whatever the sample's CPU times. -1: any.
    QTest::addColumn<int>("filter");
    QImage noise(600, 400, QImage::Format_RGB32);
    quint32 seed = 5;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            // The multiplication wraps at 32 bits, which is well defined for unsigned values, and
            // the fixed seed gives the same noise on each run.
            seed = seed * 1664525u + 1013904223u;
            // The shift keeps the upper 24 bits, one byte for each colour. The low bits of such a
            // generator repeat after short periods and would give a compressor patterns to find.
            noise.setPixel(x, y, seed >> 8);
        }
    const QImage screen = screenshotLike(1200, 800);
    const int none = int(PngStream::Filter::None);
    QTest::newRow("screenshot, slow reader") << screen << 50e6 << 4 << "all" << none;
    QTest::newRow("screenshot, slow reader, two CPUs") << screen << 50e6 << 2 << "all" << none;
    QTest::newRow("screenshot, fast reader, two CPUs") << screen << 400e6 << 2 << "any" << none;
    QTest::newRow("noise, any reader") << noise << 50e6 << 4 << "none" << -1;
    QTest::newRow("noise, two CPUs") << noise << 400e6 << 2 << "none" << -1;
    QTest::newRow("screenshot, reader faster than any compressor") << screen << 1e15 << 1 << "first" << none;
}

// Leaves the choice to the stream and checks it through choice() and the file's size. The "any"
// rows skip the size checks and still check the filter and the decoded pixels.
void TestPngStream::choosesPerPicture()
{
    QFETCH(QImage, image);
    QFETCH(double, readerBytesPerSecond);
    QFETCH(int, threads);
    QFETCH(QString, compressed);
    QFETCH(int, filter);
    PngStream::Options options;
    options.readerBytesPerSecond = readerBytesPerSecond;
    options.threads = threads;
    const std::unique_ptr<PngStream> stream = PngStream::start(image, options);
    const QByteArray png = stream->whole();
    QVERIFY(!png.isEmpty());
    // Read after whole(), when the choice has been made; the first strip is written before that.
    const PngStream::Choice choice = stream->choice();
    // The size of the unpacked scan lines: one filter byte and three colour bytes a pixel, so it
    // holds for opaque pictures. For 1200x800 this is 3601 * 800 = 2,880,800 bytes.
    const qsizetype raw = qsizetype(image.width() * 3 + 1) * image.height();
    const qsizetype strip = qsizetype(image.width() * 3 + 1) * options.stripRows;
    // Rounds up so that a shorter last strip counts: 800 rows in strips of 64 make 13, the last
    // with 32 rows.
    const int strips = (image.height() + options.stripRows - 1) / options.stripRows;
    if (compressed == QLatin1String("all")) {
        QVERIFY(choice.level > 0);
        QVERIFY(png.size() < raw / 4);
    } else if (compressed == QLatin1String("none")) {
        QCOMPARE(choice.level, 0);
        // Stored data keeps its full size, and the chunk and block headers come on top.
        QVERIFY(png.size() > raw);
    } else if (compressed == QLatin1String("first")) {
        QVERIFY(choice.level > 0);
        // Each strip but the first is stored, 12 of 13 for the 800-row screenshot.
        QCOMPARE(choice.storedShare, double(strips - 1) / strips);
        // The stored strips alone hold raw - strip bytes, since the compressed first strip is a
        // full one. The upper bound holds because that strip saves more than the headers add.
        QVERIFY(png.size() > raw - strip);
        QVERIFY(png.size() < raw);
    }
    if (filter >= 0)
        QCOMPARE(int(choice.filter), filter);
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
    // One strip unpacked: 10 rows of 1201 bytes, 12,010 in all.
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
    // From no stored strips to half of them adds 20 strips, about 240,200 bytes. The limit of 21
    // strips leaves room for headers, as the 9 above leaves room for the compressed strips that
    // are replaced.
    QVERIFY(sizes[2] - sizes[0] < 21 * strip);
}

void TestPngStream::handsOnTheFirstStripBeforeTheOthers_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("stored");
    QTest::newRow("photo, stored at first") << photoLike(1500, 700) << true;
    QTest::newRow("screenshot, compressed at first") << screenshotLike(1500, 700) << false;
}

// Strip 0 may pass the hook while the others are held back, so what is ready at that moment is the
// header and that strip, and its bytes can be checked exactly.
void TestPngStream::handsOnTheFirstStripBeforeTheOthers()
{
    // Without a given choice, a reader that comes at once gets strip 0
    // while the way to write the rest is still being chosen.
    QFETCH(QImage, image);
    QFETCH(bool, stored);
    std::atomic<bool> released{false};
    PngStream::Options options;
    options.beforeStrip = [&released](int strip) {
        while (strip > 0 && !released)
            std::this_thread::yield();
    };
    const std::unique_ptr<PngStream> stream = PngStream::start(image, options);
    // The 8-byte PNG signature and the IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4
    // of CRC.
    const qsizetype header = 8 + 25;
    const qsizetype ready = waitForMore(*stream, header, 10000);
    const QByteArray first = stream->readyBytes().toByteArray();
    // The release must come before whole(), which needs the held strips. No check stands above it,
    // because a failing one returns from the function and would destroy the stream with strips
    // still spinning in the hook.
    released = true;
    const QByteArray png = stream->whole();
    QVERIFY(!png.isEmpty());
    QVERIFY(ready > header);
    // Equal sizes show that nothing more became ready between the wait and the read.
    QCOMPARE(first.size(), ready);
    QVERIFY(png.startsWith(first));
    // Exactly strip 0's IDAT chunk follows the header: the zlib header and
    // the strip's 64 scan lines, stored (in blocks of 65535 bytes, each
    // with a header of 5) or compressed to less than half.
    QCOMPARE(first.mid(header + 4, 4), QByteArray("IDAT"));
    const quint32 length = qFromBigEndian<quint32>(first.constData() + header);
    // A chunk's length field counts its data alone; the 12 bytes are the length, the type and the
    // CRC.
    QCOMPARE(length + 12, quint32(ready - header));
    const qsizetype lines = 64 * qsizetype(image.width() * 3 + 1);
    // For 1500 pixels a row, the lines take 64 * 4501 = 288,064 bytes. They need 5 stored blocks,
    // so the chunk holds 2 + 288,064 + 25 = 288,091 bytes. The Adler-32 is not counted, as it ends
    // the zlib stream in a later strip.
    if (stored)
        QCOMPARE(qsizetype(length), 2 + lines + (lines + 65534) / 65535 * 5);
    else
        QVERIFY(qsizetype(length) < lines / 2);
    QImage back;
    QVERIFY(back.loadFromData(png, "PNG"));
    QCOMPARE(rgbaOf(back), rgbaOf(image));
}

// The generated main() needs the class declaration and not the slot bodies, so the two slots
// defined below it run like the others.
QTEST_MAIN(TestPngStream)
void TestPngStream::checksumIsZlibs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset"); // where the bytes start, for unaligned loads
    QTest::addColumn<int>("split");  // where a second call takes over
    // The length is 32 * 31,250 + 3, so a tail of 3 bytes is left after the last full block of 32.
    // The loop below fills the uninitialized bytes.
    QByteArray random(1'000'003, Qt::Uninitialized);
    quint32 seed = 11;
    for (char &byte : random) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    // All bytes 255 make every sum as large as it gets: a lane that
    // overflows between reductions shows here.
    const QByteArray full(1'000'003, char(0xFF));
    QTest::newRow("nothing") << QByteArray() << 0 << 0;
    QTest::newRow("one byte") << QByteArray("\xff", 1) << 1 << 0;
    QTest::newRow("less than a block") << random.left(31) << 3 << 0;
    QTest::newRow("a block") << random.left(32) << 0 << 0;
    QTest::newRow("a block and one") << full.left(33) << 5 << 0;
    QTest::newRow("a round of blocks") << full.left(32 * 1024) << 0 << 0;
    QTest::newRow("a round and a part") << full.left(32 * 1024 + 47) << 7 << 0;
    QTest::newRow("many rounds, 255") << full << 1 << 0;
    QTest::newRow("many rounds, random") << random << 2 << 0;
    // 12,345 is 32 * 385 + 25, so the first call ends inside a block of 32 and the second starts
    // there.
    QTest::newRow("continued at an odd place") << random << 0 << 12'345;
    QTest::newRow("continued after many rounds, 255") << full << 3 << 700'001;
}

// Runs the project's adler32 and zlib's over the same bytes and expects the same value, also when
// the work is split over two calls.
void TestPngStream::checksumIsZlibs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QFETCH(int, split);
    // The zero bytes in front shift the data off the buffer's own alignment; they are not part of
    // the sum. The array must stay alive as long as the pointer into it is used.
    const QByteArray placed = QByteArray(offset, '\0') + bytes;
    const auto *data = reinterpret_cast<const uchar *>(placed.constData()) + offset;
    // The unqualified name is zlib's function. Adler-32 starts from 1, so the row without bytes
    // expects 1.
    const auto expected = quint32(adler32(1, data, uInt(bytes.size())));
    quint32 ours = 1;
    if (split > 0)
        ours = platform::png::adler32(ours, data, split);
    // Carries on from the first call's result. With a split of 0 there was no first call, and this
    // one covers the whole input.
    ours = platform::png::adler32(ours, data + split, bytes.size() - split);
    QCOMPARE(ours, expected);
}

#include "tst_png_stream.moc"
