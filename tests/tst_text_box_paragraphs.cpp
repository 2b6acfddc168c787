#include "support/test_guards.h"

#include "platform/backend/widgets/line_breaks.h"
#include "platform/backend/widgets/text_box.h"

#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <vector>

// How a text box keeps its paragraphs within what Qt can lay out: long
// lines held in several paragraphs, bulk text packed into few, and every
// edit that would make one too long, whoever makes it, followed by a
// split. The text reads back as it went in throughout, and the editing keys
// treat a line the same however its paragraphs hold it.

using platform::TextBox;
namespace line_breaks = platform::line_breaks;

namespace {

constexpr int kLong = line_breaks::kMaxParagraph;
constexpr int kPacked = line_breaks::kMaxPackedParagraph;
constexpr int kBulk = line_breaks::kPackedFromBreaks;

QString letters(qsizetype count, int seed = 0)
{
    QString text;
    text.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        text += QChar(char16_t(u'a' + (i + seed) % 26));
    return text;
}

// `count` lines of 20 to 60 characters, each ended by breaks[i % size].
QString lines(int count, const QStringList &breaks)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += letters(20 + (i * 7) % 41, i) + breaks[i % breaks.size()];
    return text;
}

// The document position of `offset` in `text` as it went in, where a CR LF
// pair takes one position; for text that needs no soft boundaries.
int positionOf(const QString &text, qsizetype offset)
{
    int position = 0;
    for (qsizetype i = 0; i < offset; ++i, ++position)
        if (text.at(i) == u'\r' && i + 1 < offset && text.at(i + 1) == u'\n')
            ++i;
    return position;
}

// Why the box's paragraphs do not fit, or "" when they do: none longer
// than a paragraph may be, none holding several lines longer than a packed
// one may be, none starting inside a grapheme. `ownSeparators` says that
// the text has line separators of its own, which a paragraph may hold.
QString misfit(const TextBox &box, bool ownSeparators = false)
{
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        const QString content = block.text();
        if (content.size() > kLong)
            return QStringLiteral("paragraph %1 holds %2 characters").arg(block.blockNumber()).arg(content.size());
        if (!ownSeparators && content.contains(QChar::LineSeparator) && content.size() > kPacked)
            return QStringLiteral("paragraph %1 holds several lines in %2 characters")
                .arg(block.blockNumber())
                .arg(content.size());
        if (!content.isEmpty() && line_breaks::startsInsideLine(block)
            && (content.at(0).isLowSurrogate() || content.at(0).category() == QChar::Mark_NonSpacing))
            return QStringLiteral("paragraph %1 starts inside a character").arg(block.blockNumber());
    }
    return {};
}

QString selected(TextBox &box, int start, int end)
{
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    return box.selText();
}

void place(TextBox &box, int position)
{
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(position);
    box.setTextCursor(cursor);
}

} // namespace

class tst_TextBoxParagraphs : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { verifyNoWindowLeft(); }
    void textReadsBack_data();
    void textReadsBack();
    void piecesGoInAsTheWhole_data();
    void piecesGoInAsTheWhole();
    void fewBreaksKeepAParagraphEach();
    void editsThatOverfillAreSplit_data();
    void editsThatOverfillAreSplit();
    void softBoundariesAreNoCharacters_data();
    void softBoundariesAreNoCharacters();
    void deleteToEndOfLine_data();
    void deleteToEndOfLine();
    void tripleClickSelectsTheLine_data();
    void tripleClickSelectsTheLine();
    void caretEndsAfterThePastedText_data();
    void caretEndsAfterThePastedText();
};

void tst_TextBoxParagraphs::textReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ownSeparators");
    const QStringList kinds = {u"\r\n"_qs, u"\n"_qs, u"\r"_qs, QString(QChar(0x2029)), QString(QChar(0xFDD0)),
                               QString(QChar(0xFDD1))};
    QTest::newRow("a line that just fits") << letters(kLong) << false;
    QTest::newRow("a line one over") << letters(kLong + 1) << false;
    QTest::newRow("a line of several paragraphs") << letters(3 * kLong + 7) << false;
    QTest::newRow("long lines between short ones")
        << u"short\n"_qs + letters(2 * kLong + 3) + u"\r\n\r\n"_qs + letters(kLong + 9, 3) + u"\rend"_qs << false;
    QTest::newRow("surrogate pairs across every cut")
        << u"x"_qs + QString(u"\U0001F600"_qs).repeated(2 * kLong) << false;
    QTest::newRow("combining marks across every cut") << QString(u"e\u0301"_qs).repeated(2 * kLong) << false;
    for (const QString &kind : kinds) {
        QTest::addRow("bulk lines ending U+%04X", kind.back().unicode())
            << lines(4 * kBulk, {kind}) << false;
    }
    QTest::newRow("bulk lines, every kind mixed") << lines(4 * kBulk, kinds) << false;
    QTest::newRow("bulk lines with CR LF split in runs")
        << lines(kBulk, {u"\r\n"_qs}) + lines(kBulk, {u"\r"_qs}) + lines(kBulk, {u"\n"_qs, u"\r\n"_qs}) << false;
    QTest::newRow("bulk lines with separators of their own")
        << lines(2 * kBulk, {u"\u2028x\n"_qs, u"\r\n"_qs}) << true;
    QTest::newRow("bulk lines around a long one")
        << lines(kBulk, {u"\n"_qs}) + letters(3 * kLong) + u"\n"_qs + lines(kBulk, {u"\n"_qs}) << false;
    QTest::newRow("bulk empty lines") << QString(u"\r\n"_qs).repeated(3 * kBulk) << false;
    QTest::newRow("bulk lines not ended") << lines(2 * kBulk, {u"\n"_qs}) + u"last"_qs << false;
    QTest::newRow("bulk lines of CJK") << QString(u"控制文本框只粘贴文本，不粘贴图像；\r\n"_qs).repeated(2000) << false;
    // Long enough to be read in parts at once, each part from a paragraph's
    // start, soft boundaries and the document's own breaks among them.
    QTest::newRow("a million characters in lines of every kind")
        << lines(12'000, kinds) + letters(5 * kLong) + lines(12'000, kinds) << false;
    QTest::newRow("a million characters with separators of their own")
        << lines(25'000, {u"\u2028x\n"_qs, u"\r\n"_qs, u"\r"_qs}) << true;
}

void tst_TextBoxParagraphs::textReadsBack()
{
    QFETCH(QString, text);
    QFETCH(bool, ownSeparators);

    TextBox box;
    box.setSelText(text);
    QCOMPARE(box.text(), text);
    QCOMPARE(misfit(box, ownSeparators), QString());

    // Any part reads back as the part of the text it spans: the parts
    // before and after a position make up the whole.
    const int last = box.document()->characterCount() - 1;
    for (int cut : {1, kPacked + 3, last / 3, last / 2 + 1, last - 2}) {
        cut = qBound(0, cut, last);
        const QString before = selected(box, 0, cut);
        const QString after = selected(box, cut, last);
        QCOMPARE(before + after, text);
    }

    // Put between two long halves of a line, it leaves them whole.
    const QString head = letters(kLong - 10, 5);
    const QString tail = letters(kLong - 20, 9);
    TextBox middle;
    middle.setSelText(head + tail);
    place(middle, int(head.size()));
    middle.setSelText(text);
    QCOMPARE(middle.text(), head + text + tail);
    QCOMPARE(misfit(middle, ownSeparators), QString());
    middle.undo();
    QCOMPARE(middle.text(), head + tail);
}

// The paragraphs of `box`, as their text.
QStringList paragraphs(const TextBox &box)
{
    QStringList texts;
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next())
        texts += block.text();
    return texts;
}

// `text` cut at each of `cuts`, in order.
std::vector<QString> cutAt(const QString &text, const QList<int> &cuts)
{
    std::vector<QString> pieces;
    qsizetype from = 0;
    for (const int cut : cuts) {
        pieces.push_back(text.sliced(from, cut - from));
        from = cut;
    }
    pieces.push_back(text.sliced(from));
    return pieces;
}

// Every `step` characters of `text`, and each of `around` with the
// offsets from -66 to 66 next to it.
QList<int> cutsOf(const QString &text, int step, const QList<int> &around = {})
{
    QList<int> cuts;
    for (int at = step; at < text.size(); at += step)
        cuts += at;
    for (const int at : around)
        for (int offset = -66; offset <= 66; offset += 3)
            cuts += at + offset;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.removeIf([&text](int at) { return at < 0 || at > text.size(); });
    return cuts;
}

void tst_TextBoxParagraphs::piecesGoInAsTheWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("cuts");
    const QStringList kinds = {u"\r\n"_qs, u"\n"_qs, u"\r"_qs, QString(QChar(0x2029)), QString(QChar(0xFDD0)),
                               QString(QChar(0xFDD1))};
    const QString crLf = lines(2 * kBulk, {u"\r\n"_qs});
    QTest::newRow("bulk CR LF lines, each CR LF cut in two")
        << crLf << cutsOf(crLf, 1'000'000, {int(crLf.indexOf(u'\n', 100)), int(crLf.indexOf(u'\n', 5000))});
    // One break fewer than bulk text: counting the halves of a cut CR LF as
    // two breaks would pack its lines.
    const QString justFew = lines(kBulk - 1, {u"\r\n"_qs});
    QTest::newRow("a break short of bulk, a CR LF cut in two")
        << justFew << QList<int>{int(justFew.indexOf(u'\n', 300))};
    const QString justBulk = lines(kBulk, {u"\r\n"_qs});
    QTest::newRow("just bulk, a CR LF cut in two") << justBulk << QList<int>{int(justBulk.indexOf(u'\n', 300))};
    const QString line = letters(5 * kLong + 7);
    QTest::newRow("a long line cut near every soft boundary")
        << line << cutsOf(line, 4096, {kLong, 2 * kLong, 3 * kLong, 4 * kLong});
    QTest::newRow("a long line in a few long pieces") << line << cutsOf(line, 40'000);
    const QString faces = u"x"_qs + QString(u"\U0001F600"_qs).repeated(3 * kLong);
    QTest::newRow("surrogate pairs, cut inside pairs") << faces << cutsOf(faces, 999, {kLong + 1, 2 * kLong - 32});
    QTest::newRow("surrogate pairs in a few long pieces") << faces << cutsOf(faces, 40'001);
    const QString marks = QString(u"e\u0301"_qs).repeated(2 * kLong);
    QTest::newRow("combining marks, cut near soft boundaries") << marks << cutsOf(marks, 10'000, {kLong, 2 * kLong});
    const QString mixed = lines(4 * kBulk, kinds);
    QTest::newRow("bulk lines of every kind, cut every 97") << mixed << cutsOf(mixed, 97);
    QTest::newRow("bulk lines of every kind, cut every 3") << mixed << cutsOf(mixed, 3);
    const QString around = lines(kBulk, {u"\n"_qs}) + letters(3 * kLong) + u"\r\n"_qs + lines(kBulk, {u"\r"_qs});
    QTest::newRow("bulk lines around a long one, cut in it")
        << around << cutsOf(around, 5000, {int(around.indexOf(u"\r\n"_qs)), int(around.indexOf(u"\r\n"_qs)) + 1});
    const QString own = lines(4 * kBulk, {u"\u2028x\n"_qs, u"\r\n"_qs, u"\r"_qs});
    QTest::newRow("lines with separators of their own, cut every 50") << own << cutsOf(own, 50);
    QTest::newRow("empty and one-character pieces") << u"ab\r\ncd"_qs << QList<int>{0, 0, 1, 1, 3, 3, 4, 6, 6};
    QTest::newRow("no text, empty pieces") << QString() << QList<int>{0, 0};
}

void tst_TextBoxParagraphs::piecesGoInAsTheWhole()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, cuts);
    const QString head = letters(kLong - 10, 5);
    const QString tail = letters(kLong - 20, 9);
    // At the start of an empty box, and between two long halves of a line.
    for (const bool between : {false, true}) {
        TextBox whole;
        TextBox pieces;
        for (TextBox *box : {&whole, &pieces}) {
            if (between) {
                box->setSelText(head + tail);
                place(*box, int(head.size()));
            }
        }
        whole.setSelText(text);
        pieces.setSelTextPieces(cutAt(text, cuts));
        QCOMPARE(pieces.text(), whole.text());
        QCOMPARE(paragraphs(pieces), paragraphs(whole));
        QCOMPARE(pieces.textCursor().position(), whole.textCursor().position());
        if (!text.isEmpty()) {
            pieces.undo();
            QCOMPARE(pieces.text(), between ? head + tail : QString());
        }
    }
}

void tst_TextBoxParagraphs::fewBreaksKeepAParagraphEach()
{
    // Text with fewer breaks than bulk text keeps a paragraph for each
    // line, as Qt has it.
    TextBox box;
    const QString text = lines(kBulk - 1, {u"\r\n"_qs});
    box.setSelText(text);
    QCOMPARE(box.blockCount(), kBulk);
    QCOMPARE(box.text(), text);
}

// An edit of Qt's own on `initial`, from `start` to `end` selected (equal
// for the caret), and the text it leaves.
enum class Edit { Backspace, Delete, Type, DeleteSelection, Cut };
Q_DECLARE_METATYPE(Edit)

void tst_TextBoxParagraphs::editsThatOverfillAreSplit_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("expected");

    const QString first = letters(kLong);
    const QString second = letters(kLong, 7);
    const QString two = first + u"\n"_qs + second;
    QTest::newRow("backspace joins two full lines")
        << two << Edit::Backspace << kLong + 1 << kLong + 1 << first + second;
    QTest::newRow("delete joins two full lines") << two << Edit::Delete << kLong << kLong << first + second;
    QTest::newRow("typing into a full line")
        << first << Edit::Type << kLong / 2 << kLong / 2
        << first.left(kLong / 2) + u"x"_qs + first.mid(kLong / 2);
    QTest::newRow("typing over a break between full lines")
        << two << Edit::Type << kLong - 1 << kLong + 2
        << first.left(kLong - 1) + u"x"_qs + second.mid(1);

    // Bulk lines, with a selection from inside one packed paragraph to
    // inside another removed.
    const QString bulk = lines(8 * kBulk, {u"\r\n"_qs, u"\n"_qs});
    const qsizetype from = bulk.indexOf(u"\r\n"_qs, 300) - 5;
    const qsizetype to = bulk.indexOf(u"\n"_qs, 3 * kPacked) - 3;
    const QString removed = bulk.left(from) + bulk.mid(to);
    QTest::newRow("deleting across packed paragraphs")
        << bulk << Edit::DeleteSelection << positionOf(bulk, from) << positionOf(bulk, to) << removed;
    QTest::newRow("cutting across packed paragraphs")
        << bulk << Edit::Cut << positionOf(bulk, from) << positionOf(bulk, to) << removed;
    // Two packed paragraphs joined into one: the break that ends the first
    // goes.
    const QString packed = lines(2 * kBulk, {u"\n"_qs});
    TextBox probe;
    probe.setSelText(packed);
    QVERIFY(probe.blockCount() > 2);
    const int next = probe.document()->begin().next().position();
    const qsizetype breakAt = selected(probe, 0, next - 1).size();
    QCOMPARE(packed.at(breakAt), u'\n');
    QTest::newRow("backspace joins two packed paragraphs")
        << packed << Edit::Backspace << next << next << QString(packed).remove(breakAt, 1);
}

void tst_TextBoxParagraphs::editsThatOverfillAreSplit()
{
    QFETCH(QString, initial);
    QFETCH(Edit, edit);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, expected);

    TextBox box;
    box.setText(initial);
    QCOMPARE(misfit(box), QString());
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    switch (edit) {
    case Edit::Backspace:
        QTest::keyClick(&box, Qt::Key_Backspace);
        break;
    case Edit::Delete:
        QTest::keyClick(&box, Qt::Key_Delete);
        break;
    case Edit::Type:
        QTest::keyClick(&box, Qt::Key_X);
        break;
    case Edit::DeleteSelection:
        cursor.removeSelectedText();
        break;
    case Edit::Cut:
        box.cut();
        break;
    }
    QCOMPARE(box.text(), expected);
    QTRY_COMPARE(misfit(box), QString());
    QCOMPARE(box.text(), expected);

    // The split belongs to the edit: one undo takes both back.
    box.undo();
    QCOMPARE(box.text(), initial);
    QCOMPARE(misfit(box), QString());
    box.redo();
    QCOMPARE(box.text(), expected);
    QCOMPARE(misfit(box), QString());
}

void tst_TextBoxParagraphs::softBoundariesAreNoCharacters_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("atPieceStart"); // else at the end of the piece before
    QTest::addColumn<int>("removedAt");     // in the line
    const int firstPiece = kLong;
    QTest::newRow("backspace after") << QKeySequence(Qt::Key_Backspace) << true << firstPiece - 1;
    QTest::newRow("backspace before") << QKeySequence(Qt::Key_Backspace) << false << firstPiece - 1;
    QTest::newRow("delete before") << QKeySequence(Qt::Key_Delete) << false << firstPiece;
    QTest::newRow("delete after") << QKeySequence(Qt::Key_Delete) << true << firstPiece;
}

void tst_TextBoxParagraphs::softBoundariesAreNoCharacters()
{
    QFETCH(QKeySequence, key);
    QFETCH(bool, atPieceStart);
    QFETCH(int, removedAt);

    // A line of ASCII letters is cut at exactly kLong characters.
    const QString line = letters(2 * kLong + 100);
    TextBox box;
    box.setText(line);
    const QTextBlock second = box.document()->begin().next();
    QVERIFY(line_breaks::startsInsideLine(second));
    QCOMPARE(second.position(), kLong + 1);
    place(box, atPieceStart ? second.position() : second.position() - 1);
    QTest::keySequence(&box, key);
    QCOMPARE(box.text(), QString(line).remove(removedAt, 1));
    QTRY_COMPARE(misfit(box), QString());
    box.undo();
    QCOMPARE(box.text(), line);
}

void tst_TextBoxParagraphs::deleteToEndOfLine_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<qsizetype>("from"); // an offset into the text, before any soft boundary
    QTest::addColumn<QString>("expected");

    const QString bulk = lines(2 * kBulk, {u"\r\n"_qs});
    const qsizetype lineStart = bulk.indexOf(u"\r\n"_qs, 5000) + 2;
    const qsizetype lineEnd = bulk.indexOf(u"\r\n"_qs, lineStart);
    QTest::newRow("packed line") << bulk << lineStart + 3 << bulk.left(lineStart + 3) + bulk.mid(lineEnd);
    const QString long_ = u"a\n"_qs + letters(3 * kLong) + u"\r\nb"_qs;
    QTest::newRow("line across soft boundaries") << long_ << qsizetype(10) << u"a\n"_qs + letters(8) + u"\r\nb"_qs;
    QTest::newRow("at the line end") << u"ab\ncd"_qs << qsizetype(2) << u"ab\ncd"_qs;
    QTest::newRow("last line") << u"ab\ncd"_qs << qsizetype(4) << u"ab\nc"_qs;
}

void tst_TextBoxParagraphs::deleteToEndOfLine()
{
    QFETCH(QString, initial);
    QFETCH(qsizetype, from);
    QFETCH(QString, expected);

    if (QKeySequence::keyBindings(QKeySequence::DeleteEndOfLine).isEmpty())
        QSKIP("No key deletes to the end of a line on this platform");
    TextBox box;
    box.setText(initial);
    place(box, positionOf(initial, from));
    QTest::keySequence(&box, QKeySequence::DeleteEndOfLine);
    QCOMPARE(box.text(), expected);
    QCOMPARE(misfit(box), QString());
    box.undo();
    QCOMPARE(box.text(), initial);
}

void tst_TextBoxParagraphs::tripleClickSelectsTheLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("at");       // an offset into the text, before any soft boundary
    QTest::addColumn<QString>("line");       // the line there, with its break
    const QString bulk = lines(2 * kBulk, {u"\n"_qs});
    const qsizetype start = bulk.indexOf(u"\n"_qs, 100) + 1;
    const qsizetype end = bulk.indexOf(u"\n"_qs, start) + 1;
    QTest::newRow("packed line") << bulk << start + 2 << bulk.mid(start, end - start);
    QTest::newRow("a paragraph of its own") << u"ab\r\ncd\r\nef"_qs << qsizetype(5) << u"cd\r\n"_qs;
    const QString long_ = letters(2 * kLong + 5);
    QTest::newRow("line across soft boundaries") << long_ + u"\rnext"_qs << qsizetype(3) << long_ + u"\r"_qs;
}

void tst_TextBoxParagraphs::tripleClickSelectsTheLine()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, at);
    QFETCH(QString, line);

    TextBox box;
    box.resize(400, 200);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setText(text);
    place(box, positionOf(text, at));
    box.ensureCursorVisible();
    const QPoint point = box.cursorRect().center();
    QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, point);
    QTest::mousePress(box.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(box.viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(box.selText(), line);
}

void tst_TextBoxParagraphs::caretEndsAfterThePastedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectedFrom");
    QTest::addColumn<int>("selectedTo");
    // Bulk text of every break kind pasted over the first characters of its
    // own copy, ending right before a break: fitting the paragraphs puts a
    // soft boundary where the pasted text ends, and the caret stays before
    // it. The text, 32 times over, is one a fuzzer found the fault with.
    const QByteArray found = QByteArray::fromBase64(
        "mHw0jUIACgBjAP8NTkF8MI0DAAAAAKdjNlKHZSxnRmjqU5h8NI2HZVssjf5Wz1AM/w1OmHw0BI0FAAAAAAAAAAALcHNoAA0ACgBi"
        "REYXDEthaS1TQgAKAGMADQBkACkgZQAoIGYADQANAAUgZQAoIGYADQANAAUKAAqHZSxnAgA=");
    const QString once(reinterpret_cast<const QChar *>(found.constData()), found.size() / 2);
    QTest::newRow("bulk text of every break kind over its start") << once.repeated(32) << 3 << 0;
    // A packed break that fitting makes a boundary is the pasted text's last
    // character: the caret stays after it.
    const QByteArray packedAtTheEnd = QByteArray::fromBase64(
        "LHsATkyIDP8ydVlOGU4gAGEAYgBjAA0ACgAsewBOTIgM/zJ1WU4ZTiAAYQByAGMADQAKACx7AE5MXQz/zTJ1WU4ZTiAAYQBiAGMA"
        "DQAKACx7AE5MiAz/M3VZTix7AE5MiAz/TiAAYQBiAGMADQAKACx7AE5MiAz/MnVZThlOIABhAGIAYwANAAoALHsATkyIDP8ydVlM"
        "AGIAYwANAAoALHsATkyIDP8ydVlOGU4gAGEAYgBjAA0ACgBsAGYAIABvAG4AbAB5AAoAbABmACAAbwBuAGwAeQAKAGwAZgAgAG8A"
        "bgBsAHkACgBjGU4gAGEAYgBjAA0ACgAsewBOTIgM/zJ1WU4ZTiAAYQkAQNgA3AoGACEAAE5MiAz/MnVZThlOIABhAGIAYwANAAoA"
        "LHsATkyIDP8ydVlOGU4gAGEAYgBjAA0ACgAsewBOTIgM/zJ1WU4ZTiAAYQBiAGMADQAKACx7AE5MiAz/MnVZThlOIABhAGIAYwAN"
        "AAoAbABmACAAbwBuAGwAeQAKAGwAZgAgAG8AbgBsAHkACgBsAGYAIABvAG4AbAB5AAoAYwByAA0A");
    const QString packed(reinterpret_cast<const QChar *>(packedAtTheEnd.constData()), packedAtTheEnd.size() / 2);
    QTest::newRow("bulk text ending in a packed break made a boundary") << packed.repeated(32) << 16 << 496;
    QTest::newRow("bulk lines before a break") << lines(2 * kBulk, {u"\n"_qs}) + u"end\nnext"_qs << 0 << 2;
    QTest::newRow("a long line before a break") << letters(2 * kLong + 5) + u"\nnext"_qs << 1 << 4;
}

void tst_TextBoxParagraphs::caretEndsAfterThePastedText()
{
    QFETCH(QString, text);
    QFETCH(int, selectedFrom);
    QFETCH(int, selectedTo);
    TextBox box;
    box.setSelText(text);
    const int low = qMin(selectedFrom, selectedTo);
    const int high = qMax(selectedFrom, selectedTo);
    const QString before = selected(box, 0, low);
    const QString after = selected(box, high, box.document()->characterCount() - 1);
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(selectedFrom);
    cursor.setPosition(selectedTo, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    box.setSelText(text);
    const int caret = box.textCursor().position();
    QCOMPARE(selected(box, 0, caret), before + text);
    QCOMPARE(selected(box, caret, box.document()->characterCount() - 1), after);
}

QTEST_MAIN(tst_TextBoxParagraphs)
#include "tst_text_box_paragraphs.moc"
