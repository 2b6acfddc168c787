/*
 * Reaches the action through a weak pointer, so using a handle after its action is destroyed
 * throws RuntimeError instead of touching freed memory.
 */
#include "menu_item.h"

#include "runtime_error.h"

#include <QAction>

namespace platform {

MenuItem::MenuItem(QAction *action) : m_action(action) {}

QAction *MenuItem::action() const
{
    return qobject_cast<QAction *>(m_action.data());
}

void MenuItem::setEnabled(bool enabled) const
{
    QAction *item = action();
    if (!item)
        throw RuntimeError(QStringLiteral("菜单项不存在。"));
    item->setEnabled(enabled);
}

} // namespace platform
