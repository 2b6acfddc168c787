#include "tst_pictures_helpers.h"

#include "platform/backend/pictures/picture_structure.h"

using namespace pictest;
using platform::backend::ByteView;
using platform::backend::Layout;
using Status = Layout::Status;

Q_DECLARE_METATYPE(Status)

namespace {

// The same JPEG with its chroma subsampled 4:2:0, or not at all.
QByteArray withSampling(QByteArray jpeg, bool subsampled)
{
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0)
        return {};
    const int components = uchar(jpeg.at(pos + 9));
    for (int i = 0; i < components; ++i)
        jpeg[pos + 11 + 3 * i] = char(subsampled && i == 0 ? 0x22 : 0x11);
    return jpeg;
}

Layout inspect(const QByteArray &bytes)
{
    const ByteView data(bytes);
    const auto format = platform::backend::readableFormat(data);
    if (format)
        return format->inspect(data);
    Layout unknown;
    unknown.status = Status::Unsupported;
    return unknown;
}

} // namespace

// What the walk over a file's structure decides before any pixel is
// decoded: the decoding work and memory a file asks for, against their
// bounds, so that real photos pass and files made to cost more do not.
class tst_PicturesStructure : public QObject {
    Q_OBJECT

private slots:
    void costIsBoundedFromTheHeader_data();
    void costIsBoundedFromTheHeader();
};

void tst_PicturesStructure::costIsBoundedFromTheHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("withinMemory");

    const QByteArray progressive = encode(photoLike(64, 48), "jpeg", Scan::Progressive);
    const QByteArray baseline = encode(photoLike(64, 48), "jpeg");
    QTest::newRow("100 MP progressive photo, 4:2:0")
        << withClaimedSize(withSampling(progressive, true), 12000, 8333) << Status::Complete << true;
    QTest::newRow("100 MP progressive photo without subsampling")
        << withClaimedSize(withSampling(progressive, false), 12000, 8333) << Status::Complete << true;
    QTest::newRow("100 MP progressive photo turned by its EXIF orientation")
        << withExifOrientation(withClaimedSize(withSampling(progressive, true), 12000, 8333), 6)
        << Status::Complete << true;
    QTest::newRow("150 MP baseline photo turned by its EXIF orientation, as LONG")
        << withExifOrientation(withClaimedSize(baseline, 15000, 10000), 8, 4) << Status::Complete << true;
    QTest::newRow("150 MP progressive photo without subsampling")
        << withClaimedSize(withSampling(progressive, false), 15000, 10000) << Status::Complete << false;
    QTest::newRow("600 scans over 1 MP") << withClaimedSize(withRepeatedScan(progressive, 60), 1000, 1000)
                                         << Status::Complete << true;
    QTest::newRow("600 scans over 100 MP") << withClaimedSize(withRepeatedScan(progressive, 60), 10000, 10000)
                                           << Status::TooMuchWork << true;
    QTest::newRow("150 MP 8-bit rgb png") << pngHeaderOnly(15000, 10000, 8, 2) << Status::Complete << true;
    QTest::newRow("150 MP 8-bit rgba png") << pngHeaderOnly(15000, 10000, 8, 6) << Status::Complete << true;
    QTest::newRow("100 MP 16-bit rgba png") << pngHeaderOnly(10000, 10000, 16, 6) << Status::Complete << true;
    QTest::newRow("150 MP 16-bit rgba png") << pngHeaderOnly(15000, 10000, 16, 6) << Status::Complete << false;
    QTest::newRow("150 MP 16-bit grey png") << pngHeaderOnly(15000, 10000, 16, 0) << Status::Complete << true;
}

void tst_PicturesStructure::costIsBoundedFromTheHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Status, status);
    QFETCH(bool, withinMemory);
    QVERIFY(!bytes.isEmpty());

    const Layout layout = inspect(bytes);
    QCOMPARE(layout.status, status);
    QVERIFY2(!platform::backend::tooManyPixels(layout.width, layout.height),
             qPrintable(QStringLiteral("%1 x %2").arg(layout.width).arg(layout.height)));
    QVERIFY2((layout.decodeBytes <= platform::kMaxDecodeBytes) == withinMemory,
             qPrintable(QStringLiteral("%1 MB").arg(layout.decodeBytes >> 20)));
}

QTEST_MAIN(tst_PicturesStructure)
#include "tst_pictures_structure.moc"
