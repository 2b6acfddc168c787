/*
 * Checks the structural walk that estimates what a picture would cost to decode, using files whose
 * headers claim far more than their data holds. One test feeds headers through format detection
 * and compares the resulting status and memory need with the expected ones. The other walks JPEG
 * data twice, once on its own and once led by markers collected piece by piece, and requires equal
 * layouts. Because no pixels are decoded, the inputs can be small pictures with patched sizes.
 */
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
    // With `pos` at the marker's 0xFF, the component count is at pos + 9 and each component takes
    // three bytes from pos + 10: id, sampling, table. Sampling for component 1 is therefore at pos
    // + 14. 0x22 gives the first component two samples each way against one for the others, which
    // is 4:2:0. The coded data is left as it was, so the result suits the walk but not a decoder.
    const qsizetype pos = jpegFrameHeader(jpeg);
    if (pos < 0)
        return {};
    const int components = uchar(jpeg.at(pos + 9));
    for (int i = 0; i < components; ++i)
        jpeg[pos + 11 + 3 * i] = char(subsampled && i == 0 ? 0x22 : 0x11);
    return jpeg;
}

// Picks the format from the bytes themselves; data that no format claims comes back as Unsupported
// instead of failing here.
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

// The walk with the markers noted as a file's readers would note them, in
// stretches of `stretch` bytes.
Layout inspectWithNotedMarkers(const QByteArray &bytes, qsizetype stretch)
{
    platform::backend::JpegMarkers markers;
    // Each call gets the start of the whole data and the range that has just arrived, the last one
    // cut to the size: 10 bytes in stretches of 4 give 0-4, 4-8 and 8-10. `stretch` must be above
    // 0 unless the data is empty, or the loop would not end.
    for (qsizetype begin = 0; begin < bytes.size(); begin += stretch)
        markers.note(bytes.constData(), begin, std::min(bytes.size(), begin + stretch));
    const ByteView data(bytes);
    // Comes after the last stretch and before the walk that uses the markers.
    markers.finish(data);
    return platform::backend::inspectJpeg(data, &markers);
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
    void notedMarkersLeadTheWalkAlike_data();
    void notedMarkersLeadTheWalkAlike();
};

// A JPEG's markers noted while its bytes arrive lead the walk to what it
// finds looking through the data itself, wherever the stretches end.
void tst_PicturesStructure::notedMarkersLeadTheWalkAlike_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray baseline = encode(photoLike(300, 200), "jpeg");
    const QByteArray progressive = encode(photoLike(300, 200), "jpeg", Scan::Progressive);
    // Offset of the first start-of-scan marker; the rows below cut and insert relative to it.
    const qsizetype scan = baseline.indexOf("\xFF\xDA");
    QByteArray filled = baseline;
    filled.insert(filled.size() - 2, QByteArray(5, '\xFF')); // fill bytes before the end marker
    QByteArray restarts = baseline;
    restarts.insert(scan + 400, QByteArray("\xFF\xD3", 2)); // a restart marker inside the scan
    // The first copy loses its end marker and the second begins at its scan header, so the file
    // has two scans and a single end.
    QByteArray twoScans = baseline.left(baseline.size() - 2) + baseline.mid(scan);
    QTest::newRow("baseline") << baseline;
    QTest::newRow("progressive") << progressive;
    QTest::newRow("fill bytes before the end") << filled;
    QTest::newRow("restart marker inside the scan") << restarts;
    QTest::newRow("a second scan") << twoScans;
    QTest::newRow("cut inside the scan") << baseline.left(scan + 700);
    // Keeps the 0xFF of the end marker without the byte that would say which marker it is.
    QTest::newRow("cut after a marker's 0xFF") << (baseline.left(baseline.size() - 1));
    QTest::newRow("only fill bytes after the header") << baseline.left(scan + 20) + QByteArray(4000, '\xFF');
}

void tst_PicturesStructure::notedMarkersLeadTheWalkAlike()
{
    QFETCH(QByteArray, bytes);
    const Layout walked = platform::backend::inspectJpeg(ByteView(bytes));
    // A stretch of 1 splits every marker between two calls, 2 and 3 shift where the splits fall,
    // and the full size delivers everything at once.
    for (const qsizetype stretch : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(255), qsizetype(4096),
                                    bytes.size()}) {
        const Layout noted = inspectWithNotedMarkers(bytes, stretch);
        QCOMPARE(noted.status, walked.status);
        QCOMPARE(noted.width, walked.width);
        QCOMPARE(noted.height, walked.height);
        QCOMPARE(noted.decodeBytes, walked.decodeBytes);
        QCOMPARE(noted.rowsInOrder, walked.rowsInOrder);
        QCOMPARE(noted.reason, walked.reason);
    }
}

// `status` and `withinMemory` are separate because a file can be structurally complete and still
// need more memory than the budget.
void tst_PicturesStructure::costIsBoundedFromTheHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("withinMemory");

    const QByteArray progressive = encode(photoLike(64, 48), "jpeg", Scan::Progressive);
    const QByteArray baseline = encode(photoLike(64, 48), "jpeg");
    // 12000 x 8333 is 99,996,000 pixels, claimed by a header whose data was coded for 64 x 48.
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
    // Same scans as the row above with a hundred times the area: 600 passes over 1 MP come to 600
    // MP of work, over 100 MP to 60,000 MP.
    QTest::newRow("600 scans over 100 MP") << withClaimedSize(withRepeatedScan(progressive, 60), 10000, 10000)
                                           << Status::TooMuchWork << true;
    QTest::newRow("150 MP 8-bit rgb png") << pngHeaderOnly(15000, 10000, 8, 2) << Status::Complete << true;
    QTest::newRow("150 MP 8-bit rgba png") << pngHeaderOnly(15000, 10000, 8, 6) << Status::Complete << true;
    QTest::newRow("100 MP 16-bit rgba png") << pngHeaderOnly(10000, 10000, 16, 6) << Status::Complete << true;
    // At 8 bytes a pixel the samples come to 1,200,000,000 bytes, against 800,000,000 in the row
    // above. The grey row below has the same size but only 2 bytes a pixel, or 300,000,000.
    QTest::newRow("150 MP 16-bit rgba png") << pngHeaderOnly(15000, 10000, 16, 6) << Status::Complete << false;
    QTest::newRow("150 MP 16-bit grey png") << pngHeaderOnly(15000, 10000, 16, 0) << Status::Complete << true;
}

void tst_PicturesStructure::costIsBoundedFromTheHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Status, status);
    QFETCH(bool, withinMemory);
    // Catches a row whose picture could not be built before its layout is judged.
    QVERIFY(!bytes.isEmpty());

    const Layout layout = inspect(bytes);
    QCOMPARE(layout.status, status);
    // Every row stays within the pixel limit, so the outcome rests on work and memory alone.
    QVERIFY2(!platform::backend::tooManyPixels(layout.width, layout.height),
             qPrintable(QStringLiteral("%1 x %2").arg(layout.width).arg(layout.height)));
    // Comparing with `withinMemory` fails the row in both directions, when a costly file fits the
    // budget as well as when an ordinary one exceeds it.
    QVERIFY2((layout.decodeBytes <= platform::kMaxDecodeBytes) == withinMemory,
             qPrintable(QStringLiteral("%1 MB").arg(layout.decodeBytes >> 20)));
}

QTEST_MAIN(tst_PicturesStructure)
#include "tst_pictures_structure.moc"
