#include "tst_pictures_helpers.h"

#include "support/form_fixture.h"

#include "platform/backend/pictures/background_decode.h"
#include "platform/backend/pictures/jpeg_part.h"
#include "platform/clipboard.h"
#include "platform/backend/widgets/picture_box.h"

using namespace pictest;

namespace {

enum class Kind { Colour, Grey };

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
    if (frame < 0 || scan < 0)
        return {};
    const qsizetype frameLength = 2 + (uchar(jpeg.at(frame + 2)) << 8 | uchar(jpeg.at(frame + 3)));
    const qsizetype cut = scan + (jpeg.size() - scan) * 6 / 10;
    QByteArray broken = jpeg.left(cut);
    while (broken.endsWith('\xFF'))
        broken.chop(1);
    return broken + jpeg.mid(frame, frameLength) + QByteArray("\xFF\xD9", 2);
}

// What the box paints inside its frame and focus ring.
QImage painted(platform::PictureBox *box)
{
    const QRect inside = box->contentsRect().marginsRemoved(QMargins(1, 1, 1, 1));
    return box->grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
}

// The part of `whole` that `shown` covers from its top left.
bool showsTopLeftOf(const QImage &shown, const QImage &whole)
{
    const QRect part = shown.rect().intersected(whole.rect());
    return !part.isEmpty() && shown.copy(part) == whole.copy(part).convertToFormat(QImage::Format_RGB32);
}

Picture decodedAtOnce(const QByteArray &bytes)
{
    try {
        return platform::decodePicture(bytes, QStringLiteral("test"));
    } catch (const platform::RuntimeError &error) {
        qWarning("%s", error.what());
        return {};
    }
}

} // namespace

// Insert shows what the box has room for at once and decodes the rest of a
// JPEG beside the window; everything that uses the picture afterwards gets
// it whole, and a failure found late is still the command's failure.
class tst_PicturesInsert : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoWindowLeft(); }
    void partHasTheWholeDecodesPixels_data();
    void partHasTheWholeDecodesPixels();
    void shownAtOnceAndWholeForEveryUse_data();
    void shownAtOnceAndWholeForEveryUse();
    void lateFailureIsTheInsertsFailure_data();
    void lateFailureIsTheInsertsFailure();
    void insertingAgainCancelsTheDecode();
    void cancelledPictureIsStillWhole();
};

void tst_PicturesInsert::partHasTheWholeDecodesPixels_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QRect>("part");

    QByteArray lowQuality;
    {
        QBuffer buffer(&lowQuality);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(40);
        QVERIFY(writer.write(photoLike(333, 251)));
    }
    const QList<std::pair<const char *, QByteArray>> jpegs = {
        {"colour", encode(photoLike(333, 251), "jpeg")},
        {"colour, low quality", lowQuality},
        {"grey", encode(photoLike(333, 251).convertToFormat(QImage::Format_Grayscale8), "jpeg")},
    };
    for (const auto &[kind, jpeg] : jpegs) {
        QTest::addRow("%s, top left", kind) << jpeg << QRect(0, 0, 150, 100);
        QTest::addRow("%s, bottom right", kind) << jpeg << QRect(333 - 150, 251 - 100, 150, 100);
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
    QCOMPARE(decoded.format(), whole.image().format());
    QVERIFY(decoded == whole.image().copy(part));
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
        QVERIFY(sameImage(platform::Clipboard::GetData().image(), previous));
    }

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
    QVERIFY(firstLoaded.decode());
    FormFixture fixture;
    platform::PictureBox *box = fixture.pictureBox("Picture2");
    fixture.focus("Picture2");
    box->setPicture(firstLoaded);
    fixture.choose("MenuPicInsert2");

    QVERIFY(showsTopLeftOf(painted(box), expected.image()));
    QTRY_VERIFY(firstLoaded.decode()->isCancelled());
    QVERIFY(box->picture() == expected);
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
        fixture.pictureBox("Picture1")->setPicture(Picture(solid(Qt::blue)));
    }
    QTRY_VERIFY(loaded.decode()->isCancelled());
    QVERIFY(loaded.image() == expected.image());
    QVERIFY(!loaded.decode()->failure());
}

QTEST_MAIN(tst_PicturesInsert)
#include "tst_pictures_insert.moc"
