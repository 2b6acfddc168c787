#pragma once

#include "platform/control.h"

#include <QWidget>

namespace platform {

// The widget behind a control handle, for the runtime's own widgets and
// dialogs; handlers see only the handle.
Control controlFor(QObject *widget);
QObject *objectOf(const Control &control);

inline QWidget *widgetOf(const Control &control)
{
    return qobject_cast<QWidget *>(objectOf(control));
}

} // namespace platform
