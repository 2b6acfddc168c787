/*
 * Drives platform::TextBox from outside and compares what text() returns character for character,
 * so a line break that comes back as another kind fails. The tests on line breaks build bare boxes
 * and edit them through setText(), setSelText(), key presses or a QTextCursor on the box's
 * document. Those on the clipboard, menus, access keys, focus and long lines take a box from a
 * FormFixture, since they need the form's actions, its window or its focus order. Functions ending
 * in _data fill a table, and the test of the same name runs once per row, reading the cells with
 * QFETCH by column name and type.
 */
#include "support/form_fixture.h"

#include "platform/text_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

using platform::TextBox;

class tst_TextBox : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and after each row of a table, so a window left
    // open is reported against the row that left it.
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
    void onlyPlainTextEnters_data();
    void onlyPlainTextEnters();
    void clipboardKeysRunTheFormCommands_data();
    void clipboardKeysRunTheFormCommands();
    void contextMenuOffersTheFormCommands();
    void shiftF10OpensTheContextMenu();
    void altKeysTypeNothing();
    void tabMovesFocus();
    void longLinesWrapAnywhere();
};

// Reads the text by the selection route, as a counterpart to text(). It leaves the whole content
// selected, so a later setSelText() on the same box would replace everything.
static QString allText(TextBox &box)
{
    box.selectAll();
    return box.selText();
}

// Each row must come back unchanged, so there is no column for an expected value. The texts hold
// characters that a QTextDocument uses for its own structure or changes in its plain text form,
// such as the no-break space that toPlainText() returns as an ordinary space.
void tst_TextBox::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("crlf") << QStringLiteral("one\r\ntwo\r\n");
    QTest::newRow("lone lf") << QStringLiteral("one\ntwo");
    QTest::newRow("lone cr") << QStringLiteral("one\rtwo\r");
    // Six breaks in a row of different kinds: CR LF, LF, CR, CR LF, LF, CR. The last two follow a
    // break directly, so empty lines must remember their break too.
    QTest::newRow("mixed breaks") << QStringLiteral("a\r\nb\nc\rd\r\n\n\r");
    // This must read as a lone CR followed by a CR LF, giving "a", an empty line and "b". Taking
    // the CRs together, or the LF alone, would lose the original sequence.
    QTest::newRow("cr before crlf") << QStringLiteral("a\r\r\nb");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b");
    QTest::newRow("only breaks") << QStringLiteral("\r\n\r\n\n");
    QTest::newRow("cjk and full-width marks") << QStringLiteral("控制文本框，只粘贴；\r\n图像。");
    // Characters above U+FFFF take two QString units each, so this row breaks if an offset is
    // counted in characters in one place and in units in another.
    QTest::newRow("outside the bmp") << QStringLiteral("\U0001F600 \U00020000\r\n\U0001D11E");
    QTest::newRow("tabs and spaces") << QStringLiteral("\ta  b\t\r\n \t");
    QTest::newRow("no-break space") << QStringLiteral("a\u00A0b");
    // QTextDocument marks the start and end of a frame with U+FDD0 and U+FDD1. Here they are
    // ordinary content and must not be taken for structure or turned into breaks.
    QTest::newRow("frame markers") << QStringLiteral("a\uFDD0b\uFDD1c");
}

void tst_TextBox::roundTrip()
{
    QFETCH(QString, text);
    TextBox box;
    // With nothing selected in an empty box, replacing the selection amounts to inserting the
    // text, so this tests the insertion route. The second box tests setText() without any state
    // left by the first.
    box.setSelText(text);
    QCOMPARE(allText(box), text);
    QCOMPARE(box.text(), text);

    TextBox other;
    other.setText(text);
    QCOMPARE(other.text(), text);
}

// Start and end are document positions, not string offsets: in "ab\r\ncd" the c is at position 3
// although it is at index 4 of the string. Equal values mean a caret with no selection.
void tst_TextBox::replaceSelection_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected");

    // Positions count a line break as one character, as the document does.
    QTest::newRow("insert at caret") << QStringLiteral("ab\ncd") << 1 << 1 << QStringLiteral("X")
                                     << QStringLiteral("aXb\ncd");
    QTest::newRow("insert break into lf line")
        << QStringLiteral("ab\ncd") << 1 << 1 << QStringLiteral("\r\n") << QStringLiteral("a\r\nb\ncd");
    // The caret stands just before the CR LF. The inserted LF and CR end the new lines "ab1" and
    // "2", and the old CR LF moves on to end "3".
    QTest::newRow("insert lines before crlf")
        << QStringLiteral("ab\r\ncd") << 2 << 2 << QStringLiteral("1\n2\r3")
        << QStringLiteral("ab1\n2\r3\r\ncd");
    QTest::newRow("replace across breaks")
        << QStringLiteral("ab\ncd\ref") << 1 << 7 << QStringLiteral("X") << QStringLiteral("aXf");
    QTest::newRow("replace a break") << QStringLiteral("ab\ncd") << 2 << 3 << QStringLiteral("\r")
                                     << QStringLiteral("ab\rcd");
    // The selection covers the CR LF and "cd" but not the LF at position 5, so "ab" is now ended
    // by that LF. The break that survives is the one outside the selection, not the one that ended
    // "ab" before.
    QTest::newRow("delete selection") << QStringLiteral("ab\r\ncd\ne") << 2 << 5 << QString()
                                      << QStringLiteral("ab\ne");
    // Positions 4 to 11 run from c to just after f and take in a CR, a paragraph separator and a
    // line separator. The CR at position 11 lies outside and must still follow the inserted Y.
    QTest::newRow("replace whole lines") << QStringLiteral("a\r\nb\nc\rd\u2029e\u2028f\rg")
                                         << 4 << 11 << QStringLiteral("X\rY")
                                         << QStringLiteral("a\r\nb\nX\rY\rg");
}

void tst_TextBox::replaceSelection()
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
    // The first setPosition() moves anchor and caret together, and this one moves the caret alone,
    // which makes the selection. textCursor() returns a copy, so nothing changes in the box until
    // setTextCursor() hands it back.
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    box.setSelText(inserted);
    QCOMPARE(box.text(), expected);
    QVERIFY(!box.textCursor().hasSelection());
    // The caret must end right after the inserted text. CR LF is two characters in the string but
    // one position in the document, so it is shortened before counting: inserting "\r\n" at 1 puts
    // the caret at 2, not 3. The replacement works on a copy because replace() changes the string
    // it is called on.
    QCOMPARE(box.textCursor().position(), start + int(QString(inserted).replace(u"\r\n"_qs, u"\n"_qs).size()));
}

// Return and Shift+Enter must both give CR LF, even in a text whose existing break is an LF, which
// stays as it was. Shift+Enter is tested on its own because a QTextEdit normally turns it into a
// line separator, U+2028.
void tst_TextBox::typedBreakIsCrLf()
{
    TextBox box;
    box.setText(QStringLiteral("ab\ncd"));
    box.moveCursor(QTextCursor::End);
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("x"));
    QTest::keyClick(&box, Qt::Key_Enter, Qt::ShiftModifier);
    QCOMPARE(box.text(), QStringLiteral("ab\ncd\r\nx\r\n"));
}

// Each row gives a selection, one key and the text that must remain. When two lines are joined,
// the break between them goes and the one after the joined line stays, so the CR before "ef"
// survives in the first two rows.
void tst_TextBox::editingKeysKeepBreaks_data()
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
    // Removing positions 3 to 7 takes "cd", the CR and "e". The LF at position 2 is not selected
    // and still separates "ab" from "f".
    QTest::newRow("delete a selection from a line start")
        << 3 << 7 << QKeySequence(Qt::Key_Delete) << QStringLiteral("ab\nf");
    // The mirror case: the LF and "cd" go, and the CR at position 5 now ends "ab". Keeping the
    // break by line number instead of by position would leave the LF here.
    QTest::newRow("delete a selection from a line end")
        << 2 << 5 << QKeySequence(Qt::Key_Delete) << QStringLiteral("ab\ref");
    QTest::newRow("type over a selection") << 1 << 4 << QKeySequence(Qt::Key_X)
                                           << QStringLiteral("axd\ref");
    QTest::newRow("type over whole lines") << 0 << 6 << QKeySequence(Qt::Key_X)
                                           << QStringLiteral("xef");
}

void tst_TextBox::editingKeysKeepBreaks()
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
    // One undo has to bring back both text and breaks. For the rows that type over a selection,
    // this also means that the removal and the typed letter form a single undo step.
    box.undo();
    QCOMPARE(box.text(), QStringLiteral("ab\ncd\ref"));
}

void tst_TextBox::undoRestoresTextAndBreaks()
{
    TextBox box;
    box.setText(QStringLiteral("ab\ncd"));
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    // The selection is "b\nc", so one LF goes while a CR and a CR LF come in. Undo must therefore
    // restore a different number of breaks as well as their kinds, and redo must do the reverse.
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
// Test tables store their cells by meta type, so the enum must be declared as one before addColumn
// and QFETCH can use it. The macro has to stand outside any class or function, which is why the
// enum does too.
Q_DECLARE_METATYPE(Route)

void tst_TextBox::everyRouteKeepsBreaks_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("expected");
    // Taking positions 1 to 4 out of the initial text leaves "a" and "d" on one line, followed by
    // the CR that used to end "cd".
    const QString joined = QStringLiteral("ad\ref");
    QTest::newRow("delete key") << Route::DeleteKey << 1 << 4 << joined;
    QTest::newRow("context menu delete") << Route::ContextMenuDelete << 1 << 4 << joined;
    // Dragging text out of the box removes it with the document's own
    // removeSelectedText().
    QTest::newRow("drag out") << Route::RawRemoval << 1 << 4 << joined;
    QTest::newRow("drag out from a line start") << Route::RawRemoval << 3 << 6
                                                << QStringLiteral("ab\nef");
    // A move within the box: one edit that removes the dragged text and
    // inserts it at the drop point, here the end.
    QTest::newRow("drag within") << Route::DragWithin << 1 << 4 << QStringLiteral("ad\refb\nc");
    // The c moves to the end and no break is touched, so both must stay where they are. The row
    // above moves an LF along with its text. The two routes run the same code and differ only in
    // their positions.
    QTest::newRow("drag within one line")
        << Route::DragWithinSingleLine << 3 << 4 << QStringLiteral("ab\nd\refc");
}

void tst_TextBox::everyRouteKeepsBreaks()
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
        // The callback is queued before the event is sent because the check for deleted comes
        // straight after sendEvent(). It therefore has to run while the menu is open, inside the
        // event loop that the menu keeps going.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // On failure QVERIFY returns from the lambda only, so it cannot end the test by
            // itself. In that case deleted stays false and the check after sendEvent() ends it.
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                // The entry is found by its object name, which does not depend on the language of
                // its caption.
                if (action->objectName() == u"edit-delete"_qs) {
                    action->trigger();
                    deleted = true;
                }
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                box.mapToGlobal(QPoint(5, 5)));
        // The event goes to the viewport, the child widget that receives such events in a scroll
        // area, and from there reaches the box.
        QApplication::sendEvent(box.viewport(), &event);
        QVERIFY(deleted);
        break;
    }
    case Route::RawRemoval:
        // This edits the document directly, with no call to the box, so the box has to keep its
        // breaks in step with changes it did not make itself.
        cursor.removeSelectedText();
        break;
    case Route::DragWithin:
    case Route::DragWithinSingleLine: {
        // The text is read first, since the removal also clears the selection it comes from.
        const QString dragged = box.selText();
        // The edit block joins the removal and the insertion into one undo step. Without it, the
        // single undo() below would take back only the insertion and the comparison with the
        // initial text would fail.
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.movePosition(QTextCursor::End);
        // setSelText() works at the box's own cursor, not at this local one, so the drop point
        // must be handed over first. After removing "b\nc" the end is position 5, behind "ad\ref".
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

void tst_TextBox::onlyPlainTextEnters_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("plainText"); // what may enter, if anything
    QTest::newRow("no data at all") << QString() << QByteArray() << QString();
    QTest::newRow("image only") << QStringLiteral("image/png") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                                << QString();
    QTest::newRow("markdown image") << QStringLiteral("text/markdown")
                                    << QByteArray("![x](data:image/png;base64,iVBORw0KGgo=)")
                                    << QString();
    // The markup contains the word "bold", yet nothing is expected: no text/plain is offered, and
    // text must not be drawn out of a richer format.
    QTest::newRow("html with image and text")
        << QStringLiteral("text/html") << QByteArray("<img src=\"a.png\"><b>bold</b>") << QString();
    QTest::newRow("plain text") << QStringLiteral("text/plain")
                                << QByteArray("plain\r\n\xe6\x96\x87") << QStringLiteral("plain\r\n文");
}

void tst_TextBox::onlyPlainTextEnters()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, payload);
    QFETCH(QString, plainText);

    FormFixture fixture;
    TextBox *box = fixture.textBox("Text2");
    fixture.focus("Text2");
    // Builds a new object on each call because the clipboard takes ownership of what it is given,
    // so one object could not serve several ways in. An empty format leaves the object without any
    // data.
    const auto makeData = [&] {
        auto *data = new QMimeData;
        if (!format.isEmpty())
            data->setData(format, payload);
        return data;
    };
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(makeData());
    // Counts how often the payload is offered: by paste() and by the drop, and also by a middle
    // click where the platform has a selection clipboard.
    int ways = 2;
    if (clipboard->supportsSelection()) {
        clipboard->setMimeData(makeData(), QClipboard::Selection);
        QTest::mouseClick(box->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
        ++ways;
    }
    // The other built-in ways in: the box's own paste and a drop.
    box->paste();
    // Drag and drop events do not own their data, so the test keeps it alive until both have been
    // handled.
    std::unique_ptr<QMimeData> dropped(makeData());
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &drop);

    // Each accepted way adds one whole copy, so with two ways the plain text row expects
    // "plain\r\n文plain\r\n文". The point near the top left corner keeps a later copy from landing
    // in the middle of an earlier one.
    QCOMPARE(box->text(), plainText.repeated(ways));
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY2(!it.fragment().charFormat().isImageFormat(), "an image entered the text box");
}

// The Paste item's enabled state shows whether Cut or Copy ran. Those rows start with it disabled
// and expect it enabled afterwards, which tells the form's command apart from the box's built-in
// handling.
void tst_TextBox::clipboardKeysRunTheFormCommands_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("pasteEnabled");
    QTest::addColumn<QString>("expectedText2");
    QTest::addColumn<bool>("pasteEnabledAfter");

    const QString start = QStringLiteral("abc");
    QTest::newRow("ctrl+v while paste is disabled") << QKeySequence(Qt::CTRL | Qt::Key_V) << false << start << false;
    QTest::newRow("shift+ins while paste is disabled") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << false << start << false;
    QTest::newRow("ctrl+v pastes once enabled") << QKeySequence(Qt::CTRL | Qt::Key_V) << true << QStringLiteral("clipabc") << true;
    QTest::newRow("shift+ins pastes once enabled") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << true << QStringLiteral("clipabc") << true;
    QTest::newRow("ctrl+c runs copy") << QKeySequence(Qt::CTRL | Qt::Key_C) << false << start << true;
    QTest::newRow("ctrl+ins runs copy") << QKeySequence(Qt::CTRL | Qt::Key_Insert) << false << start << true;
    QTest::newRow("ctrl+x runs cut") << QKeySequence(Qt::CTRL | Qt::Key_X) << false << start << true;
    // Nothing is selected, so the text must stay "abc". Were the key taken as a plain Delete at
    // the start of the text, "bc" would remain.
    QTest::newRow("shift+del runs cut") << QKeySequence(Qt::SHIFT | Qt::Key_Delete) << false << start << true;
}

void tst_TextBox::clipboardKeysRunTheFormCommands()
{
    QFETCH(QKeySequence, key);
    QFETCH(bool, pasteEnabled);
    QFETCH(QString, expectedText2);
    QFETCH(bool, pasteEnabledAfter);

    FormFixture fixture;
    QAction *paste = fixture.action("MenuEditPaste");
    paste->setEnabled(pasteEnabled);
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    TextBox *box = fixture.textBox("Text2");
    box->setText(QStringLiteral("abc"));
    fixture.focus("Text2");

    // The key is sent to the window, not to the box, so the form's shortcuts take part as they do
    // for a real key press. The box needs the focus beforehand for the commands to act on it.
    QTest::keySequence(fixture.form().windowHandle(), key);
    QCOMPARE(box->text(), expectedText2);
    QCOMPARE(paste->isEnabled(), pasteEnabledAfter);
    // Nothing is selected, so Cut and Copy put "" on the clipboard.
    if (pasteEnabledAfter && !pasteEnabled)
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("clip"));
}

void tst_TextBox::contextMenuOffersTheFormCommands()
{
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text1");
    QList<QAction *> offered;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        offered = menu->actions();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box->viewport(), &event);

    // The comparison is by pointer: the menu must hold the form's own actions, not lookalikes, so
    // that their enabled state and handlers are shared.
    QVERIFY(offered.contains(fixture.action("MenuEditCut")));
    QVERIFY(offered.contains(fixture.action("MenuEditCopy")));
    QVERIFY(offered.contains(fixture.action("MenuEditPaste")));
    for (QAction *action : offered) {
        QVERIFY2(!action->objectName().startsWith(u"edit-cut"_qs)
                     && !action->objectName().startsWith(u"edit-copy"_qs)
                     && !action->objectName().startsWith(u"edit-paste"_qs),
                 qPrintable(action->objectName()));
    }
    QVERIFY(std::any_of(offered.begin(), offered.end(),
                        [](QAction *a) { return a->objectName() == u"select-all"_qs; }));
}

void tst_TextBox::shiftF10OpensTheContextMenu()
{
    // The menu key is turned into a context menu event by the window
    // system; Shift+F10 is the box's own.
    FormFixture fixture;
    fixture.focus("Text2");
    bool opened = false;
    QTimer poll;
    // Polling works whether the key press blocks while the menu is open or returns before it
    // appears. A tick that finds no menu simply waits for the next one.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            // This becomes true only if the menu also holds the form's Paste item, so a menu with
            // other content fails the test too.
            opened = menu->actions().contains(fixture.action("MenuEditPaste"));
            menu->close();
            poll.stop();
        }
    });
    poll.start();
    QTest::keyClick(fixture.form().windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(opened);
}

void tst_TextBox::altKeysTypeNothing()
{
    // Letters that are access keys of no top-level menu, and ones that are
    // of an item inside a closed menu.
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text2");
    fixture.focus("Text2");
    for (Qt::Key key : {Qt::Key_X, Qt::Key_O, Qt::Key_C, Qt::Key_V, Qt::Key_Q, Qt::Key_1})
        QTest::keyClick(fixture.form().windowHandle(), key, Qt::AltModifier);
    QTest::keyClick(fixture.form().windowHandle(), Qt::Key_Z, Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(box->text(), QString());
    // Plain typing must still work afterwards. This shows that the empty result above does not
    // come from a box that accepts no keys.
    QTest::keyClicks(box, QStringLiteral("ok"));
    QCOMPARE(box->text(), QStringLiteral("ok"));
}

void tst_TextBox::tabMovesFocus()
{
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text1");
    // The text is compared with its earlier value, which need not be empty. A QTextEdit by default
    // inserts a tab character for this key instead of passing the focus on.
    const QString before = box->text();
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->text(), before);
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
}

void tst_TextBox::longLinesWrapAnywhere()
{
    // A line with no place to break, as a minified file has: a megabyte of
    // it goes in and reads back exactly, laid out at any character.
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text2");
    fixture.focus("Text2");
    // The letters repeat from a to z over 1,048,576 characters, so there is no space to wrap at,
    // and a lost or shifted piece shows up in the comparison unless its length is a multiple of
    // 26.
    QString line;
    line.reserve(1 << 20);
    for (int i = 0; i < (1 << 20); ++i)
        line += QChar(u'a' + i % 26);
    const QString text = QStringLiteral("short\n") + line + QStringLiteral("\r\nend");
    box->setSelText(text);
    // The wrap mode must already have changed when setSelText() returns. The short wait then lets
    // pending events run before the text is read back.
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAnywhere);
    QTest::qWait(0);
    QCOMPARE(box->text(), text);

    // Once the long line is gone, words wrap whole again.
    box->selectAll();
    box->setSelText(QStringLiteral("a few words"));
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

// Supplies main() with an application object. The moc output is included below because the test
// class is declared in a source file, not in a header.
QTEST_MAIN(tst_TextBox)
#include "tst_text_box.moc"
