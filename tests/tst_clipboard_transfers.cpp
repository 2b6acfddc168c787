/*
 * Tests the bookkeeping for clipboard data sent to other programs in chunks, without a window
 * system. A transfer is started for a window and a property, then read with next() until an empty
 * chunk marks its end. Time is passed in as a plain number, so the idle limit is tested without
 * waiting. The tests also cover the limit per window, the sharing of one data block between
 * transfers, and the removal of a window's transfers.
 */
#include "platform/backend/selection_transfers.h"

#include <QTest>

using platform::backend::SelectionTransfers;

namespace {

constexpr qsizetype kChunk = SelectionTransfers::kChunk;
// An arbitrary type number; it has to come back unchanged with the chunks.
constexpr quint32 kType = 7;

// The sizes of the chunks a reader gets until the transfer ends.
QList<qsizetype> readAll(SelectionTransfers &transfers, quint32 window, quint32 property)
{
    QList<qsizetype> sizes;
    // The empty chunk is recorded before the loop stops, so a completed transfer ends in 0. One
    // that has been dropped ends the list without that 0.
    while (const auto chunk = transfers.next(window, property, 0)) {
        sizes.append(chunk->bytes.size());
        if (chunk->bytes.isEmpty())
            break;
    }
    return sizes;
}

} // namespace

class tst_ClipboardTransfers : public QObject {
    Q_OBJECT
private slots:
    void chunks_data();
    void chunks();
    void transfersShareTheData();
    void boundedPerWindow();
    void twoTransfersToOneWindowBothComplete();
    void destroyedWindowDropsItsTransfers();
    void idleTransfers_data();
    void idleTransfers();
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
    SelectionTransfers transfers;
    QCOMPARE(transfers.start(1, 2, kType, QByteArray(size, 'x'), 0), SelectionTransfers::Start::Started);
    QCOMPARE(readAll(transfers, 1, 2), expected);
    // Reading the end mark removes the transfer, so a further next() finds nothing.
    QCOMPARE(transfers.size(), 0);
    QVERIFY(!transfers.next(1, 2, 0));
}

void tst_ClipboardTransfers::transfersShareTheData()
{
    const QByteArray data(3 * kChunk, 'd');
    SelectionTransfers transfers;
    for (quint32 window = 1; window <= 20; ++window)
        QCOMPARE(transfers.start(window, 9, kType, data, 0), SelectionTransfers::Start::Started);
    for (quint32 window = 1; window <= 20; ++window) {
        const auto chunk = transfers.next(window, 9, 0);
        QVERIFY(chunk);
        QCOMPARE(chunk->type, kType);
        // Equal addresses show that the first chunk points into the caller's data instead of a
        // copy. The casts make QCOMPARE compare the pointers and not the text behind them.
        QCOMPARE(static_cast<const void *>(chunk->bytes.data()), static_cast<const void *>(data.constData()));
    }
}

void tst_ClipboardTransfers::boundedPerWindow()
{
    SelectionTransfers transfers;
    const QByteArray data(kChunk, 'b');
    // Fills window 5 to its limit with properties 0 to kPerWindow - 1, so property 100 would be
    // one too many.
    for (quint32 property = 0; property < SelectionTransfers::kPerWindow; ++property)
        QCOMPARE(transfers.start(5, property, kType, data, 0), SelectionTransfers::Start::Started);
    QCOMPARE(transfers.start(5, 100, kType, data, 0), SelectionTransfers::Start::TooMany);
    // A request on a property already in use starts it afresh.
    QCOMPARE(transfers.start(5, 0, kType, data, 0), SelectionTransfers::Start::Started);
    QCOMPARE(transfers.start(6, 100, kType, data, 0), SelectionTransfers::Start::Started);
    // Window 5 holds kPerWindow transfers and window 6 holds one. Neither the refused start nor
    // the restarted one adds to the count.
    QCOMPARE(transfers.size(), SelectionTransfers::kPerWindow + 1);
}

void tst_ClipboardTransfers::twoTransfersToOneWindowBothComplete()
{
    SelectionTransfers transfers;
    transfers.start(3, 1, kType, QByteArray(kChunk, 'a'), 0);
    transfers.start(3, 2, kType, QByteArray(2 * kChunk, 'b'), 0);
    QCOMPARE(transfers.next(3, 1, 0)->bytes.size(), kChunk);
    const auto firstEnd = transfers.next(3, 1, 0);
    QVERIFY(firstEnd->bytes.isEmpty());
    // This transfer has ended, but property 2 of the same window is still open, so the window must
    // not be reported as done.
    QVERIFY(!firstEnd->windowDone);
    // The parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(readAll(transfers, 3, 2), (QList<qsizetype>{kChunk, kChunk, 0}));
    QVERIFY(!transfers.hasTransfersTo(3));
}

void tst_ClipboardTransfers::destroyedWindowDropsItsTransfers()
{
    SelectionTransfers transfers;
    const QByteArray data(kChunk, 'w');
    transfers.start(1, 1, kType, data, 0);
    transfers.start(1, 2, kType, data, 0);
    transfers.start(2, 1, kType, data, 0);
    transfers.dropWindow(1);
    QVERIFY(!transfers.hasTransfersTo(1));
    QVERIFY(!transfers.next(1, 1, 0));
    // Window 2 uses the same property number as a dropped transfer, which shows that the window is
    // part of the key.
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
    SelectionTransfers transfers;
    // Three chunks each, so the single read below leaves both transfers unfinished.
    transfers.start(4, 1, kType, QByteArray(3 * kChunk, 'i'), 0);
    transfers.start(8, 1, kType, QByteArray(3 * kChunk, 'j'), 0);
    QVERIFY(transfers.next(4, 1, lastRead));
    // Read at the very moment of the check, this transfer has been idle for 0 ms and must survive
    // in each row.
    QVERIFY(transfers.next(8, 1, now));
    const QList<quint32> emptied = transfers.dropIdle(now);
    QCOMPARE(transfers.hasTransfersTo(4), kept);
    // dropIdle() returns the windows it left without transfers; window 4 is listed exactly when
    // its one transfer was dropped.
    QCOMPARE(emptied, kept ? QList<quint32>{} : QList<quint32>{4});
    QVERIFY(transfers.hasTransfersTo(8));
}

QTEST_MAIN(tst_ClipboardTransfers)
#include "tst_clipboard_transfers.moc"
