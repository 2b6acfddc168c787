// The PNG stream under pressure: its memory budget, workers that fail,
// pictures it cannot encode, and being destroyed early.

#include "tst_png_stream_helpers.h"

using namespace png_test;

// Each test drives a stream into a limit or a failure and then looks at the state it leaves:
// whole(), isDone(), hasFailed(), errorString() and the bytes ready. A stream that fails must
// still answer these calls and must not leave a waiting reader stuck.
class TestPngStreamFailures : public QObject {
    Q_OBJECT

private slots:
    void alphaStaysWithinItsMemory_data();
    void alphaStaysWithinItsMemory();
    void failsWhenAWorkerThrows_data();
    void failsWhenAWorkerThrows();
    void reportsAPictureItCannotEncode();
    void stopsWhenDestroyedEarly();
};

void TestPngStreamFailures::alphaStaysWithinItsMemory_data()
{
    QTest::addColumn<double>("readerBytesPerSecond");
    QTest::addColumn<int>("threads");
    // Such a reader pushes the stream towards storing strips, and one thread gives compression the
    // least help.
    QTest::newRow("reader faster than any compressor") << 1e15 << 1;
    QTest::newRow("reader faster than any compressor, many threads") << 1e15 << 6;
    QTest::newRow("slow reader") << 50e6 << 2;
}

void TestPngStreamFailures::alphaStaysWithinItsMemory()
{
    // Stored, an alpha picture's PNG is larger than its pixels; the strips
    // stored to keep a fast reader going must leave it within 0.8 of them.
    QFETCH(double, readerBytesPerSecond);
    QFETCH(int, threads);
    const QImage image = withAlpha(1500, 1200);
    PngStream::Options options;
    options.readerBytesPerSecond = readerBytesPerSecond;
    options.threads = threads;
    // 1200 rows in strips of 16 make 75 strips, so the stored share can be set in small steps.
    options.stripRows = 16;
    const std::unique_ptr<PngStream> stream = PngStream::start(image, options);
    const QByteArray png = stream->whole();
    QVERIFY2(!png.isEmpty(), qPrintable(stream->errorString()));
    // The pixels take 1500 * 1200 * 4 = 7,200,000 bytes, so the file may have 5,760,000. Stored
    // scan lines alone would take 6001 * 1200 = 7,201,200.
    QCOMPARE_LE(double(png.size()), 0.8 * image.width() * image.height() * 4);
    QVERIFY(stream->choice().level > 0);
    QImage back;
    QVERIFY(back.loadFromData(png, "PNG"));
    QCOMPARE(rgbaOf(back), rgbaOf(image));
}

void TestPngStreamFailures::failsWhenAWorkerThrows_data()
{
    QTest::addColumn<PngStream::Options>("options");
    QTest::addColumn<int>("throwAt");
    QTest::addColumn<bool>("outOfMemory");
    QTest::addColumn<QString>("error");
    using F = PngStream::Filter;
    // 600 rows in 10-row strips: 60 strips.
    QTest::newRow("compressed, first strip") << forced(F::Up, 2, 10) << 0 << false << "worker broke";
    // Strips count from 0, so 31 is the 32nd of the 60, and 59 in the next row is the last.
    QTest::newRow("compressed, mid-way") << forced(F::Up, 1, 10) << 31 << false << "worker broke";
    QTest::newRow("compressed, last strip") << forced(F::None, 3, 10) << 59 << false << "worker broke";
    QTest::newRow("stored, mid-way") << forced(F::None, 0, 10) << 17 << false << "worker broke";
    QTest::newRow("half stored, out of memory") << forced(F::Up, 1, 10, 0.5) << 40 << true << "out of memory";
    // No choice is set here, so the failure meets a stream that picks its own way to write.
    PngStream::Options chosen;
    chosen.stripRows = 10;
    QTest::newRow("chosen, mid-way") << chosen << 25 << false << "worker broke";
}

// Throws from the beforeStrip hook at one strip and expects the exception to become the stream's
// error text instead of ending the program.
void TestPngStreamFailures::failsWhenAWorkerThrows()
{
    QFETCH(PngStream::Options, options);
    QFETCH(int, throwAt);
    QFETCH(bool, outOfMemory);
    QFETCH(QString, error);
    std::atomic<int> reached{0};
    options.beforeStrip = [&](int strip) {
        // Counted before the throw, so the failing strip is included. The counter is atomic
        // because several workers can be in the hook at once.
        ++reached;
        if (strip != throwAt)
            return;
        if (outOfMemory)
            throw std::bad_alloc();
        // This text must come back unchanged from errorString(), while std::bad_alloc above is
        // reported as "out of memory".
        throw std::runtime_error("worker broke");
    };
    std::atomic<int> calls{0};
    const std::unique_ptr<PngStream> stream = PngStream::start(photoLike(500, 600), options, [&] { ++calls; });
    QVERIFY(stream->whole().isEmpty());
    QVERIFY(stream->hasFailed());
    QVERIFY(!stream->isDone());
    QCOMPARE(stream->errorString(), error);
    // The failure ends the wait at once, and the count of ready bytes must stay where it was.
    QCOMPARE(waitForMore(*stream, stream->bytesReadyUpTo(), 1000), stream->bytesReadyUpTo());
    // For strip 31 at least 32 calls are expected. More are accepted, since other workers may have
    // begun later strips.
    QVERIFY(reached >= throwAt + 1);
    // The failure is announced, like every change.
    QVERIFY(calls > 0);
    // What was ready before stays a prefix of a PNG: the signature first.
    QVERIFY(stream->readyBytes().startsWith("\x89PNG"));
}

void TestPngStreamFailures::reportsAPictureItCannotEncode()
{
    // A null picture must still give a usable stream object; the failure shows in its state, not
    // as a null pointer.
    const std::unique_ptr<PngStream> stream = PngStream::start(QImage());
    QVERIFY(stream->whole().isEmpty());
    QVERIFY(stream->hasFailed());
    QVERIFY(!stream->isDone());
    QVERIFY(!stream->errorString().isEmpty());
    // Nothing is ready, not even the signature, and the wait returns early because the stream has
    // failed.
    QCOMPARE(waitForMore(*stream, 0, 1000), 0);
}

void TestPngStreamFailures::stopsWhenDestroyedEarly()
{
    // Destroying a stream mid-way must neither hang nor call back later.
    const QImage image = photoLike(2000, 1500);
    // Declared outside the block below, so that it outlives the stream and a late call would be
    // counted.
    std::atomic<int> calls{0};
    {
        const std::unique_ptr<PngStream> stream =
            PngStream::start(image, forced(PngStream::Filter::Up, 2, 1), [&] { ++calls; });
        // Waits for the first bytes so that work is under way; with one-row strips there are 1500
        // to write, and the end of the block then destroys the stream.
        waitForMore(*stream, 0, 5000);
    }
    const int after = calls.load();
    // qWait() also runs the event loop, so a call that was queued for this thread would arrive
    // here too.
    QTest::qWait(50);
    QCOMPARE(calls.load(), after);
}


QTEST_MAIN(TestPngStreamFailures)
#include "tst_png_stream_failures.moc"
