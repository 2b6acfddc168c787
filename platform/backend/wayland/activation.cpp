#include "activation.h"

#if defined(MENUDESIGN_WAYLAND)
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>
#endif

namespace platform::backend {

#if defined(MENUDESIGN_WAYLAND)

namespace {

// Quiet unless asked for (QT_LOGGING_RULES="menudesign.wayland.activation.info=true").
Q_LOGGING_CATEGORY(lcActivation, "menudesign.wayland.activation", QtWarningMsg)

// The one visible window of the program that the Wayland plugin holds as
// activated, that is, as having the keyboard; null when it holds none or
// more than one.
QWindow *windowWithTheKeyboard()
{
    QWindow *found = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || !window->handle() || !window->handle()->isActive())
            continue;
        if (found)
            return nullptr;
        found = window;
    }
    return found;
}

// Tells Qt that `window` is the active one. Qt's private function for it
// was renamed in later versions; whichever this Qt has is called.
template <typename Interface = QWindowSystemInterface>
void makeActive(QWindow *window)
{
    if constexpr (requires { Interface::handleFocusWindowChanged(window, Qt::ActiveWindowFocusReason); })
        Interface::handleFocusWindowChanged(window, Qt::ActiveWindowFocusReason);
    else
        Interface::handleWindowActivated(window, Qt::ActiveWindowFocusReason);
}

void activateWindowWithTheKeyboard()
{
    if (QGuiApplication::focusWindow())
        return;
    QWindow *window = windowWithTheKeyboard();
    if (!window)
        return;
    qCInfo(lcActivation) << "the keyboard is on" << window->title()
                         << "while no window is active; making it the active one";
    makeActive(window);
}

} // namespace

void keepActiveWindowWithKeyboardOnWayland()
{
    if (QGuiApplication::platformName() != QLatin1StringView("wayland"))
        return;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow *focus) {
        // Checked once the window system's events queued so far are taken,
        // so that a change the plugin has handed over already counts.
        if (!focus)
            QTimer::singleShot(0, qApp, activateWindowWithTheKeyboard);
    });
}

#else

void keepActiveWindowWithKeyboardOnWayland() {}

#endif

} // namespace platform::backend
