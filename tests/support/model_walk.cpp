/*
 * Acts out a user's actions on the program's window and on the rule model side by side, and names
 * the first thing in which the two then differ. Walk::step() does an action to the window first,
 * then to the model, and ends in check(), which only reads both. An empty string means they agree.
 * replay() runs a list through a fresh Walk, so that no state passes from one attempt to the next.
 * The two shortening functions call it again and again: shortestFailingPrefix() comes first,
 * because reduced() needs a list that ends in its failing action and a filled Failure.
 */
#include "support/model_walk.h"

#include "platform/clipboard.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>

namespace model_walk {

namespace model = form_model;

namespace {

// The index of the first difference of two strings, for messages.
QString difference(const QString &window, const QString &rules)
{
    // Counts UTF-16 units, not cursor positions. When one string is the beginning of the other,
    // the loop stops at the shorter one's length.
    qsizetype at = 0;
    while (at < window.size() && at < rules.size() && window.at(at) == rules.at(at))
        ++at;
    // Ten units of context go before the difference. One at 25 shows units 15 to 44 of each
    // string, one at 4 starts from 0.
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

// Compares by size alone, which is enough because the pictures of a walk have a size each of their
// own. A null picture in the window matches only a null one in the model.
bool samePicture(const platform::Picture &picture, const model::Picture &expected)
{
    return picture.isNull() ? expected.isNull() : picture.size() == expected.size;
}

} // namespace

QWidget *Walk::widget(Control control)
{
    return m_fixture.form().control(model::name(control));
}

QWindow *Walk::window()
{
    return m_fixture.form().windowHandle();
}

// Null when the focus is nowhere or on something that is not a text box, so callers must test it.
platform::TextBox *Walk::focusedTextBox() const
{
    return qobject_cast<platform::TextBox *>(QApplication::focusWidget());
}

// Returns the first difference after the action, or an empty string. Trouble with a menu returns
// early, before the model has been moved, so the walk cannot usefully go on after a non-empty
// answer.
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
            // The action holds fractions of the widget's size, not pixels: 0.5 of a viewport 200
            // wide is x = 100. A recorded click so stays inside the widget whatever its size.
            const QPoint at(int(action.at.x() * target->width()), int(action.at.y() * target->height()));
            // Taken before the click, since the box may scroll during it.
            const int aimed = box->cursorForPosition(at).position();
            QTest::mouseClick(target, Qt::LeftButton, {}, at);
            const QTextCursor landed = box->textCursor();
            // The model normally takes over the position where the click landed. If the click left
            // a selection, it gets the aimed position with nothing selected, and check() then
            // reports the selection as a difference.
            caret = landed.hasSelection() ? aimed : landed.position();
        } else {
            QTest::mouseClick(target, Qt::LeftButton, {},
                              QPoint(int(action.at.x() * target->width()), int(action.at.y() * target->height())));
        }
        m_model.focus(action.control);
        // Still -1 for a picture box, which has no caret to carry over.
        if (caret >= 0)
            m_model.textBox(action.control).select(caret, caret);
        break;
    }
    case Op::Tab:
    case Op::BackTab: {
        const bool backwards = action.op == Op::BackTab;
        // Qt takes Tab with Shift as a step backwards, so no separate Backtab key is needed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        m_model.tab(backwards);
        break;
    }
    case Op::TypeKeys:
        for (const QChar ch : action.text) {
            // Qt's codes for letter keys are those of the capitals: 'a' is sent as Key_A, while
            // the event's text keeps the small letter that is to be inserted.
            const Qt::Key key = ch == u' ' ? Qt::Key_Space : Qt::Key(ch.toUpper().unicode());
            QTest::sendKeyEvent(QTest::Click, window(), key, QString(ch), Qt::NoModifier);
        }
        // The whole text in one go gives the same result as single keys: the first character
        // replaces the selection and the others follow it at the caret.
        m_model.type(action.text);
        break;
    case Op::InputMethod: {
        QWidget *focused = QApplication::focusWidget();
        // A widget that takes no input method gets no events here. The model is told all the same,
        // and its own rule decides that a picture box ignores typing.
        if (focused && focused->testAttribute(Qt::WA_InputMethodEnabled)) {
            QInputMethodEvent composing(QStringLiteral("pinyin"), {});
            QApplication::sendEvent(focused, &composing);
            // This event has an empty composing string, so it clears "pinyin" as it commits the
            // real text. Nothing of the composition may stay in the box.
            QInputMethodEvent commit;
            commit.setCommitString(action.text);
            QApplication::sendEvent(focused, &commit);
        }
        m_model.type(action.text);
        break;
    }
    case Op::LineBreak:
        QTest::keySequence(window(), action.key);
        // Whichever key made the break, the rules want CR LF in the text, which counts as one
        // position.
        m_model.type(QStringLiteral("\r\n"));
        break;
    case Op::Erase:
        QTest::keySequence(window(), action.key);
        // Any key other than Backspace is taken as deleting forwards.
        m_model.erase(action.key[0].key() == Qt::Key_Backspace);
        break;
    case Op::Select:
        if (platform::TextBox *box = focusedTextBox()) {
            // A QTextDocument counts its closing paragraph separator as a character: an empty one
            // has characterCount() 1 and so length 0.
            const int length = box->document()->characterCount() - 1;
            QTextCursor cursor = box->textCursor();
            // The first call sets anchor and caret together, the second moves the caret alone.
            // Swapping the two would turn the selection round. Clamping is needed because a
            // shortened walk may replay positions drawn for a longer text, and QTextCursor refuses
            // positions out of range.
            cursor.setPosition(std::clamp(action.first, 0, length));
            cursor.setPosition(std::clamp(action.second, 0, length), QTextCursor::KeepAnchor);
            box->setTextCursor(cursor);
        }
        // Goes by the model's active control, not by the window's focus. If the two have come
        // apart, check() finds it.
        if (model::isTextBox(m_model.active()))
            m_model.textBox(m_model.active()).select(action.first, action.second);
        break;
    case Op::Extend:
        QTest::keySequence(window(), action.key);
        if (model::isTextBox(m_model.active())) {
            model::TextBox &box = m_model.textBox(m_model.active());
            const auto key = action.key[0].key();
            // Only the key counts, not its modifiers. Home stands for the start of the whole text,
            // not of the line, and any key besides Left, Right and Home for its end, so an
            // action's key must be one that moves that way.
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
        // The model gets the command whether or not the window's item was enabled. For a shortcut,
        // the action's key and command must belong together, since the window sees only the key
        // and the model only the command.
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
            // Set even when the text is empty, so the model can tell an empty text from no text.
            content.hasText = true;
            content.text = action.text;
        }
        if (action.op != Op::OtherText) {
            // `first` is used as an index unchecked and must be 0 to 2.
            data->setData(QStringLiteral("image/png"), pngOf(kOtherPictures[action.first]));
            content.picture = kOtherPictures[action.first].picture();
        }
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        m_model.otherProgramSets(content);
        break;
    }
    case Op::OtherClear:
        QGuiApplication::clipboard()->clear();
        m_model.otherProgramSets({});
        break;
    case Op::Sabotage:
        // The model is deliberately not told, so that check() has something to find. It finds it
        // only where the window really changes: moving the focus to Picture2 goes unnoticed when
        // the model has it there already.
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

// Returns what went wrong with the menu itself, or an empty string. Whether the command had its
// effect is left to check().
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
        // Indexed by the value of Command, so the keys must stay in the order Cut, Copy, Paste.
        // The insert commands, 3 and 4, go the other way.
        static const Qt::Key accessKeys[] = {Qt::Key_X, Qt::Key_C, Qt::Key_V};
        QTest::keyClick(menu, accessKeys[int(command)]);
    } else {
        // Insert 1 and Insert 2 have no access key.
        for (int i = 0; i < 4 && menu->activeAction() != item; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        // Return is pressed only on the wanted item. Otherwise it would run another command, and
        // the walk would blame the wrong one.
        if (menu->activeAction() != item)
            return QStringLiteral("menu: the arrow keys do not reach %1").arg(item->text());
        QTest::keyClick(menu, Qt::Key_Return);
    }
    // A disabled item leaves its menu open.
    return closeMenus();
}

QString Walk::closeMenus()
{
    // One Escape closes one popup. The limit of three keeps a menu that will not close from
    // hanging the walk, and the test further down then reports it.
    for (int i = 0; i < 3 && QApplication::activePopupWidget(); ++i)
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QMenuBar *bar = m_fixture.form().menuBar();
    // The menu bar itself may still hold the keyboard after its menu has closed. One more Escape
    // makes it let go.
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

// Returns the first difference only. What stands before the first colon of a message is its kind,
// such as "Text1 text" or "focus", and reduced() compares kinds. A new message must therefore keep
// anything that varies, such as positions and contents, behind the colon.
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
    // The program's own answer is checked apart from Qt's focus, since its code goes by this one.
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
            // Text and positions can disagree: "a\r\nb" is four characters but three positions.
            // Equal text does not prove an equal count.
            const int length = box->document()->characterCount() - 1;
            if (length != rules.length())
                return QStringLiteral("%1 positions: the window counts %2, the rules %3")
                    .arg(name).arg(length).arg(rules.length());
            const QTextCursor cursor = box->textCursor();
            // Anchor and caret are compared one by one, so a selection of the same range made in
            // the other direction is a difference too.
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

    // Reading the clipboard can raise a run-time error. It is turned into a mismatch here, so that
    // replay() can report the step and the list can still be shortened.
    try {
        const QString text = platform::Clipboard::GetText();
        // An empty text and no text look the same in this comparison.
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

    // An error the program reported counts as a failure even when all the state agrees.
    if (!m_fixture.errors().isEmpty())
        return QStringLiteral("errors: the window reported %1").arg(m_fixture.errors().join(QStringLiteral(" / ")));
    return {};
}

// Stops at the first mismatch. An empty list, or one that passes, gives the default Failure with
// step -1, which reads as false.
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

QList<Action> shortestFailingPrefix(const QList<Action> &actions, Failure *failure)
{
    *failure = replay(actions);
    if (!*failure)
        return {};
    // `high` is always a length that has failed, with *failure telling how. If the first replay
    // fails at step 7, high is 8. When 4, 6 and 7 actions then pass, low goes to 5, 7 and 8, and
    // the first 8 actions are returned.
    qsizetype low = 1;
    qsizetype high = failure->step + 1; // known to fail
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        const Failure attempt = replay(actions.first(middle));
        if (attempt) {
            *failure = attempt;
            // The attempt may have failed before its last action, so the length goes by the
            // failing step, not by `middle`.
            high = attempt.step + 1;
        } else {
            low = middle + 1;
        }
    }
    return actions.first(high);
}

// Expects `actions` to fail as *failure says, with the failing action last. The time is looked at
// before each replay, so one already running can exceed the budget.
QList<Action> reduced(QList<Action> actions, Failure *failure, qint64 budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    // Goes round again after any success, because an action that could not go before may have
    // become needless. Each success shortens the list, so this ends even without the time limit.
    for (bool shrunk = true; shrunk && timer.elapsed() < budgetMs;) {
        shrunk = false;
        // With 9 actions the chunks are 4, 2 and 1. The first try leaves out actions 4 to 7, the
        // next 0 to 3, and action 8 stays. Halving 1 gives 0, which ends the loop.
        for (qsizetype chunk = std::max<qsizetype>(1, actions.size() / 2); chunk >= 1; chunk /= 2) {
            // The failing action itself stays.
            for (qsizetype from = actions.size() - 1 - chunk; from >= 0 && timer.elapsed() < budgetMs;) {
                QList<Action> candidate = actions;
                candidate.remove(from, chunk);
                const Failure attempt = replay(candidate);
                // A shorter list may fail in some other way. Accepting that would lead away from
                // the failure being looked into.
                if (attempt && attempt.kind() == failure->kind()) {
                    actions = candidate.first(attempt.step + 1);
                    *failure = attempt;
                    shrunk = true;
                    // The list may have lost its tail as well as the chunk, so `from` is first
                    // brought back inside it.
                    from = std::min(from, actions.size() - 1) - chunk;
                } else {
                    from -= chunk;
                }
            }
        }
    }
    return actions;
}

} // namespace model_walk
