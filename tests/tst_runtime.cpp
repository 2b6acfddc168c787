/*
 * Checks how form controls take properties by name, how drive paths become paths on disk, and how
 * errors in a form's handlers reach the user. The property tests open a FormFixture, get a widget
 * from it and go through platform::controlFor() to a Control handle; a refused name or value must
 * throw RuntimeError. The error tests build small forms from the definitions further down, whose
 * handlers fail on purpose. Errors are then read either from RecordedErrors or from the message
 * box that appears.
 */
#include "support/form_fixture.h"

#include "platform/control_access.h"
#include "support/modal_answerer.h"

#include "platform/control.h"
#include "platform/backend/files/paths.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using platform::Control;
using platform::Picture;
using platform::RuntimeError;

class tst_Runtime : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a slot of this name after each test function and each data row, so a window
    // left open is blamed on the row that left it.
    void cleanup() { verifyNoWindowLeft(); }
    void properties_data();
    void properties();
    void propertyAppliesToTheControl();
    void textInPieces_data();
    void textInPieces();
    void resolvePath_data();
    void resolvePath();
    void failingHandlerKeepsEarlierStepsAndTheWindow();
    void errorIsShownInAMessageBox();
    void failingLoadIsReported();
};

void tst_Runtime::properties_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("succeeds");

    const QVariant text = QStringLiteral("文本");
    // The value read back is compared with this one, so a Picture must compare equal to itself
    // after a round trip through the control.
    const QVariant picture = QVariant::fromValue(Picture(QImage(4, 3, QImage::Format_RGB32)));
    QTest::newRow("text box SelText") << "Text1" << QByteArray("SelText") << text << true;
    QTest::newRow("text box FontName") << "Text1" << QByteArray("FontName") << QVariant(u"Serif"_qs) << true;
    QTest::newRow("text box FontSize") << "Text1" << QByteArray("FontSize") << QVariant(13.5f) << true;
    QTest::newRow("text box ForeColor") << "Text1" << QByteArray("ForeColor") << QVariant(qint32(0x0000FF)) << true;
    QTest::newRow("picture box Picture") << "Picture1" << QByteArray("Picture") << picture << true;
    QTest::newRow("picture box FontName") << "Picture1" << QByteArray("FontName") << QVariant(u"Serif"_qs) << true;
    QTest::newRow("picture box FontSize") << "Picture1" << QByteArray("FontSize") << QVariant(9.0f) << true;
    QTest::newRow("picture box ForeColor") << "Picture1" << QByteArray("ForeColor") << QVariant(qint32(0xFF0000)) << true;

    // From here on the rows must be refused. The same name can be valid on one control and unknown
    // on another.
    QTest::newRow("text box has no Picture") << "Text1" << QByteArray("Picture") << picture << false;
    QTest::newRow("picture box has no SelText") << "Picture1" << QByteArray("SelText") << text << false;
    QTest::newRow("unknown name") << "Text1" << QByteArray("NoSuchProperty") << text << false;
    // Names are matched with their case, unlike the paths in resolvePath().
    QTest::newRow("name in the wrong case") << "Text1" << QByteArray("seltext") << text << false;
    // The value's type has to fit: a string is refused even where its text reads as a number.
    QTest::newRow("string for a number") << "Text1" << QByteArray("FontSize") << QVariant(u"12"_qs) << false;
    QTest::newRow("zero font size") << "Text1" << QByteArray("FontSize") << QVariant(0.0f) << false;
    QTest::newRow("negative font size") << "Picture1" << QByteArray("FontSize") << QVariant(-3.0f) << false;
    // A colour uses the low 24 bits, one byte each for blue, green and red. Here the top byte is
    // 0x80, so the value is refused and not cut down to 0x000008.
    QTest::newRow("colour beyond 24 bits") << "Text1" << QByteArray("ForeColor") << QVariant(qint32(0x80000008)) << false;
    QTest::newRow("picture for a string") << "Text1" << QByteArray("SelText") << picture << false;
}

// Sets one property through a handle and reads it back, or expects the attempt to throw. Each row
// gets a fresh form, so no value carries over from one row to the next.
void tst_Runtime::properties()
{
    QFETCH(QString, control);
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    QFETCH(bool, succeeds);

    FormFixture fixture;
    // The temporary byte array lives until the end of this statement, long enough for the lookup
    // to use its pointer.
    QWidget *widget = fixture.form().control(control.toLatin1().constData());
    const Control handle = platform::controlFor(widget);
    // QObject::setProperty() quietly creates a dynamic property for a name it does not know.
    // Comparing the list before and after shows that neither a good nor a refused name ended up as
    // one.
    const QList<QByteArray> dynamicBefore = widget->dynamicPropertyNames();
    if (succeeds) {
        handle.setProperty(name.constData(), value);
        if (name != "SelText") // reading SelText gives the selection, not what was inserted
            QCOMPARE(handle.property(name.constData()), value);
    } else {
        QVERIFY_THROWS_EXCEPTION(RuntimeError, handle.setProperty(name.constData(), value));
    }
    QCOMPARE(widget->dynamicPropertyNames(), dynamicBefore);
}

void tst_Runtime::textInPieces_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("text box SelText") << "Text1" << QByteArray("SelText") << true;
    QTest::newRow("text box FontName") << "Text1" << QByteArray("FontName") << true;
    QTest::newRow("picture box FontName") << "Picture1" << QByteArray("FontName") << true;
    // Text in pieces is refused for a number just as a plain string is.
    QTest::newRow("a number") << "Text1" << QByteArray("FontSize") << false;
    QTest::newRow("picture box has no SelText") << "Picture1" << QByteArray("SelText") << false;
    QTest::newRow("unknown name") << "Text1" << QByteArray("NoSuchProperty") << false;
}

void tst_Runtime::textInPieces()
{
    QFETCH(QString, control);
    QFETCH(QByteArray, name);
    QFETCH(bool, succeeds);

    // Text in pieces, as the clipboard gives it, sets a text property as
    // the pieces joined would, and no other.
    const std::vector<QString> pieces = {u"Deja"_qs, u"Vu Se\r"_qs, u"\nrif"_qs};
    // The first cut falls inside a word and the second between \r and \n. A setter that treated
    // each piece as text of its own could turn that one line break into two.
    const QString whole = u"DejaVu Se\r\nrif"_qs;
    FormFixture fixture;
    QWidget *widget = fixture.form().control(control.toLatin1().constData());
    const Control handle = platform::controlFor(widget);
    if (!succeeds) {
        // The refusal must come as an exception; nothing is read back, so the row ends here.
        QVERIFY_THROWS_EXCEPTION(RuntimeError, handle.set(name.constData(), platform::Text(pieces)));
        return;
    }
    // Null for the picture box, which has no text to compare. The SelText row that succeeds is on
    // a text box, so the pointer is valid where it is used below.
    auto *box = qobject_cast<platform::TextBox *>(widget);
    // Read before the pieces go in, since the insertion changes the text.
    const QString before = box ? box->text() : QString();
    handle.set(name.constData(), platform::Text(pieces));
    if (name == "SelText") // at the caret, at the start
        QCOMPARE(box->text(), whole + before);
    else
        QCOMPARE(handle.get<QString>(name.constData()), whole);
}

// Checks the widget itself and not the handle, so a setter that merely remembered the value would
// fail here.
void tst_Runtime::propertyAppliesToTheControl()
{
    FormFixture fixture;
    const Control text1 = platform::controlFor(fixture.form().control("Text1"));
    text1.set("FontName", u"DejaVu Serif"_qs);
    text1.set("FontSize", 21.0f);
    // Blue is the highest byte: 0x33 is blue, 0x66 green and 0x99 red, which gives QColor(0x99,
    // 0x66, 0x33) below.
    text1.set("ForeColor", qint32(0x336699)); // BGR
    platform::TextBox *box = fixture.textBox("Text1");
    QCOMPARE(box->font().family(), u"DejaVu Serif"_qs);
    QCOMPARE(box->font().pointSizeF(), 21.0);
    QCOMPARE(box->palette().color(QPalette::Text), QColor(0x99, 0x66, 0x33));
    // The other text box keeps its own.
    QVERIFY(fixture.textBox("Text2")->font().pointSizeF() != 21.0);

    // A Control made without a widget must throw when it is read.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, Control().get<QString>("SelText"));
}

// The drive holds the single file VB/qdh_nr_x.jpg. Rows that find it expect the spelling on disk,
// whatever case the path used.
void tst_Runtime::resolvePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // relative to the drive folder, or absolute with '/'

    QTest::newRow("exact") << "E:\\VB\\qdh_nr_x.jpg" << "VB/qdh_nr_x.jpg";
    QTest::newRow("other case") << "e:\\vb\\QDH_NR_X.JPG" << "VB/qdh_nr_x.jpg";
    QTest::newRow("forward slashes") << "E:/VB/qdh_nr_x.jpg" << "VB/qdh_nr_x.jpg";
    QTest::newRow("doubled separators") << "E:\\\\VB\\\\qdh_nr_x.jpg" << "VB/qdh_nr_x.jpg";
    // The folder x does not exist on the drive; the dot-dot after it must cancel it all the same.
    QTest::newRow("dot and dot-dot") << "E:\\VB\\.\\x\\..\\qdh_nr_x.jpg" << "VB/qdh_nr_x.jpg";
    // More dot-dots than folders stop at the drive's root and do not climb out of the folder that
    // stands for the drive.
    QTest::newRow("dot-dot stays on the drive") << "E:\\..\\..\\VB" << "VB";
    // Matching works part by part: vb is found and becomes VB, while the missing file keeps the
    // case it was given.
    QTest::newRow("missing file keeps its name") << "E:\\vb\\Missing.JPG" << "VB/Missing.JPG";
    QTest::newRow("missing folder keeps its name") << "E:\\Nope\\a.jpg" << "Nope/a.jpg";
    // The root is the drive folder itself. The test cleans both paths, so a slash at the end makes
    // no difference.
    QTest::newRow("drive root") << "E:\\" << "";
    // Without a drive letter the path is not moved into the drive folder; its backslash becomes a
    // slash.
    QTest::newRow("no drive letter") << "/tmp/a\\b" << "/tmp/a/b";
}

void tst_Runtime::resolvePath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    // Must stay alive while the path is resolved, because the lookup needs the file on disk.
    const TemporaryDriveE drive;
    QVERIFY(drive.write(u"VB/qdh_nr_x.jpg"_qs, {}));

    const QString resolved = platform::resolvePath(path);
    // An expected value that starts with a slash is compared as it is; the others are taken
    // relative to the drive folder.
    if (expected.startsWith(u'/'))
        QCOMPARE(resolved, expected);
    else
        QCOMPARE(QDir::cleanPath(resolved), QDir::cleanPath(drive.path() + u'/' + expected));
}

namespace {

// A window whose one command sets text in its text box and then fails.
void failingClick(platform::Form &form, qint16)
{
    const Control box = platform::controlFor(form.control("Box"));
    box.set("SelText", u"step one"_qs);
    // The control does not know this name, so the line throws and the third step is not run. The
    // tests see that in the text, which lacks "step three".
    box.set("NoSuchProperty", u"step two"_qs);
    box.set("SelText", u" step three"_qs);
}

// Stands in the load slot of kFailingLoadForm and throws before it touches a control.
void failingLoad(platform::Form &)
{
    throw RuntimeError(u"载入失败。"_qs);
}

// The definitions below refer to these arrays. They have static storage, so they stay valid for as
// long as any form made from them.
constexpr platform::ControlDefinition kTestControls[] = {
    {"Box", platform::ControlKind::TextBox, 120, 120, 3000, 735, 0, nullptr, u"文本框", u"测试用的文本框"},
};
// The first entry is the menu and the second its item, which carries the handler that the tests
// trigger.
constexpr platform::MenuDefinition kTestMenus[] = {
    {"MenuTest", -1, platform::MenuLevel::TopLevel, u"测试(&T)", QKeySequence::UnknownKey, platform::MenuRole::None, nullptr},
    {"MenuTestFail", -1, platform::MenuLevel::Item, u"失败", QKeySequence::UnknownKey, platform::MenuRole::None, failingClick},
};
const platform::FormDefinition kTestForm = {
    "TestForm", u"测试窗口", 4000, 2000, kTestControls, kTestMenus, {}, nullptr, nullptr,
};
// Differs from kTestForm in its name and in the handler slot that is null there; the menus and
// controls are shared.
const platform::FormDefinition kFailingLoadForm = {
    "FailingLoad", u"测试窗口", 4000, 2000, kTestControls, kTestMenus, {}, failingLoad, nullptr,
};

} // namespace

// Runs the failing command twice. What was done before the error stays done, and the error must
// not pass through the menu action into the test or close the window.
void tst_Runtime::failingHandlerKeepsEarlierStepsAndTheWindow()
{
    // Collects the error messages for the test. Without it the same command opens a message box,
    // as errorIsShownInAMessageBox() expects, and would wait for an answer.
    const RecordedErrors recorded;
    // A reference to the live list, so the size checked below grows from 1 to 2 without asking
    // again.
    const QStringList &errors = recorded.messages();
    platform::Form form(kTestForm);
    QVERIFY(form.load());
    form.showAndFocus();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.menuItem("MenuTestFail").action()->trigger();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(u"NoSuchProperty"_qs), qPrintable(errors.first()));
    // The first step is not rolled back, and the third did not run.
    QCOMPARE(qobject_cast<platform::TextBox *>(form.control("Box"))->text(), u"step one"_qs);
    QVERIFY(form.isVisible());

    // The window goes on taking commands.
    form.menuItem("MenuTestFail").action()->trigger();
    QCOMPARE(errors.size(), 2);
    // The caret stands after the first insertion, so the second run adds its text behind it.
    QCOMPARE(qobject_cast<platform::TextBox *>(form.control("Box"))->text(), u"step onestep one"_qs);
}

// The same failing command without RecordedErrors, so the error takes the way a user would see.
void tst_Runtime::errorIsShownInAMessageBox()
{
    platform::Form form(kTestForm);
    form.showAndFocus();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QString shown;
    // Must be in place before the command is triggered: trigger() does not return until the box is
    // closed, so the answer has to come from here.
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // A failing check returns from the lambda alone, before the box is accepted.
        QVERIFY(box);
        shown = box->text() + u'\n' + box->informativeText();
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // Closes the box, which lets the handler's error report and then trigger() return.
        ModalAnswerer::accept(modal);
    });
    form.menuItem("MenuTestFail").action()->trigger();
    // Without this the test could pass the trigger with no box having appeared; the next check
    // rules out an answer forced by the time limit.
    QVERIFY(answerer.fired());
    QVERIFY(!answerer.timedOut());
    QVERIFY2(shown.contains(u"运行时错误"_qs), qPrintable(shown));
    QVERIFY2(shown.contains(u"对象不支持属性“NoSuchProperty”"_qs), qPrintable(shown));
    QVERIFY(form.isVisible());
}

// An error in the load handler must turn into a false return from load() and one recorded message,
// with the window staying hidden.
void tst_Runtime::failingLoadIsReported()
{
    const RecordedErrors recorded;
    const QStringList &errors = recorded.messages();
    platform::Form form(kFailingLoadForm);
    QVERIFY(!form.load());
    // Compares the whole list, so a second report of the same error would fail too.
    QCOMPARE(errors, QStringList{u"载入失败。"_qs});
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(tst_Runtime)
#include "tst_runtime.moc"
