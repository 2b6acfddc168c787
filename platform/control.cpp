#include "control.h"

#include "control_access.h"
#include "backend/widgets/picture_box.h"
#include "backend/widgets/text_box.h"

#include <QMetaProperty>

namespace platform {

namespace {

QString propertyName(const char *name)
{
    return QString::fromLatin1(name);
}

// Searches declared properties, inherited ones included; a name set only as a dynamic property
// gives index -1 and throws.
QMetaProperty findProperty(const QObject *widget, const char *name)
{
    const QMetaObject *meta = widget->metaObject();
    const int index = meta->indexOfProperty(name);
    if (index < 0)
        throw RuntimeError(QStringLiteral("对象不支持属性“%1”。").arg(propertyName(name)));
    return meta->property(index);
}

QMetaProperty writableProperty(const QObject *widget, const char *name)
{
    const QMetaProperty property = findProperty(widget, name);
    if (!property.isWritable())
        throw RuntimeError(QStringLiteral("属性“%1”是只读的。").arg(propertyName(name)));
    return property;
}

} // namespace

Control controlFor(QObject *widget)
{
    return Control(widget);
}

QObject *objectOf(const Control &control)
{
    return control.m_widget;
}

QString Control::name() const
{
    return m_widget ? m_widget->objectName() : QString();
}

bool Control::is(ControlKind kind) const
{
    // A null handle casts to null and so matches no kind; subclasses match too.
    switch (kind) {
    case ControlKind::TextBox:
        return qobject_cast<TextBox *>(m_widget.data()) != nullptr;
    case ControlKind::PictureBox:
        return qobject_cast<PictureBox *>(m_widget.data()) != nullptr;
    }
    return false;
}

QObject *Control::checkedWidget() const
{
    // The QPointer turns null when its object is destroyed, so a stale handle raises the same
    // error as an empty one.
    if (!m_widget)
        throw RuntimeError(QStringLiteral("没有活动的控件。"));
    return m_widget;
}

QVariant Control::property(const char *name) const
{
    QObject *widget = checkedWidget();
    const QMetaProperty property = findProperty(widget, name);
    if (!property.isReadable())
        throw RuntimeError(QStringLiteral("属性“%1”是只写的。").arg(propertyName(name)));
    return property.read(widget);
}

void Control::set(const char *name, Text text) const
{
    QObject *widget = checkedWidget();
    const QMetaProperty property = writableProperty(widget, name);
    if (property.metaType() != QMetaType::fromType<QString>())
        throw RuntimeError(QStringLiteral("属性“%1”的类型不符。").arg(propertyName(name)));
    if (auto *box = qobject_cast<TextBox *>(widget); box && qstrcmp(property.name(), "SelText") == 0) {
        box->setSelTextPieces(text.takePieces());
        return;
    }
    if (!property.write(widget, text.toString()))
        throw RuntimeError(QStringLiteral("无法设置属性“%1”。").arg(propertyName(name)));
}

void Control::setProperty(const char *name, const QVariant &value) const
{
    QObject *widget = checkedWidget();
    const QMetaProperty property = writableProperty(widget, name);
    // Only exact types pass: QVariant's conversions would, for example,
    // turn any string into a number and a picture into nothing.
    if (value.metaType() != property.metaType())
        throw RuntimeError(QStringLiteral("属性“%1”的类型不符。").arg(propertyName(name)));
    if (!property.write(widget, value))
        throw RuntimeError(QStringLiteral("无法设置属性“%1”。").arg(propertyName(name)));
}

} // namespace platform
