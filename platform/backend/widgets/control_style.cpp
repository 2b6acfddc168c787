#include "control_style.h"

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
    if (!std::isfinite(points) || points <= 0.0f || points > 16384.0f)
        throw RuntimeError(QStringLiteral("字号 %1 无效。").arg(double(points)));
    font.setPointSizeF(double(points));
    return font;
}

QColor fromColorValue(qint32 value)
{
    const auto bits = quint32(value);
    if (bits > 0x00FFFFFFu)
        throw RuntimeError(QStringLiteral("颜色值 &H%1 无效。").arg(bits, 8, 16, QLatin1Char('0')).toUpper());
    return QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
}

QPalette withInactiveSelection(QPalette colours)
{
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Midlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, colours.color(QPalette::Active, QPalette::Text));
    return colours;
}

} // namespace platform::control_style
