/*
 * Writes encoded pictures to a test drive, loads them by their drive path and compares size,
 * format, kept bytes and a few sampled colours with what went in. One table varies the format
 * against a misleading file name, another the EXIF orientation and the type its value is stored
 * in; the remaining tests cover a very large photo and bytes that come from no file. An empty
 * error string after loadPicture() means success, so it is checked before the picture is looked
 * at. Colours are compared within a tolerance, because JPEG does not keep them exactly.
 */
#include "tst_pictures_helpers.h"

using namespace pictest;

// What loads: each format by its content whatever the name, EXIF
// orientation, large photos, bytes from elsewhere.
class tst_PicturesFormats : public QObject {
    Q_OBJECT

private slots:
    void formatsAreDecidedByContent_data();
    void formatsAreDecidedByContent();
    void exifOrientationIsApplied_data();
    void exifOrientationIsApplied();
    void largePhotoLoads();
    void decodedBytesNameTheirOrigin();
};

void tst_PicturesFormats::formatsAreDecidedByContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("jpegMarker");     // expected frame marker; 0 for other formats
    QTest::addColumn<int>("jpegComponents"); // expected colour components
    QTest::addColumn<QList<QColor>>("colours");
    QTest::addColumn<int>("tolerance");

    const QImage image = quadrants();
    // The expected colours are sampled from the image before encoding, in the same way as from the
    // loaded one later, so both lists have the same order.
    const QList<QColor> colours = quadrantColours(image);
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // Turning the image grey changes its colours, so the greyscale row needs expected values of
    // its own.
    const QList<QColor> greys = quadrantColours(grey);
    const QImage deep = image.convertToFormat(QImage::Format_RGBA64);

    // The last value of a row is the allowed colour difference. Lossless files allow 0, the 16-bit
    // PNG 1 for rounding to 8 bits, and the JPEG rows more, up to 32 for CMYK with its extra
    // conversion.
    QTest::newRow("baseline jpeg named .png")
        << encode(image, "jpeg") << "photo.png" << QByteArray("jpeg") << 0xC0 << 3 << colours << 24;
    QTest::newRow("progressive jpeg named .bmp") << encode(image, "jpeg", Scan::Progressive) << "photo.bmp"
                                                 << QByteArray("jpeg") << 0xC2 << 3 << colours << 24;
    QTest::newRow("greyscale jpeg named .gif")
        << encode(grey, "jpeg") << "photo.gif" << QByteArray("jpeg") << 0xC0 << 1 << greys << 8;
    QTest::newRow("cmyk jpeg named .png")
        << fixture(QStringLiteral("quadrants-cmyk.jpg")) << "photo.png"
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
        << fixture(QStringLiteral("quadrants-rle8.bmp")) << "qdh_nr_x.jpg" << QByteArray("bmp") << 0
        << 0 << colours << 0;
    QTest::newRow("bmp with a 56-byte header") << withBmpHeader56(encode(image, "bmp")) << "qdh_nr_x.jpg"
                                               << QByteArray("bmp") << 0 << 0 << colours << 0;
    // The six bytes go in at offset 2, directly behind the two-byte start marker. Their length is
    // passed explicitly because they begin with zero bytes, where a plain C string would end.
    QTest::newRow("jpeg with stray bytes after its start marker")
        << encode(image, "jpeg").insert(2, QByteArray("\0\0junk", 6)) << "photo.jpg" << QByteArray("jpeg")
        << 0xC0 << 3 << colours << 24;
    QTest::newRow("gif named .jpg") << fixture(QStringLiteral("quadrants.gif")) << "qdh_nr_x.jpg"
                                    << QByteArray("gif") << 0 << 0 << colours << 0;
}

void tst_PicturesFormats::formatsAreDecidedByContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, format);
    QFETCH(int, jpegMarker);
    QFETCH(int, jpegComponents);
    QFETCH(QList<QColor>, colours);
    QFETCH(int, tolerance);
    QVERIFY2(!bytes.isEmpty(), "the fixture is missing");
    // This checks the input, not the loader. If the encoder wrote a baseline file where a
    // progressive one was asked for, the row would pass without testing what its name says.
    if (jpegMarker != 0)
        QCOMPARE(jpegFrame(bytes), std::make_pair(jpegMarker, jpegComponents));

    DriveE drive;
    QVERIFY(drive.write(fileName, bytes));
    QString error;
    const Picture picture = loadPicture(QStringLiteral("E:\\VB\\") + fileName, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(picture.size(), QSize(64, 32));
    QCOMPARE(picture.encodedFormat(), format);
    // The bytes are kept exactly as read, including stray ones such as those of the "junk" row.
    QCOMPARE(picture.encoded(), bytes);
    const QList<QColor> actual = quadrantColours(picture.image());
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(actual[i], colours[i], tolerance),
                 qPrintable(QStringLiteral("quadrant %1 is %2, expected %3")
                                .arg(i)
                                .arg(actual[i].name(), colours[i].name())));
}

void tst_PicturesFormats::exifOrientationIsApplied_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("type"); // of the stored value: SHORT, LONG or SLONG
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QColor>>("corners"); // top left, top right, bottom left, bottom right

    const QColor R = kTopLeft, B = kTopRight, G = kBottomLeft, Y = kBottomRight;
    // Orientations 5 to 8 exchange width and height, so the stored 64 x 32 is shown as 32 x 64.
    const QSize wide(64, 32), tall(32, 64);
    constexpr int kShort = 3, kLong = 4, kSlong = 9;
    QTest::newRow("1 as stored") << 1 << kShort << wide << QList<QColor>{R, B, G, Y};
    QTest::newRow("2 mirrored") << 2 << kShort << wide << QList<QColor>{B, R, Y, G};
    QTest::newRow("3 upside down") << 3 << kShort << wide << QList<QColor>{Y, G, B, R};
    QTest::newRow("4 flipped") << 4 << kShort << wide << QList<QColor>{G, Y, R, B};
    QTest::newRow("5 transposed") << 5 << kShort << tall << QList<QColor>{R, G, B, Y};
    // Stored are R B above G Y. A clockwise quarter turn brings the bottom left corner to the top
    // left and the top left to the top right, giving G R above Y B.
    QTest::newRow("6 turned clockwise") << 6 << kShort << tall << QList<QColor>{G, R, Y, B};
    QTest::newRow("7 transversed") << 7 << kShort << tall << QList<QColor>{Y, B, G, R};
    QTest::newRow("8 turned anticlockwise") << 8 << kShort << tall << QList<QColor>{B, Y, R, G};
    // A LONG or SLONG fills four bytes and a SHORT two. A reader that assumes two can get 0 from a
    // big-endian LONG and leave the picture unturned, hence the repeated orientations.
    QTest::newRow("3 upside down, as LONG") << 3 << kLong << wide << QList<QColor>{Y, G, B, R};
    QTest::newRow("3 upside down, as SLONG") << 3 << kSlong << wide << QList<QColor>{Y, G, B, R};
    QTest::newRow("6 turned clockwise, as LONG") << 6 << kLong << tall << QList<QColor>{G, R, Y, B};
    QTest::newRow("6 turned clockwise, as SLONG") << 6 << kSlong << tall << QList<QColor>{G, R, Y, B};
    QTest::newRow("8 turned anticlockwise, as LONG") << 8 << kLong << tall << QList<QColor>{B, Y, R, G};
    QTest::newRow("8 turned anticlockwise, as SLONG") << 8 << kSlong << tall << QList<QColor>{B, Y, R, G};
}

void tst_PicturesFormats::exifOrientationIsApplied()
{
    QFETCH(int, orientation);
    QFETCH(int, type);
    QFETCH(QSize, size);
    QFETCH(QList<QColor>, corners);

    const QByteArray photo = withExifOrientation(encode(quadrants(), "jpeg"), quint16(orientation), quint16(type));
    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), photo));
    QString error;
    const Picture picture = loadPicture(kInsert1Path, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(picture.size(), size);
    // Only the decoded image is turned. The kept bytes still hold the stored pixels together with
    // the orientation tag, so anything that decodes them must apply the tag again.
    QCOMPARE(picture.encoded(), photo);
    const QList<QColor> actual = quadrantColours(picture.image());
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(actual[i], corners[i], 24),
                 qPrintable(QStringLiteral("corner %1 is %2, expected %3").arg(i).arg(actual[i].name(),
                                                                                      corners[i].name())));
}

// Qt's reader refuses a 48 megapixel photo by default; ours must not.
void tst_PicturesFormats::largePhotoLoads()
{
    // 8000 x 6000 is 48 million pixels, or 192 million bytes at four bytes each.
    QImage photo(8000, 6000, QImage::Format_RGB32);
    photo.fill(QColor(40, 90, 160));
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the image is encoded.
    QPainter(&photo).fillRect(0, 0, 4000, 3000, QColor(220, 120, 40));
    const QByteArray bytes = encode(photo, "jpeg");
    QVERIFY(!bytes.isEmpty());
    // Frees the source pixels before loading, so that two images of this size are not held at
    // once.
    photo = QImage();

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), bytes));
    QString error;
    const Picture picture = loadPicture(kInsert1Path, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(picture.size(), QSize(8000, 6000));
    QVERIFY(near(picture.image().pixelColor(100, 100), QColor(220, 120, 40), 8));
    // This point lies near the last row and column, so a decode that stopped early would show
    // here.
    QVERIFY(near(picture.image().pixelColor(7900, 5900), QColor(40, 90, 160), 8));
}


void tst_PicturesFormats::decodedBytesNameTheirOrigin()
{
    // The second argument is text for reports and need not be a file name; here it describes a
    // picture from the clipboard.
    const QString origin = QStringLiteral("剪贴板中的图片");
    const QByteArray jpeg = encode(quadrants(), "jpeg");

    const Picture picture = platform::decodePicture(jpeg, origin);
    QCOMPARE(picture.size(), QSize(64, 32));
    QCOMPARE(picture.encodedFormat(), QByteArray("jpeg"));

    try {
        // Half the data still begins like a JPEG, so its format is recognised and the damage lies
        // further on. The error must come out of this call itself.
        platform::decodePicture(jpeg.left(jpeg.size() / 2), origin);
        QFAIL("half a JPEG was accepted");
    } catch (const platform::RuntimeError &error) {
        QVERIFY2(error.message().contains(origin), qPrintable(error.message()));
        // The message has to give the origin and also say that the data is incomplete, not merely
        // that loading failed.
        QVERIFY2(error.message().contains(QStringLiteral("不完整")), qPrintable(error.message()));
    }
}

QTEST_MAIN(tst_PicturesFormats)
#include "tst_pictures_formats.moc"
