/*
 * Drives the commands MenuEditCut, MenuEditCopy and MenuEditPaste on a form built by FormFixture
 * and compares the boxes, the clipboard, the reported errors and the state of Paste with what is
 * expected. A command works on the control that has the focus, so a test usually fills and focuses
 * a box, prepares the clipboard and then chooses the command. The clipboard belongs to the process
 * and outlives a fixture, so its contents carry over until something replaces them.
 * RefusedClipboard swaps the clipboard service underneath the form to make a command fail.
 */
#include "support/form_fixture.h"

#include "app/frm_menu.h"
#include "platform/backend/clipboard/service.h"
#include "platform/clipboard.h"
#include "platform/runtime_error.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using platform::Picture;

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

QImage testImage(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What another program might have left on the clipboard.
enum class Held { Nothing, Text, Picture, Both };

// Replaces the whole clipboard. Held::Nothing puts up a QMimeData without formats instead of
// returning early, which removes whatever the previous row or test left behind.
void putOnClipboard(Held held)
{
    auto *data = new QMimeData;
    if (held == Held::Text || held == Held::Both)
        data->setText(QStringLiteral("剪贴板\r\n文本"));
    // 7 by 5 differs from the 11 by 13 picture that pictureCommands puts in the box, so the size
    // tells the two apart.
    if (held == Held::Picture || held == Held::Both)
        data->setData(QStringLiteral("image/png"), pngBytes(testImage({7, 5}, Qt::blue)));
    // The clipboard takes ownership of data, so it is not deleted here.
    clipboard()->setMimeData(data);
}

// A clipboard the window system refuses, in place of the real one for as
// long as it lives.
class RefusedClipboard : public platform::backend::ClipboardService {
public:
    // Installing returns the service that was active, and the destructor puts that one back. Two
    // such objects alive at once must therefore end in reverse order of creation, or a service
    // that no longer exists stays installed.
    RefusedClipboard() : m_previous(platform::backend::installClipboardService(this)) {}
    ~RefusedClipboard() override { platform::backend::installClipboardService(m_previous); }

    platform::backend::WindowSystem windowSystem() const override { return platform::backend::WindowSystem::Other; }
    void offer(std::shared_ptr<const platform::backend::ClipboardContent>) override { refuse(); }
    // Answers instead of throwing, so a failure comes from offer or read.
    bool holds(const platform::backend::ClipboardContent &) const override { return false; }
    std::unique_ptr<platform::backend::PendingRead> read(const platform::backend::ReadRequest &,
                                                         std::function<void(platform::backend::ReadResult)>) override
    {
        refuse();
    }

private:
    // Marked noreturn because read has a return type but ends in this call without returning a
    // value.
    [[noreturn]] static void refuse() { throw platform::RuntimeError(QStringLiteral("剪贴板被拒绝。")); }

    platform::backend::ClipboardService *m_previous;
};

void select(platform::TextBox *box, int start, int end)
{
    QTextCursor cursor = box->textCursor();
    // textCursor returns a copy. The first setPosition moves anchor and caret to start, the second
    // moves the caret alone, and the box changes at setTextCursor.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
}

} // namespace

class tst_Edit : public QObject {
    Q_OBJECT
private slots:
    void textCommands_data();
    void textCommands();
    void cutInText1PastesIntoText2();
    void pasteTwiceInsertsTwice();
    void pictureCommands_data();
    void pictureCommands();
    void pictureCopiesBetweenBoxes();
    void copyOfTextReplacesAPicture();
    void pasteFlagIgnoresOtherPrograms();
    void failingStepsStopTheCommand_data();
    void failingStepsStopTheCommand();
    void badPictureOnTheClipboard();
};

void tst_Edit::textCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("held");
    QTest::addColumn<QString>("expectedBox");
    QTest::addColumn<QString>("expectedClipboard");
    QTest::addColumn<bool>("pasteEnabled");

    // Six characters but five positions: a is at 0, b at 1, the break at 2, c at 3, d at 4, and
    // the end is 5. Cutting 1 to 4 thus leaves "ad" and puts "b\r\nc" on the clipboard.
    const QString box = QStringLiteral("ab\r\ncd");
    const QString clip = QStringLiteral("剪贴板\r\n文本");
    const int text = int(Held::Text), none = int(Held::Nothing), picture = int(Held::Picture);
    // Positions count each line break as one character.
    QTest::newRow("cut selection") << "MenuEditCut" << 1 << 4 << text << QStringLiteral("ad")
                                   << QStringLiteral("b\r\nc") << true;
    // With nothing selected the clipboard step still runs: the text held before gives way to an
    // empty one and Paste is enabled, while the box keeps its text.
    QTest::newRow("cut nothing selected") << "MenuEditCut" << 2 << 2 << text << box << QString() << true;
    QTest::newRow("copy selection") << "MenuEditCopy" << 0 << 5 << text << box << box << true;
    QTest::newRow("copy nothing selected") << "MenuEditCopy" << 3 << 3 << text << box << QString() << true;
    QTest::newRow("copy over a picture") << "MenuEditCopy" << 0 << 2 << picture << box << QStringLiteral("ab") << true;
    QTest::newRow("paste replaces selection") << "MenuEditPaste" << 1 << 4 << text
                                              << QStringLiteral("a") + clip + QStringLiteral("d") << clip << true;
    QTest::newRow("paste at caret") << "MenuEditPaste" << 5 << 5 << text << box + clip << clip << true;
    QTest::newRow("paste with text and picture held") << "MenuEditPaste" << 0 << 0 << int(Held::Both)
                                                      << clip + box << clip << true;
    // The selection is replaced even when there is no text to paste: 0 to 2 removes "ab" and
    // inserts nothing, leaving the break and "cd".
    QTest::newRow("paste of a picture only deletes the selection")
        << "MenuEditPaste" << 0 << 2 << picture << QStringLiteral("\r\ncd") << QString() << true;
    QTest::newRow("paste of an empty clipboard deletes the selection")
        << "MenuEditPaste" << 0 << 3 << none << QStringLiteral("cd") << QString() << true;
}

void tst_Edit::textCommands()
{
    QFETCH(QString, command);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, held);
    QFETCH(QString, expectedBox);
    QFETCH(QString, expectedClipboard);
    QFETCH(bool, pasteEnabled);

    FormFixture fixture;
    platform::TextBox *box = fixture.textBox("Text2");
    box->setText(QStringLiteral("ab\r\ncd"));
    fixture.focus("Text2");
    select(box, start, end);
    putOnClipboard(Held(held));
    // A new form starts with Paste disabled, as pasteFlagIgnoresOtherPrograms checks. For Cut and
    // Copy it is left so, and the later check then shows that the command itself enabled it.
    if (command == u"MenuEditPaste") // as after an earlier Copy
        fixture.action("MenuEditPaste")->setEnabled(true);

    fixture.choose(command.toLatin1().constData());
    QCOMPARE(box->text(), expectedBox);
    QCOMPARE(QString(platform::Clipboard::GetText()), expectedClipboard);
    QCOMPARE(fixture.action("MenuEditPaste")->isEnabled(), pasteEnabled);
    QCOMPARE(fixture.textBox("Text1")->text(), QString::fromUtf16(kInstructionText));
    QVERIFY(fixture.pictureBox("Picture1")->picture().isNull());
    QVERIFY(fixture.errors().isEmpty());
    if (command == u"MenuEditCopy" || command == u"MenuEditCut")
        QVERIFY2(clipboard()->image().isNull(), "text replaces everything on the clipboard");
}

// Text1 is not focused here, so Cut finds it only if the focus is there once the fixture is built.
// Paste is not enabled by hand either: the Cut before it has to do that.
void tst_Edit::cutInText1PastesIntoText2()
{
    FormFixture fixture;
    platform::TextBox *text1 = fixture.textBox("Text1");
    const QString instruction = text1->text();
    text1->selectAll();
    fixture.choose("MenuEditCut");
    QCOMPARE(text1->text(), QString());
    fixture.focus("Text2");
    fixture.choose("MenuEditPaste");
    QCOMPARE(fixture.textBox("Text2")->text(), instruction);
    // Two empty strings would also pass the comparison above; the fixed length rules that out.
    QCOMPARE(instruction.size(), 38);
}

void tst_Edit::pasteTwiceInsertsTwice()
{
    FormFixture fixture;
    fixture.action("MenuEditPaste")->setEnabled(true);
    putOnClipboard(Held::Text);
    fixture.focus("Text2");
    fixture.choose("MenuEditPaste");
    fixture.choose("MenuEditPaste");
    QCOMPARE(fixture.textBox("Text2")->text(), QStringLiteral("剪贴板\r\n文本剪贴板\r\n文本"));
    QCOMPARE(QString(platform::Clipboard::GetText()), QStringLiteral("剪贴板\r\n文本"));
}

void tst_Edit::pictureCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("boxHasPicture");
    QTest::addColumn<int>("held");
    QTest::addColumn<QSize>("expectedBox");       // empty: no picture
    QTest::addColumn<QSize>("expectedClipboard"); // empty: no picture
    QTest::addColumn<QString>("expectedClipboardText");
    QTest::addColumn<bool>("pasteEnabled");

    const QSize own(11, 13), held(7, 5), none;
    const QString clip = QStringLiteral("剪贴板\r\n文本");
    QTest::newRow("copy picture") << "MenuEditCopy" << true << int(Held::Text) << own << own << QString() << true;
    QTest::newRow("copy of an empty box empties the clipboard")
        << "MenuEditCopy" << false << int(Held::Both) << none << none << QString() << true;
    // The 7 by 5 picture and the text stay on the clipboard, and Paste remains disabled.
    QTest::newRow("cut does nothing to a picture box")
        << "MenuEditCut" << true << int(Held::Both) << own << held << clip << false;
    QTest::newRow("paste picture") << "MenuEditPaste" << true << int(Held::Both) << held << held << clip << true;
    // A paste sets the box to the clipboard's picture, and having none counts as an empty picture,
    // so the 11 by 13 one goes.
    QTest::newRow("paste of text only clears the box")
        << "MenuEditPaste" << true << int(Held::Text) << none << none << clip << true;
    QTest::newRow("paste of an empty clipboard clears the box")
        << "MenuEditPaste" << true << int(Held::Nothing) << none << none << QString() << true;
}

void tst_Edit::pictureCommands()
{
    QFETCH(QString, command);
    QFETCH(bool, boxHasPicture);
    QFETCH(int, held);
    QFETCH(QSize, expectedBox);
    QFETCH(QSize, expectedClipboard);
    QFETCH(QString, expectedClipboardText);
    QFETCH(bool, pasteEnabled);

    FormFixture fixture;
    platform::PictureBox *box = fixture.pictureBox("Picture1");
    if (boxHasPicture)
        box->setPicture(Picture(testImage({11, 13}, Qt::red)));
    fixture.focus("Picture1");
    putOnClipboard(Held(held));
    if (command == u"MenuEditPaste") // as after an earlier Copy
        fixture.action("MenuEditPaste")->setEnabled(true);

    fixture.choose(command.toLatin1().constData());
    // A null picture is mapped to QSize() here, so the comparison does not depend on the size it
    // reports.
    QCOMPARE(box->picture().isNull() ? QSize() : box->picture().size(), expectedBox);
    const Picture onClipboard = platform::Clipboard::GetData();
    QCOMPARE(onClipboard.isNull() ? QSize() : onClipboard.size(), expectedClipboard);
    QCOMPARE(QString(platform::Clipboard::GetText()), expectedClipboardText);
    QCOMPARE(fixture.action("MenuEditPaste")->isEnabled(), pasteEnabled);
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
    QVERIFY(fixture.errors().isEmpty());
}

void tst_Edit::pictureCopiesBetweenBoxes()
{
    FormFixture fixture;
    const QImage image = testImage({40, 30}, Qt::darkGreen);
    // The bytes are no real JPEG. Finding them unchanged under image/jpeg below shows that the
    // stored bytes are passed on and not encoded anew from the pixels.
    fixture.pictureBox("Picture1")->setPicture(Picture(image, "jpeg-bytes", "jpeg"));
    fixture.focus("Picture1");
    fixture.choose("MenuEditCopy");
    fixture.focus("Picture2");
    fixture.choose("MenuEditPaste");
    QCOMPARE(fixture.pictureBox("Picture2")->picture().image(), image);
    QCOMPARE(fixture.pictureBox("Picture1")->picture().image(), image);

    // Other programs are offered the picture as PNG and as the file's bytes.
    const QMimeData *offered = clipboard()->mimeData();
    QVERIFY(offered->formats().contains(u"image/png"_qs));
    QImage fromPng;
    QVERIFY(fromPng.loadFromData(offered->data(u"image/png"_qs), "PNG"));
    // Decoding may yield another pixel format, and QImage's comparison takes the format into
    // account.
    QCOMPARE(fromPng.convertToFormat(QImage::Format_RGB32), image);
    QCOMPARE(offered->data(u"image/jpeg"_qs), QByteArray("jpeg-bytes"));
}

void tst_Edit::copyOfTextReplacesAPicture()
{
    FormFixture fixture;
    fixture.pictureBox("Picture1")->setPicture(Picture(testImage({4, 4}, Qt::black)));
    fixture.focus("Picture1");
    fixture.choose("MenuEditCopy");
    fixture.focus("Text1");
    fixture.textBox("Text1")->selectAll();
    fixture.choose("MenuEditCopy");
    fixture.focus("Picture2");
    fixture.choose("MenuEditPaste");
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
    QCOMPARE(QString(platform::Clipboard::GetText()), fixture.textBox("Text1")->text());
}

// The flag follows the form's own commands, not the clipboard: text from elsewhere leaves Paste
// disabled, a Copy enables it even from an empty box, and clearing the clipboard does not disable
// it again.
void tst_Edit::pasteFlagIgnoresOtherPrograms()
{
    FormFixture fixture;
    QAction *paste = fixture.action("MenuEditPaste");
    putOnClipboard(Held::Text);
    QVERIFY(!paste->isEnabled());
    fixture.focus("Text2");
    QTest::keyClick(fixture.textBox("Text2"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(fixture.textBox("Text2")->text(), QString());

    fixture.choose("MenuEditCopy");
    QVERIFY(paste->isEnabled());
    clipboard()->clear();
    QVERIFY(paste->isEnabled());
    fixture.choose("MenuEditPaste"); // still runs, with nothing to paste
    QCOMPARE(fixture.textBox("Text2")->text(), QString());
    QVERIFY(fixture.errors().isEmpty());
}

// Cut from a picture box has no row: it does nothing there, as pictureCommands checks, so it has
// no step to fail.
void tst_Edit::failingStepsStopTheCommand_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("command");
    QTest::newRow("cut from a text box") << "Text2" << "MenuEditCut";
    QTest::newRow("copy from a text box") << "Text2" << "MenuEditCopy";
    QTest::newRow("paste into a text box") << "Text2" << "MenuEditPaste";
    QTest::newRow("copy from a picture box") << "Picture2" << "MenuEditCopy";
    QTest::newRow("paste into a picture box") << "Picture2" << "MenuEditPaste";
}

void tst_Edit::failingStepsStopTheCommand()
{
    QFETCH(QString, control);
    QFETCH(QString, command);

    FormFixture fixture;
    platform::TextBox *text = fixture.textBox("Text2");
    text->setText(QStringLiteral("keep me"));
    text->selectAll();
    const Picture picture(testImage({3, 3}, Qt::cyan));
    fixture.pictureBox("Picture2")->setPicture(picture);
    fixture.focus(control.toLatin1().constData());
    // Selected again after the focus change, so a command that removed the text before its
    // clipboard step failed would empty the box and be caught below.
    text->selectAll();
    // The flag starts at the value it must keep: disabled for Cut and Copy, which enable it on
    // success, and enabled for Paste.
    const bool pasteEnabled = command == u"MenuEditPaste";
    fixture.action("MenuEditPaste")->setEnabled(pasteEnabled);

    {
        // The inner block ends the refusal before the checks, so they run with the earlier service
        // back in place.
        const RefusedClipboard refused;
        fixture.choose(command.toLatin1().constData());
    }

    QCOMPARE(fixture.errors().size(), 1);
    QCOMPARE(text->text(), QStringLiteral("keep me"));
    QCOMPARE(fixture.pictureBox("Picture2")->picture(), picture);
    QCOMPARE(fixture.action("MenuEditPaste")->isEnabled(), pasteEnabled);
    QVERIFY(fixture.form().isVisible());
}

void tst_Edit::badPictureOnTheClipboard()
{
    FormFixture fixture;
    const Picture picture(testImage({3, 3}, Qt::cyan));
    fixture.pictureBox("Picture1")->setPicture(picture);
    fixture.focus("Picture1");
    fixture.action("MenuEditPaste")->setEnabled(true);
    auto *data = new QMimeData;
    // 8 bytes of PNG signature and 11 of plain text make 19. The data announces a picture that
    // cannot be decoded, which must be an error that leaves the box alone, whereas a clipboard
    // without a picture clears it.
    data->setData(u"image/png"_qs, QByteArray("\x89PNG\r\n\x1a\n not really", 19));
    clipboard()->setMimeData(data);

    fixture.choose("MenuEditPaste");
    QCOMPARE(fixture.errors().size(), 1);
    QVERIFY2(fixture.errors().first().contains(u"剪贴板"_qs), qPrintable(fixture.errors().first()));
    QCOMPARE(fixture.pictureBox("Picture1")->picture(), picture);
}

QTEST_MAIN(tst_Edit)
#include "tst_edit.moc"
