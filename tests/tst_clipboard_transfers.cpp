#include "platform/backend/clipboard/selection_transfers.h"
#include "platform/backend/clipboard/utf8_job.h"

#include <QTest>

#include <memory>
#include <optional>

using platform::backend::SelectionTransfers;
using platform::backend::finishedData;

namespace {

constexpr qsizetype kChunk = SelectionTransfers::kChunk;
// Where the windows of a test stand for programs of their own.
constexpr quint32 kEveryWindowItsOwnClient = 0;
// An arbitrary type number; it has to come back unchanged with the chunks.
constexpr quint32 kType = 7;

// The chunk for `window`'s `property` after its reader asks at `now`.
std::optional<SelectionTransfers::Chunk> next(SelectionTransfers &transfers, quint32 window, quint32 property,
                                              qint64 now = 0)
{
    if (!transfers.ask(window, property, now))
        return std::nullopt;
    for (const SelectionTransfers::Chunk &chunk : transfers.due(now)) {
        if (chunk.window == window && chunk.property == property)
            return chunk;
    }
    return std::nullopt;
}

// The sizes of the chunks a reader gets until the transfer ends.
QList<qsizetype> readAll(SelectionTransfers &transfers, quint32 window, quint32 property)
{
    QList<qsizetype> sizes;
    while (const auto chunk = next(transfers, window, property)) {
        sizes.append(chunk->bytes.size());
        if (chunk->bytes.isEmpty())
            break;
    }
    return sizes;
}

// Bytes made a piece at a time, as an encoder makes them.
class GrowingBytes : public platform::backend::EncodedData {
public:
    explicit GrowingBytes(qsizetype size) : m_bytes(size, 'g') {}

    void makeUpTo(qsizetype size) { m_made = size; }
    void finish() { m_finished = true; }
    void fail()
    {
        m_finished = true;
        m_failed = true;
    }

    bool isFinished() const override { return m_finished; }
    bool hasFailed() const override { return m_failed; }
    QByteArray bytes() const override { return m_failed ? QByteArray() : m_bytes; }
    QByteArrayView readyBytes() const override
    {
        return m_failed ? QByteArrayView() : QByteArrayView(m_bytes).first(m_made);
    }
    void whenMoreThan(qsizetype, std::function<void()> more) const override { more(); }

private:
    QByteArray m_bytes;
    qsizetype m_made = 0;
    bool m_finished = false;
    bool m_failed = false;
};

} // namespace

class tst_ClipboardTransfers : public QObject {
    Q_OBJECT
private slots:
    void chunks_data();
    void chunks();
    void transfersShareTheData();
    void boundedPerClient();
    void twoTransfersToOneWindowBothComplete();
    void destroyedWindowDropsItsTransfers();
    void idleTransfers_data();
    void idleTransfers();
    void boundedInAll();
    void bytesStreamAsTheyAreMade();
    void failureMidWayIsNoEnd();
    void utf8MadeInPiecesIsExact_data();
    void utf8MadeInPiecesIsExact();
};

void tst_ClipboardTransfers::chunks_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QList<qsizetype>>("expected");
    // Data that fills its last chunk exactly still needs the empty chunk after it, since a full
    // chunk does not tell the reader that nothing follows.
    QTest::newRow("one chunk") << kChunk << QList<qsizetype>{kChunk, 0};
    QTest::newRow("one byte more") << kChunk + 1 << QList<qsizetype>{kChunk, 1, 0};
    QTest::newRow("three full chunks") << 3 * kChunk << QList<qsizetype>{kChunk, kChunk, kChunk, 0};
}

void tst_ClipboardTransfers::chunks()
{
    QFETCH(qsizetype, size);
    QFETCH(QList<qsizetype>, expected);
    // Tk takes at most 400,000 bytes from one property.
    QVERIFY(kChunk <= 400'000);
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    QCOMPARE(transfers.start(1, 2, kType, finishedData(QByteArray(size, 'x')), 0), SelectionTransfers::Start::Started);
    QCOMPARE(readAll(transfers, 1, 2), expected);
    QCOMPARE(transfers.size(), 0);
    QVERIFY(!next(transfers, 1, 2));
}

void tst_ClipboardTransfers::transfersShareTheData()
{
    const QByteArray data(3 * kChunk, 'd');
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    for (quint32 window = 1; window <= 20; ++window)
        QCOMPARE(transfers.start(window, 9, kType, finishedData(data), 0), SelectionTransfers::Start::Started);
    for (quint32 window = 1; window <= 20; ++window) {
        const auto chunk = next(transfers, window, 9);
        QVERIFY(chunk);
        QCOMPARE(chunk->type, kType);
        QCOMPARE(static_cast<const void *>(chunk->bytes.data()), static_cast<const void *>(data.constData()));
    }
}

// One program's windows share its bound, so that opening more windows
// takes no more transfers; another program is still served.
void tst_ClipboardTransfers::boundedPerClient()
{
    // The X server's usual split: 21 bits of id within each client's range.
    const quint32 mask = 0x001FFFFF;
    const quint32 reader = 5 << 21;
    const quint32 other = 6 << 21;
    SelectionTransfers transfers(mask);
    const auto data = finishedData(QByteArray(kChunk, 'b'));
    for (quint32 window = 0; window < SelectionTransfers::kPerClient; ++window)
        QCOMPARE(transfers.start(reader | window, 1, kType, data, 0), SelectionTransfers::Start::Started);
    QCOMPARE(transfers.start(reader | 100, 1, kType, data, 0), SelectionTransfers::Start::TooMany);
    QCOMPARE(transfers.start(reader, 2, kType, data, 0), SelectionTransfers::Start::TooMany);
    // A request on a property already in use starts it afresh.
    QCOMPARE(transfers.start(reader, 1, kType, data, 0), SelectionTransfers::Start::Started);
    QCOMPARE(transfers.start(other | 7, 1, kType, data, 0), SelectionTransfers::Start::Started);
    QCOMPARE(transfers.size(), SelectionTransfers::kPerClient + 1);
}

void tst_ClipboardTransfers::twoTransfersToOneWindowBothComplete()
{
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    transfers.start(3, 1, kType, finishedData(QByteArray(kChunk, 'a')), 0);
    transfers.start(3, 2, kType, finishedData(QByteArray(2 * kChunk, 'b')), 0);
    QCOMPARE(next(transfers, 3, 1)->bytes.size(), kChunk);
    const auto firstEnd = next(transfers, 3, 1);
    QVERIFY(firstEnd->bytes.isEmpty());
    QVERIFY(!firstEnd->windowDone);
    QCOMPARE(readAll(transfers, 3, 2), (QList<qsizetype>{kChunk, kChunk, 0}));
    QVERIFY(!transfers.hasTransfersTo(3));
}

void tst_ClipboardTransfers::destroyedWindowDropsItsTransfers()
{
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    const QByteArray data(kChunk, 'w');
    transfers.start(1, 1, kType, finishedData(data), 0);
    transfers.start(1, 2, kType, finishedData(data), 0);
    transfers.start(2, 1, kType, finishedData(data), 0);
    transfers.dropWindow(1);
    QVERIFY(!transfers.hasTransfersTo(1));
    QVERIFY(!next(transfers, 1, 1));
    QCOMPARE(readAll(transfers, 2, 1), (QList<qsizetype>{kChunk, 0}));
}

void tst_ClipboardTransfers::idleTransfers_data()
{
    QTest::addColumn<qint64>("lastRead");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("kept");
    const qint64 limit = SelectionTransfers::kIdleLimitMs;
    QTest::newRow("paused 11 s") << qint64(0) << qint64(11'000) << true;
    // The limit itself is already too long: a pause of limit - 1 ms is kept, a pause of exactly
    // limit ms is dropped.
    QTest::newRow("paused just under the limit") << qint64(0) << limit - 1 << true;
    QTest::newRow("paused for the limit") << qint64(0) << limit << false;
    // Idle time counts from the last read, not from the start. The transfer began at 0, more than
    // twice the limit ago, but has paused for 11,000 ms.
    QTest::newRow("read since, paused 11 s") << qint64(2 * limit) << 2 * limit + 11'000 << true;
}

void tst_ClipboardTransfers::idleTransfers()
{
    QFETCH(qint64, lastRead);
    QFETCH(qint64, now);
    QFETCH(bool, kept);
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    transfers.start(4, 1, kType, finishedData(QByteArray(3 * kChunk, 'i')), 0);
    transfers.start(8, 1, kType, finishedData(QByteArray(3 * kChunk, 'j')), 0);
    QVERIFY(next(transfers, 4, 1, lastRead));
    QVERIFY(next(transfers, 8, 1, now));
    const QList<quint32> emptied = transfers.dropIdle(now);
    QCOMPARE(transfers.hasTransfersTo(4), kept);
    QCOMPARE(emptied, kept ? QList<quint32>{} : QList<quint32>{4});
    QVERIFY(transfers.hasTransfersTo(8));
}

void tst_ClipboardTransfers::boundedInAll()
{
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    const QByteArray data(kChunk, 'a');
    for (quint32 window = 0; window < SelectionTransfers::kMax; ++window)
        QCOMPARE(transfers.start(window, 1, kType, finishedData(data), 0), SelectionTransfers::Start::Started);
    QCOMPARE(transfers.start(1000, 1, kType, finishedData(data), 0), SelectionTransfers::Start::TooMany);
    QCOMPARE(readAll(transfers, 0, 1), (QList<qsizetype>{kChunk, 0}));
    QCOMPARE(transfers.start(1000, 1, kType, finishedData(data), 0), SelectionTransfers::Start::Started);
}

void tst_ClipboardTransfers::bytesStreamAsTheyAreMade()
{
    auto growing = std::make_shared<GrowingBytes>(2 * kChunk + 10);
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    transfers.start(1, 1, kType, growing, 0);
    // Nothing made yet: the reader waits, and is listed once to be woken.
    QVERIFY(transfers.ask(1, 1, 0));
    QVERIFY(transfers.due(0).isEmpty());
    QCOMPARE(transfers.newlyStalled().size(), 1);
    QVERIFY(transfers.newlyStalled().isEmpty());
    // Part of a chunk made: the chunk waits for a whole one, and its reader
    // is to be woken once that is made, not before.
    growing->makeUpTo(100);
    QVERIFY(transfers.due(0).isEmpty());
    growing->makeUpTo(kChunk - 1);
    QVERIFY(transfers.due(0).isEmpty());
    growing->makeUpTo(kChunk + 100);
    QList<SelectionTransfers::Chunk> due = transfers.due(0);
    QCOMPARE(due.size(), 1);
    QCOMPARE(due[0].bytes.size(), kChunk);
    // Asked again with less than a chunk made: listed to be woken once a
    // whole chunk more is.
    QVERIFY(transfers.ask(1, 1, 0));
    QVERIFY(transfers.due(0).isEmpty());
    const QList<SelectionTransfers::Stalled> stalled = transfers.newlyStalled();
    QCOMPARE(stalled.size(), 1);
    QCOMPARE(stalled[0].have, 2 * kChunk - 1);
    // Not asked again: nothing is due, however much is made.
    growing->makeUpTo(2 * kChunk + 10);
    QCOMPARE(transfers.due(0).size(), 1);
    QVERIFY(transfers.due(0).isEmpty());
    // The last bytes, less than a chunk, go once the data is finished.
    QVERIFY(!next(transfers, 1, 1));
    growing->finish();
    QCOMPARE(next(transfers, 1, 1)->bytes.size(), 10);
    due = [&] {
        transfers.ask(1, 1, 0);
        return transfers.due(0);
    }();
    QCOMPARE(due.size(), 1);
    QVERIFY(due[0].bytes.isEmpty());
    QVERIFY(due[0].windowDone);
    QCOMPARE(transfers.size(), 0);
}

// A reader must not take a part for the whole: the transfer of data that
// failed half-way ends without the empty chunk that says "that is all".
void tst_ClipboardTransfers::failureMidWayIsNoEnd()
{
    auto growing = std::make_shared<GrowingBytes>(3 * kChunk);
    SelectionTransfers transfers(kEveryWindowItsOwnClient);
    transfers.start(2, 1, kType, growing, 0);
    growing->makeUpTo(kChunk);
    const auto first = next(transfers, 2, 1);
    QCOMPARE(first->bytes.size(), kChunk);
    QVERIFY(!first->abandoned);
    growing->fail();
    const auto end = next(transfers, 2, 1);
    QVERIFY(end);
    QVERIFY(end->abandoned);
    QVERIFY(end->windowDone);
    QCOMPARE(transfers.size(), 0);
}

void tst_ClipboardTransfers::utf8MadeInPiecesIsExact_data()
{
    QTest::addColumn<QString>("text");
    const qsizetype piece = 32 * 1024;
    const QString pair = QString::fromUcs4(U"\U0001F600", 1);
    QTest::newRow("ASCII") << QString(5 * piece + 7, u'a');
    QTest::newRow("CJK with CR LF") << QStringLiteral("中文\r\n").repeated(3 * piece);
    // A pair of surrogates across the place where a piece would end.
    QTest::newRow("pair across a piece's end") << QString(piece - 1, u'x') + pair + QString(piece, u'y');
    QTest::newRow("pairs only") << pair.repeated(piece + 3);
    QTest::newRow("lone surrogates") << QString(piece - 1, u'x') + QChar(0xD800) + QString(10, u'z') + QChar(0xDC00);
}

void tst_ClipboardTransfers::utf8MadeInPiecesIsExact()
{
    QFETCH(QString, text);
    const QByteArray expected = text.toUtf8();
    platform::backend::Utf8Job job(text);
    // Whatever is ready at any moment is the start of the whole.
    qsizetype seen = 0;
    while (!job.isFinished()) {
        const QByteArrayView ready = job.readyBytes();
        QVERIFY(ready.size() >= seen);
        QVERIFY(expected.startsWith(ready));
        seen = ready.size();
    }
    QCOMPARE(job.bytes(), expected);
    QCOMPARE(job.readyBytes(), QByteArrayView(expected));
    QVERIFY(!job.hasFailed());
    bool called = false;
    job.whenMoreThan(expected.size(), [&] { called = true; });
    QVERIFY(called);
}

QTEST_MAIN(tst_ClipboardTransfers)
#include "tst_clipboard_transfers.moc"
