#include "support/form_fixture.h"
#include "support/form_model.h"

#include "platform/clipboard.h"
#include "platform/picture_box.h"
#include "platform/text_box.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// A seeded random walk of user actions through the window, checked after
// every step against form_model::Form. A failure names the seed, the
// shortest prefix of the walk that fails from a fresh window, and a shorter
// list of actions that still fails, in readable form.

using form_model::Control;
namespace model = form_model;

namespace {

// The picture files of Insert 1 and Insert 2 and the pictures that another
// program puts on the clipboard. Every one has a size of its own.
struct PictureSource {
    QString name;
    QSize size;
    QColor colour;

    model::Picture picture() const { return {name, size}; }
};

const PictureSource kSample1{QStringLiteral("sample 1"), {64, 48}, QColor(200, 40, 40)};
const PictureSource kSample2{QStringLiteral("sample 2"), {40, 72}, QColor(40, 160, 60)};
const PictureSource kOtherPictures[] = {
    {QStringLiteral("other program's picture A"), {7, 5}, Qt::blue},
    {QStringLiteral("other program's picture B"), {13, 17}, Qt::darkYellow},
    {QStringLiteral("other program's picture C"), {33, 21}, Qt::magenta},
};

// Texts that another program puts on the clipboard: every kind of line
// break, CJK, tabs and the Unicode separators.
const QString kOtherTexts[] = {
    QStringLiteral("剪贴板\r\n文本"),
    QStringLiteral("other\nprogram"),
    QStringLiteral("lone\rcr"),
    QString(),
    QStringLiteral("混合\r\n\n\r行\r\n"),
    QStringLiteral("tab\there"),
    QStringLiteral("line\u2028separator"),
    QStringLiteral("para\u2029graph"),
    QStringLiteral("\r\n"),
};

const QString kAsciiKeys = QStringLiteral("abcxyz019 ,.;-");
const QString kCjkKeys = QString::fromUtf16(u"控制文本框只粘贴图像，；。中文字");

QImage makeImage(const PictureSource &source)
{
    QImage image(source.size, QImage::Format_RGB32);
    image.fill(source.colour);
    return image;
}

QByteArray pngOf(const PictureSource &source)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    makeImage(source).save(&buffer, "PNG");
    return bytes;
}

enum class Op {
    Click,       // control, at
    Tab,
    BackTab,
    TypeKeys,    // text: one key press per character
    InputMethod, // text: composed, then committed
    LineBreak,   // key
    Erase,       // key: Backspace or Delete
    Select,      // first = anchor, second = caret
    Extend,      // key
    Menu,        // command: the item's action is triggered
    MenuByMouse, // command: the menu is opened and the item clicked
    MenuByKeys,  // command: Alt and the menu's access key, then the item's
                 // access key or the arrow keys and Return
    Shortcut,    // key, command
    OtherText,   // text
    OtherPicture, // first = picture
    OtherBoth,   // text, first = picture
    OtherClear,
    Sabotage,    // first = what; changes the window behind the model's back
};

enum class Command { Cut, Copy, Paste, Insert1, Insert2 };

enum class Sabotage { Focus, Text, Caret, Picture, PasteFlag, ClipboardText, ClipboardPicture, Error };

struct Action {
    Op op;
    Control control = Control::Text1;
    QPointF at{};
    QString text{};
    int first = 0;
    int second = 0;
    QKeySequence key{};
    Command command = Command::Cut;
};

const char *menuItemName(Command command)
{
    switch (command) {
    case Command::Cut: return "MenuEditCut";
    case Command::Copy: return "MenuEditCopy";
    case Command::Paste: return "MenuEditPaste";
    case Command::Insert1: return "MenuPicInsert1";
    case Command::Insert2: return "MenuPicInsert2";
    }
    return "";
}

const char *commandName(Command command)
{
    switch (command) {
    case Command::Cut: return "Edit > Cut";
    case Command::Copy: return "Edit > Copy";
    case Command::Paste: return "Edit > Paste";
    case Command::Insert1: return "Pictures > Insert 1";
    case Command::Insert2: return "Pictures > Insert 2";
    }
    return "";
}

QString visible(const QString &text)
{
    QString shown;
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'\r': shown += QStringLiteral("\\r"); break;
        case u'\n': shown += QStringLiteral("\\n"); break;
        case u'\t': shown += QStringLiteral("\\t"); break;
        case u'"': shown += QStringLiteral("\\\""); break;
        case u'\\': shown += QStringLiteral("\\\\"); break;
        case 0x2028: shown += QStringLiteral("\\u2028"); break;
        case 0x2029: shown += QStringLiteral("\\u2029"); break;
        default: shown += ch;
        }
    }
    return u'"' + shown + u'"';
}

QString describe(const Action &action)
{
    const QString key = action.key.toString(QKeySequence::PortableText);
    switch (action.op) {
    case Op::Click:
        return QStringLiteral("click %1 at (%2, %3) of its size")
            .arg(QLatin1StringView(model::name(action.control)))
            .arg(action.at.x(), 0, 'f', 2)
            .arg(action.at.y(), 0, 'f', 2);
    case Op::Tab: return QStringLiteral("Tab");
    case Op::BackTab: return QStringLiteral("Shift+Tab");
    case Op::TypeKeys: return QStringLiteral("type %1").arg(visible(action.text));
    case Op::InputMethod: return QStringLiteral("input method commits %1").arg(visible(action.text));
    case Op::LineBreak: return QStringLiteral("press %1").arg(key);
    case Op::Erase: return QStringLiteral("press %1").arg(key);
    case Op::Select:
        return QStringLiteral("select from %1 to %2 in the focused box").arg(action.first).arg(action.second);
    case Op::Extend: return QStringLiteral("press %1").arg(key);
    case Op::Menu: return QStringLiteral("choose %1").arg(QLatin1StringView(commandName(action.command)));
    case Op::MenuByMouse:
        return QStringLiteral("choose %1 with the mouse").arg(QLatin1StringView(commandName(action.command)));
    case Op::MenuByKeys:
        return QStringLiteral("choose %1 with the keyboard").arg(QLatin1StringView(commandName(action.command)));
    case Op::Shortcut:
        return QStringLiteral("press %1 (%2)").arg(key, QLatin1StringView(commandName(action.command)));
    case Op::OtherText:
        return QStringLiteral("another program puts text %1 on the clipboard").arg(visible(action.text));
    case Op::OtherPicture:
        return QStringLiteral("another program puts %1 on the clipboard")
            .arg(kOtherPictures[action.first].picture().describe());
    case Op::OtherBoth:
        return QStringLiteral("another program puts text %1 and %2 on the clipboard")
            .arg(visible(action.text), kOtherPictures[action.first].picture().describe());
    case Op::OtherClear: return QStringLiteral("another program empties the clipboard");
    case Op::Sabotage:
        return QStringLiteral("(self-test) change the window behind the model's back, kind %1").arg(action.first);
    }
    return {};
}

QString listing(const QList<Action> &actions)
{
    QString text;
    for (qsizetype i = 0; i < actions.size(); ++i)
        text += QStringLiteral("  %1. %2\n").arg(i + 1, 4).arg(describe(actions.at(i)));
    return text;
}

// A random action, drawn with the model's state in view so that positions
// fall inside the text; replayed on another state, positions are clamped.
Action randomAction(QRandomGenerator &random, const model::Form &state)
{
    const auto pick = [&](int n) { return int(random.bounded(n)); };
    const auto keys = [&](const QString &pool, int most) {
        QString text;
        for (int n = 1 + pick(most); n > 0; --n)
            text += pool.at(pick(int(pool.size())));
        return text;
    };
    const int length = model::isTextBox(state.active()) ? state.textBox(state.active()).length() : 0;

    struct Weighted {
        int weight;
        std::function<Action()> make;
    };
    const Weighted choices[] = {
        {8, [&] {
             const Control control = model::kControls[pick(4)];
             const double x = 0.05 + 0.9 * random.generateDouble();
             const double y = 0.05 + 0.9 * random.generateDouble();
             return Action{Op::Click, control, QPointF(x, y)};
         }},
        {6, [&] { return Action{Op::Tab}; }},
        {4, [&] { return Action{Op::BackTab}; }},
        {6, [&] { return Action{Op::TypeKeys, {}, {}, keys(kAsciiKeys + kCjkKeys, 4)}; }},
        {3, [&] { return Action{Op::InputMethod, {}, {}, keys(kCjkKeys, 4)}; }},
        {3, [&] {
             static const QKeySequence breaks[] = {Qt::Key_Return, Qt::Key_Enter, Qt::SHIFT | Qt::Key_Return};
             Action a{Op::LineBreak};
             a.key = breaks[pick(3)];
             return a;
         }},
        {3, [&] {
             Action a{Op::Erase};
             a.key = pick(2) == 0 ? Qt::Key_Backspace : Qt::Key_Delete;
             return a;
         }},
        {8, [&] {
             Action a{Op::Select};
             // Long texts get long selections, which Cut then shortens.
             const int kind = length > 300 ? 0 : pick(10);
             if (kind == 0) {
                 a.first = pick(std::max(1, length / 4));
                 a.second = length;
             } else if (kind < 3) {
                 a.first = a.second = pick(length + 1);
             } else {
                 a.first = pick(length + 1);
                 a.second = pick(length + 1);
             }
             if (pick(2) != 0)
                 std::swap(a.first, a.second);
             return a;
         }},
        {6, [&] {
             static const QKeySequence moves[] = {Qt::SHIFT | Qt::Key_Left, Qt::SHIFT | Qt::Key_Right,
                                                  Qt::CTRL | Qt::SHIFT | Qt::Key_Home,
                                                  Qt::CTRL | Qt::SHIFT | Qt::Key_End};
             Action a{Op::Extend};
             a.key = moves[pick(4)];
             return a;
         }},
        {12, [&] {
             static const Op ways[] = {Op::Menu, Op::Menu, Op::MenuByMouse, Op::MenuByKeys};
             Action a{ways[pick(4)]};
             a.command = Command(pick(5));
             return a;
         }},
        {9, [&] {
             static const std::pair<QKeySequence, Command> shortcuts[] = {
                 {Qt::CTRL | Qt::Key_X, Command::Cut},     {Qt::SHIFT | Qt::Key_Delete, Command::Cut},
                 {Qt::CTRL | Qt::Key_C, Command::Copy},    {Qt::CTRL | Qt::Key_Insert, Command::Copy},
                 {Qt::CTRL | Qt::Key_V, Command::Paste},   {Qt::SHIFT | Qt::Key_Insert, Command::Paste},
             };
             Action a{Op::Shortcut};
             std::tie(a.key, a.command) = shortcuts[pick(6)];
             return a;
         }},
        {2, [&] { return Action{Op::OtherText, {}, {}, kOtherTexts[pick(std::size(kOtherTexts))]}; }},
        {2, [&] {
             Action a{Op::OtherPicture};
             a.first = pick(std::size(kOtherPictures));
             return a;
         }},
        {1, [&] {
             Action a{Op::OtherBoth, {}, {}, kOtherTexts[pick(std::size(kOtherTexts))]};
             a.first = pick(std::size(kOtherPictures));
             return a;
         }},
        {1, [&] { return Action{Op::OtherClear}; }},
    };
    int total = 0;
    for (const Weighted &choice : choices)
        total += choice.weight;
    int roll = pick(total);
    for (const Weighted &choice : choices) {
        if (roll < choice.weight)
            return choice.make();
        roll -= choice.weight;
    }
    Q_UNREACHABLE();
}

// The index of the first difference of two strings, for messages.
QString difference(const QString &window, const QString &rules)
{
    qsizetype at = 0;
    while (at < window.size() && at < rules.size() && window.at(at) == rules.at(at))
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 10);
    return QStringLiteral("first difference at %1: window ...%2..., rules ...%3... (lengths %4 and %5)")
        .arg(at)
        .arg(visible(window.mid(from, 30)), visible(rules.mid(from, 30)))
        .arg(window.size())
        .arg(rules.size());
}

QString pictureText(const platform::Picture &picture)
{
    if (picture.isNull())
        return QStringLiteral("no picture");
    return QStringLiteral("a %1x%2 picture").arg(picture.size().width()).arg(picture.size().height());
}

bool samePicture(const platform::Picture &picture, const model::Picture &expected)
{
    return picture.isNull() ? expected.isNull() : picture.size() == expected.size;
}

// One walk: a fresh window and a fresh model, moved on together.
class Walk {
public:
    const model::Form &state() const { return m_model; }

    // Does `action` to the window and to the model; returns what differs
    // afterwards, or an empty string.
    QString step(const Action &action);

private:
    QString check();
    QString chooseFromOpenMenu(Command command, bool withMouse);
    QString closeMenus();
    QWidget *widget(Control control) { return m_fixture.form().control(model::name(control)); }
    QWindow *window() { return m_fixture.form().windowHandle(); }
    platform::TextBox *focusedTextBox() const
    {
        return qobject_cast<platform::TextBox *>(QApplication::focusWidget());
    }

    FormFixture m_fixture;
    model::Form m_model;
};

QString Walk::step(const Action &action)
{
    switch (action.op) {
    case Op::Click: {
        QWidget *target = widget(action.control);
        int caret = -1;
        if (auto *box = qobject_cast<platform::TextBox *>(target)) {
            // Where a click lands in the text is the layout's business: the
            // box may scroll as it takes the focus, and a point near the
            // boundary of two lines may go to either. The rules only say
            // that a click leaves nothing selected.
            target = box->viewport();
            const QPoint at(int(action.at.x() * target->width()), int(action.at.y() * target->height()));
            const int aimed = box->cursorForPosition(at).position();
            QTest::mouseClick(target, Qt::LeftButton, {}, at);
            const QTextCursor landed = box->textCursor();
            caret = landed.hasSelection() ? aimed : landed.position();
        } else {
            QTest::mouseClick(target, Qt::LeftButton, {},
                              QPoint(int(action.at.x() * target->width()), int(action.at.y() * target->height())));
        }
        m_model.focus(action.control);
        if (caret >= 0)
            m_model.textBox(action.control).select(caret, caret);
        break;
    }
    case Op::Tab:
    case Op::BackTab: {
        const bool backwards = action.op == Op::BackTab;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        m_model.tab(backwards);
        break;
    }
    case Op::TypeKeys:
        for (const QChar ch : action.text) {
            const Qt::Key key = ch == u' ' ? Qt::Key_Space : Qt::Key(ch.toUpper().unicode());
            QTest::sendKeyEvent(QTest::Click, window(), key, QString(ch), Qt::NoModifier);
        }
        m_model.type(action.text);
        break;
    case Op::InputMethod: {
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused->testAttribute(Qt::WA_InputMethodEnabled)) {
            QInputMethodEvent composing(QStringLiteral("pinyin"), {});
            QApplication::sendEvent(focused, &composing);
            QInputMethodEvent commit;
            commit.setCommitString(action.text);
            QApplication::sendEvent(focused, &commit);
        }
        m_model.type(action.text);
        break;
    }
    case Op::LineBreak:
        QTest::keySequence(window(), action.key);
        m_model.type(QStringLiteral("\r\n"));
        break;
    case Op::Erase:
        QTest::keySequence(window(), action.key);
        m_model.erase(action.key[0].key() == Qt::Key_Backspace);
        break;
    case Op::Select:
        if (platform::TextBox *box = focusedTextBox()) {
            const int length = box->document()->characterCount() - 1;
            QTextCursor cursor = box->textCursor();
            cursor.setPosition(std::clamp(action.first, 0, length));
            cursor.setPosition(std::clamp(action.second, 0, length), QTextCursor::KeepAnchor);
            box->setTextCursor(cursor);
        }
        if (model::isTextBox(m_model.active()))
            m_model.textBox(m_model.active()).select(action.first, action.second);
        break;
    case Op::Extend:
        QTest::keySequence(window(), action.key);
        if (model::isTextBox(m_model.active())) {
            model::TextBox &box = m_model.textBox(m_model.active());
            const auto key = action.key[0].key();
            box.extendTo(key == Qt::Key_Left    ? box.caret() - 1
                         : key == Qt::Key_Right ? box.caret() + 1
                         : key == Qt::Key_Home  ? 0
                                                : box.length());
        }
        break;
    case Op::Menu:
    case Op::MenuByMouse:
    case Op::MenuByKeys:
    case Op::Shortcut:
        if (action.op == Op::Menu) {
            m_fixture.choose(menuItemName(action.command));
        } else if (action.op == Op::Shortcut) {
            QTest::keySequence(window(), action.key);
        } else {
            const QString trouble = chooseFromOpenMenu(action.command, action.op == Op::MenuByMouse);
            if (!trouble.isEmpty())
                return trouble;
        }
        switch (action.command) {
        case Command::Cut: m_model.cut(); break;
        case Command::Copy: m_model.copy(); break;
        case Command::Paste: m_model.paste(); break;
        case Command::Insert1: m_model.insert(kSample1.picture()); break;
        case Command::Insert2: m_model.insert(kSample2.picture()); break;
        }
        break;
    case Op::OtherText:
    case Op::OtherPicture:
    case Op::OtherBoth: {
        auto *data = new QMimeData;
        model::Clipboard content;
        if (action.op != Op::OtherPicture) {
            data->setText(action.text);
            content.hasText = true;
            content.text = action.text;
        }
        if (action.op != Op::OtherText) {
            data->setData(QStringLiteral("image/png"), pngOf(kOtherPictures[action.first]));
            content.picture = kOtherPictures[action.first].picture();
        }
        QGuiApplication::clipboard()->setMimeData(data);
        m_model.otherProgramSets(content);
        break;
    }
    case Op::OtherClear:
        QGuiApplication::clipboard()->clear();
        m_model.otherProgramSets({});
        break;
    case Op::Sabotage:
        switch (Sabotage(action.first)) {
        case Sabotage::Focus: widget(Control::Picture2)->setFocus(); break;
        case Sabotage::Text: m_fixture.textBox("Text2")->setText(QStringLiteral("x")); break;
        case Sabotage::Caret: m_fixture.textBox("Text1")->moveCursor(QTextCursor::End); break;
        case Sabotage::Picture:
            m_fixture.pictureBox("Picture1")->setPicture(platform::Picture(makeImage(kSample1)));
            break;
        case Sabotage::PasteFlag: m_fixture.action("MenuEditPaste")->setEnabled(true); break;
        case Sabotage::ClipboardText: QGuiApplication::clipboard()->setText(QStringLiteral("x")); break;
        case Sabotage::ClipboardPicture: QGuiApplication::clipboard()->setImage(makeImage(kSample2)); break;
        case Sabotage::Error: platform::reportError(platform::RuntimeError(QStringLiteral("测试"))); break;
        }
        break;
    }
    return check();
}

QString Walk::chooseFromOpenMenu(Command command, bool withMouse)
{
    QMenuBar *bar = m_fixture.form().menuBar();
    const bool pictures = command == Command::Insert1 || command == Command::Insert2;
    QAction *title = m_fixture.action(pictures ? "MenuPic" : "MenuEdit");
    QAction *item = m_fixture.action(menuItemName(command));
    QMenu *menu = title->menu();

    if (withMouse)
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
    else
        QTest::keyClick(window(), pictures ? Qt::Key_P : Qt::Key_E, Qt::AltModifier);
    if (!QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, 2000))
        return QStringLiteral("menu: %1 did not open").arg(title->text());
    // The offscreen platform hands the activation to a menu's window, a
    // little later; waiting for it keeps the events in order.
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == menu->windowHandle(); }, 2000))
        return QStringLiteral("menu: %1 did not take the keyboard").arg(title->text());

    if (withMouse) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    } else if (!pictures) {
        static const Qt::Key accessKeys[] = {Qt::Key_X, Qt::Key_C, Qt::Key_V};
        QTest::keyClick(menu, accessKeys[int(command)]);
    } else {
        // Insert 1 and Insert 2 have no access key.
        for (int i = 0; i < 4 && menu->activeAction() != item; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        if (menu->activeAction() != item)
            return QStringLiteral("menu: the arrow keys do not reach %1").arg(item->text());
        QTest::keyClick(menu, Qt::Key_Return);
    }
    // A disabled item leaves its menu open.
    return closeMenus();
}

QString Walk::closeMenus()
{
    for (int i = 0; i < 3 && QApplication::activePopupWidget(); ++i)
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QMenuBar *bar = m_fixture.form().menuBar();
    if (QApplication::focusWidget() == bar)
        QTest::keyClick(bar, Qt::Key_Escape);
    if (QApplication::activePopupWidget())
        return QStringLiteral("menu: a menu stays open after Escape");
    // On a desktop a menu never takes the activation from its window. The
    // offscreen platform does, and does not always give it back when the
    // menu closes; activating the window again stands in for the desktop.
    // The window's own focus is what the check then looks at.
    if (QGuiApplication::focusWindow() != window())
        m_fixture.form().activateWindow();
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window(); }, 2000))
        return QStringLiteral("menu: the window is not active again after its menu closed");
    return {};
}

QString Walk::check()
{
    QWidget *expected = widget(m_model.active());
    // Focus moves synchronously on this platform; the wait only gives a
    // late focus change its chance before it counts as a difference.
    if (QApplication::focusWidget() != expected
        && !QTest::qWaitFor([&] { return QApplication::focusWidget() == expected; }, 1000)) {
        QWidget *focused = QApplication::focusWidget();
        return QStringLiteral("focus: the window has it on %1, the rules on %2")
            .arg(focused ? focused->objectName() : QStringLiteral("nothing"), expected->objectName());
    }
    const QString active = platform::Screen::ActiveControl().name();
    if (active != expected->objectName())
        return QStringLiteral("active control: the window answers %1, the rules %2")
            .arg(active.isEmpty() ? QStringLiteral("nothing") : active, expected->objectName());

    for (const Control control : model::kControls) {
        const QString name = QLatin1StringView(model::name(control));
        if (model::isTextBox(control)) {
            const auto *box = qobject_cast<platform::TextBox *>(widget(control));
            const model::TextBox &rules = m_model.textBox(control);
            if (box->text() != rules.text())
                return QStringLiteral("%1 text: %2").arg(name, difference(box->text(), rules.text()));
            const int length = box->document()->characterCount() - 1;
            if (length != rules.length())
                return QStringLiteral("%1 positions: the window counts %2, the rules %3")
                    .arg(name).arg(length).arg(rules.length());
            const QTextCursor cursor = box->textCursor();
            if (cursor.anchor() != rules.anchor() || cursor.position() != rules.caret())
                return QStringLiteral("%1 selection: the window has %2..%3, the rules %4..%5")
                    .arg(name).arg(cursor.anchor()).arg(cursor.position()).arg(rules.anchor()).arg(rules.caret());
            if (box->selText() != rules.selectedText())
                return QStringLiteral("%1 SelText: %2").arg(name, difference(box->selText(), rules.selectedText()));
        } else {
            const auto *box = qobject_cast<platform::PictureBox *>(widget(control));
            const model::Picture &rules = m_model.picture(control);
            if (!samePicture(box->picture(), rules))
                return QStringLiteral("%1 picture: the window shows %2, the rules %3")
                    .arg(name, pictureText(box->picture()), rules.describe());
        }
    }

    const bool pasteEnabled = m_fixture.action("MenuEditPaste")->isEnabled();
    if (pasteEnabled != m_model.pasteEnabled())
        return QStringLiteral("Paste flag: the window has it %1, the rules %2")
            .arg(pasteEnabled ? "enabled" : "disabled", m_model.pasteEnabled() ? "enabled" : "disabled");

    try {
        const QString text = platform::Clipboard::GetText();
        if (text != m_model.clipboard().textOrEmpty())
            return QStringLiteral("clipboard text: %1; the rules say it holds %2")
                .arg(difference(text, m_model.clipboard().textOrEmpty()), m_model.clipboard().describe());
        const platform::Picture picture = platform::Clipboard::GetData();
        if (!samePicture(picture, m_model.clipboard().picture))
            return QStringLiteral("clipboard picture: the window's clipboard gives %1, the rules say it holds %2")
                .arg(pictureText(picture), m_model.clipboard().describe());
    } catch (const platform::RuntimeError &error) {
        return QStringLiteral("clipboard: reading it raised \"%1\"").arg(error.message());
    }

    if (!m_fixture.errors().isEmpty())
        return QStringLiteral("errors: the window reported %1").arg(m_fixture.errors().join(QStringLiteral(" / ")));
    return {};
}

// Where a list of actions first differs from the rules, replayed on a fresh
// window.
struct Failure {
    qsizetype step = -1; // index of the action after which the check failed
    QString mismatch;

    explicit operator bool() const { return step >= 0; }
    QString kind() const { return mismatch.section(u':', 0, 0); }
};

Failure replay(const QList<Action> &actions)
{
    Walk walk;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QString mismatch = walk.step(actions.at(i));
        if (!mismatch.isEmpty())
            return {i, mismatch};
    }
    return {};
}

// The shortest prefix of `actions` that fails from a fresh window, found by
// halving; empty when even the whole list passes on a replay.
QList<Action> shortestFailingPrefix(const QList<Action> &actions, Failure *failure)
{
    *failure = replay(actions);
    if (!*failure)
        return {};
    qsizetype low = 1;
    qsizetype high = failure->step + 1; // known to fail
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        const Failure attempt = replay(actions.first(middle));
        if (attempt) {
            *failure = attempt;
            high = attempt.step + 1;
        } else {
            low = middle + 1;
        }
    }
    return actions.first(high);
}

// Leaves out chunks of actions, then single ones, while the same kind of
// difference still shows, until nothing more can go or the time is up.
QList<Action> reduced(QList<Action> actions, Failure *failure, qint64 budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    for (bool shrunk = true; shrunk && timer.elapsed() < budgetMs;) {
        shrunk = false;
        for (qsizetype chunk = std::max<qsizetype>(1, actions.size() / 2); chunk >= 1; chunk /= 2) {
            // The failing action itself stays.
            for (qsizetype from = actions.size() - 1 - chunk; from >= 0 && timer.elapsed() < budgetMs;) {
                QList<Action> candidate = actions;
                candidate.remove(from, chunk);
                const Failure attempt = replay(candidate);
                if (attempt && attempt.kind() == failure->kind()) {
                    actions = candidate.first(attempt.step + 1);
                    *failure = attempt;
                    shrunk = true;
                    from = std::min(from, actions.size() - 1) - chunk;
                } else {
                    from -= chunk;
                }
            }
        }
    }
    return actions;
}

// Short hand-written walks.
Action selecting(int anchor, int caret)
{
    Action action{Op::Select};
    action.first = anchor;
    action.second = caret;
    return action;
}

Action choosing(Command command)
{
    Action action{Op::Menu};
    action.command = command;
    return action;
}

Action pressing(QKeySequence key, Command command)
{
    Action action{Op::Shortcut};
    action.key = key;
    action.command = command;
    return action;
}

Action pressing(Op op, QKeySequence key)
{
    Action action{op};
    action.key = key;
    return action;
}

Action otherProgramPuts(const QString &text)
{
    return Action{Op::OtherText, {}, {}, text};
}

// The offscreen platform says, for every fresh window and every open menu,
// that it cannot resize or raise a window or grab the keyboard. A walk opens
// hundreds of menus and a failing one is replayed many times; those lines
// would use up the test's allowance of messages.
QtMessageHandler previousHandler = nullptr;

void dropOffscreenNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && (message == u"This plugin does not support propagateSizeHints()"
            || message == u"This plugin does not support raise()"
            || message == u"This plugin does not support grabbing the keyboard"))
        return;
    previousHandler(type, context, message);
}

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

Q_DECLARE_METATYPE(Action)

class tst_Model : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup() { verifyNoWindowLeft(); }
    void randomWalk_data();
    void randomWalk();
    void scriptedWalk_data();
    void scriptedWalk();
    void checksNoticeEveryDifference_data();
    void checksNoticeEveryDifference();
    void failuresShrinkToTheirCause();

private:
    TemporaryDriveE m_drive;
};

void tst_Model::initTestCase()
{
    QVERIFY(m_drive.isValid());
    QVERIFY(QDir(m_drive.path()).mkpath(QStringLiteral("VB")));
    QVERIFY(makeImage(kSample1).save(m_drive.path() + QStringLiteral("/VB/qdh_nr_x.jpg"), "JPEG"));
    QVERIFY(makeImage(kSample2).save(m_drive.path() + QStringLiteral("/VB/sstg_x.jpg"), "JPEG"));
    previousHandler = qInstallMessageHandler(dropOffscreenNotices);
}

void tst_Model::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void tst_Model::randomWalk_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");

    const int steps = environmentNumber("MENUDESIGN_MODEL_STEPS", 5000);
    QList<quint32> seeds = {1, 2, 3, 20061101, 4242};
    const QString extra = qEnvironmentVariable("MENUDESIGN_MODEL_SEED");
    for (const QString &seed : extra.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint32 value = seed.trimmed().toUInt(&ok);
        if (ok && !seeds.contains(value))
            seeds.append(value);
        else if (!ok)
            qWarning("MENUDESIGN_MODEL_SEED: \"%s\" is not a seed", qPrintable(seed));
    }
    for (const quint32 seed : seeds)
        QTest::addRow("seed %u", seed) << seed << steps;
}

void tst_Model::randomWalk()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);

    QElapsedTimer timer;
    timer.start();
    QRandomGenerator random(seed);
    QList<Action> actions;
    Failure failure;
    {
        Walk walk;
        for (int i = 0; i < steps && !failure; ++i) {
            actions.append(randomAction(random, walk.state()));
            const QString mismatch = walk.step(actions.last());
            if (!mismatch.isEmpty())
                failure = {i, mismatch};
        }
    }
    if (!failure) {
        qInfo("seed %u: %d steps in %lld ms", seed, steps, timer.elapsed());
        return;
    }

    const Failure first = failure;
    const QString header = QStringLiteral("seed %1: after step %2 of the walk, ").arg(seed).arg(first.step + 1)
        + first.mismatch + u'\n';
    const QString rerun = QStringLiteral("Run it alone with MENUDESIGN_MODEL_SEED=%1 MENUDESIGN_MODEL_STEPS=%2 "
                                         "tst_model \"randomWalk:seed %1\".")
                              .arg(seed)
                              .arg(first.step + 1);
    const QList<Action> prefix = shortestFailingPrefix(actions, &failure);
    if (prefix.isEmpty()) {
        QFAIL(qPrintable(header + QStringLiteral("The walk passed when replayed on a fresh window. Its actions:\n")
                         + listing(actions) + rerun));
    }
    Failure reducedFailure = failure;
    const QList<Action> shortList = reduced(prefix, &reducedFailure, 20000);
    QFAIL(qPrintable(header
                     + QStringLiteral("Leaving actions out, these %1 still fail: ").arg(shortList.size())
                     + reducedFailure.mismatch + u'\n' + listing(shortList)
                     + QStringLiteral("The shortest failing prefix, replayed on a fresh window, has %1 actions "
                                      "and ends in: ")
                           .arg(prefix.size())
                     + failure.mismatch + u'\n' + listing(prefix) + rerun));
}

void tst_Model::scriptedWalk_data()
{
    QTest::addColumn<QList<Action>>("actions");

    const Action tab{Op::Tab};
    const Action copy = choosing(Command::Copy); // with nothing selected, so that Paste is offered
    const Action paste = pressing(Qt::CTRL | Qt::Key_V, Command::Paste);
    QTest::newRow("text and a picture moved as the overview tells it")
        << QList<Action>{selecting(0, 8),
                         pressing(Qt::CTRL | Qt::Key_C, Command::Copy),
                         Action{Op::Click, Control::Text2, QPointF(0.5, 0.5)},
                         paste,
                         tab,
                         choosing(Command::Insert1),
                         choosing(Command::Copy),
                         tab,
                         choosing(Command::Paste)};
    QTest::newRow("another program's line breaks kept by paste and cut")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("a\r\nb\rc\nd\u2029e")), tab, paste,
                         selecting(1, 4), choosing(Command::Cut), tab, tab, tab, paste};
    // A selection that starts a line and runs past a later line break.
    QTest::newRow("cut from the start of a line past a CR")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("a\r\nb\rc")), tab, paste,
                         selecting(2, 4), choosing(Command::Cut)};
    QTest::newRow("typing over a selection from the start of a line")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("x\ny\r\nz")), tab, paste,
                         selecting(2, 5), Action{Op::TypeKeys, {}, {}, QStringLiteral("q")}};
    QTest::newRow("backspace after an empty line")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("a\r\n\nc")), tab, paste,
                         selecting(3, 3), pressing(Op::Erase, Qt::Key_Backspace)};
}

void tst_Model::scriptedWalk()
{
    QFETCH(QList<Action>, actions);
    const Failure failure = replay(actions);
    if (failure)
        QFAIL(qPrintable(QStringLiteral("after step %1, ").arg(failure.step + 1) + failure.mismatch + u'\n'
                         + listing(actions.first(failure.step + 1))));
}

void tst_Model::checksNoticeEveryDifference_data()
{
    QTest::addColumn<int>("sabotage");
    QTest::addColumn<QString>("kind");
    QTest::newRow("focus") << int(Sabotage::Focus) << "focus";
    QTest::newRow("text") << int(Sabotage::Text) << "Text2 text";
    QTest::newRow("caret") << int(Sabotage::Caret) << "Text1 selection";
    QTest::newRow("picture") << int(Sabotage::Picture) << "Picture1 picture";
    QTest::newRow("paste flag") << int(Sabotage::PasteFlag) << "Paste flag";
    QTest::newRow("clipboard text") << int(Sabotage::ClipboardText) << "clipboard text";
    QTest::newRow("clipboard picture") << int(Sabotage::ClipboardPicture) << "clipboard picture";
    QTest::newRow("reported error") << int(Sabotage::Error) << "errors";
}

void tst_Model::checksNoticeEveryDifference()
{
    QFETCH(int, sabotage);
    QFETCH(QString, kind);

    Action action{Op::Sabotage};
    action.first = sabotage;
    const Failure failure = replay({action});
    QVERIFY2(failure, "the change went unnoticed");
    QCOMPARE(failure.kind(), kind);
}

void tst_Model::failuresShrinkToTheirCause()
{
    QRandomGenerator random(7);
    QList<Action> actions;
    {
        Walk walk;
        for (int i = 0; i < 200; ++i) {
            actions.append(randomAction(random, walk.state()));
            QCOMPARE(walk.step(actions.last()), QString());
        }
    }
    // A reported error is a difference whatever the walk did before it.
    Action sabotage{Op::Sabotage};
    sabotage.first = int(Sabotage::Error);
    actions.insert(150, sabotage);

    Failure failure;
    const QList<Action> prefix = shortestFailingPrefix(actions, &failure);
    QCOMPARE(prefix.size(), 151);
    QCOMPARE(failure.kind(), QStringLiteral("errors"));
    const QList<Action> shortList = reduced(prefix, &failure, 30000);
    QCOMPARE(shortList.size(), 1);
    QCOMPARE(shortList.first().op, Op::Sabotage);
}

QTEST_MAIN(tst_Model)
#include "tst_model.moc"
