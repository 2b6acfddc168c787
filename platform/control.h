#pragma once

#include "runtime_error.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace platform {

enum class ControlKind { TextBox, PictureBox };

// A handle to one content control of a form. Properties are read and set by
// name, looked up at run time on whatever control the handle refers to; a
// name the control does not have, or a value of the wrong type, raises
// RuntimeError instead of quietly doing nothing.
class Control {
public:
    explicit Control(QWidget *widget = nullptr);

    bool is(ControlKind kind) const;
    QWidget *widget() const { return m_widget; }

    QVariant property(const char *name) const;
    void setProperty(const char *name, const QVariant &value) const;

    template <typename T>
    T get(const char *name) const;
    template <typename T>
    void set(const char *name, const T &value) const
    {
        setProperty(name, QVariant::fromValue(value));
    }

private:
    QWidget *checkedWidget() const;

    QPointer<QWidget> m_widget;
};

template <typename T>
T Control::get(const char *name) const
{
    const QVariant value = property(name);
    if (value.metaType() != QMetaType::fromType<T>())
        throw RuntimeError(QStringLiteral("属性“%1”的类型不符。").arg(QLatin1StringView(name)));
    return value.value<T>();
}

// Shared by the content controls for the properties they have in common.
namespace control_font {
QFont withFamily(QFont font, const QString &name);
QFont withPointSize(QFont font, float points); // raises on sizes <= 0
QColor fromColorValue(qint32 value);           // raises on invalid values
} // namespace control_font

namespace Screen {

// The content control that last had the focus in the form: opening a menu,
// showing a dialog or leaving the window does not change it.
Control ActiveControl();

// Called by the content controls when they take the focus.
void noteFocus(QWidget *control);

} // namespace Screen

} // namespace platform
