#include "menu_item.h"

#include "runtime_error.h"

#include <QAction>

namespace platform {

void MenuItem::setEnabled(bool enabled) const
{
    if (!m_action)
        throw RuntimeError(QStringLiteral("菜单项不存在。"));
    m_action->setEnabled(enabled);
}

} // namespace platform
