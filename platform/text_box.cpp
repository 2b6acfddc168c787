#include "text_box.h"

#include "control.h"
#include "picture_box.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

namespace platform {

namespace {

// The line break that ends a block, kept in the block's format so that undo
// and redo restore it together with the text. When blocks merge, the
// document keeps the format of one of them, depending on where the removal
// began; so every removal over a break goes through
// removeSelectionKeepingBreaks(), which gives the merged block the break of
// the last block merged, the break that still ends it.
constexpr int kBreakAfterProperty = QTextFormat::UserProperty + 1;
const QString kTypedBreak = QStringLiteral("\r\n");

QString breakAfter(const QTextBlock &block)
{
    const QVariant stored = block.blockFormat().property(kBreakAfterProperty);
    return stored.isValid() ? stored.toString() : kTypedBreak;
}

void setBreakAfter(QTextCursor &cursor, const QVariant &lineBreak)
{
    QTextBlockFormat format = cursor.blockFormat();
    if (format.property(kBreakAfterProperty) == lineBreak)
        return;
    if (lineBreak.isValid())
        format.setProperty(kBreakAfterProperty, lineBreak);
    else
        format.clearProperty(kBreakAfterProperty);
    cursor.setBlockFormat(format);
}

void removeSelectionKeepingBreaks(QTextCursor &cursor)
{
    if (!cursor.hasSelection())
        return;
    const QVariant lastBreak = cursor.document()
                                   ->findBlock(cursor.selectionEnd())
                                   .blockFormat()
                                   .property(kBreakAfterProperty);
    cursor.removeSelectedText();
    setBreakAfter(cursor, lastBreak);
}

// Length of the line break at `i`, or 0 when there is none. These are the
// characters that a text document turns into a block boundary.
qsizetype breakLengthAt(const QString &text, qsizetype i)
{
    const QChar ch = text.at(i);
    if (ch == u'\r')
        return (i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
    if (ch == u'\n' || ch == QChar::ParagraphSeparator || ch == QChar(0xFDD0)
        || ch == QChar(0xFDD1))
        return 1;
    return 0;
}

// The break as a block stores it: CR LF, the most common, is stored as no
// property at all, so that most blocks share one format.
QVariant storedBreak(QStringView lineBreak)
{
    return lineBreak == kTypedBreak ? QVariant() : QVariant(lineBreak.toString());
}

// A text cursor turns each break in inserted text into a new block that
// takes the format of the block the cursor was in. So each run of lines
// ending with the same kind of break goes in with one insertText(), after
// the current block has been given that break: every block of the run then
// ends with it, and the last block, which holds the rest of the line the
// text went into, gets the break that ended that line before.
void insertKeepingBreaks(QTextCursor &cursor, const QString &text)
{
    const QVariant oldBreak = cursor.blockFormat().property(kBreakAfterProperty);
    const QStringView all(text);
    qsizetype runStart = 0;
    qsizetype lineStart = 0;
    QStringView runBreak;
    const char16_t *chars = all.utf16();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char16_t ch = chars[i];
        if (ch > u'\r' && ch != QChar::ParagraphSeparator && (ch & 0xFFFE) != 0xFDD0)
            continue;
        const qsizetype length = breakLengthAt(text, i);
        if (length == 0)
            continue;
        const QStringView lineBreak = all.mid(i, length);
        if (lineBreak != runBreak) {
            if (lineStart > runStart)
                cursor.insertText(all.mid(runStart, lineStart - runStart).toString());
            setBreakAfter(cursor, storedBreak(lineBreak));
            runStart = lineStart;
            runBreak = lineBreak;
        }
        i += length - 1;
        lineStart = i + 1;
    }
    if (runStart == 0)
        cursor.insertText(text);
    else if (runStart < all.size())
        cursor.insertText(all.mid(runStart).toString());
    setBreakAfter(cursor, oldBreak);
}

// The text from `start` to `end` with each block's own break between
// blocks. The document's text holds one separator per block boundary, so
// the blocks in the range give the places where the breaks go.
QString textBetween(const QTextDocument *document, int start, int end)
{
    if (end <= start)
        return {};
    QTextCursor range(const_cast<QTextDocument *>(document));
    range.setPosition(start);
    range.setPosition(end, QTextCursor::KeepAnchor);
    const QString raw = range.selectedText();
    QString result;
    result.reserve(raw.size() + raw.size() / 32);
    qsizetype from = 0;
    int formatIndex = -1;
    QString lineBreak;
    for (QTextBlock block = document->findBlock(start); block.isValid(); block = block.next()) {
        const int separator = block.position() + block.length() - 1;
        if (separator >= end)
            break;
        if (block.blockFormatIndex() != formatIndex) {
            formatIndex = block.blockFormatIndex();
            lineBreak = breakAfter(block);
        }
        const qsizetype at = separator - start;
        result += QStringView(raw).mid(from, at - from);
        result += lineBreak;
        from = at + 1;
    }
    result += QStringView(raw).mid(from);
    return result;
}

bool spansBlocks(const QTextCursor &cursor)
{
    return cursor.hasSelection()
        && cursor.document()->findBlock(cursor.selectionStart())
        != cursor.document()->findBlock(cursor.selectionEnd());
}

bool isClipboardKey(const QKeyEvent *event)
{
    return event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Copy)
        || event->matches(QKeySequence::Paste);
}

} // namespace

TextBox::TextBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

QString TextBox::text() const
{
    return textBetween(document(), 0, document()->characterCount() - 1);
}

void TextBox::setText(const QString &text)
{
    clear();
    QTextCursor cursor(document());
    insertKeepingBreaks(cursor, text);
    document()->clearUndoRedoStacks();
    moveCursor(QTextCursor::Start);
}

QString TextBox::selText() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    return textBetween(document(), cursor.selectionStart(), cursor.selectionEnd());
}

void TextBox::setSelText(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    removeSelectionKeepingBreaks(cursor);
    insertKeepingBreaks(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QString TextBox::fontName() const
{
    return font().family();
}

void TextBox::setFontName(const QString &name)
{
    setFont(control_font::withFamily(font(), name));
}

float TextBox::fontSize() const
{
    return float(font().pointSizeF());
}

void TextBox::setFontSize(float points)
{
    setFont(control_font::withPointSize(font(), points));
}

void TextBox::setForeColor(qint32 color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Text, control_font::fromColorValue(color));
    setPalette(colours);
    m_foreColor = color;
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
    if (event->matches(QKeySequence::InsertParagraphSeparator)
        || event->matches(QKeySequence::InsertLineSeparator)) {
        if (!isReadOnly())
            setSelText(kTypedBreak);
        event->accept();
        return;
    }
    if (!isReadOnly() && joinLines(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool TextBox::joinLines(const QKeyEvent *event)
{
    // Edits that join lines are made here, so that the joined line keeps the
    // break that still ends it; the box's own editing does the rest.
    QTextCursor cursor = textCursor();
    const bool backward = event->key() == Qt::Key_Backspace
        || event->matches(QKeySequence::DeleteStartOfWord);
    const bool forward = event->matches(QKeySequence::Delete)
        || event->matches(QKeySequence::DeleteEndOfWord)
        || event->matches(QKeySequence::DeleteEndOfLine);
    const QString typed = event->text();
    const bool types = !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));

    if (spansBlocks(cursor)) {
        if (types) {
            setSelText(typed);
            return true;
        }
        if (!backward && !forward)
            return false;
    } else if (!cursor.hasSelection() && backward && cursor.atBlockStart()
               && cursor.block().previous().isValid()) {
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    } else if (!cursor.hasSelection() && forward && cursor.atBlockEnd()
               && cursor.block().next().isValid()) {
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    } else {
        return false;
    }
    cursor.beginEditBlock();
    removeSelectionKeepingBreaks(cursor);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void TextBox::inputMethodEvent(QInputMethodEvent *event)
{
    // Composing or committing replaces a selection over several lines, as
    // typing does.
    QTextCursor cursor = textCursor();
    if (!isReadOnly() && spansBlocks(cursor)
        && !(event->commitString().isEmpty() && event->preeditString().isEmpty())) {
        cursor.beginEditBlock();
        removeSelectionKeepingBreaks(cursor);
        cursor.endEditBlock();
        setTextCursor(cursor);
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void TextBox::dropEvent(QDropEvent *event)
{
    // Text dragged within the box over several lines is moved here, in one
    // step for undo, keeping every break; other drops insert plain text
    // through insertFromMimeData().
    QTextCursor dragged = textCursor();
    const bool internalMove = (event->source() == this || event->source() == viewport())
        && event->dropAction() == Qt::MoveAction && spansBlocks(dragged) && !isReadOnly();
    if (!internalMove) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    QTextCursor target = cursorForPosition(event->position().toPoint());
    if (target.position() > dragged.selectionStart() && target.position() < dragged.selectionEnd()) {
        event->ignore();
        return;
    }
    const QString text = selText();
    target.beginEditBlock();
    insertKeepingBreaks(target, text);
    removeSelectionKeepingBreaks(dragged);
    target.endEditBlock();
    setTextCursor(target);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void TextBox::focusInEvent(QFocusEvent *event)
{
    Screen::noteFocus(this);
    QPlainTextEdit::focusInEvent(event);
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

bool TextBox::canInsertFromMimeData(const QMimeData *source) const
{
    return source && source->hasText();
}

void TextBox::insertFromMimeData(const QMimeData *source)
{
    // Drops and the selection paste of the middle button: plain text only.
    if (source && source->hasText() && !isReadOnly())
        setSelText(source->text());
}

QMimeData *TextBox::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selText());
    return data;
}

} // namespace platform
