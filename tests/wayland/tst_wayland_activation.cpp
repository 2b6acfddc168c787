// Run on a Wayland compositor that gives the keyboard to a new window (see
// e2e/test_wayland_activation.py); skipped elsewhere.
#include "platform/backend/wayland/activation.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

class tst_WaylandActivation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowWithTheKeyboardIsMadeActiveAgain();
};

void tst_WaylandActivation::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1StringView("wayland"))
        QSKIP("needs a Wayland compositor");
    platform::backend::keepActiveWindowWithKeyboardOnWayland();
}

// The state Qt's plugin leaves behind when the keyboard leaves and comes
// back faster than the GUI thread takes the leave: the plugin holds the
// window as the keyboard's, and the application has no active window.
void tst_WaylandActivation::windowWithTheKeyboardIsMadeActiveAgain()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("activation"));
    window.resize(320, 200);
    window.show();
    // Qt's Wayland plugin does not claim the activation capability that
    // QTest::qWaitForWindowActive() asks for.
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 20000);
    QWindow *handle = window.windowHandle();
    QVERIFY(handle->handle()->isActive());

    QWindowSystemInterface::handleWindowActivated(nullptr, Qt::ActiveWindowFocusReason);
    QWindowSystemInterface::flushWindowSystemEvents();
    QCOMPARE(QGuiApplication::focusWindow(), nullptr);
    QVERIFY(handle->handle()->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), handle, 5000);
    QVERIFY(window.isActiveWindow());
}

QTEST_MAIN(tst_WaylandActivation)
#include "tst_wayland_activation.moc"
