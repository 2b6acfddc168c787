/*
 * Works out what the window should hold after each action, using plain values only. A text box is
 * a list of units in which CR LF counts as one, and edits change that list between anchor and
 * caret. The form applies an action to the active control, while cut, copy and paste pass content
 * between controls through one clipboard value and the Paste flag.
 */
#include "form_model.h"

#include <algorithm>

namespace form_model {

namespace {

// Written out here rather than taken from the window's definition, so that
// the model does not repeat what it checks.
const QString kInstructionText = QString::fromUtf16(u"控制文本框只粘贴文本，不粘贴图像；\r\n"
                                                    u"控制图片框只粘贴图像，不粘贴文本。\r\n");

// The order of the enumerators matters: text boxes are 0 and 1, picture boxes 2 and 3. The name
// table and the arrays in Form are indexed by it.
int index(Control control)
{
    return int(control);
}

// "a\r\n\rb" becomes four units: a, CR LF, CR and b. A CR at the very end is a unit by itself, and
// the length check keeps the look ahead within the text.
QStringList toUnits(const QString &text)
{
    QStringList units;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            units.append(QStringLiteral("\r\n"));
            ++i;
        } else {
            units.append(QString(text.at(i)));
        }
    }
    return units;
}

} // namespace

const char *name(Control control)
{
    static const char *const names[] = {"Text1", "Text2", "Picture1", "Picture2"};
    return names[index(control)];
}

bool isTextBox(Control control)
{
    return control == Control::Text1 || control == Control::Text2;
}

QString Picture::describe() const
{
    if (isNull())
        return QStringLiteral("no picture");
    return QStringLiteral("%1 (%2x%3)").arg(name).arg(size.width()).arg(size.height());
}

TextBox::TextBox(const QString &text) : m_units(toUnits(text)) {}

QString TextBox::text() const
{
    return m_units.join(QString());
}

QString TextBox::selectedText() const
{
    // The anchor lies after the caret when the selection was made backwards, so the ends are put
    // in order first.
    const int from = std::min(m_anchor, m_caret);
    const int to = std::max(m_anchor, m_caret);
    return m_units.mid(from, to - from).join(QString());
}

void TextBox::select(int anchor, int caret)
{
    // Other methods use both values as list positions without checking them again.
    m_anchor = std::clamp(anchor, 0, length());
    m_caret = std::clamp(caret, 0, length());
}

void TextBox::extendTo(int caret)
{
    m_caret = std::clamp(caret, 0, length());
}

// In "abcd" with anchor 1 and caret 3, inserting "X" leaves "aXd" with both at 2. The new text is
// split by itself, so a CR that lands before an existing LF remains a separate unit.
void TextBox::replaceSelection(const QString &text)
{
    const int from = std::min(m_anchor, m_caret);
    const int to = std::max(m_anchor, m_caret);
    m_units.remove(from, to - from);
    const QStringList inserted = toUnits(text);
    for (qsizetype i = 0; i < inserted.size(); ++i)
        m_units.insert(from + i, inserted.at(i));
    m_anchor = m_caret = from + int(inserted.size());
}

void TextBox::erase(bool backwards)
{
    if (m_anchor == m_caret) {
        // With the caret at 3, Backspace removes unit 2 and puts the caret at 2; Delete removes
        // unit 3 and the caret stays. At the start or the end of the text there is nothing to
        // remove.
        const int at = backwards ? m_caret - 1 : m_caret;
        if (at < 0 || at >= length())
            return;
        m_units.removeAt(at);
        m_anchor = m_caret = at;
        return;
    }
    replaceSelection(QString());
}

QString Clipboard::describe() const
{
    if (isEmpty())
        return QStringLiteral("nothing");
    QStringList parts;
    if (hasText)
        parts << QStringLiteral("text \"%1\"").arg(text);
    if (!picture.isNull())
        parts << picture.describe();
    return parts.join(QStringLiteral(" and "));
}

Form::Form() : m_text{TextBox(kInstructionText), TextBox()} {}

const TextBox &Form::textBox(Control control) const
{
    Q_ASSERT(isTextBox(control));
    return m_text[index(control)];
}

TextBox &Form::textBox(Control control)
{
    Q_ASSERT(isTextBox(control));
    return m_text[index(control)];
}

const Picture &Form::picture(Control control) const
{
    Q_ASSERT(!isTextBox(control));
    return m_pictures[index(control) - 2];
}

// For any active control, exactly one of this and activePicture() is non-null. copy() and paste()
// rely on that when they dereference the picture without a check.
TextBox *Form::activeTextBox()
{
    return isTextBox(m_active) ? &m_text[index(m_active)] : nullptr;
}

Picture *Form::activePicture()
{
    return isTextBox(m_active) ? nullptr : &m_pictures[index(m_active) - 2];
}

void Form::focus(Control control)
{
    m_active = control;
}

void Form::tab(bool backwards)
{
    const int count = int(kControls.size());
    // Going back adds count - 1, because % of a negative number would give a negative index. From
    // Text1 that is (0 + 3) % 4 = 3, Picture2; forward from Picture2 it is (3 + 1) % 4 = 0.
    m_active = kControls[(index(m_active) + (backwards ? count - 1 : 1)) % count];
}

void Form::type(const QString &text)
{
    if (TextBox *box = activeTextBox())
        box->replaceSelection(text);
}

void Form::erase(bool backwards)
{
    if (TextBox *box = activeTextBox())
        box->erase(backwards);
}

void Form::cut()
{
    // A picture box has no Cut: box, clipboard and flag stay as they are.
    if (TextBox *box = activeTextBox()) {
        // The text must be read before it is removed. With nothing selected this still puts an
        // empty text on the clipboard and drops a picture that was there.
        m_clipboard = Clipboard{true, box->selectedText(), {}};
        box->replaceSelection(QString());
        m_pasteEnabled = true;
    }
}

void Form::copy()
{
    if (TextBox *box = activeTextBox()) {
        m_clipboard = Clipboard{true, box->selectedText(), {}};
    } else {
        // An empty picture box leaves the clipboard empty, yet Paste is enabled all the same.
        m_clipboard = Clipboard{false, {}, *activePicture()};
    }
    m_pasteEnabled = true;
}

void Form::paste()
{
    if (!m_pasteEnabled)
        return;
    // A clipboard without text pastes as an empty string, which deletes the selection; one without
    // a picture empties the picture box.
    if (TextBox *box = activeTextBox())
        box->replaceSelection(m_clipboard.textOrEmpty());
    else
        *activePicture() = m_clipboard.picture;
}

void Form::insert(const Picture &fromFile)
{
    if (Picture *picture = activePicture())
        *picture = fromFile;
}

void Form::otherProgramSets(const Clipboard &content)
{
    // The Paste flag stays as it is, so this content cannot be pasted until a cut or copy has set
    // the flag.
    m_clipboard = content;
}

} // namespace form_model
