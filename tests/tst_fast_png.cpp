/*
 * Encodes images of random pixels with encodeStoredPng, decodes them with Qt's own PNG reader and
 * expects identical pixels, then checks that a cancelled encoding returns nothing.
 */
#include "platform/fast_png.h"

#include <QRandomGenerator>
#include <QTest>

class tst_FastPng : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void cancelledGivesNothing();
};

void tst_FastPng::roundTrip_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("one pixel") << QSize(1, 1) << false;
    // 50 rows of 301 bytes make 15050, below the 65535 a stored deflate block can hold.
    QTest::newRow("within one stored block") << QSize(100, 50) << false;
    // 3 bytes per pixel plus a filter byte per row: rows straddle blocks
    // and chunks.
    QTest::newRow("across blocks and chunks, rgb") << QSize(997, 1201) << false;
    QTest::newRow("across blocks and chunks, rgba") << QSize(1003, 877) << true;
    // The row takes 120001 bytes, so a single row has to be split between blocks.
    QTest::newRow("one long row") << QSize(40000, 1) << false;
}

void tst_FastPng::roundTrip()
{
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A fixed seed repeats the same pixels on every run, and noise shows up misplaced bytes that a
    // plain colour would hide.
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = alpha ? random.generate() : (random.generate() | 0xFF000000u);
    }
    const std::atomic<bool> cancelled{false};
    const QByteArray png = platform::encodeStoredPng(image, cancelled);
    QImage decoded;
    QVERIFY(decoded.loadFromData(png, "PNG"));
    QCOMPARE(decoded.convertToFormat(image.format()), image);
}

void tst_FastPng::cancelledGivesNothing()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Set before the call, so the encoder meets the flag from the start.
    const std::atomic<bool> cancelled{true};
    QVERIFY(platform::encodeStoredPng(image, cancelled).isEmpty());
}

QTEST_MAIN(tst_FastPng)
#include "tst_fast_png.moc"
