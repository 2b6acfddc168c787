#include "text_box.h"

#include "line_breaks.h"
#include "control_style.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

namespace platform {

namespace {

const QString kTypedBreak = QStringLiteral("\r\n");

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
    setPalette(control_style::withInactiveSelection(palette()));
    connect(document(), &QTextDocument::contentsChange, this, &TextBox::fitWrapMode);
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
    clear();
    QTextCursor cursor(document());
    line_breaks::insert(cursor, text);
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
    QTextCursor cursor = textCursor();
    line_breaks::insert(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

QString TextBox::fontName() const
{
    return font().family();
}

void TextBox::setFontName(const QString &name)
{
    setFont(control_style::withFamily(font(), name));
}

float TextBox::fontSize() const
{
    return float(font().pointSizeF());
}

void TextBox::setFontSize(float points)
{
    setFont(control_style::withPointSize(font(), points));
}

void TextBox::setForeColor(qint32 color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Text, control_style::fromColorValue(color));
    setPalette(control_style::withInactiveSelection(colours));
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
    if (event->matches(QKeySequence::InsertParagraphSeparator)
        || event->matches(QKeySequence::InsertLineSeparator)) {
        if (!isReadOnly())
            setSelText(kTypedBreak);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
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
