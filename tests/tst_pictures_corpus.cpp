#include "platform/backend/pictures/background_decode.h"
#include "platform/backend/pictures/jpeg_part.h"
#include "platform/backend/pictures/shown_part.h"
#include "platform/picture.h"
#include "platform/runtime_error.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

// The pictures that Debian packages ship for their own tests, gathered by
// tests/corpus/fetch-pictures.sh; MENUDESIGN_PICTURE_CORPUS names another
// folder of them.
QString corpusFolder()
{
    const QString given = qEnvironmentVariable("MENUDESIGN_PICTURE_CORPUS");
    if (!given.isEmpty())
        return given;
    return QFileInfo(QFileInfo(QString::fromUtf8(__FILE__)).dir().filePath(QStringLiteral("../build/picture-corpus/files")))
        .absoluteFilePath();
}

// Files on which the reference decoder is judged wrong, with why; they are
// decoded and reported, but their pixels are not compared.
const QList<std::pair<QString, QString>> kReferenceWrong = {
    {QStringLiteral("-yellow_rose-small.bmp"),
     QStringLiteral("a 32-bit BMP with a 40-byte header and no bit masks, whose fourth byte is unused; "
                    "the reference takes it for alpha")},
    {QStringLiteral("-high-color.gif"),
     QStringLiteral("its first frame covers a quarter of the screen; the rest is the background colour, "
                    "which the reference leaves transparent")},
};

struct Reference {
    QImage image;   // null when the reference refused the file
    QString failure;
};

// The reference decoding: ImageMagick, whose GIF and BMP coders are its
// own (not Qt's), whose PNG and JPEG coders drive libpng and libjpeg-turbo
// with their own handling of transparency, 16-bit samples, palettes,
// CMYK and EXIF orientation. The first frame of a GIF is taken on its
// screen, as the program shows it.
Reference referenceDecoding(const QString &path, const QByteArray &format)
{
    static const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    QStringList arguments;
    arguments << (format == "gif" ? path + QStringLiteral("[0]") : path);
    if (format == "jpeg")
        arguments << QStringLiteral("-auto-orient");
    if (format == "gif")
        arguments << QStringLiteral("-coalesce");
    // The stored samples, as the program shows them: ImageMagick takes a
    // gAMA of 1.0 for linear light and would convert it.
    if (format == "png")
        arguments << QStringLiteral("-set") << QStringLiteral("colorspace") << QStringLiteral("sRGB");
    arguments << QStringLiteral("-print") << QStringLiteral("%w %h\\n") << QStringLiteral("-depth")
              << QStringLiteral("8") << QStringLiteral("rgba:-");
    QProcess process;
    process.start(convert, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {{}, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
    const QByteArray output = process.readAllStandardOutput();
    const qsizetype newline = output.indexOf('\n');
    const QList<QByteArray> size = output.left(newline).split(' ');
    if (newline < 0 || size.size() != 2)
        return {{}, QStringLiteral("no size printed")};
    const int width = size[0].toInt();
    const int height = size[1].toInt();
    const QByteArray pixels = output.mid(newline + 1);
    if (qint64(width) * height * 4 != pixels.size())
        return {{}, QStringLiteral("%1 bytes of pixels for %2 x %3").arg(pixels.size()).arg(width).arg(height)};
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + qsizetype(y) * width * 4, size_t(width) * 4);
    return {image, {}};
}

// The largest difference of one channel between the two pictures, alpha
// alone where both are transparent; -1 when their sizes differ.
int largestDifference(const QImage &ours, const QImage &reference)
{
    if (ours.size() != reference.size())
        return -1;
    const QImage a = ours.convertToFormat(QImage::Format_RGBA8888);
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = reference.constScanLine(y);
        for (int x = 0; x < a.width() * 4; x += 4) {
            const int channels = p[x + 3] == 0 && q[x + 3] == 0 ? 1 : 4;
            for (int c = 4 - channels; c < 4; ++c)
                largest = std::max(largest, std::abs(int(p[x + c]) - int(q[x + c])));
        }
    }
    return largest;
}

QByteArray sniffedFormat(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8"))
        return "jpeg";
    if (bytes.startsWith("\x89PNG"))
        return "png";
    if (bytes.startsWith("GIF8"))
        return "gif";
    if (bytes.startsWith("BM"))
        return "bmp";
    return {};
}

} // namespace

// Pictures that nobody here made: each either loads with the pixels of a
// reference decoder (within one level for JPEG and 16-bit PNG), or is
// refused with a report; none crashes, hangs or passes the memory budget.
// The part a box shows before the whole picture is there is the whole
// picture's top left, pixel for pixel, unless it is a preview.
class tst_PicturesCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsLikeTheReferenceOrIsRefused_data();
    void loadsLikeTheReferenceOrIsRefused();
    void partIsTheWholePicturesTopLeft_data() { loadsLikeTheReferenceOrIsRefused_data(); }
    void partIsTheWholePicturesTopLeft();
    void jpegDecodesAsQtsDecoderDoes_data() { loadsLikeTheReferenceOrIsRefused_data(); }
    void jpegDecodesAsQtsDecoderDoes();
    void cleanupTestCase();

private:
    QStringList m_refusedByUsOnly;
    QStringList m_refusedByReferenceOnly;
    int m_compared = 0;
    int m_refused = 0;
    int m_exactParts = 0;
    int m_likeQts = 0;
    int m_previews = 0;
    QTemporaryDir m_gateFolder;
    QString m_gate; // the whole decodes wait while it does not exist
};

void tst_PicturesCorpus::initTestCase()
{
    if (!QFileInfo(corpusFolder()).isDir())
        QSKIP("no picture corpus here: tests/corpus/fetch-pictures.sh fetches it");
    if (QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16")).isEmpty())
        QSKIP("the reference decoder (ImageMagick's convert-im6.q16) is not installed");
    // Smaller than most of the pictures, at odd sizes, so that their parts
    // end inside them.
    platform::backend::noteShownPartSize(QSize(23, 17));
    m_gate = m_gateFolder.filePath(QStringLiteral("go"));
    qputenv("MENUDESIGN_TEST_HOLD_WHOLE_DECODES", QFile::encodeName(m_gate));
    QFile gate(m_gate);
    QVERIFY(gate.open(QIODevice::WriteOnly));
}

void tst_PicturesCorpus::loadsLikeTheReferenceOrIsRefused_data()
{
    QTest::addColumn<QString>("path");
    const QDir folder(corpusFolder());
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void tst_PicturesCorpus::loadsLikeTheReferenceOrIsRefused()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QByteArray format = sniffedFormat(bytes);

    platform::Picture picture;
    QString refusal;
    try {
        picture = platform::decodePicture(bytes, QFileInfo(path).fileName());
        // A JPEG found damaged by its decode on the worker is refused then.
        if (picture.isNull() && picture.decode() && picture.decode()->failure())
            refusal = picture.decode()->failure()->message();
    } catch (const platform::RuntimeError &error) {
        refusal = error.message();
    }
    if (!refusal.isEmpty()) {
        ++m_refused;
        QVERIFY2(refusal.contains(QStringLiteral("原因")), qPrintable(refusal)); // a report gives its reason
        if (!format.isEmpty() && !referenceDecoding(path, format).image.isNull())
            m_refusedByUsOnly += QFileInfo(path).fileName() + QStringLiteral(": ")
                + refusal.section(u'\n', -1).trimmed();
        return;
    }
    QVERIFY(!picture.isNull());
    QVERIFY(qint64(picture.size().width()) * picture.size().height() <= platform::kMaxPicturePixels);

    const Reference reference = referenceDecoding(path, picture.encodedFormat());
    if (reference.image.isNull()) {
        m_refusedByReferenceOnly += QFileInfo(path).fileName() + QStringLiteral(": ") + reference.failure;
        return;
    }
    for (const auto &[name, why] : kReferenceWrong)
        if (path.endsWith(name))
            return;
    ++m_compared;
    const bool deep = picture.image().depth() == 64 || picture.image().format() == QImage::Format_Grayscale16;
    const int tolerance = picture.encodedFormat() == "jpeg" || deep ? 1 : 0;
    const int difference = largestDifference(picture.image(), reference.image);
    QVERIFY2(difference >= 0,
             qPrintable(QStringLiteral("%1 x %2, the reference %3 x %4")
                            .arg(picture.size().width())
                            .arg(picture.size().height())
                            .arg(reference.image.width())
                            .arg(reference.image.height())));
    QVERIFY2(difference <= tolerance, qPrintable(QStringLiteral("a channel differs by %1").arg(difference)));
}

void tst_PicturesCorpus::partIsTheWholePicturesTopLeft()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    // The whole decode waits while the part is looked at.
    QVERIFY(QFile::remove(m_gate));
    platform::Picture picture;
    try {
        picture = platform::decodePicture(bytes, QFileInfo(path).fileName());
    } catch (const platform::RuntimeError &) {
        QVERIFY(QFile(m_gate).open(QIODevice::WriteOnly));
        return;
    }
    const QSize box(23, 17);
    const QImage part = picture.shownPart(box);
    const bool exact = picture.shownPartIsExact();
    QVERIFY(!picture.decode() || !picture.decode()->isFinished());
    QVERIFY(QFile(m_gate).open(QIODevice::WriteOnly));
    if (picture.isNull() || part.isNull())
        return;
    const QSize size = box.boundedTo(picture.size());
    QCOMPARE(part.size(), size);
    if (!exact) {
        ++m_previews;
        return;
    }
    ++m_exactParts;
    QImage whole = platform::paintable(picture.image()).copy(QRect(QPoint(0, 0), size));
    QCOMPARE(part.format(), whole.format());
    whole.setColorSpace(part.colorSpace()); // which no picture box paints with
    QVERIFY(part == whole);
}

// JPEGs are decoded with libjpeg-turbo itself, to the pixels that Qt's
// decoder gives, every one of them.
void tst_PicturesCorpus::jpegDecodesAsQtsDecoderDoes()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (sniffedFormat(bytes) != "jpeg")
        return;
    try {
        platform::decodePicture(bytes, QFileInfo(path).fileName());
    } catch (const platform::RuntimeError &) {
        return; // refused before any decoder sees it
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    const QImage qts = reader.read();
    const QImage ours = platform::backend::decodeJpeg(bytes);
    QCOMPARE(ours.isNull(), qts.isNull());
    if (ours.isNull())
        return;
    ++m_likeQts;
    QCOMPARE(ours.format(), qts.format());
    QImage same = qts;
    same.setColorSpace(ours.colorSpace());
    QVERIFY(ours == same);
}

void tst_PicturesCorpus::cleanupTestCase()
{
    qInfo("%d JPEGs decoded to Qt's pixels", m_likeQts);
    qInfo("%d compared with the reference, %d refused", m_compared, m_refused);
    qInfo("%d parts compared with the whole picture, %d previews", m_exactParts, m_previews);
    for (const QString &line : std::as_const(m_refusedByUsOnly))
        qInfo("refused here, read by the reference: %s", qPrintable(line));
    for (const QString &line : std::as_const(m_refusedByReferenceOnly))
        qInfo("read here, refused by the reference: %s", qPrintable(line));
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_PicturesCorpus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pictures_corpus.moc"
