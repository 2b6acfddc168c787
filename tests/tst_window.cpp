#include "support/form_fixture.h"

#include "app/frm_menu.h"
#include "platform/backend/control_access.h"
#include "platform/picture_box.h"
#include "platform/text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QTest>

using platform::Screen::ActiveControl;

class tst_Window : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { verifyNoWindowLeft(); }
    void caption();
    void controls_data();
    void controls();
    void menuItems_data();
    void menuItems();
    void menuBarOrder();
    void windowShowsEveryControl();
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
    QCOMPARE(handle.is(platform::ControlKind::TextBox), isTextBox);
    QCOMPARE(handle.is(platform::ControlKind::PictureBox), !isTextBox);
    QCOMPARE(control->geometry(), pixels);
    QVERIFY(control->isVisible());
    QVERIFY(control->focusPolicy() & Qt::TabFocus);
    QVERIFY(control->focusPolicy() & Qt::ClickFocus);
}

void tst_Window::menuItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut"); // portable text of the shown shortcut
    QTest::addColumn<bool>("enabled");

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
    QVERIFY(!bar->isNativeMenuBar());
    QStringList topLevel;
    for (QAction *menu : bar->actions())
        topLevel << menu->text();
    QCOMPARE(topLevel, QStringList({"文件(&F)", "编辑(&E)", "设置(&S)", "图像(&P)"}));

    QStringList file;
    for (QAction *item : bar->actions().first()->menu()->actions())
        file << (item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(file, QStringList({"打开(&O)", "保存(&S)", "-", "退出(&X)"}));
    QVERIFY(fixture.action("MenuFileBar")->isSeparator());
}

void tst_Window::windowShowsEveryControl()
{
    FormFixture fixture;
    QWidget *client = fixture.form().centralWidget();
    // Just large enough: the controls reach 5535 x 5175 twips, plus the
    // 120-twip margin they keep at the top left.
    QCOMPARE(client->size(), QSize(platform::twipsToPixels(5535 + 120), platform::twipsToPixels(5175 + 120)));
    for (const char *name : {"Text1", "Text2", "Picture1", "Picture2"}) {
        const QRect geometry = fixture.form().control(name)->geometry();
        QVERIFY2(client->rect().contains(geometry), name);
        for (const char *other : {"Text1", "Text2", "Picture1", "Picture2"}) {
            if (qstrcmp(name, other) != 0)
                QVERIFY(!geometry.intersects(fixture.form().control(other)->geometry()));
        }
    }
}

void tst_Window::initialState()
{
    FormFixture fixture;
    QCOMPARE(fixture.textBox("Text1")->text(), QString::fromUtf16(kInstructionText));
    QCOMPARE(QString::fromUtf16(kInstructionText).size(), 38);
    QCOMPARE(fixture.textBox("Text1")->blockCount(), 3); // an empty third line after the last break
    QCOMPARE(fixture.textBox("Text2")->text(), QString());
    QVERIFY(fixture.pictureBox("Picture1")->picture().isNull());
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
    QCOMPARE(QApplication::focusWidget(), fixture.form().control("Text1"));
    QCOMPARE(ActiveControl().name(), QStringLiteral("Text1"));
    QVERIFY(!fixture.action("MenuEditPaste")->isEnabled());
    QVERIFY(fixture.errors().isEmpty());
}

void tst_Window::loadEmptiesTheClipboard()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("left over"));
    FormFixture fixture;
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    QVERIFY(QGuiApplication::clipboard()->image().isNull());
}

void tst_Window::tabOrder_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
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
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), expected);
        QCOMPARE(ActiveControl().name(), expected);
    }
    QCOMPARE(fixture.textBox("Text1")->text(), text1);
}

void tst_Window::activeControlSurvivesTheMenuBar()
{
    FormFixture fixture;
    fixture.focus("Text2");
    // Alt alone puts the keyboard focus on the menu bar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().menuBar());
    QCOMPARE(ActiveControl().name(), QStringLiteral("Text2"));
    QTest::keyClick(fixture.form().menuBar(), Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
}

void tst_Window::activeControlFollowsClicks()
{
    FormFixture fixture;
    QTest::mouseClick(fixture.pictureBox("Picture2"), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_COMPARE(ActiveControl().name(), QStringLiteral("Picture2"));
    QTest::mouseClick(fixture.textBox("Text2")->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_COMPARE(ActiveControl().name(), QStringLiteral("Text2"));
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
