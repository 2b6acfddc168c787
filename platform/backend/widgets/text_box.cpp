#include "text_box.h"

#include "line_breaks.h"
#include "control_style.h"
#include "error_report.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>

#include <limits>
#include <memory>
#include <utility>

namespace platform {

namespace {

const QString kTypedBreak = QStringLiteral("\r\n");

// Characters the document may keep: its positions into them are ints, and
// typing, which is not counted, has room to spare.
constexpr qsizetype kMaxStored = std::numeric_limits<int>::max() - (qsizetype(1) << 26);

[[noreturn]] void refuseTooLong(qsizetype characters)
{
    throw RuntimeError(QStringLiteral("文本太长，无法放入文本框。"),
                       QStringLiteral("文本框最多容纳 %L1 个字符，放入后将有 %L2 个。")
                           .arg(TextBox::kMaxCharacters)
                           .arg(characters));
}

bool isClipboardKey(const QKeyEvent *event)
{
    return event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Copy)
        || event->matches(QKeySequence::Paste);
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

TextBox::TextBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setPalette(control_style::withInactiveSelection(palette()));
    connect(document(), &QTextDocument::contentsChange, this, &TextBox::fitWrapMode);
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] { m_newEdit = true; });
    connect(document(), &QTextDocument::contentsChange, this, &TextBox::watchParagraphs);
}

void TextBox::fitWrapMode(int position, int /*removed*/, int added)
{
    // Wrapping at word boundaries costs time that grows with the square of
    // a line's length when the line has no place to break, as a minified
    // file or a long log line may. Lines that long wrap at any character,
    // which costs time in proportion to their length. The mode is set
    // before the layout sees the change, so the long line is laid out once.
    const bool anywhere = wordWrapMode() == QTextOption::WrapAnywhere;
    bool hasLongLine = false;
    if (!anywhere) {
        const QTextBlock last = document()->findBlock(position + added);
        for (QTextBlock block = document()->findBlock(position); block.isValid();
             block = block.next()) {
            if (block.length() > kLongLine) {
                hasLongLine = true;
                break;
            }
            if (block == last)
                break;
        }
    } else {
        for (QTextBlock block = document()->begin(); block.isValid() && !hasLongLine;
             block = block.next())
            hasLongLine = block.length() > kLongLine;
    }
    if (hasLongLine != anywhere)
        setWordWrapMode(hasLongLine ? QTextOption::WrapAnywhere
                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

QString TextBox::text() const
{
    return line_breaks::text(*document(), 0, document()->characterCount() - 1);
}

void TextBox::setText(const QString &text)
{
    if (line_breaks::positionsFor(text.size()) > kMaxCharacters)
        refuseTooLong(text.size());
    clear();
    m_stored = 0;
    QTextCursor cursor(document());
    insert(cursor, {text});
    document()->clearUndoRedoStacks();
    moveCursor(QTextCursor::Start);
}

QString TextBox::selText() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    return line_breaks::text(*document(), cursor.selectionStart(), cursor.selectionEnd());
}

void TextBox::setSelText(const QString &text)
{
    setSelTextPieces({text});
}

void TextBox::setSelTextPieces(std::vector<QString> pieces)
{
    QTextCursor cursor = textCursor();
    insert(cursor, std::move(pieces));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TextBox::insert(QTextCursor &cursor, std::vector<QString> pieces)
{
    qsizetype size = 0;
    for (const QString &piece : pieces)
        size += piece.size();
    const qsizetype kept = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
    const qsizetype after = kept + line_breaks::positionsFor(size);
    if (after > kMaxCharacters)
        refuseTooLong(kept + size);
    // At most two characters for each one of the text: a packed break for
    // each break, a boundary for each line.
    if (m_stored + 2 * size + 4 > kMaxStored) {
        throw RuntimeError(QStringLiteral("无法再往文本框中放入文本。"),
                           QStringLiteral("文本框为撤消而保存的文本已达上限（%L1 个字符）。").arg(kMaxStored));
    }
    const QScopedValueRollback editing(m_editing, true);
    m_stored += line_breaks::insert(cursor, std::move(pieces));
}

void TextBox::watchParagraphs(int position, int /*removed*/, int added)
{
    // Undo and redo bring back what was; only a new edit may overfill.
    const bool edited = std::exchange(m_newEdit, false);
    if (m_editing || !edited || line_breaks::fits(*document(), position, position + added))
        return;
    const bool queued = m_fitFrom >= 0;
    m_fitFrom = queued ? qMin(m_fitFrom, position) : position;
    m_fitTo = queued ? qMax(m_fitTo, position + added) : position + added;
    if (!queued)
        QMetaObject::invokeMethod(this, &TextBox::fitParagraphs, Qt::QueuedConnection);
}

void TextBox::fitParagraphs()
{
    const int last = document()->characterCount() - 1;
    const int from = qBound(0, m_fitFrom, last);
    const int to = qBound(from, m_fitTo, last);
    m_fitFrom = m_fitTo = -1;
    const QScopedValueRollback editing(m_editing, true);
    QTextCursor cursor(document());
    cursor.joinPreviousEditBlock();
    m_stored += line_breaks::fit(*document(), from, to);
    cursor.endEditBlock();
}

bool TextBox::overfills(const QTextCursor &range, qsizetype typed) const
{
    const QTextBlock first = document()->findBlock(range.selectionStart());
    const QTextBlock last = document()->findBlock(range.selectionEnd());
    const qsizetype before = range.selectionStart() - first.position();
    const qsizetype after = last.position() + last.length() - 1 - range.selectionEnd();
    const qsizetype length = before + typed + after;
    if (length <= line_breaks::kMaxPackedParagraph)
        return false;
    if (length > line_breaks::kMaxParagraph)
        return true;
    // Between the two limits only a paragraph of several lines is too long.
    return first.text().first(before).contains(QChar::LineSeparator)
        || last.text().last(after).contains(QChar::LineSeparator);
}

bool TextBox::editedWholeParagraphs(QKeyEvent *event)
{
    QTextCursor cursor = textCursor();
    enum { None, Backward, Forward, WordBackward, WordForward, Type, ToLineEnd } edit = None;
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::GroupSwitchModifier)))
        edit = Backward;
    else if (event->matches(QKeySequence::Delete))
        edit = Forward;
    else if (event->matches(QKeySequence::Backspace))
        edit = Backward;
    else if (event->matches(QKeySequence::DeleteStartOfWord))
        edit = WordBackward;
    else if (event->matches(QKeySequence::DeleteEndOfWord))
        edit = WordForward;
    else if (event->matches(QKeySequence::DeleteEndOfLine))
        edit = ToLineEnd;
    else if (!event->text().isEmpty() && event->text().at(0).isPrint()
             && !(event->modifiers() & Qt::ControlModifier))
        edit = Type;
    if (edit == None)
        return false;

    // A soft boundary is no character: Backspace and Delete next to one
    // take the character beyond it.
    if (!cursor.hasSelection()) {
        if (edit == Backward) {
            while (cursor.atBlockStart() && line_breaks::startsInsideLine(cursor.block()))
                cursor.movePosition(QTextCursor::PreviousCharacter);
        } else if (edit == Forward) {
            while (cursor.atBlockEnd() && line_breaks::startsInsideLine(cursor.block().next()))
                cursor.movePosition(QTextCursor::NextCharacter);
        }
        if (cursor.position() != textCursor().position())
            setTextCursor(cursor);
    }

    // The range the key takes away, as Qt takes it.
    QTextCursor range = cursor;
    if (!range.hasSelection()) {
        switch (edit) {
        case Backward:
            range.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
            break;
        case Forward:
            range.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            break;
        case WordBackward:
            range.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
            break;
        case WordForward:
            range.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
            break;
        case ToLineEnd:
            // To the end of the line, however its paragraphs hold it.
            range.setPosition(line_breaks::lineAround(*document(), range.position()).second,
                              QTextCursor::KeepAnchor);
            break;
        default:
            break;
        }
    }
    // Qt's own keys edit as it does, unless the edit would leave a
    // paragraph too long; then it is made here, and split in the same
    // step.
    if (edit != ToLineEnd && !overfills(range, edit == Type ? event->text().size() : 0))
        return false;
    const QScopedValueRollback editing(m_editing, true);
    cursor.beginEditBlock();
    switch (edit) {
    case Backward:
        cursor.deletePreviousChar();
        break;
    case Forward:
        cursor.deleteChar();
        break;
    case Type:
        cursor.insertText(event->text());
        break;
    default:
        cursor.setPosition(range.anchor());
        cursor.setPosition(range.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        break;
    }
    m_stored += line_breaks::fit(*document(), cursor.position(), cursor.position());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void TextBox::setEditActions(QAction *cut, QAction *copy, QAction *paste)
{
    m_cut = cut;
    m_copy = copy;
    m_paste = paste;
}

bool TextBox::event(QEvent *event)
{
    // The box would claim its clipboard keys for itself; leave them to the
    // form's shortcuts so that they run the Edit commands.
    if (event->type() == QEvent::ShortcutOverride && isClipboardKey(static_cast<QKeyEvent *>(event))) {
        event->ignore();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void TextBox::keyPressEvent(QKeyEvent *event)
{
    // A clipboard key arrives here only when its command is disabled.
    if (isClipboardKey(event)) {
        event->accept();
        return;
    }
    // A modifier key on its own edits nothing; Qt would still repaint the
    // selection, laying out its first paragraph to find its extent.
    if (isModifierKey(event->key())) {
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, cursorRect().center(),
                               viewport()->mapToGlobal(cursorRect().center()));
        contextMenuEvent(&menu);
        event->accept();
        return;
    }
    // Alt with a key that is no access key of the menu bar reaches the box;
    // it types nothing, as on every desktop. Ctrl+Alt is AltGr on some
    // keyboards and types as usual.
    if ((event->modifiers() & Qt::AltModifier) && !(event->modifiers() & Qt::ControlModifier)
        && !event->text().isEmpty()) {
        event->ignore();
        return;
    }
    if (!isReadOnly() && editedWholeParagraphs(event)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::InsertParagraphSeparator)
        || event->matches(QKeySequence::InsertLineSeparator)) {
        if (!isReadOnly())
            setSelText(kTypedBreak);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_sinceDoubleClick.start();
        m_doubleClickAt = event->position().toPoint();
    }
}

void TextBox::mousePressEvent(QMouseEvent *event)
{
    // A third click selects the line with its break, as Qt does for a
    // paragraph; one paragraph may hold several lines or part of one.
    const bool third = event->button() == Qt::LeftButton && m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QApplication::doubleClickInterval()
        && (event->position().toPoint() - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance();
    m_sinceDoubleClick.invalidate();
    if (!third) {
        QPlainTextEdit::mousePressEvent(event);
        return;
    }
    const int at = cursorForPosition(event->position().toPoint()).position();
    const auto [start, end] = line_breaks::lineAround(*document(), at);
    QTextCursor line = textCursor();
    line.setPosition(start);
    line.setPosition(qMin(end + 1, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    setTextCursor(line);
    event->accept();
}

void TextBox::contextMenuEvent(QContextMenuEvent *event)
{
    // Keep the box's translated undo, redo, delete and select-all entries,
    // and offer the form's own clipboard commands in place of its built-in
    // ones.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    const std::pair<const char *, QAction *> replacements[] = {
        {"edit-cut", m_cut}, {"edit-copy", m_copy}, {"edit-paste", m_paste}};
    for (QAction *builtIn : menu->actions()) {
        for (const auto &[name, ours] : replacements) {
            if (builtIn->objectName() != QLatin1StringView(name))
                continue;
            if (ours)
                menu->insertAction(builtIn, ours);
            menu->removeAction(builtIn);
        }
    }
    menu->exec(event->globalPos());
}

namespace {

// Text dragged or selected in a text box of this program. Drops and the
// middle button's paste of the selection take only this: Qt reads another
// program's drop or selection on the GUI thread, without bounds, so other
// programs' text comes in by Paste alone, which reads it off the GUI thread.
class OwnText : public QMimeData {};

const OwnText *ownText(const QMimeData *source)
{
    return dynamic_cast<const OwnText *>(source);
}

} // namespace

bool TextBox::canInsertFromMimeData(const QMimeData *source) const
{
    return ownText(source) && source->hasText();
}

void TextBox::insertFromMimeData(const QMimeData *source)
{
    // Drops and the selection paste of the middle button: plain text only.
    // They come from the event loop, which no error may reach.
    if (ownText(source) && source->hasText() && !isReadOnly())
        dispatch([&] { setSelText(source->text()); });
}

QMimeData *TextBox::createMimeDataFromSelection() const
{
    auto *data = new OwnText;
    data->setText(selText());
    return data;
}

} // namespace platform
