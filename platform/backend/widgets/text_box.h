#pragma once

#include "control_style.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <vector>

class QAction;

namespace platform {

// A multi-line text box. Its text keeps every line break exactly as it was
// put in (CR LF, LF, CR, U+2029): each block remembers the break that
// ends it, and SelText reads the breaks back unchanged. A break typed by
// the user is CR LF.
//
// Its paragraphs never outgrow what Qt can lay out (see line_breaks.h), and
// it holds at most kMaxCharacters characters: text that would make it hold
// more is refused with a RuntimeError before anything changes.
//
// Only plain text ever enters the box. Its cut, copy and paste keys and its
// context menu run the form's own Edit commands, so they obey those
// commands' enabled state.
class TextBox : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString SelText READ selText WRITE setSelText)
    Q_PROPERTY(QString FontName READ fontName WRITE setFontName)
    Q_PROPERTY(float FontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(qint32 ForeColor READ foreColor WRITE setForeColor)
public:
    explicit TextBox(QWidget *parent = nullptr);

    // The most characters (UTF-16 units, a line break counting as one) the
    // box holds.
    static constexpr qsizetype kMaxCharacters = 256 * 1024 * 1024;

    // The whole text, with its line breaks as they were put in.
    QString text() const;
    void setText(const QString &text);

    QString selText() const;
    // Replaces the selection, or inserts at the caret when nothing is
    // selected; the inserted text ends up selected-free with the caret
    // after it. Raises RuntimeError, changing nothing, when the box would
    // then hold too much.
    void setSelText(const QString &text);
    // The same for the text that `pieces` make one after another, each
    // piece let go as soon as it is in (see line_breaks::insert()).
    void setSelTextPieces(std::vector<QString> pieces);

    QString fontName() const { return m_fontAndColour.fontName(); }
    void setFontName(const QString &name) { m_fontAndColour.setFontName(name); }
    float fontSize() const { return m_fontAndColour.fontSize(); }
    void setFontSize(float points) { m_fontAndColour.setFontSize(points); }
    qint32 foreColor() const { return m_fontAndColour.foreColor(); }
    void setForeColor(qint32 color) { m_fontAndColour.setForeColor(color); }

    // The form's Cut, Copy and Paste items; their shortcuts and the context
    // menu run them instead of the box's own clipboard handling.
    void setEditActions(QAction *cut, QAction *copy, QAction *paste);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    control_style::FontAndColour m_fontAndColour{*this, QPalette::Text};
    // Lines longer than this many characters wrap at any character.
    static constexpr int kLongLine = 10'000;
    void fitWrapMode(int position, int removed, int added);

    // Inserts at `cursor`, or raises RuntimeError when the box would hold
    // too much.
    void insert(QTextCursor &cursor, std::vector<QString> pieces);
    // The editing keys that could leave a paragraph too long, by joining
    // lines or typing into a full one, edit here and split it in the same
    // step; true when `event` was such a key and has been handled.
    bool editedWholeParagraphs(QKeyEvent *event);
    bool overfills(const QTextCursor &range, qsizetype typed) const;
    // Paragraphs that another edit of Qt's own made too long (a drop, an
    // input method, the context menu's Delete) are split once it is over.
    void watchParagraphs(int position, int removed, int added);
    void fitParagraphs();

    // Text goes in through setText() and setSelText(), which keep its
    // breaks, not through the base class's own setters.
    using QPlainTextEdit::appendPlainText;
    using QPlainTextEdit::insertPlainText;
    using QPlainTextEdit::setPlainText;

    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    // Characters the document keeps for undo, everything it was given since
    // it was last cleared; its positions into them must stay within int.
    qsizetype m_stored = 0;
    bool m_editing = false;
    bool m_newEdit = false;
    int m_fitFrom = -1;
    int m_fitTo = -1;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickAt;
};

} // namespace platform
