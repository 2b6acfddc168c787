/*
 * Checks the main form from the outside: its controls, menus, keyboard handling, focus and the
 * state it starts in. Each test builds its own FormFixture and works on that fixture's form, so
 * one test does not hand a form on to the next. Tests with many cases read them from a table of
 * rows, and the others spell out their expectations in place. Where a result may arrive only after
 * events have run, the checks poll with the QTRY macros instead of comparing once.
 */
#include "support/form_fixture.h"

#include "app/frm_menu.h"
#include "platform/control_access.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>

#include "support/modal_answerer.h"

using platform::Screen::ActiveControl;

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot it is named after, which then runs once per row.
class tst_Window : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test and after every row of a table, when the test's local
    // fixture is already gone, so a leftover window is reported against the case that left it.
    void cleanup() { verifyNoWindowLeft(); }
    void caption();
    void controls_data();
    void controls();
    void menuItems_data();
    void menuItems();
    void menuBarOrder();
    void keysChooseMenuItems_data();
    void keysChooseMenuItems();
    void windowShowsEveryControl();
    void iconsFollowTheFirstFrame();
    void initialState();
    void loadEmptiesTheClipboard();
    void tabOrder_data();
    void tabOrder();
    void activeControlSurvivesTheMenuBar();
    void activeControlFollowsClicks();
};

void tst_Window::caption()
{
    FormFixture fixture;
    QCOMPARE(fixture.form().windowTitle(), QStringLiteral("菜单设计 Velmora 2006.11."));
    QCOMPARE(fixture.form().objectName(), QStringLiteral("FrmMenu"));
}

void tst_Window::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isTextBox");
    QTest::addColumn<QRect>("pixels"); // twips / 15
    // Geometry in form coordinates as x, y, width, height. Text1 ends at x = 8 + 361 = 369 pixels,
    // which is 5535 twips, and Text2 ends at y = 296 + 49 = 345 pixels, which is 5175 twips;
    // windowShowsEveryControl() builds on these two extents.
    QTest::newRow("Text1") << QStringLiteral("Text1") << true << QRect(8, 8, 361, 49);
    QTest::newRow("Text2") << QStringLiteral("Text2") << true << QRect(8, 296, 361, 49);
    QTest::newRow("Picture1") << QStringLiteral("Picture1") << false << QRect(8, 72, 161, 209);
    QTest::newRow("Picture2") << QStringLiteral("Picture2") << false << QRect(200, 72, 161, 209);
}

void tst_Window::controls()
{
    QFETCH(QString, name);
    QFETCH(bool, isTextBox);
    QFETCH(QRect, pixels);

    FormFixture fixture;
    QWidget *control = fixture.form().control(name.toLatin1().constData());
    const platform::Control handle = platform::controlFor(control);
    // Both kinds are asked for, so a handle that answered yes to both, or to neither, fails as
    // well.
    QCOMPARE(handle.is(platform::ControlKind::TextBox), isTextBox);
    QCOMPARE(handle.is(platform::ControlKind::PictureBox), !isTextBox);
    QCOMPARE(control->geometry(), pixels);
    QVERIFY(control->isVisible());
    // The policy is a set of flags, so Tab and click are tested one by one. tabOrder() and
    // activeControlFollowsClicks() depend on these two ways of taking the focus.
    QVERIFY(control->focusPolicy() & Qt::TabFocus);
    QVERIFY(control->focusPolicy() & Qt::ClickFocus);
}

void tst_Window::menuItems_data()
{
    QTest::addColumn<QString>("name");
    // -1 stands for an item found by its name alone. The two MenuSetting items share one name and
    // are told apart by index 0 or 1.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut"); // portable text of the shown shortcut
    QTest::addColumn<bool>("enabled");

    // Qt Test stores plain literals in these rows as QString, the type QFETCH asks for below. An
    // empty shortcut matches an action that has none, since an empty key sequence gives empty
    // text.
    QTest::newRow("File") << "MenuFile" << -1 << "文件(&F)" << "" << true;
    QTest::newRow("Open") << "MenuFileOpen" << -1 << "打开(&O)" << "Ctrl+O" << true;
    QTest::newRow("Save") << "MenuFileSeve" << -1 << "保存(&S)" << "Ctrl+S" << true;
    QTest::newRow("Exit") << "MenuFileExit" << -1 << "退出(&X)" << "" << true;
    QTest::newRow("Edit") << "MenuEdit" << -1 << "编辑(&E)" << "" << true;
    QTest::newRow("Cut") << "MenuEditCut" << -1 << "剪切(&X)" << "Ctrl+X" << true;
    QTest::newRow("Copy") << "MenuEditCopy" << -1 << "复制(&C)" << "Ctrl+C" << true;
    QTest::newRow("Paste") << "MenuEditPaste" << -1 << "粘贴(&V)" << "Ctrl+V" << false;
    QTest::newRow("Settings") << "MenuSet" << -1 << "设置(&S)" << "" << true;
    QTest::newRow("Font") << "MenuSetting" << 0 << "字体" << "" << true;
    QTest::newRow("Colour") << "MenuSetting" << 1 << "颜色" << "" << true;
    QTest::newRow("Pictures") << "MenuPic" << -1 << "图像(&P)" << "" << true;
    QTest::newRow("Insert 1") << "MenuPicInsert1" << -1 << "插入1" << "" << true;
    QTest::newRow("Insert 2") << "MenuPicInsert2" << -1 << "插入2" << "" << true;
}

void tst_Window::menuItems()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);

    FormFixture fixture;
    QAction *action = fixture.action(name.toLatin1().constData(), index);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), shortcut);
    QCOMPARE(action->isEnabled(), enabled);
    QVERIFY(action->isVisible());
    QVERIFY(!action->isChecked());
}

void tst_Window::menuBarOrder()
{
    FormFixture fixture;
    QMenuBar *bar = fixture.form().menuBar();
    // The menu bar has to be a widget inside the form: activeControlSurvivesTheMenuBar() expects
    // this very widget to take the keyboard focus.
    QVERIFY(!bar->isNativeMenuBar());
    QStringList topLevel;
    for (QAction *menu : bar->actions())
        topLevel << menu->text();
    QCOMPARE(topLevel, QStringList({"文件(&F)", "编辑(&E)", "设置(&S)", "图像(&P)"}));

    QStringList file;
    // The first entry of the bar is 文件, as just checked. Separators are written as "-" so that
    // their place among the items is compared too.
    for (QAction *item : bar->actions().first()->menu()->actions())
        file << (item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(file, QStringList({"打开(&O)", "保存(&S)", "-", "退出(&X)"}));
    QVERIFY(fixture.action("MenuFileBar")->isSeparator());
}

using Keys = QList<QKeyCombination>;

void tst_Window::keysChooseMenuItems_data()
{
    // The keys of a row are pressed in order. A row expects either a menu left open, an item
    // chosen, or, for ctrl+v, neither; an empty string means none.
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("openMenu"); // the menu left open, if any
    QTest::addColumn<QString>("chosen");   // the item chosen, if any
    QTest::addColumn<bool>("showsDialog");

    const auto alt = [](Qt::Key key) { return QKeyCombination(Qt::AltModifier, key); };
    const auto ctrl = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); };
    const auto key = [](Qt::Key key) { return QKeyCombination(key); };
    QTest::newRow("alt+f opens 文件") << Keys{alt(Qt::Key_F)} << "文件(&F)" << "" << false;
    QTest::newRow("alt+e opens 编辑") << Keys{alt(Qt::Key_E)} << "编辑(&E)" << "" << false;
    QTest::newRow("alt+s opens 设置") << Keys{alt(Qt::Key_S)} << "设置(&S)" << "" << false;
    QTest::newRow("alt+p opens 图像") << Keys{alt(Qt::Key_P)} << "图像(&P)" << "" << false;
    QTest::newRow("o in 文件 chooses 打开") << Keys{alt(Qt::Key_F), key(Qt::Key_O)} << "" << "MenuFileOpen" << true;
    QTest::newRow("s in 文件 chooses 保存") << Keys{alt(Qt::Key_F), key(Qt::Key_S)} << "" << "MenuFileSeve" << true;
    QTest::newRow("c in 编辑 chooses 复制") << Keys{alt(Qt::Key_E), key(Qt::Key_C)} << "" << "MenuEditCopy" << false;
    QTest::newRow("x in 编辑 chooses 剪切") << Keys{alt(Qt::Key_E), key(Qt::Key_X)} << "" << "MenuEditCut" << false;
    // Items that share a name carry their index in the object name, so the first MenuSetting is
    // reported as "MenuSetting(0)".
    QTest::newRow("enter in 设置 chooses 字体")
        << Keys{alt(Qt::Key_S), key(Qt::Key_Return)} << "" << "MenuSetting(0)" << true;
    QTest::newRow("down, enter in 设置 chooses 颜色")
        << Keys{alt(Qt::Key_S), key(Qt::Key_Down), key(Qt::Key_Return)} << "" << "MenuSetting(1)" << true;
    // Opening the menu by key already selects 字体, as the plain Enter row shows. With two items,
    // the first Down goes to 颜色 and the second back to 字体.
    QTest::newRow("down, down, enter in 设置 wraps to 字体")
        << Keys{alt(Qt::Key_S), key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Return)} << ""
        << "MenuSetting(0)" << true;
    QTest::newRow("down, enter in 图像 chooses 插入2")
        << Keys{alt(Qt::Key_P), key(Qt::Key_Down), key(Qt::Key_Return)} << "" << "MenuPicInsert2" << false;
    QTest::newRow("right from 文件 opens 编辑") << Keys{alt(Qt::Key_F), key(Qt::Key_Right)} << "编辑(&E)" << "" << false;
    QTest::newRow("ctrl+o chooses 打开") << Keys{ctrl(Qt::Key_O)} << "" << "MenuFileOpen" << true;
    QTest::newRow("ctrl+s chooses 保存") << Keys{ctrl(Qt::Key_S)} << "" << "MenuFileSeve" << true;
    QTest::newRow("ctrl+c chooses 复制") << Keys{ctrl(Qt::Key_C)} << "" << "MenuEditCopy" << false;
    QTest::newRow("ctrl+v chooses nothing while 粘贴 is off") << Keys{ctrl(Qt::Key_V)} << "" << "" << false;
}

void tst_Window::keysChooseMenuItems()
{
    QFETCH(Keys, keys);
    QFETCH(QString, openMenu);
    QFETCH(QString, chosen);
    QFETCH(bool, showsDialog);

    FormFixture fixture;
    QStringList triggered;
    // Only named items without a submenu are recorded; the titles that open menus are left out, so
    // opening a menu does not count as choosing something.
    for (QAction *action : fixture.form().findChildren<QAction *>()) {
        if (!action->objectName().isEmpty() && !action->menu())
            connect(action, &QAction::triggered, this, [&triggered, action] { triggered << action->objectName(); });
    }
    bool dialogShown = false;
    // Has to exist before the keys are sent, because a dialog can open while a key is still being
    // handled. It notes the dialog and rejects it.
    ModalAnswerer answerer([&](QWidget *modal) {
        dialogShown = true;
        ModalAnswerer::reject(modal);
    }, 3000);

    for (const QKeyCombination &combination : keys) {
        // Looked up again for every key, since the previous one may have opened a menu. For Alt+F
        // then O, the first key finds no popup and goes to the form's window; the second goes to
        // the 文件 menu that is now open.
        QWidget *popup = QApplication::activePopupWidget();
        if (popup)
            QTest::keyClick(popup, combination.key(), combination.keyboardModifiers());
        else
            QTest::keyClick(fixture.form().windowHandle(), combination.key(), combination.keyboardModifiers());
    }
    if (showsDialog)
        QTRY_VERIFY(dialogShown);
    // The names are joined with commas, so an item triggered twice, or a second item triggered
    // along with the right one, gives a longer string and fails.
    QTRY_COMPARE(triggered.join(u','), chosen);
    // With no popup the cast gives null and the title falls back to an empty string, which equals
    // the empty openMenu of rows that leave no menu open.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(menu ? menu->title() : QString(), openMenu);
    if (menu)
        menu->close();
    // The row ends only when no popup is left, since cleanup() checks for windows and the next row
    // would send its first key to an open menu.
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

void tst_Window::windowShowsEveryControl()
{
    FormFixture fixture;
    // At 15 twips to the pixel, 5655 x 5295 twips come to 377 x 353 pixels.
    QWidget *client = fixture.form().centralWidget();
    // Just large enough: the controls reach 5535 x 5175 twips, plus the
    // 120-twip margin they keep at the top left.
    QCOMPARE(client->size(), QSize(platform::twipsToPixels(5535 + 120), platform::twipsToPixels(5175 + 120)));
    for (const char *name : {"Text1", "Text2", "Picture1", "Picture2"}) {
        const QRect geometry = fixture.form().control(name)->geometry();
        QVERIFY2(client->rect().contains(geometry), name);
        for (const char *other : {"Text1", "Text2", "Picture1", "Picture2"}) {
            // A control always intersects itself, so that pair is skipped. The names are compared
            // as text, not by pointer.
            if (qstrcmp(name, other) != 0)
                QVERIFY(!geometry.intersects(fixture.form().control(other)->geometry()));
        }
    }
}

void tst_Window::iconsFollowTheFirstFrame()
{
    // The menu bar's button for menus that do not fit, and the window's own
    // icon, come once the window has been drawn.
    FormFixture fixture;
    // The object name is the one Qt itself gives to this button inside QMenuBar.
    auto *extension = fixture.form().menuBar()->findChild<QToolButton *>(u"qt_menubar_ext_button"_qs);
    QVERIFY(extension);
    QTRY_VERIFY(!extension->icon().isNull());
    // An icon that is not null can still yield an empty pixmap, so one is actually asked for.
    QVERIFY(!extension->icon().pixmap(16).isNull());
}

void tst_Window::initialState()
{
    FormFixture fixture;
    QCOMPARE(fixture.textBox("Text1")->text(), QString::fromUtf16(kInstructionText));
    // The line above takes its expected value from the same constant, so a change to the constant
    // would pass there; the fixed length notices it.
    QCOMPARE(QString::fromUtf16(kInstructionText).size(), 38);
    QCOMPARE(fixture.textBox("Text1")->blockCount(), 3); // an empty third line after the last break
    QCOMPARE(fixture.textBox("Text2")->text(), QString());
    QVERIFY(fixture.pictureBox("Picture1")->picture().isNull());
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
    // The focus is checked twice, as Qt sees it and as ActiveControl() reports it, because the two
    // can differ, for instance while the menu bar has the focus.
    QCOMPARE(QApplication::focusWidget(), fixture.form().control("Text1"));
    QCOMPARE(ActiveControl().name(), QStringLiteral("Text1"));
    QVERIFY(!fixture.action("MenuEditPaste")->isEnabled());
    QVERIFY(fixture.errors().isEmpty());
}

void tst_Window::loadEmptiesTheClipboard()
{
    // The text must be on the clipboard before the fixture is built, because it is loading the
    // form that clears it.
    QGuiApplication::clipboard()->setText(QStringLiteral("left over"));
    FormFixture fixture;
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    QVERIFY(QGuiApplication::clipboard()->image().isNull());
}

void tst_Window::tabOrder_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The focus starts on Text1, so each list begins with the next stop and ends with Text1,
    // covering the full round and the wrap at its end.
    QTest::addColumn<QStringList>("visits");
    QTest::newRow("tab") << Qt::KeyboardModifiers()
                         << QStringList({"Text2", "Picture1", "Picture2", "Text1"});
    QTest::newRow("shift+tab") << Qt::KeyboardModifiers(Qt::ShiftModifier)
                               << QStringList({"Picture2", "Picture1", "Text2", "Text1"});
}

void tst_Window::tabOrder()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, visits);

    FormFixture fixture;
    const QString text1 = fixture.textBox("Text1")->text();
    for (const QString &expected : visits) {
        // Each Tab goes to whichever widget holds the focus now, so the next step is sent only
        // after the focus has arrived at the expected control.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), expected);
        QCOMPARE(ActiveControl().name(), expected);
    }
    // Tab must move the focus out of the text box and not be typed into it.
    QCOMPARE(fixture.textBox("Text1")->text(), text1);
}

void tst_Window::activeControlSurvivesTheMenuBar()
{
    FormFixture fixture;
    fixture.focus("Text2");
    // Alt alone puts the keyboard focus on the menu bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().menuBar());
    // Qt's focus is on the menu bar, yet the active control is still the text box, so a command
    // chosen from the menu can act on the box the user was in.
    QCOMPARE(ActiveControl().name(), QStringLiteral("Text2"));
    QTest::keyClick(fixture.form().menuBar(), Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
}

void tst_Window::activeControlFollowsClicks()
{
    FormFixture fixture;
    QTest::mouseClick(fixture.pictureBox("Picture2"), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_COMPARE(ActiveControl().name(), QStringLiteral("Picture2"));
    // A text box takes its mouse events on its viewport, the inner widget that shows the text, so
    // the click is aimed there and not at the box.
    QTest::mouseClick(fixture.textBox("Text2")->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_COMPARE(ActiveControl().name(), QStringLiteral("Text2"));
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// moc output, required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
