#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

// Font and colour properties that the content controls have in common.
namespace platform::control_style {

QFont withFamily(QFont font, const QString &name);
// Raises RuntimeError on sizes that are not positive and finite.
QFont withPointSize(QFont font, float points);
// A colour value is 0x00BBGGRR; raises RuntimeError on other values.
QColor fromColorValue(qint32 value);
// `colours` with a selection drawn in grey, in the text's own colour, while
// the control does not have the focus: the highlight colour then marks
// only the control that has it.
QPalette withInactiveSelection(QPalette colours);

// The font and colour properties of a content control `widget`, by the
// names the runtime gives them: its font's family and size, and the colour
// value of its text, drawn in the palette's `textRole`.
class FontAndColour {
public:
    FontAndColour(QWidget &widget, QPalette::ColorRole textRole) : m_widget(widget), m_textRole(textRole) {}

    QString fontName() const;
    void setFontName(const QString &name);
    float fontSize() const;
    void setFontSize(float points);
    qint32 foreColor() const { return m_foreColor; }
    void setForeColor(qint32 color);

private:
    QWidget &m_widget;
    const QPalette::ColorRole m_textRole;
    qint32 m_foreColor = 0;
};

} // namespace platform::control_style
