#include "support/form_fixture.h"

#include "platform/backend/clipboard/clipboard_backend.h"
#include "platform/backend/clipboard/compound_text.h"
#include "platform/backend/clipboard/encoded_data.h"
#include "platform/clipboard.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>

#include <sys/resource.h>

#include <memory>

using ByteMap = QMap<QString, QByteArray>;

namespace {

// Another program's clipboard, offering exactly `formats`, in place of the
// real one for as long as it lives.
class ForeignOwner : public platform::backend::ClipboardBackend {
public:
    explicit ForeignOwner(const ByteMap &formats)
        : m_previous(platform::backend::setClipboardBackend(this))
    {
        for (auto it = formats.begin(); it != formats.end(); ++it)
            m_data.setData(it.key(), it.value());
    }
    ~ForeignOwner() override { platform::backend::setClipboardBackend(m_previous); }

    const QMimeData *mimeData() override { return &m_data; }
    void setMimeData(QMimeData *data) override { delete data; }
    void clear() override {}

private:
    QMimeData m_data;
    platform::backend::ClipboardBackend *m_previous;
};

// Lowers the process's address-space limit to what it uses now plus
// `headroom`, for as long as it lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(qint64 headroom)
    {
        getrlimit(RLIMIT_AS, &m_previous);
        rlimit lowered = m_previous;
        lowered.rlim_cur = rlim_t(usedAddressSpace() + headroom);
        m_applied = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_previous); }
    bool applied() const { return m_applied; }

private:
    static qint64 usedAddressSpace()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return 0;
    }

    rlimit m_previous{};
    bool m_applied = false;
};

} // namespace

class tst_Clipboard : public QObject {
    Q_OBJECT
private slots:
    void textFromOtherPrograms_data();
    void textFromOtherPrograms();
    void compoundText_data();
    void compoundText();
    void pngEncoderOutOfMemoryIsReported();
    // After the test above, whose address-space limit counts on threads
    // that have not yet set up memory of their own.
    void pictureFormatsForOtherPrograms_data();
    void pictureFormatsForOtherPrograms();
};

void tst_Clipboard::textFromOtherPrograms_data()
{
    QTest::addColumn<ByteMap>("offered");
    QTest::addColumn<QString>("expected");
    const QString text = QStringLiteral("甲\n乙\r丙\r\n丁");
    const QByteArray utf8 = text.toUtf8();
    QTest::newRow("plain text") << ByteMap{{u"text/plain"_qs, utf8}} << text;
    QTest::newRow("only the charset form")
        << ByteMap{{u"text/plain;charset=utf-8"_qs, utf8}} << text;
    // GTK gives its charset form with every line break made CR LF.
    QTest::newRow("plain text before its converted charset form")
        << ByteMap{{u"text/plain"_qs, utf8},
                   {u"text/plain;charset=utf-8"_qs, QByteArray("甲\r\n乙\r\n丙\r\n丁")}}
        << text;
    QTest::newRow("only compound text")
        << ByteMap{{u"COMPOUND_TEXT"_qs, QByteArray("abc\n\xE9\x1B$)A\xD6\xD0\xCE\xC4")}}
        << QStringLiteral("abc\né中文");
    QTest::newRow("no text at all") << ByteMap{{u"image/png"_qs, QByteArray("\x89PNG")}} << QString();
}

void tst_Clipboard::textFromOtherPrograms()
{
    QFETCH(ByteMap, offered);
    QFETCH(QString, expected);
    const ForeignOwner owner(offered);
    QCOMPARE(platform::Clipboard::GetText(), expected);
}

void tst_Clipboard::compoundText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii with tab and line feed") << QByteArray("a\tb\nc") << QStringLiteral("a\tb\nc");
    QTest::newRow("latin-1 upper half by default") << QByteArray("caf\xE9 \xA0!") << QStringLiteral("café \u00A0!");
    QTest::newRow("gb2312 in the upper half") << QByteArray("\x1B$)A\xD6\xD0\xCE\xC4x") << QStringLiteral("中文x");
    QTest::newRow("gb2312 in the lower half, then ascii again")
        << QByteArray("\x1B$(AVPND\x1B(Bok") << QStringLiteral("中文ok");
    QTest::newRow("utf-8 segment") << QByteArray("<\x1B%G\xE2\x82\xAC\x1B%@>") << QStringLiteral("<€>");
    QTest::newRow("unknown set") << QByteArray("\x1B$)Z\xB0\xB0") << QString(QChar::ReplacementCharacter);
    QTest::newRow("pair cut short") << QByteArray("\x1B$)A\xD6") << QString(QChar::ReplacementCharacter);
}

void tst_Clipboard::compoundText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(platform::backend::fromCompoundText(bytes), expected);
}

void tst_Clipboard::pictureFormatsForOtherPrograms_data()
{
    QTest::addColumn<bool>("fromJpeg");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QStringList>("served");
    QTest::newRow("picture with no file") << false << false << QStringList{u"image/png"_qs, u"application/x-qt-image"_qs};
    QTest::newRow("picture with alpha") << false << true << QStringList{u"image/png"_qs, u"application/x-qt-image"_qs};
    QTest::newRow("picture from a JPEG file")
        << true << false << QStringList{u"image/png"_qs, u"application/x-qt-image"_qs, u"image/jpeg"_qs};
}

// Every format offered is served from bytes made off the GUI thread, and Qt
// sees no image in the data, for which it would offer and encode every
// format it can write.
void tst_Clipboard::pictureFormatsForOtherPrograms()
{
    QFETCH(bool, fromJpeg);
    QFETCH(bool, alpha);
    QFETCH(QStringList, served);
    QImage image(64, 48, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 5, 90, alpha ? x * 3 : 255));
    }
    QByteArray jpeg;
    if (fromJpeg) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "JPEG"));
        image = QImage::fromData(jpeg).convertToFormat(QImage::Format_RGB32);
    }
    platform::Clipboard::SetData(platform::Picture(image, jpeg, fromJpeg ? "jpeg" : ""));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QVERIFY(!data->hasImage());
    QVERIFY(!data->formats().contains(u"application/x-qt-image"_qs));
    const auto *offer = dynamic_cast<const platform::backend::PictureOffer *>(data);
    QVERIFY(offer);
    QCOMPARE(offer->servedFormats(), served);
    for (const QString &format : served) {
        const auto encoded = offer->encoded(format);
        QVERIFY2(encoded, qPrintable(format));
        bool told = false;
        QObject context;
        encoded->whenFinished(&context, [&told] { told = true; });
        QTRY_VERIFY2(told, qPrintable(format));
        QVERIFY(encoded->isFinished());
        const QByteArray bytes = encoded->bytes();
        if (format == u"image/jpeg")
            QCOMPARE(bytes, jpeg);
        else
            QCOMPARE(QImage::fromData(bytes, "PNG").convertToFormat(image.format()), image);
    }
    QVERIFY(!offer->encoded(u"image/bmp"_qs));
    QVERIFY(data->data(u"image/bmp"_qs).isEmpty());
    platform::Clipboard::Clear();
}

void tst_Clipboard::pngEncoderOutOfMemoryIsReported()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves more address space than any limit leaves");
#endif
    FormFixture fixture;
    fixture.textBox("Text1")->setText(QStringLiteral("keep me"));
    // Noise, which no compression makes smaller than its pixels.
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y)
        noise.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    fixture.pictureBox("Picture1")->setPicture(platform::Picture(image));
    fixture.focus("Picture1");
    {
        // Room for the encoder's strips, not for the PNG they make.
        const AddressSpaceLimit limit(16 << 20);
        QVERIFY(limit.applied());
        fixture.choose("MenuEditCopy");
        QTRY_COMPARE(fixture.errors().size(), 1);
    }
    QVERIFY2(fixture.errors().first().contains(u"内存不足"_qs), qPrintable(fixture.errors().first()));
    QCOMPARE(fixture.textBox("Text1")->text(), QStringLiteral("keep me"));
    QVERIFY(fixture.form().isVisible());
    // Other programs are offered no PNG; within the program the picture is
    // still there to paste.
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->formats().contains(u"image/png"_qs));
    QCOMPARE(platform::Clipboard::GetData().image().size(), image.size());
}

QTEST_MAIN(tst_Clipboard)
#include "tst_clipboard.moc"
