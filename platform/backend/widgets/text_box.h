#pragma once

#include <QPlainTextEdit>

class QAction;

namespace platform {

// A multi-line text box. Its text keeps every line break exactly as it was
// put in (CR LF, LF, CR, U+2029): each block remembers the break that
// ends it, and SelText reads the breaks back unchanged. A break typed by
// the user is CR LF.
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

    // The whole text, with its line breaks as they were put in.
    QString text() const;
    void setText(const QString &text);

    QString selText() const;
    // Replaces the selection, or inserts at the caret when nothing is
    // selected; the inserted text ends up selected-free with the caret
    // after it.
    void setSelText(const QString &text);

    QString fontName() const;
    void setFontName(const QString &name);
    float fontSize() const;
    void setFontSize(float points);
    qint32 foreColor() const { return m_foreColor; }
    void setForeColor(qint32 color);

    // The form's Cut, Copy and Paste items; their shortcuts and the context
    // menu run them instead of the box's own clipboard handling.
    void setEditActions(QAction *cut, QAction *copy, QAction *paste);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Lines longer than this many characters wrap at any character.
    static constexpr int kLongLine = 10'000;
    void fitWrapMode(int position, int removed, int added);

    // Text goes in through setText() and setSelText(), which keep its
    // breaks, not through the base class's own setters.
    using QPlainTextEdit::appendPlainText;
    using QPlainTextEdit::insertPlainText;
    using QPlainTextEdit::setPlainText;

    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    qint32 m_foreColor = 0;
};

} // namespace platform
