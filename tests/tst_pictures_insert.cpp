/*
 * Drives the Insert commands of a form against picture files written to a test drive, and compares
 * what the box paints and returns with a direct decode of the same bytes. Helpers build JPEG, PNG,
 * GIF and BMP data, including a JPEG that breaks partway, and grab the box's pixels. Whole decodes
 * depend on a gate file: it exists from the start of the run, and one test removes it to look at
 * the box while the decode is held. The remaining tests cover partial JPEG decoding, event
 * handling during Insert, late failures and cancelled decodes.
 */
#include "tst_pictures_helpers.h"

#include "support/form_fixture.h"

#include "platform/backend/pictures/background_decode.h"
#include "platform/backend/pictures/jpeg_part.h"
#include "platform/clipboard.h"
#include "platform/backend/widgets/picture_box.h"

#include <QTemporaryDir>
#include <QTimer>

using namespace pictest;

namespace {

enum class Kind { Colour, Grey };

// Orientation 0 leaves the JPEG without an EXIF tag; other values are written as the tag's value
// and leave the stored pixels unturned. Grey input is converted before encoding, so the JPEG
// itself holds grey data.
QByteArray photoJpeg(int width, int height, int orientation, Scan scan = Scan::Baseline, Kind kind = Kind::Colour)
{
    QImage image = photoLike(width, height);
    if (kind == Kind::Grey)
        image.convertTo(QImage::Format_Grayscale8);
    const QByteArray jpeg = encode(image, "jpeg", scan);
    return orientation == 0 ? jpeg : withExifOrientation(jpeg, quint16(orientation));
}

// A baseline JPEG whose entropy-coded data stops partway and is followed by
// a second frame header: its markers still lead to the end, and its top rows
// decode, but the decoder fails once it reaches the second frame.
QByteArray jpegFailingLate(int width, int height)
{
    const QByteArray jpeg = encode(photoLike(width, height), "jpeg");
    const qsizetype frame = jpegFrameHeader(jpeg);
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    // An empty result stands for a marker that was not found; callers check for it before they use
    // the bytes.
    if (frame < 0 || scan < 0)
        return {};
    // A JPEG segment stores its length big-endian and leaves out the two marker bytes, hence the
    // added 2: length bytes 00 11 give 17, so 19 bytes are copied.
    const qsizetype frameLength = 2 + (uchar(jpeg.at(frame + 2)) << 8 | uchar(jpeg.at(frame + 3)));
    // Keeps six tenths of what follows the start of the scan. With the scan at 600 in a file of
    // 10600 bytes, the cut falls at 6600.
    const qsizetype cut = scan + (jpeg.size() - scan) * 6 / 10;
    QByteArray broken = jpeg.left(cut);
    // In scan data an 0xFF belongs together with the byte after it. A cut between the two would
    // leave a lone 0xFF that runs into the marker appended next, so it is dropped.
    while (broken.endsWith('\xFF'))
        broken.chop(1);
    return broken + jpeg.mid(frame, frameLength) + QByteArray("\xFF\xD9", 2);
}

// What the box paints inside its frame and focus ring.
QImage painted(platform::PictureBox *box)
{
    const QRect inside = box->contentsRect().marginsRemoved(QMargins(1, 1, 1, 1));
    // The fixed format matters because QImage equality also compares formats; showsTopLeftOf
    // converts just the other image.
    return box->grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
}

// The part of `whole` that `shown` covers from its top left.
bool showsTopLeftOf(const QImage &shown, const QImage &whole)
{
    // Box and picture may each be the larger one, so just their common area counts: a 60 by 40
    // picture is checked on those 60 by 40 pixels. An empty overlap is a mismatch, which keeps a
    // failed grab from passing.
    const QRect part = shown.rect().intersected(whole.rect());
    return !part.isEmpty() && shown.copy(part) == whole.copy(part).convertToFormat(QImage::Format_RGB32);
}

Picture decodedAtOnce(const QByteArray &bytes)
{
    // An exception becomes a null picture, so the caller's null check fails the test in the usual
    // way while the reason is kept in the log.
    try {
        return platform::decodePicture(bytes, QStringLiteral("test"));
    } catch (const platform::RuntimeError &error) {
        qWarning("%s", error.what());
        return {};
    }
}

// The picture as a box paints it, over the box's background.
QImage asPainted(const platform::PictureBox *box, const QImage &image)
{
    // The canvas has no alpha, so transparent pixels take on the box's background colour, as they
    // do on screen. The temporary painter ends with its statement, before the canvas is returned.
    QImage canvas(image.size(), QImage::Format_RGB32);
    canvas.fill(box->palette().color(QPalette::Base));
    QPainter(&canvas).drawImage(0, 0, platform::paintable(image));
    return canvas;
}

// How far, on average over its channels, a preview is from the picture.
double meanDifference(const QImage &a, const QImage &b)
{
    const QRect area = a.rect().intersected(b.rect());
    const QImage x = a.copy(area).convertToFormat(QImage::Format_RGB32);
    const QImage y = b.copy(area).convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int row = 0; row < area.height(); ++row)
        for (int column = 0; column < area.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            total += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    // The sum runs over three channels per pixel. If red alone is off by 12 everywhere, the result
    // is 12 / 3 = 4. Without a common area it is 255, the largest possible difference, so a
    // missing preview cannot look close.
    return area.isEmpty() ? 255 : total / (3.0 * area.width() * area.height());
}

QByteArray withColourKey16(const QImage &image, QRgb key)
{
    // A PNG colour key is meant for images without an alpha channel, and for RGB it holds one
    // 16-bit value per channel. A channel of 200 becomes the bytes C8 C8, which is 51400 or 200 *
    // 257.
    const QByteArray png = encode(image.convertToFormat(QImage::Format_RGBX64), "png");
    QByteArray trns;
    for (const int channel : {qRed(key), qGreen(key), qBlue(key)})
        trns += QByteArray(2, char(channel)); // 8-bit value v is 16-bit v * 257
    return withPngChunkBeforeData(png, "tRNS", trns);
}

} // namespace

// Insert shows what the box has room for at once and decodes the rest of a
// picture beside the window; everything that uses the picture afterwards
// gets it whole, and a failure found late is still the command's failure.
class tst_PicturesInsert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { verifyNoWindowLeft(); }
    void partIsShownBeforeTheWhole_data();
    void partIsShownBeforeTheWhole();
    void windowGoesOnWhileInsertReads();
    void partHasTheWholeDecodesPixels_data();
    void partHasTheWholeDecodesPixels();
    void shownAtOnceAndWholeForEveryUse_data();
    void shownAtOnceAndWholeForEveryUse();
    void lateFailureIsTheInsertsFailure_data();
    void lateFailureIsTheInsertsFailure();
    void insertingAgainCancelsTheDecode();
    void cancelledPictureIsStillWhole();

private:
    QTemporaryDir m_gateFolder;
    QString m_gate; // whole decodes wait while it does not exist
};

// The gate's path has to be in the environment before the first whole decode. The file is created
// here as well, so decodes run freely unless a test removes it.
void tst_PicturesInsert::initTestCase()
{
    m_gate = m_gateFolder.filePath(QStringLiteral("go"));
    qputenv("MENUDESIGN_TEST_HOLD_WHOLE_DECODES", QFile::encodeName(m_gate));
    QFile gate(m_gate);
    QVERIFY(gate.open(QIODevice::WriteOnly));
}

void tst_PicturesInsert::partIsShownBeforeTheWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // True asks for the whole picture's own pixels in the part shown first; false asks for a
    // preview that differs from them but stays close.
    QTest::addColumn<bool>("exact");

    const QImage photo = photoLike(400, 300);
    const QImage smooth = smoothShading(400, 300);
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("baseline jpeg, orientation %d", orientation) << photoJpeg(400, 300, orientation) << true;
    QTest::newRow("grey jpeg") << photoJpeg(400, 300, 1, Scan::Baseline, Kind::Grey) << true;
    // A progressive JPEG's top rows come from every scan; when a turn shows
    // its bottom rows first, its first pass is the preview.
    for (const int orientation : {1, 2, 5, 8})
        QTest::addRow("progressive jpeg, orientation %d", orientation)
            << withExifOrientation(encode(photo, "jpeg", Scan::Progressive), quint16(orientation)) << true;
    // In these orientations the displayed top left corner comes from the last stored row: its left
    // end for 4 and 6, its right end for 3 and 7. In 1, 2, 5 and 8 it comes from the first stored
    // row.
    for (const int orientation : {3, 4, 6, 7})
        QTest::addRow("progressive jpeg, orientation %d", orientation)
            << withExifOrientation(encode(smooth, "jpeg", Scan::Progressive), quint16(orientation)) << false;
    QTest::newRow("png, rgb") << encode(photo, "png") << true;
    QTest::newRow("png, rgba") << encode(photo.convertToFormat(QImage::Format_ARGB32), "png") << true;
    // Reducing to a palette loses colours, but the expected picture is decoded from these same
    // bytes, so the loss does not count as a difference.
    QTest::newRow("png, palette") << encode(photo.convertToFormat(QImage::Format_Indexed8), "png") << true;
    QTest::newRow("png, grey") << encode(photo.convertToFormat(QImage::Format_Grayscale8), "png") << true;
    QTest::newRow("png, 16-bit rgba") << encode(photo.convertToFormat(QImage::Format_RGBA64), "png") << true;
    // The key is the colour of one of the photo's own pixels, so at least that pixel turns
    // transparent and the background has to show through.
    QTest::newRow("png, 16-bit rgb with a colour key") << withColourKey16(photo, photo.pixel(5, 5)) << true;
    QTest::newRow("png, interlaced") << interlacedPng(smooth) << false;
    QTest::newRow("gif") << gifOf(photo, false) << true;
    QTest::newRow("gif, with a transparent colour") << gifOf(photo, false, 3) << true;
    QTest::newRow("gif, interlaced") << gifOf(smooth, true) << false;
    QTest::newRow("bmp, 24-bit") << encode(photo, "bmp") << true;
    QTest::newRow("bmp, 8-bit") << encode(photo.convertToFormat(QImage::Format_Indexed8), "bmp") << true;
    QTest::newRow("bmp, 32-bit") << encode(photo.convertToFormat(QImage::Format_ARGB32), "bmp") << true;
    QTest::newRow("bmp, stored top down") << topDownBmp(encode(photo, "bmp")) << true;
}

// With the whole decode held back, the box shows its part of the picture:
// the whole picture's top left pixel for pixel, or a preview close to it;
// then the whole picture.
void tst_PicturesInsert::partIsShownBeforeTheWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exact);
    QVERIFY(!bytes.isEmpty());
    const Picture expected = decodedAtOnce(bytes);
    QVERIFY(!expected.isNull());
    // Both 400 by 300 and the turned 300 by 400 pass this. A picture that fitted the box would
    // leave no rest to decode later.
    QVERIFY(expected.size().width() > 160 && expected.size().height() > 210); // larger than the box

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), bytes));
    FormFixture fixture;
    platform::PictureBox *box = fixture.pictureBox("Picture1");
    fixture.focus("Picture1");
    // The gate goes away just before Insert, after the expected picture has been decoded and the
    // form built.
    QVERIFY(QFile::remove(m_gate));
    fixture.choose("MenuPicInsert1");
    const Picture shown = box->picture();
    const QImage part = painted(box);
    // Sampled while the gate is still missing. A picture without a decode object counts as already
    // whole.
    const bool wholeAlready = !shown.decode() || shown.decode()->isFinished();
    // The gate comes back before the checks that follow, because a failing QVERIFY leaves the
    // function at once and later tests would find their decodes held.
    QVERIFY(QFile(m_gate).open(QIODevice::WriteOnly));
    QVERIFY2(!wholeAlready, "the whole picture was there before its part was shown");
    const QImage whole = asPainted(box, expected.image());
    if (exact) {
        QVERIFY(showsTopLeftOf(part, whole));
    } else {
        // A preview equal to the whole picture would mean that this row did not exercise the
        // preview at all.
        QVERIFY(!showsTopLeftOf(part, whole));
        const double difference = meanDifference(part, whole);
        QVERIFY2(difference < 4, qPrintable(QStringLiteral("the preview differs by %1 on average").arg(difference)));
    }

    // The end of the decode and the repaint of the box are waited for separately, since a finished
    // decode does not mean that the box has painted it yet.
    QTRY_VERIFY(shown.decode()->isFinished());
    QTRY_VERIFY(showsTopLeftOf(painted(box), whole));
    QVERIFY(box->picture().image() == expected.image());
    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
}

void tst_PicturesInsert::partHasTheWholeDecodesPixels_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QRect>("part");

    QByteArray lowQuality;
    {
        // The inner scope ends the writer and the buffer before the bytes are used below.
        QBuffer buffer(&lowQuality);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(40);
        QVERIFY(writer.write(photoLike(333, 251)));
    }
    // Neither side is a multiple of 8: 333 is 41 * 8 + 5 and 251 is 31 * 8 + 3. The last column
    // and row therefore lie in JPEG blocks that the picture fills just partly.
    const QList<std::pair<const char *, QByteArray>> jpegs = {
        {"colour", encode(photoLike(333, 251), "jpeg")},
        {"colour, low quality", lowQuality},
        {"grey", encode(photoLike(333, 251).convertToFormat(QImage::Format_Grayscale8), "jpeg")},
    };
    for (const auto &[kind, jpeg] : jpegs) {
        QTest::addRow("%s, top left", kind) << jpeg << QRect(0, 0, 150, 100);
        QTest::addRow("%s, bottom right", kind) << jpeg << QRect(333 - 150, 251 - 100, 150, 100);
        // The part starts inside a block in both directions, as 37 is 4 * 8 + 5 and 53 is 6 * 8 +
        // 5, so its edges cannot come from whole blocks alone.
        QTest::addRow("%s, inside at odd offsets", kind) << jpeg << QRect(37, 53, 101, 77);
        QTest::addRow("%s, full width strip at the bottom", kind) << jpeg << QRect(0, 200, 333, 51);
        QTest::addRow("%s, last column", kind) << jpeg << QRect(332, 0, 1, 251);
        QTest::addRow("%s, last pixel", kind) << jpeg << QRect(332, 250, 1, 1);
    }
    const QByteArray cmyk = fixture(QStringLiteral("quadrants-cmyk.jpg"));
    QTest::newRow("cmyk, across the quadrants") << cmyk << QRect(17, 9, 33, 17);
    QTest::newRow("cmyk, bottom right") << cmyk << QRect(40, 20, 24, 12);
}

void tst_PicturesInsert::partHasTheWholeDecodesPixels()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QRect, part);
    const Picture whole = decodedAtOnce(jpeg);
    QVERIFY(!whole.isNull());

    const QImage decoded = platform::backend::decodeJpegPart(jpeg, part);
    // The format is compared first because a mismatch would also fail the image comparison,
    // without telling why.
    QCOMPARE(decoded.format(), whole.image().format());
    QVERIFY(decoded == whole.image().copy(part));
}

// The file is read, checked and its part decoded on workers; the window's
// events go on meanwhile, here a timer's.
void tst_PicturesInsert::windowGoesOnWhileInsertReads()
{
    // The bytes are PNG although the file's name ends in .jpg, so Insert has to go by the content.
    const QByteArray png = encode(photoLike(3000, 2000), "png");
    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), png));
    FormFixture fixture;
    fixture.focus("Picture1");
    int ticks = 0;
    QTimer timer;
    // A timer with interval 0 fires whenever the event loop gets a turn, so ticks grows during
    // Insert just if events are handled inside it.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start();
    fixture.choose("MenuPicInsert1");
    // Read straight after the command, before anything else could let the timer fire.
    const int whileInserting = ticks;
    timer.stop();
    QVERIFY2(whileInserting > 0, "no event was taken while Insert read the picture");
    QCOMPARE(fixture.pictureBox("Picture1")->pictureSize(), QSize(3000, 2000));
    QVERIFY(!fixture.pictureBox("Picture1")->picture().isNull());
    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
}

void tst_PicturesInsert::shownAtOnceAndWholeForEveryUse_data()
{
    QTest::addColumn<QByteArray>("jpeg");

    for (const int orientation : {0, 1, 3, 6, 8}) {
        const QByteArray exif
            = orientation == 0 ? QByteArray("no exif") : "orientation " + QByteArray::number(orientation);
        QTest::addRow("larger, %s", exif.constData()) << photoJpeg(1200, 900, orientation);
        QTest::addRow("smaller, %s", exif.constData()) << photoJpeg(60, 40, orientation);
    }
    // Orientation 6 turns the stored 100 by 1500 into 1500 by 100, which is wider than the box but
    // less high.
    QTest::newRow("larger, only wider, orientation 6") << photoJpeg(100, 1500, 6);
    QTest::newRow("larger, progressive, orientation 8") << photoJpeg(1000, 700, 8, Scan::Progressive);
    QTest::newRow("larger, grey, orientation 1") << photoJpeg(900, 800, 1, Scan::Baseline, Kind::Grey);
}

void tst_PicturesInsert::shownAtOnceAndWholeForEveryUse()
{
    QFETCH(QByteArray, jpeg);
    const Picture expected = decodedAtOnce(jpeg);
    QVERIFY(!expected.isNull());

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), jpeg));
    FormFixture fixture;
    platform::PictureBox *box = fixture.pictureBox("Picture1");
    fixture.focus("Picture1");
    fixture.choose("MenuPicInsert1");

    // At once, or for a progressive JPEG once the whole picture is there.
    QTRY_VERIFY(showsTopLeftOf(painted(box), expected.image()));
    QCOMPARE(box->pictureSize(), expected.size());
    // The whole decode may still be running here; asking for the image has to give the complete
    // picture all the same.
    const QImage read = fixture.pictureBox("Picture1")->picture().image();
    QCOMPARE(read.format(), expected.image().format());
    QVERIFY(read == expected.image());

    fixture.choose("MenuEditCopy");
    QVERIFY(platform::Clipboard::GetData().image() == expected.image());
    QVERIFY(box->picture() == expected);
    QVERIFY(showsTopLeftOf(painted(box), expected.image()));
    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
}

void tst_PicturesInsert::lateFailureIsTheInsertsFailure_data()
{
    QTest::addColumn<bool>("copyAtOnce");

    QTest::newRow("found by the decode") << false;
    QTest::newRow("found by a Copy that waits for it") << true;
}

void tst_PicturesInsert::lateFailureIsTheInsertsFailure()
{
    QFETCH(bool, copyAtOnce);
    // The box needs just the top rows, which lie well before the cut, so Insert first succeeds and
    // the failure comes from the whole decode.
    const QByteArray broken = jpegFailingLate(1600, 1200);
    QVERIFY(!broken.isEmpty());

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), broken));
    FormFixture fixture;
    const QImage previous = solid(QColor(10, 120, 10));
    platform::PictureBox *box = fixture.pictureBox("Picture1");
    box->setPicture(Picture(previous));
    fixture.focus("Picture1");
    fixture.choose("MenuPicInsert1");
    if (copyAtOnce) {
        fixture.choose("MenuEditCopy");
        // Copy uses the picture that Insert has just put in the box. Its decode fails, so the
        // clipboard must receive the picture from before the Insert.
        QVERIFY(sameImage(platform::Clipboard::GetData().image(), previous));
    }

    // One error is expected in both rows: a failure met by Copy must not be reported a second time
    // as its own.
    QTRY_COMPARE(fixture.errors().size(), 1);
    QVERIFY2(fixture.errors().constFirst().contains(kInsert1Path), qPrintable(fixture.errors().constFirst()));
    QVERIFY(sameImage(box->picture().image(), previous));
    QVERIFY(showsTopLeftOf(painted(box), previous));
    QCOMPARE(box->pictureSize(), previous.size());
}

// The first picture would fail once decoded whole; the box moves on before
// that, so its decode stops and nothing of it is reported or shown.
void tst_PicturesInsert::insertingAgainCancelsTheDecode()
{
    const QByteArray first = jpegFailingLate(4000, 3000);
    const QByteArray second = photoJpeg(1200, 900, 6);
    const Picture expected = decodedAtOnce(second);
    QVERIFY(!first.isEmpty() && !expected.isNull());

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), first));
    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), second));
    QString error;
    const Picture firstLoaded = loadPicture(kInsert1Path, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The decode is followed through this handle after the box has dropped the picture, so it must
    // exist.
    QVERIFY(firstLoaded.decode());
    FormFixture fixture;
    platform::PictureBox *box = fixture.pictureBox("Picture2");
    fixture.focus("Picture2");
    box->setPicture(firstLoaded);
    fixture.choose("MenuPicInsert2");

    // Checked without waiting: the second picture's part has to be there as soon as the command
    // returns.
    QVERIFY(showsTopLeftOf(painted(box), expected.image()));
    QTRY_VERIFY(firstLoaded.decode()->isCancelled());
    QVERIFY(box->picture() == expected);
    // Delivers what is still queued, so that a late report from the first picture would show up in
    // the error check below.
    QCoreApplication::sendPostedEvents();
    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    QVERIFY(showsTopLeftOf(painted(box), expected.image()));
}

// A picture held elsewhere when its box cancels the decode is decoded again
// when it is used.
void tst_PicturesInsert::cancelledPictureIsStillWhole()
{
    const QByteArray jpeg = photoJpeg(3000, 2000, 8);
    const Picture expected = decodedAtOnce(jpeg);
    QVERIFY(!expected.isNull());

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), jpeg));
    QString error;
    const Picture loaded = loadPicture(kInsert1Path, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(loaded.decode());
    {
        FormFixture fixture;
        fixture.pictureBox("Picture1")->setPicture(loaded);
        // Replacing the picture makes the box cancel its decode, while the loaded copy outside
        // this scope outlives both box and form.
        fixture.pictureBox("Picture1")->setPicture(Picture(solid(Qt::blue)));
    }
    QTRY_VERIFY(loaded.decode()->isCancelled());
    QVERIFY(loaded.image() == expected.image());
    // Being cancelled does not count as a failure, and the second decode has not recorded one
    // either.
    QVERIFY(!loaded.decode()->failure());
}

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(tst_PicturesInsert)
#include "tst_pictures_insert.moc"
