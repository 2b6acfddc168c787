/*
 * Derives changed copies of fonts and palettes and applies them to a widget: each setter copies
 * the widget's current font or palette, alters the copy and sets it back. Bad sizes and colours
 * raise before the widget is touched.
 */
#include "control_style.h"

#include <QWidget>

#include "platform/runtime_error.h"

#include <cmath>

namespace platform::control_style {

QFont withFamily(QFont font, const QString &name)
{
    font.setFamilies({name});
    return font;
}

QFont withPointSize(QFont font, float points)
{
    // NaN would pass both comparisons, so the isfinite test has to catch it.
    if (!std::isfinite(points) || points <= 0.0f || points > 16384.0f)
        throw RuntimeError(QStringLiteral("字号 %1 无效。").arg(double(points)));
    font.setPointSizeF(double(points));
    return font;
}

QColor fromColorValue(qint32 value)
{
    // As unsigned, a negative value is over the limit too: -1 becomes 0xFFFFFFFF.
    const auto bits = quint32(value);
    if (bits > 0x00FFFFFFu)
        throw RuntimeError(QStringLiteral("颜色值 &H%1 无效。").arg(bits, 8, 16, QLatin1Char('0')).toUpper());
    // Red is the low byte: 0x0000FF gives (255, 0, 0).
    return QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
}

QPalette withInactiveSelection(QPalette colours)
{
    // Reads only the active group, which stays unchanged, so repeated calls give the same result.
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Midlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, colours.color(QPalette::Active, QPalette::Text));
    return colours;
}

QString FontAndColour::fontName() const
{
    return m_widget.font().family();
}

void FontAndColour::setFontName(const QString &name)
{
    m_widget.setFont(withFamily(m_widget.font(), name));
}

float FontAndColour::fontSize() const
{
    return float(m_widget.font().pointSizeF());
}

void FontAndColour::setFontSize(float points)
{
    m_widget.setFont(withPointSize(m_widget.font(), points));
}

void FontAndColour::setForeColor(qint32 color)
{
    QPalette colours = m_widget.palette();
    colours.setColor(m_textRole, fromColorValue(color));
    // A selection, where there is one, marks only the focused control.
    m_widget.setPalette(withInactiveSelection(colours));
    // Stored last, so a refused value leaves the previous one in place.
    m_foreColor = color;
}

} // namespace platform::control_style
