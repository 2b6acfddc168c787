/*
 * Loads strings with known line breaks into a text box, edits them by one route and compares
 * text() with the exact string expected, so a CR LF that comes back as a bare LF counts as a
 * failure. The data functions supply rows of document positions and expected results; the matching
 * tests turn the positions into a QTextCursor selection before they edit. Several tests then step
 * back with a single undo(), which also pins down that the edit is one undo step. Apart from the
 * long-line test, which borrows a box from the form fixture, they work on bare boxes of their own.
 */
#include "support/form_fixture.h"

#include "platform/backend/widgets/text_box.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

// How a text box keeps every kind of line break, CR LF, CR, LF and the
// Unicode separators, through reading, writing, editing keys, the document
// edits Qt makes for it, undo and redo, and how it lays out long lines.

using platform::TextBox;

class tst_TextBoxBreaks : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this after every data row as well as every plain test, so a window left open is
    // reported against the row that left it.
    void cleanup() { verifyNoWindowLeft(); }
    void roundTrip_data();
    void roundTrip();
    void replaceSelection_data();
    void replaceSelection();
    void typedBreakIsCrLf();
    void editingKeysKeepBreaks_data();
    void editingKeysKeepBreaks();
    void undoRestoresTextAndBreaks();
    void everyRouteKeepsBreaks_data();
    void everyRouteKeepsBreaks();
    void longLinesWrapAnywhere();
};

// Reads through the selection rather than text(), so both readers get checked. It leaves
// everything selected, and a setSelText() right after it would replace the whole content.
static QString allText(TextBox &box)
{
    box.selectAll();
    return box.selText();
}

void tst_TextBoxBreaks::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("crlf") << QStringLiteral("one\r\ntwo\r\n");
    QTest::newRow("lone lf") << QStringLiteral("one\ntwo");
    QTest::newRow("lone cr") << QStringLiteral("one\rtwo\r");
    QTest::newRow("mixed breaks") << QStringLiteral("a\r\nb\nc\rd\r\n\n\r");
    // Two breaks, not one: a lone CR that ends "a", then a CR LF that ends an empty line. Pairing
    // the wrong characters would lose or move one.
    QTest::newRow("cr before crlf") << QStringLiteral("a\r\r\nb");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b");
    QTest::newRow("only breaks") << QStringLiteral("\r\n\r\n\n");
    QTest::newRow("cjk and full-width marks") << QStringLiteral("控制文本框，只粘贴；\r\n图像。");
    // These characters take two QChars each, so a position counted in characters would be off by
    // one after each of them.
    QTest::newRow("outside the bmp") << QStringLiteral("\U0001F600 \U00020000\r\n\U0001D11E");
    QTest::newRow("tabs and spaces") << QStringLiteral("\ta  b\t\r\n \t");
    // QTextDocument's own toPlainText() turns a no-break space into an ordinary one, so this row
    // fails if the text is read that way.
    QTest::newRow("no-break space") << QStringLiteral("a\u00A0b");
    // QTextDocument uses U+FDD0 and U+FDD1 internally to mark the start and end of a frame; as
    // content they must still come back unchanged.
    QTest::newRow("frame markers") << QStringLiteral("a\uFDD0b\uFDD1c");
}

void tst_TextBoxBreaks::roundTrip()
{
    QFETCH(QString, text);
    TextBox box;
    box.setSelText(text);
    QCOMPARE(allText(box), text);
    QCOMPARE(box.text(), text);

    TextBox other;
    other.setText(text);
    QCOMPARE(other.text(), text);
}

void tst_TextBoxBreaks::replaceSelection_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected");

    // Positions count a line break as one character, as the document does.
    QTest::newRow("insert at caret") << QStringLiteral("ab\ncd") << 1 << 1 << QStringLiteral("X")
                                     << QStringLiteral("aXb\ncd");
    // The line is split at 1: "a" gets the new CR LF, while "b" keeps the LF that already ended
    // the line.
    QTest::newRow("insert break into lf line")
        << QStringLiteral("ab\ncd") << 1 << 1 << QStringLiteral("\r\n") << QStringLiteral("a\r\nb\ncd");
    QTest::newRow("insert lines before crlf")
        << QStringLiteral("ab\r\ncd") << 2 << 2 << QStringLiteral("1\n2\r3")
        << QStringLiteral("ab1\n2\r3\r\ncd");
    // Positions 1 to 7 cover "b", LF, "cd", CR and "e", so both breaks go and one line is left.
    QTest::newRow("replace across breaks")
        << QStringLiteral("ab\ncd\ref") << 1 << 7 << QStringLiteral("X") << QStringLiteral("aXf");
    QTest::newRow("replace a break") << QStringLiteral("ab\ncd") << 2 << 3 << QStringLiteral("\r")
                                     << QStringLiteral("ab\rcd");
    QTest::newRow("delete selection") << QStringLiteral("ab\r\ncd\ne") << 2 << 5 << QString()
                                      << QStringLiteral("ab\ne");
    // The selection runs from "c" at 4 to just after "f" at 10. The CR at 11 lies outside it, so
    // it must end up after "Y", while the breaks between "c" and "f" vanish with their lines.
    QTest::newRow("replace whole lines") << QStringLiteral("a\r\nb\nc\rd\u2029e\u2028f\rg")
                                         << 4 << 11 << QStringLiteral("X\rY")
                                         << QStringLiteral("a\r\nb\nX\rY\rg");
}

void tst_TextBoxBreaks::replaceSelection()
{
    QFETCH(QString, initial);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, inserted);
    QFETCH(QString, expected);

    TextBox box;
    box.setText(initial);
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    // With start equal to end this selects nothing, and setSelText() then inserts at the caret.
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    box.setSelText(inserted);
    QCOMPARE(box.text(), expected);
    QVERIFY(!box.textCursor().hasSelection());
    // The caret must land after the inserted text, with CR LF counted as one position: inserting
    // CR LF at 1 gives 2, and "1\n2\r3" at 2 gives 7.
    QCOMPARE(box.textCursor().position(), start + int(QString(inserted).replace(u"\r\n"_qs, u"\n"_qs).size()));
}

void tst_TextBoxBreaks::typedBreakIsCrLf()
{
    TextBox box;
    box.setText(QStringLiteral("ab\ncd"));
    box.moveCursor(QTextCursor::End);
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("x"));
    // QTextEdit by default answers Shift+Enter with a line separator, U+2028; here it must give CR
    // LF just as Return does.
    QTest::keyClick(&box, Qt::Key_Enter, Qt::ShiftModifier);
    QCOMPARE(box.text(), QStringLiteral("ab\ncd\r\nx\r\n"));
}

void tst_TextBoxBreaks::editingKeysKeepBreaks_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("expected");

    // "ab\ncd\ref": positions a0 b1 [\n]2 c3 d4 [\r]5 e6 f7.
    QTest::newRow("backspace at a line start") << 3 << 3 << QKeySequence(Qt::Key_Backspace)
                                               << QStringLiteral("abcd\ref");
    QTest::newRow("delete at a line end") << 2 << 2 << QKeySequence(Qt::Key_Delete)
                                          << QStringLiteral("abcd\ref");
    QTest::newRow("delete a selection from a line start")
        << 3 << 7 << QKeySequence(Qt::Key_Delete) << QStringLiteral("ab\nf");
    // Removes the LF and "cd" but not the CR at 5, so "ab" changes from ending in LF to ending in
    // CR.
    QTest::newRow("delete a selection from a line end")
        << 2 << 5 << QKeySequence(Qt::Key_Delete) << QStringLiteral("ab\ref");
    QTest::newRow("type over a selection") << 1 << 4 << QKeySequence(Qt::Key_X)
                                           << QStringLiteral("axd\ref");
    QTest::newRow("type over whole lines") << 0 << 6 << QKeySequence(Qt::Key_X)
                                           << QStringLiteral("xef");
}

void tst_TextBoxBreaks::editingKeysKeepBreaks()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QKeySequence, key);
    QFETCH(QString, expected);

    TextBox box;
    box.setText(QStringLiteral("ab\ncd\ref"));
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    QTest::keySequence(&box, key);
    QCOMPARE(box.text(), expected);
    // One undo must bring back the whole original, also where typing replaced a selection: the
    // removal and the typed letter have to form a single step.
    box.undo();
    QCOMPARE(box.text(), QStringLiteral("ab\ncd\ref"));
}

void tst_TextBoxBreaks::undoRestoresTextAndBreaks()
{
    TextBox box;
    box.setText(QStringLiteral("ab\ncd"));
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    box.setSelText(QStringLiteral("1\r2\r\n3"));
    QCOMPARE(box.text(), QStringLiteral("a1\r2\r\n3d"));
    box.undo();
    QCOMPARE(box.text(), QStringLiteral("ab\ncd"));
    box.redo();
    QCOMPARE(box.text(), QStringLiteral("a1\r2\r\n3d"));
}

// The box's own editing, and the raw document edits Qt makes for it, each
// on "ab\ncd\ref" with "b\nc" selected: the joined line keeps the break
// that still ends it, and undo and redo restore the breaks exactly.
enum class Route { DeleteKey, ContextMenuDelete, RawRemoval, DragWithin, DragWithinSingleLine };
// Lets Route be stored in a QVariant, which is how QTest carries the values of a data column.
Q_DECLARE_METATYPE(Route)

void tst_TextBoxBreaks::everyRouteKeepsBreaks_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("expected");
    const QString joined = QStringLiteral("ad\ref");
    QTest::newRow("delete key") << Route::DeleteKey << 1 << 4 << joined;
    QTest::newRow("context menu delete") << Route::ContextMenuDelete << 1 << 4 << joined;
    // Dragging text out of the box removes it with the document's own
    // removeSelectedText().
    QTest::newRow("drag out") << Route::RawRemoval << 1 << 4 << joined;
    // Positions 3 to 6 take "cd" and its CR; the LF before them stays, and "ef" moves up to follow
    // it.
    QTest::newRow("drag out from a line start") << Route::RawRemoval << 3 << 6
                                                << QStringLiteral("ab\nef");
    // A move within the box: one edit that removes the dragged text and
    // inserts it at the drop point, here the end.
    QTest::newRow("drag within") << Route::DragWithin << 1 << 4 << QStringLiteral("ad\refb\nc");
    // No break is dragged here, yet the text around both breaks shifts; each must stay with its
    // own line.
    QTest::newRow("drag within one line")
        << Route::DragWithinSingleLine << 3 << 4 << QStringLiteral("ab\nd\refc");
}

void tst_TextBoxBreaks::everyRouteKeepsBreaks()
{
    QFETCH(Route, route);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, expected);

    const QString initial = QStringLiteral("ab\ncd\ref");
    TextBox box;
    box.setText(initial);
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);

    switch (route) {
    case Route::DeleteKey:
        QTest::keyClick(&box, Qt::Key_Delete);
        break;
    case Route::ContextMenuDelete: {
        bool deleted = false;
        // Queued before the event is sent, because the menu must be open when this runs and
        // sendEvent() must not return before it has: the flag is checked straight afterwards.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // A failure here leaves only the lambda; the check of the flag after sendEvent() then
            // fails as well.
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                // The object name does not depend on the language of the menu's labels.
                if (action->objectName() == u"edit-delete"_qs) {
                    action->trigger();
                    deleted = true;
                }
            }
            // Triggering an action from code does not close the menu, so it is closed here to let
            // sendEvent() return.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                box.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(box.viewport(), &event);
        QVERIFY(deleted);
        break;
    }
    case Route::RawRemoval:
        // Edits the document directly through the cursor, bypassing the box's key handling and
        // setSelText().
        cursor.removeSelectedText();
        break;
    case Route::DragWithin:
    case Route::DragWithinSingleLine: {
        const QString dragged = box.selText();
        // The edit block joins removal and insertion, so the single undo() below reverses the
        // whole move. The dragged text has to be read before this, while it is still selected.
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.movePosition(QTextCursor::End);
        // The move to the end changed only this local cursor; without handing it to the box,
        // setSelText() would not be told the drop point.
        box.setTextCursor(cursor);
        box.setSelText(dragged);
        cursor.endEditBlock();
        break;
    }
    }
    QCOMPARE(box.text(), expected);
    box.undo();
    QCOMPARE(box.text(), initial);
    box.redo();
    QCOMPARE(box.text(), expected);
}

void tst_TextBoxBreaks::longLinesWrapAnywhere()
{
    // A line with no place to break, as a minified file has: a megabyte of
    // it goes in and reads back exactly, laid out at any character.
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text2");
    fixture.focus("Text2");
    QString line;
    line.reserve(1 << 20);
    for (int i = 0; i < (1 << 20); ++i)
        line += QChar(u'a' + i % 26);
    // Short lines with different breaks on either side show that the long line disturbs neither
    // its neighbours nor their endings.
    const QString text = QStringLiteral("short\n") + line + QStringLiteral("\r\nend");
    box->setSelText(text);
    // Checked before events are processed, so the mode must already have changed when setSelText()
    // returns.
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAnywhere);
    // Lets pending events run, so that the text is compared after any work they do on the box.
    QTest::qWait(0);
    QCOMPARE(box->text(), text);

    // Once the long line is gone, words wrap whole again.
    box->selectAll();
    box->setSelText(QStringLiteral("a few words"));
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

QTEST_MAIN(tst_TextBoxBreaks)
#include "tst_text_box_breaks.moc"
