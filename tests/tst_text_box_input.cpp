/*
 * Each test builds a FormFixture, drives one of its text boxes with Qt events or form actions, and
 * then looks at the box's text, the clipboard, the Paste action or the focus. The functions ending
 * in _data fill a table, and Qt Test runs the function of the same name once per row. The
 * clipboard outlives a fixture, so the tests that read it put their own content there first. The
 * two context menu tests start a timer before they ask for the menu, and its callback reads and
 * closes the popup.
 */
#include "support/form_fixture.h"

#include "platform/backend/widgets/text_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <memory>

// What may enter a text box and by which ways, what the clipboard keys and
// the context menu run there, and the keys that leave its text alone.

using platform::TextBox;

class tst_TextBoxInput : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, when the local fixture is
    // already gone, so a window left open is reported against the row that left it.
    void cleanup() { verifyNoWindowLeft(); }
    void onlyPlainTextEnters_data();
    void onlyPlainTextEnters();
    void clipboardKeysRunTheFormCommands_data();
    void clipboardKeysRunTheFormCommands();
    void contextMenuOffersTheFormCommands();
    void shiftF10OpensTheContextMenu();
    void altKeysTypeNothing();
    void tabMovesFocus();
};

void tst_TextBoxInput::onlyPlainTextEnters_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("plainText"); // what may enter, if anything
    // An empty format makes makeData return a QMimeData with no formats.
    QTest::newRow("no data at all") << QString() << QByteArray() << QString();
    QTest::newRow("image only") << QStringLiteral("image/png") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                                << QString();
    QTest::newRow("markdown image") << QStringLiteral("text/markdown")
                                    << QByteArray("![x](data:image/png;base64,iVBORw0KGgo=)")
                                    << QString();
    // The markup contains the word "bold", yet nothing may enter: HTML is not turned into plain
    // text on the way in.
    QTest::newRow("html with image and text")
        << QStringLiteral("text/html") << QByteArray("<img src=\"a.png\"><b>bold</b>") << QString();
    // The payload is UTF-8, and its CR LF has to come back from text() as the same two characters.
    QTest::newRow("plain text") << QStringLiteral("text/plain")
                                << QByteArray("plain\r\n\xe6\x96\x87") << QStringLiteral("plain\r\n文");
}

void tst_TextBoxInput::onlyPlainTextEnters()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, payload);
    QFETCH(QString, plainText);

    FormFixture fixture;
    TextBox *box = fixture.textBox("Text2");
    fixture.focus("Text2");
    // Builds a new object per call, because QClipboard::setMimeData takes ownership of what it is
    // given and one object cannot serve both the clipboard and the selection.
    const auto makeData = [&] {
        auto *data = new QMimeData;
        if (!format.isEmpty())
            data->setData(format, payload);
        return data;
    };
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(makeData());
    // Another program's selection and drops are not taken: Qt reads them on
    // the GUI thread without bounds. Its text comes in by Paste alone.
    if (clipboard->supportsSelection()) {
        clipboard->setMimeData(makeData(), QClipboard::Selection);
        QTest::mouseClick(box->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
    }
    // Drag and drop events do not own their data, so it is kept here until both have been handled.
    std::unique_ptr<QMimeData> dropped(makeData());
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    // Qt sends no drop after a refused enter in a real drag. Sending one directly tests the drop
    // handling by itself.
    QDropEvent drop(at, Qt::CopyAction, dropped.get(), Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &drop);
    box->paste(); // the box's own, which reads Qt's clipboard
    // One comparison covers the middle click, the drop and the box's own paste(): none may add
    // text, not even in the "plain text" row.
    QCOMPARE(box->text(), QString());
    // The form's Paste reads the clipboard as every Paste does.
    fixture.action("MenuEditPaste")->setEnabled(true);
    fixture.choose("MenuEditPaste");
    const int ways = 1;
    QCOMPARE(box->text(), plainText.repeated(ways));
    // Qt holds an inline image as a placeholder character with an image format, so the formats are
    // checked as well as the text.
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY2(!it.fragment().charFormat().isImageFormat(), "an image entered the text box");
}

void tst_TextBoxInput::clipboardKeysRunTheFormCommands_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("pasteEnabled");
    QTest::addColumn<QString>("expectedText2");
    // Differs from pasteEnabled just in the Cut and Copy rows, false before and true after. With
    // nothing selected the text stays "abc", so this change shows that the command ran, and it
    // also selects the clipboard content expected at the end of the test.
    QTest::addColumn<bool>("pasteEnabledAfter");

    const QString start = QStringLiteral("abc");
    QTest::newRow("ctrl+v while paste is disabled") << QKeySequence(Qt::CTRL | Qt::Key_V) << false << start << false;
    QTest::newRow("shift+ins while paste is disabled") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << false << start << false;
    // The caret is at the start after setText, so "clip" lands before "abc".
    QTest::newRow("ctrl+v pastes once enabled") << QKeySequence(Qt::CTRL | Qt::Key_V) << true << QStringLiteral("clipabc") << true;
    QTest::newRow("shift+ins pastes once enabled") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << true << QStringLiteral("clipabc") << true;
    QTest::newRow("ctrl+c runs copy") << QKeySequence(Qt::CTRL | Qt::Key_C) << false << start << true;
    QTest::newRow("ctrl+ins runs copy") << QKeySequence(Qt::CTRL | Qt::Key_Insert) << false << start << true;
    QTest::newRow("ctrl+x runs cut") << QKeySequence(Qt::CTRL | Qt::Key_X) << false << start << true;
    QTest::newRow("shift+del runs cut") << QKeySequence(Qt::SHIFT | Qt::Key_Delete) << false << start << true;
}

void tst_TextBoxInput::clipboardKeysRunTheFormCommands()
{
    QFETCH(QKeySequence, key);
    QFETCH(bool, pasteEnabled);
    QFETCH(QString, expectedText2);
    QFETCH(bool, pasteEnabledAfter);

    FormFixture fixture;
    QAction *paste = fixture.action("MenuEditPaste");
    paste->setEnabled(pasteEnabled);
    // New clipboard text must not enable Paste by itself: the first two rows expect it still
    // disabled after the key.
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    TextBox *box = fixture.textBox("Text2");
    box->setText(QStringLiteral("abc"));
    fixture.focus("Text2");

    // The key goes to the window and not to the box, so Text2 must have the focus by now.
    QTest::keySequence(fixture.form().windowHandle(), key);
    QCOMPARE(box->text(), expectedText2);
    QCOMPARE(paste->isEnabled(), pasteEnabledAfter);
    // Nothing is selected, so Cut and Copy put "" on the clipboard.
    if (pasteEnabledAfter && !pasteEnabled)
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("clip"));
}

void tst_TextBoxInput::contextMenuOffersTheFormCommands()
{
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text1");
    // The menu's own entries go with the menu, so only the form's items are
    // kept as pointers, and the rest by name.
    QList<QAction *> formItems;
    QStringList names;
    bool opened = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null until the menu is up; the timer then tries again 10 ms later.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        opened = true;
        for (QAction *action : menu->actions()) {
            names << action->objectName();
            if (action->parent() != menu)
                formItems << action;
        }
        // Closing the menu lets sendEvent return, so names and pointers are collected before this.
        menu->close();
        poll.stop();
    });
    poll.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box->viewport(), &event);

    // Checked without waiting, as the menu has to open and close within sendEvent.
    QVERIFY(opened);
    // Compares pointers: the menu must hold the form's own action, not a lookalike with the same
    // caption.
    QVERIFY(formItems.contains(fixture.action("MenuEditCut")));
    QVERIFY(formItems.contains(fixture.action("MenuEditCopy")));
    QVERIFY(formItems.contains(fixture.action("MenuEditPaste")));
    // The box's own clipboard entries must not stand beside the form's, or the menu would offer
    // two of each.
    for (const QString &name : std::as_const(names)) {
        QVERIFY2(!name.startsWith(u"edit-cut"_qs) && !name.startsWith(u"edit-copy"_qs)
                     && !name.startsWith(u"edit-paste"_qs),
                 qPrintable(name));
    }
    QVERIFY(names.contains(u"select-all"_qs));
}

void tst_TextBoxInput::shiftF10OpensTheContextMenu()
{
    // The menu key is turned into a context menu event by the window
    // system; Shift+F10 is the box's own.
    FormFixture fixture;
    fixture.focus("Text2");
    bool opened = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            opened = menu->actions().contains(fixture.action("MenuEditPaste"));
            menu->close();
            poll.stop();
        }
    });
    poll.start();
    QTest::keyClick(fixture.form().windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    // Keeps processing events until the timer has seen the menu, or fails on timeout.
    QTRY_VERIFY(opened);
}

void tst_TextBoxInput::altKeysTypeNothing()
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
    // Plain typing still works, so the empty text above does not come from a box that takes no
    // keys.
    QTest::keyClicks(box, QStringLiteral("ok"));
    QCOMPARE(box->text(), QStringLiteral("ok"));
}

void tst_TextBoxInput::tabMovesFocus()
{
    FormFixture fixture;
    TextBox *box = fixture.textBox("Text1");
    // Compared with itself later, so the test does not depend on what Text1 holds at the start.
    const QString before = box->text();
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(box->text(), before);
    // Retries, since the focus may move only after further events are processed.
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
}

QTEST_MAIN(tst_TextBoxInput)
#include "tst_text_box_input.moc"
