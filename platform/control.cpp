#include "control.h"

#include "picture_box.h"
#include "text_box.h"

#include <QMetaProperty>

#include <cmath>

namespace platform {

namespace {

QString propertyName(const char *name)
{
    return QString::fromLatin1(name);
}

QMetaProperty findProperty(const QWidget *widget, const char *name)
{
    const QMetaObject *meta = widget->metaObject();
    const int index = meta->indexOfProperty(name);
    if (index < 0)
        throw RuntimeError(QStringLiteral("对象不支持属性“%1”。").arg(propertyName(name)));
    return meta->property(index);
}

} // namespace

Control::Control(QWidget *widget) : m_widget(widget) {}

bool Control::is(ControlKind kind) const
{
    switch (kind) {
    case ControlKind::TextBox:
        return qobject_cast<TextBox *>(m_widget.data()) != nullptr;
    case ControlKind::PictureBox:
        return qobject_cast<PictureBox *>(m_widget.data()) != nullptr;
    }
    return false;
}

QWidget *Control::checkedWidget() const
{
    if (!m_widget)
        throw RuntimeError(QStringLiteral("没有活动的控件。"));
    return m_widget;
}

QVariant Control::property(const char *name) const
{
    QWidget *widget = checkedWidget();
    const QMetaProperty property = findProperty(widget, name);
    if (!property.isReadable())
        throw RuntimeError(QStringLiteral("属性“%1”是只写的。").arg(propertyName(name)));
    return property.read(widget);
}

void Control::setProperty(const char *name, const QVariant &value) const
{
    QWidget *widget = checkedWidget();
    const QMetaProperty property = findProperty(widget, name);
    if (!property.isWritable())
        throw RuntimeError(QStringLiteral("属性“%1”是只读的。").arg(propertyName(name)));
    // Only exact types pass: QVariant's conversions would, for example,
    // turn any string into a number and a picture into nothing.
    if (value.metaType() != property.metaType())
        throw RuntimeError(QStringLiteral("属性“%1”的类型不符。").arg(propertyName(name)));
    if (!property.write(widget, value))
        throw RuntimeError(QStringLiteral("无法设置属性“%1”。").arg(propertyName(name)));
}

namespace control_font {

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

} // namespace control_font

namespace Screen {

namespace {
QPointer<QWidget> &lastFocused()
{
    static QPointer<QWidget> control;
    return control;
}
} // namespace

Control ActiveControl()
{
    return Control(lastFocused());
}

void noteFocus(QWidget *control)
{
    lastFocused() = control;
}

} // namespace Screen

} // namespace platform
