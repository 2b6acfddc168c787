#include "app/frm_menu.h"
#include "platform/runtime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

namespace {

// The icon installed with the program: the icon theme finds it under the
// usual data folders, and the icon folders next to the program's own
// folder cover any other prefix it was installed to.
void setWindowIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("menudesign"));
    if (icon.isNull()) {
        const QString icons = QCoreApplication::applicationDirPath()
            + QStringLiteral("/../share/icons/hicolor/%1x%1/apps/menudesign.png");
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            if (QFileInfo::exists(icons.arg(size)))
                icon.addFile(icons.arg(size), QSize(size, size));
        }
    }
    QGuiApplication::setWindowIcon(icon);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(setWindowIcon)

int main(int argc, char *argv[])
{
    return platform::run(argc, argv, frmMenuDefinition());
}
