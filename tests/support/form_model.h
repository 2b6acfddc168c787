#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <array>

// A reference model of what the window's rules say it holds: the active
// control, the text, selection and caret of each text box, the picture of
// each picture box, the Paste flag and the clipboard. It knows no widgets;
// model tests drive the real window and this model side by side and compare
// them after every step.
namespace form_model {

enum class Control { Text1, Text2, Picture1, Picture2 };

// The tab order, which is also the order of the controls' names.
inline constexpr std::array kControls{Control::Text1, Control::Text2, Control::Picture1,
                                      Control::Picture2};

const char *name(Control control);
bool isTextBox(Control control);

// A picture is told apart by its size: every picture a model test uses has
// a size of its own. The name is only for messages.
struct Picture {
    QString name;
    QSize size;

    bool isNull() const { return size.isEmpty(); }
    QString describe() const;
};

// A text box's content as positions: every character is one position, and
// so is every line break, whether CR LF, CR, LF or U+2029. The anchor and
// the caret are positions between them; they are equal when nothing is
// selected.
class TextBox {
public:
    explicit TextBox(const QString &text = {});

    QString text() const;
    QString selectedText() const;
    int length() const { return int(m_units.size()); }
    int anchor() const { return m_anchor; }
    int caret() const { return m_caret; }

    // Positions beyond the end are taken as the end.
    void select(int anchor, int caret);
    // Moves the caret and keeps the anchor where it was, as Shift and a
    // movement key do.
    void extendTo(int caret);
    // Replaces the selection, or inserts at the caret, leaving the caret
    // after the new text and nothing selected.
    void replaceSelection(const QString &text);
    // Backspace and Delete: the selection when there is one, else the
    // position before or after the caret.
    void erase(bool backwards);

private:
    QStringList m_units;
    int m_anchor = 0;
    int m_caret = 0;
};

struct Clipboard {
    bool hasText = false;
    QString text;
    Picture picture;

    bool isEmpty() const { return !hasText && picture.isNull(); }
    // What the program reads: "" when there is no text, no picture when
    // there is no picture.
    QString textOrEmpty() const { return hasText ? text : QString(); }
    QString describe() const;
};

class Form {
public:
    Form();

    Control active() const { return m_active; }
    const TextBox &textBox(Control control) const;
    TextBox &textBox(Control control);
    const Picture &picture(Control control) const;
    bool pasteEnabled() const { return m_pasteEnabled; }
    const Clipboard &clipboard() const { return m_clipboard; }

    // The user's doing.
    void focus(Control control);
    void tab(bool backwards);
    // Typed characters, a typed line break ("\r\n") or an input method's
    // commit: they replace the selection of the focused text box. A picture
    // box takes no typing.
    void type(const QString &text);
    void erase(bool backwards);

    // The Edit and Pictures commands, chosen by menu or by key.
    void cut();
    void copy();
    void paste();
    void insert(const Picture &fromFile);

    // Another program writes the clipboard.
    void otherProgramSets(const Clipboard &content);

private:
    TextBox *activeTextBox();
    Picture *activePicture();

    Control m_active = Control::Text1;
    std::array<TextBox, 2> m_text;
    std::array<Picture, 2> m_pictures;
    bool m_pasteEnabled = false;
    Clipboard m_clipboard;
};

} // namespace form_model
