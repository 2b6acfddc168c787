/*
 * Tests what the program reads from other programs' clipboards and what it offers them.
 * ForeignOwner takes the place of the clipboard service with a chosen set of formats, so that the
 * reading tests need no second program. Other tests call the decoders and the offered content
 * directly and compare the results with Qt's own decoding or with the source picture. The
 * out-of-memory test runs the whole form under a lowered address-space limit, and its place among
 * the slots matters.
 */
#include "support/form_fixture.h"

#include "platform/backend/clipboard/content.h"
#include "platform/backend/clipboard/service.h"
#include "platform/backend/clipboard/compound_text.h"
#include "platform/backend/clipboard/foreign_types.h"
#include "platform/control_access.h"
#include "platform/clipboard.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <memory>

using ByteMap = QMap<QString, QByteArray>;
Q_DECLARE_METATYPE(platform::backend::WindowSystem)

namespace {

// Another program's clipboard, offering exactly `formats`, in place of the
// real one for as long as it lives. It answers a read with the first type
// asked for that it has, as the window systems' readers do.
class ForeignOwner : public platform::backend::ClipboardService {
public:
    // Installing comes last, as m_previous is the last member, so the formats and the system are
    // set before anyone can call this object. Owners must go in the reverse order of their making,
    // or the wrong service is put back.
    explicit ForeignOwner(const ByteMap &formats, platform::backend::WindowSystem system)
        : m_formats(formats), m_system(system), m_previous(platform::backend::installClipboardService(this))
    {
    }
    ~ForeignOwner() override { platform::backend::installClipboardService(m_previous); }

    platform::backend::WindowSystem windowSystem() const override { return m_system; }
    void offer(std::shared_ptr<const platform::backend::ClipboardContent>) override {}
    // offer() drops what it is given, so nothing of the program's own is ever on this clipboard.
    bool holds(const platform::backend::ClipboardContent &) const override { return false; }
    std::unique_ptr<platform::backend::PendingRead> read(const platform::backend::ReadRequest &request,
                                                         std::function<void(platform::backend::ReadResult)> done) override
    {
        platform::backend::ReadResult result;
        // The order of the request decides, not that of the map. With both UTF8_STRING and the
        // charset form on offer, the one asked for first is served. When nothing matches, the
        // result goes out as it was default-made.
        for (const QByteArray &type : request.types) {
            const auto found = m_formats.constFind(QString::fromLatin1(type));
            if (found == m_formats.constEnd())
                continue;
            result = {platform::backend::ReadResult::Status::Read, type, found.value(), {}, {}};
            platform::backend::prepareResult(request, result);
            break;
        }
        // Answers from the event loop, after read() has returned its PendingRead, as a real reader
        // would. The lambda holds copies, because the request and the local result are gone by
        // then.
        QTimer::singleShot(0, [done, result] { done(result); });
        return std::make_unique<Finished>();
    }

private:
    // Stands for a read with nothing left to wait for. It has no owner to name.
    struct Finished : platform::backend::PendingRead {
        QString ownerName() const override { return {}; }
    };

    ByteMap m_formats;
    platform::backend::WindowSystem m_system;
    platform::backend::ClipboardService *m_previous;
};

// Lowers the process's address-space limit to what it uses now plus
// `headroom`, for as long as it lives.
class AddressSpaceLimit {
public:
    // Only the soft limit is lowered. The hard one stays as it was, so the destructor may raise
    // the soft one again without special rights. With 204800 kB in use and 16 MiB of headroom the
    // limit is 226492416 bytes.
    explicit AddressSpaceLimit(qint64 headroom)
    {
        getrlimit(RLIMIT_AS, &m_previous);
        rlimit lowered = m_previous;
        lowered.rlim_cur = rlim_t(usedAddressSpace() + headroom);
        m_applied = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_previous); }
    // False when the system refused the limit. A test must check it, or it would pass or fail
    // without having run short of memory.
    bool applied() const { return m_applied; }

private:
    // Reads the kernel's own count: from "VmSize:   204800 kB" it takes 204800 and makes it bytes.
    // Returns 0 when the file or the line is missing.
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

// Qt Test runs the slots in the order of their declaration, so moving one here changes when it
// runs. A slot ending in _data supplies the rows for the test of the same name, which runs once
// for each row.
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
    // After the memory test too, as they leave memory to the allocator.
    void utf8InPiecesReadsAsTheWhole_data();
    void utf8InPiecesReadsAsTheWhole();
    void longTextGoesIntoTheBoxWhole();
};

void tst_Clipboard::textFromOtherPrograms_data()
{
    using platform::backend::WindowSystem;
    QTest::addColumn<WindowSystem>("system");
    QTest::addColumn<ByteMap>("offered");
    QTest::addColumn<QString>("expected");
    // Holds a lone LF, a lone CR and a CR LF, so a reader that evens out line breaks fails the
    // comparison.
    const QString text = QStringLiteral("甲\n乙\r丙\r\n丁");
    const QByteArray utf8 = text.toUtf8();
    QTest::newRow("X11: UTF8_STRING") << WindowSystem::X11 << ByteMap{{u"UTF8_STRING"_qs, utf8}} << text;
    QTest::newRow("X11: plain text") << WindowSystem::X11 << ByteMap{{u"text/plain"_qs, utf8}} << text;
    QTest::newRow("X11: only the charset form")
        << WindowSystem::X11 << ByteMap{{u"text/plain;charset=utf-8"_qs, utf8}} << text;
    // GTK gives its charset form with every line break made CR LF.
    QTest::newRow("X11: UTF8_STRING before its converted charset form")
        << WindowSystem::X11
        << ByteMap{{u"UTF8_STRING"_qs, utf8},
                   {u"text/plain;charset=utf-8"_qs, QByteArray("甲\r\n乙\r\n丙\r\n丁")}}
        << text;
    // The byte E9 is é by the Latin-1 default. The escape sequence then puts GB 2312 in the upper
    // half, where D6 D0 and CE C4 are 中 and 文.
    QTest::newRow("X11: only compound text")
        << WindowSystem::X11 << ByteMap{{u"COMPOUND_TEXT"_qs, QByteArray("abc\n\xE9\x1B$)A\xD6\xD0\xCE\xC4")}}
        << QStringLiteral("abc\né中文");
    QTest::newRow("X11: only Latin-1") << WindowSystem::X11 << ByteMap{{u"STRING"_qs, QByteArray("caf\xE9")}}
                                       << QStringLiteral("café");
    // GTK on Wayland escapes every character outside ASCII in plain
    // text/plain.
    QTest::newRow("Wayland: the charset form before plain text")
        << WindowSystem::Wayland
        << ByteMap{{u"text/plain;charset=utf-8"_qs, utf8}, {u"text/plain"_qs, QByteArray("\\u7532")}} << text;
    // With no charset form to prefer, plain text/plain is read as UTF-8.
    QTest::newRow("Wayland: only plain text") << WindowSystem::Wayland << ByteMap{{u"text/plain"_qs, utf8}} << text;
    // A clipboard without text is no error: the program gets an empty string.
    QTest::newRow("no text at all") << WindowSystem::X11 << ByteMap{{u"image/png"_qs, QByteArray("\x89PNG")}}
                                    << QString();
}

void tst_Clipboard::textFromOtherPrograms()
{
    QFETCH(platform::backend::WindowSystem, system);
    QFETCH(ByteMap, offered);
    QFETCH(QString, expected);
    const ForeignOwner owner(offered, system);
    // ForeignOwner answers through the event loop, so this also shows that GetText() waits for the
    // answer before it returns.
    QCOMPARE(QString(platform::Clipboard::GetText()), expected);
}

// `count` bytes drawn from `alphabet`, the same for the same seed.
QByteArray bytesOf(const QByteArray &alphabet, qsizetype count, quint32 seed)
{
    // A fixed seed makes a failing row fail again with the same bytes.
    QRandomGenerator random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = alphabet.at(random.bounded(int(alphabet.size())));
    return bytes;
}

void tst_Clipboard::utf8InPiecesReadsAsTheWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pieceBytes");
    // One round is 12 bytes: characters of 1, 2, 3 and 4 bytes, then CR LF. Four is the smallest
    // piece that can hold the longest character, and as 5 and 7 share no factor with 12, the cuts
    // drift through all parts of the round.
    const QByteArray valid = QStringLiteral("a\u00E9\u4E2D\U0001F600\r\n").toUtf8();
    for (const int piece : {4, 5, 6, 7})
        QTest::addRow("characters of 1 to 4 bytes, pieces of %d", piece) << valid.repeated(50) << piece;
    // Lead bytes of every length, bytes that continue a character, and
    // bytes that never belong to one, in any order: cut characters,
    // runs of continuing bytes longer than any character, overlong and
    // surrogate forms.
    QByteArray anyByte;
    // The continuing bytes are chosen around the limits UTF-8 sets after certain lead bytes: E0
    // needs at least A0, F0 at least 90, and F4 at most 8F.
    for (const char byte : {'a', '\r', '\n', '\xC0', '\xC2', '\xDF', '\xE0', '\xE4', '\xED', '\xEF', '\xF0',
                            '\xF4', '\xF5', '\xFF', '\x80', '\x8F', '\x90', '\xA0', '\xBB', '\xBF'})
        anyByte += byte;
    for (const int piece : {4, 5, 6, 13, 4096})
        QTest::addRow("any bytes, pieces of %d", piece) << bytesOf(anyByte, 100'000, 7 + piece) << piece;
    // There is no character boundary to cut at anywhere, so a search backwards for a lead byte
    // must give up at some point.
    QTest::newRow("continuing bytes only") << QByteArray(1000, '\x80') << 5;
    // A piece that starts with a byte order mark keeps it, as the whole
    // does.
    QTest::newRow("a byte order mark starting a piece") << QByteArray("x\xEF\xBB\xBFyz") << 5;
}

void tst_Clipboard::utf8InPiecesReadsAsTheWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pieceBytes);
    const std::vector<QString> pieces = platform::backend::fromUtf8InPieces(bytes, pieceBytes);
    // Makes sure that longer input really was cut. A function that returned one piece would pass
    // the comparison below without testing anything.
    QVERIFY(bytes.size() <= pieceBytes || pieces.size() > 1);
    QString joined;
    for (const QString &piece : pieces)
        joined += piece;
    // Qt's decoding of the whole is the measure, also for how many replacement characters broken
    // bytes give.
    QCOMPARE(joined, QString::fromUtf8(bytes));
}

void tst_Clipboard::longTextGoesIntoTheBoxWhole()
{
    // Long enough to come in pieces, with a CR LF and a character cut
    // where the pieces meet.
    QByteArray bytes = QStringLiteral("第一行文本，abc\r\n").toUtf8().repeated(600'000);
    // Pieces are counted from the end of the bytes, so the cuts are worked out from there too. The
    // text is 600,000 lines of 23 bytes, 13,800,000 in all.
    const qsizetype firstCut = bytes.size() - platform::backend::kUtf8PieceBytes;
    const qsizetype secondCut = firstCut - platform::backend::kUtf8PieceBytes;
    // CR becomes the last byte before the cut and LF the first after it. Both replacements keep
    // the length, so the cuts stay where they were worked out.
    bytes.replace(firstCut - 1, 2, "\r\n");
    // The cut falls after the first of the three bytes of 中. Characters partly overwritten here do
    // no harm, as `expected` is decoded from the changed bytes.
    bytes.replace(secondCut - 1, 3, "\xE4\xB8\xAD");
    const QString expected = QString::fromUtf8(bytes);
    QVERIFY(platform::backend::fromUtf8InPieces(bytes).size() >= 3);

    const ForeignOwner owner({{u"UTF8_STRING"_qs, bytes}}, platform::backend::WindowSystem::X11);
    platform::TextBox box;
    box.setSelText(u"before after"_qs);
    QTextCursor cursor = box.textCursor();
    // Between "before" and " after", so that text lost or misplaced at either end shows.
    cursor.setPosition(6);
    box.setTextCursor(cursor);
    // Sets the property by name through the control, so the pieces pass through the property's own
    // way into the box.
    platform::controlFor(&box).set("SelText", platform::Clipboard::GetText());
    QCOMPARE(box.text(), u"before"_qs + expected + u" after"_qs);
    // A CR LF is two characters of the string but one cursor position, hence one less for each.
    // "ab\r\ncd" has 6 characters and moves the caret by 5.
    QCOMPARE(box.textCursor().position(), 6 + expected.size() - expected.count(u"\r\n"_qs));
}

void tst_Clipboard::compoundText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii with tab and line feed") << QByteArray("a\tb\nc") << QStringLiteral("a\tb\nc");
    QTest::newRow("latin-1 upper half by default") << QByteArray("caf\xE9 \xA0!") << QStringLiteral("café \u00A0!");
    // Only the upper half changes its meaning, so x is still ASCII without another escape.
    QTest::newRow("gb2312 in the upper half") << QByteArray("\x1B$)A\xD6\xD0\xCE\xC4x") << QStringLiteral("中文x");
    // The same two characters with the top bit off: D6 D0 becomes 56 50, "VP", and CE C4 becomes
    // 4E 44, "ND". Without the second escape, "ok" would be read as one more pair.
    QTest::newRow("gb2312 in the lower half, then ascii again")
        << QByteArray("\x1B$(AVPND\x1B(Bok") << QStringLiteral("中文ok");
    QTest::newRow("utf-8 segment") << QByteArray("<\x1B%G\xE2\x82\xAC\x1B%@>") << QStringLiteral("<€>");
    // Two bytes of a set the decoder does not know give a single replacement character, not one
    // each.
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
    // An empty format means that the picture did not come from a file.
    QTest::addColumn<QByteArray>("fileFormat");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QList<QByteArray>>("onX11");
    QTest::addColumn<QList<QByteArray>>("onWayland");
    // The Qt type is expected on X11 but not on Wayland.
    const QList<QByteArray> png{"image/png", "application/x-qt-image"};
    QTest::newRow("picture with no file") << QByteArray() << false << png << QList<QByteArray>{"image/png"};
    QTest::newRow("picture with alpha") << QByteArray() << true << png << QList<QByteArray>{"image/png"};
    QTest::newRow("picture from a JPEG file")
        << QByteArray("jpeg") << false << QList<QByteArray>{"image/jpeg", "image/png", "application/x-qt-image"}
        << QList<QByteArray>{"image/jpeg", "image/png"};
    // The file is itself a PNG, so image/png is listed once, not once for the file and once for
    // the encoded picture.
    QTest::newRow("picture from a PNG file") << QByteArray("png") << true << png << QList<QByteArray>{"image/png"};
}

// Every format offered is served from bytes made off the GUI thread, or
// from the file's own bytes, the same list on both window systems but for
// what one of them cannot take.
void tst_Clipboard::pictureFormatsForOtherPrograms()
{
    using platform::backend::WindowSystem;
    QFETCH(QByteArray, fileFormat);
    QFETCH(bool, alpha);
    QFETCH(QList<QByteArray>, onX11);
    QFETCH(QList<QByteArray>, onWayland);
    QImage image(64, 48, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The largest values are 63 * 4 = 252, 47 * 5 = 235 and, for alpha, 63 * 3 = 189. They fit in
    // a byte, so nothing wraps and no two pixels are alike.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 5, 90, alpha ? x * 3 : 255));
    }
    QByteArray file;
    if (!fileFormat.isEmpty()) {
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, fileFormat.toUpper().constData()));
        // JPEG loses detail, so the picture must be what the file decodes to. With the original
        // pixels, the comparison with the encoded PNG would fail.
        image = QImage::fromData(file).convertToFormat(image.format());
    }
    const auto content = platform::backend::ClipboardContent::ofPicture(platform::Picture(image, file, fileFormat),
                                                                        [](const QString &) {});
    // Compares the order as well: the file's own format has to come first.
    QCOMPARE(content->typesOn(WindowSystem::X11), onX11);
    QCOMPARE(content->typesOn(WindowSystem::Wayland), onWayland);
    // The X11 lists contain every type of the Wayland ones, so going through them covers both.
    for (const QByteArray &format : onX11) {
        const auto encoded = content->find(format, WindowSystem::X11);
        QVERIFY2(encoded, format.constData());
        // The bytes are made on another thread, so this waits, with events running, before asking
        // for them.
        QTRY_VERIFY2(encoded->isFinished(), format.constData());
        QVERIFY(!encoded->hasFailed());
        const QByteArray bytes = encoded->bytes();
        // A file's own format must come back byte for byte. In the PNG row this holds for the Qt
        // type as well, which carries PNG data too. Elsewhere the bytes are a fresh encoding, and
        // only the decoded pixels can be compared.
        if (format == "image/jpeg" || fileFormat == "png")
            QCOMPARE(bytes, file);
        else
            QCOMPARE(QImage::fromData(bytes, "PNG").convertToFormat(image.format()), image);
    }
    // A type that was not offered gives nothing, and the same type can be found on one window
    // system and missing on the other.
    QVERIFY(!content->find("image/bmp", WindowSystem::X11));
    QVERIFY(!content->find("application/x-qt-image", WindowSystem::Wayland));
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
    // At three bytes of colour a pixel, the 12,000,000 pixels need about 36 MB as a PNG, well
    // above the 16 MiB of headroom given below.
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y)
        noise.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    fixture.pictureBox("Picture1")->setPicture(platform::Picture(image));
    // Copy acts on the active control, so the picture box must have the focus.
    fixture.focus("Picture1");
    {
        // Room for the encoder's strips, not for the PNG they make.
        const AddressSpaceLimit limit(16 << 20);
        QVERIFY(limit.applied());
        fixture.choose("MenuEditCopy");
        // The encoder works while events run, so the error is awaited inside this block, with the
        // limit still in force. Leaving the block lifts it before the checks below need memory.
        QTRY_COMPARE(fixture.errors().size(), 1);
    }
    QVERIFY2(fixture.errors().first().contains(u"内存不足"_qs), qPrintable(fixture.errors().first()));
    // The failure must be confined to the copy: the other box keeps its text and the window stays
    // open.
    QCOMPARE(fixture.textBox("Text1")->text(), QStringLiteral("keep me"));
    QVERIFY(fixture.form().isVisible());
    // Other programs are given no PNG; within the program the picture is
    // still there to paste.
    QVERIFY(QGuiApplication::clipboard()->mimeData()->data(u"image/png"_qs).isEmpty());
    QCOMPARE(platform::Clipboard::GetData().image().size(), image.size());
}

QTEST_MAIN(tst_Clipboard)
#include "tst_clipboard.moc"
