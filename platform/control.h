#pragma once

#include "runtime_error.h"
#include "text.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace platform {

enum class ControlKind { TextBox, PictureBox };

// A handle to one content control of a form. Properties are read and set by
// name, looked up at run time on whatever control the handle refers to; a
// name the control does not have, or a value of the wrong type, raises
// RuntimeError instead of quietly doing nothing.
class Control {
public:
    // A handle to no control: every property access raises RuntimeError.
    Control() = default;

    bool is(ControlKind kind) const;
    // The control's name in the form, such as "Text1"; "" for no control.
    QString name() const;

    QVariant property(const char *name) const;
    void setProperty(const char *name, const QVariant &value) const;

    template <typename T>
    T get(const char *name) const;
    template <typename T>
    void set(const char *name, const T &value) const
    {
        setProperty(name, QVariant::fromValue(value));
    }
    // A text property set from a Text: a text box's SelText takes it in
    // pieces, any other text property as one string.
    void set(const char *name, Text text) const;

private:
    friend Control controlFor(QObject *widget);
    friend QObject *objectOf(const Control &control);
    explicit Control(QObject *widget) : m_widget(widget) {}
    QObject *checkedWidget() const;

    QPointer<QObject> m_widget;
};

template <typename T>
T Control::get(const char *name) const
{
    const QVariant value = property(name);
    if (value.metaType() != QMetaType::fromType<T>())
        throw RuntimeError(QStringLiteral("属性“%1”的类型不符。").arg(QLatin1StringView(name)));
    return value.value<T>();
}

namespace Screen {

// The content control that last had the focus in the active form: opening
// a menu, showing a dialog or leaving the window does not change it. A
// handler asks afresh at each step, as the form may have changed it since.
Control ActiveControl();

} // namespace Screen

} // namespace platform
