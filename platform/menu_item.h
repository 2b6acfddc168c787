#pragma once

#include <QObject>
#include <QPointer>

class QAction;

namespace platform {

// A handle to one menu item of a form.
class MenuItem {
public:
    explicit MenuItem(QAction *action = nullptr);

    // Offers the item, or greys it out: a disabled item cannot be chosen by
    // mouse, access key or shortcut.
    void setEnabled(bool enabled) const;

    QAction *action() const;

private:
    QPointer<QObject> m_action;
};

} // namespace platform
