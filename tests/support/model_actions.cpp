/*
 * Makes up random actions for tests that compare the window with its model, and puts actions into
 * words for their messages. randomAction() draws from a weighted table and looks at the model's
 * state only to keep selections within the active text box. An Action is one struct for every kind
 * of step, so the op decides which of its other fields count; the small builders at the end fill
 * in just those.
 */
#include "support/model_actions.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <functional>

namespace model_walk {

namespace model = form_model;

// A picture added to these five needs a size that none of them has, or the model would take the
// two for the same.
const PictureSource kSample1{QStringLiteral("sample 1"), {64, 48}, QColor(200, 40, 40)};
const PictureSource kSample2{QStringLiteral("sample 2"), {40, 72}, QColor(40, 160, 60)};
const PictureSource kOtherPictures[3] = {
    {QStringLiteral("other program's picture A"), {7, 5}, Qt::blue},
    {QStringLiteral("other program's picture B"), {13, 17}, Qt::darkYellow},
    {QStringLiteral("other program's picture C"), {33, 21}, Qt::magenta},
};

namespace {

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

// Neither pool holds a line break, which has an op of its own.
const QString kAsciiKeys = QStringLiteral("abcxyz019 ,.;-");
const QString kCjkKeys = QString::fromUtf16(u"控制文本框只粘贴图像，；。中文字");

const char *commandName(Command command)
{
    // Without a default case, compilers can warn when a new command is missing here.
    switch (command) {
    case Command::Cut: return "Edit > Cut";
    case Command::Copy: return "Edit > Copy";
    case Command::Paste: return "Edit > Paste";
    case Command::Insert1: return "Pictures > Insert 1";
    case Command::Insert2: return "Pictures > Insert 2";
    }
    return "";
}

} // namespace

QImage makeImage(const PictureSource &source)
{
    QImage image(source.size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; the fill makes the result the same every time.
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

// Quotes and backslashes are escaped as well, so that the result has one reading: a line feed
// shows as \n, but a backslash followed by the letter n shows as \\n.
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
    // Empty for actions that carry no key; those cases do not use it.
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
    // Here `first` is an index into kOtherPictures and not a text position, so it has to be 0 to
    // 2.
    case Op::OtherPicture:
        return QStringLiteral("another program puts %1 on the clipboard")
            .arg(kOtherPictures[action.first].picture().describe());
    case Op::OtherBoth:
        // Both strings go into one arg() call. With chained calls, a "%2" inside the text would be
        // taken for the second place marker.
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
    // Steps count from 1 and are padded to four columns, so lists of up to 9999 steps line up.
    for (qsizetype i = 0; i < actions.size(); ++i)
        text += QStringLiteral("  %1. %2\n").arg(i + 1, 4).arg(describe(actions.at(i)));
    return text;
}

// All chance comes from `random`, so the same seed and the same states give the same actions.
// Adding, removing or reordering a draw changes what an old seed leads to.
Action randomAction(QRandomGenerator &random, const model::Form &state)
{
    // Gives 0 to n - 1, so n must be at least 1.
    const auto pick = [&](int n) { return int(random.bounded(n)); };
    const auto keys = [&](const QString &pool, int most) {
        QString text;
        // The start value is drawn once, which gives 1 to `most` characters.
        for (int n = 1 + pick(most); n > 0; --n)
            text += pool.at(pick(int(pool.size())));
        return text;
    };
    // A picture box counts as length 0, so a selection drawn while one is active is always from 0
    // to 0.
    const int length = model::isTextBox(state.active()) ? state.textBox(state.active()).length() : 0;

    struct Weighted {
        int weight;
        std::function<Action()> make;
    };
    // The functions draw their numbers only when called, so entries that are not chosen use up
    // none. Op::Sabotage has no entry and therefore never comes up by chance.
    const Weighted choices[] = {
        {8, [&] {
             const Control control = model::kControls[pick(4)];
             // Fractions from 0.05 to just under 0.95 keep clicks off the outer edges. Drawing x
             // and y in separate statements fixes their order, which function arguments would
             // leave open.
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
                 // At length 400 the start is 0 to 99, so at least 301 units are selected. For
                 // lengths under 4 the quarter is 0, and max() keeps the argument of pick() valid.
                 a.first = pick(std::max(1, length / 4));
                 a.second = length;
             } else if (kind < 3) {
                 // Kinds 1 and 2 only place the caret. A text of 5 units has six positions, 0 to
                 // 5, hence length + 1.
                 a.first = a.second = pick(length + 1);
             } else {
                 a.first = pick(length + 1);
                 a.second = pick(length + 1);
             }
             // `second` is the caret, so half of the selections are turned round; kind 0 would
             // otherwise always end with the caret at the end of the text.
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
             // Op::Menu is listed twice to get half of the draws, leaving a quarter each for mouse
             // and keyboard.
             static const Op ways[] = {Op::Menu, Op::Menu, Op::MenuByMouse, Op::MenuByKeys};
             Action a{ways[pick(4)]};
             // Counts on the five commands having the values 0 to 4; a new command needs a larger
             // bound here.
             a.command = Command(pick(5));
             return a;
         }},
        {9, [&] {
             // Cut, Copy and Paste have two keys each. The bound in pick(6) must follow the length
             // of this table.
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
    // The weights add up to 74, so the roll is 0 to 73. A roll of 15 passes Click (15 - 8 = 7) and
    // Tab (7 - 6 = 1) and stops at BackTab, as 1 is below 4.
    int roll = pick(total);
    for (const Weighted &choice : choices) {
        if (roll < choice.weight)
            return choice.make();
        roll -= choice.weight;
    }
    // The roll starts below the total, so one of the entries has taken it before this point.
    Q_UNREACHABLE();
}

// The order of the arguments tells the direction: selecting(5, 2) has its caret at 2. Equal values
// only place the caret.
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

// Nothing checks that the key belongs to the command, so the caller has to pass a matching pair.
Action pressing(QKeySequence key, Command command)
{
    Action action{Op::Shortcut};
    action.key = key;
    action.command = command;
    return action;
}

// For steps that the key alone describes: line breaks, erasing and extending the selection.
Action pressing(Op op, QKeySequence key)
{
    Action action{op};
    action.key = key;
    return action;
}

// An empty text is still Op::OtherText, a different step from Op::OtherClear, which empties the
// clipboard.
Action otherProgramPuts(const QString &text)
{
    return Action{Op::OtherText, {}, {}, text};
}

} // namespace model_walk
