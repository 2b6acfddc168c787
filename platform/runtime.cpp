#include "runtime.h"

#include "common_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

#include "backend/clipboard/service.h"
#include "backend/wayland/activation.h"
#include "backend/wayland/clipboard.h"
#include "backend/wayland/service.h"
#ifdef MENUDESIGN_X11
#include "backend/x11/service.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <unistd.h>

namespace platform {

namespace {

QtMessageHandler previousHandler = nullptr;

// A fatal message from Qt, such as having no display to connect to, ends
// the program with a message and an exit status instead of a core dump.
void endOnFatalMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\nmenudesign: 程序无法继续运行，已退出。\n", qUtf8Printable(message));
    std::fflush(stderr);
    std::_Exit(2);
}

// A reader of the program's output that goes away (`menudesign | head -1`)
// must not end it: a write to a closed pipe then fails, quietly, instead of
// raising SIGPIPE.
void survivePipesClosedByTheReader()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// With no session bus address set, libdbus would look for the bus only in
// the user's runtime folder and then start a bus of its own for the X
// display (dbus-launch --autolaunch), which outlives the program and writes
// files under ~/.dbus and /tmp. Naming that folder's bus keeps the first
// step and drops the second: without a bus there, connecting fails at once.
void useOnlyARunningSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = "/run/user/" + QByteArray::number(uint(getuid()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/bus");
}

} // namespace

void startWindowSystemServices()
{
    static bool started = false;
    if (std::exchange(started, true))
        return;
    // The services end with the application object, while the window
    // system's connection is still open.
    auto *services = new QObject(qApp);
#ifdef MENUDESIGN_X11
    if (std::shared_ptr<backend::X11ClipboardService> x11 = backend::X11ClipboardService::start()) {
        backend::setWindowSystemClipboardService(x11.get());
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, services, [x11] {
            // Nothing is left to take input while the manager takes our data.
            for (QWidget *window : QApplication::topLevelWidgets())
                window->hide();
            x11->handOverAtExit();
            // The primary selection, which a text box's selection makes Qt
            // own, Qt would hand over itself as it closes, waiting five
            // seconds for a manager that never answers.
            if (QClipboard *clipboard = QGuiApplication::clipboard(); clipboard && clipboard->ownsSelection())
                clipboard->clear(QClipboard::Selection);
        });
        QObject::connect(services, &QObject::destroyed, [x11] { backend::setWindowSystemClipboardService(nullptr); });
    }
#endif
    if (std::shared_ptr<backend::WaylandClipboardService> wayland = backend::WaylandClipboardService::start()) {
        backend::setWindowSystemClipboardService(wayland.get());
        QObject::connect(services, &QObject::destroyed,
                         [wayland] { backend::setWindowSystemClipboardService(nullptr); });
        // The start-up form empties the clipboard in its Load; a Wayland
        // compositor takes that only with the first keyboard focus.
        backend::emptyClipboardAtFirstKeyboardFocus();
    }
    backend::keepActiveWindowWithKeyboardOnWayland();
}

// The runtime speaks the program's language, Simplified Chinese, whatever
// the system's locale.
void installChineseTranslations()
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator; // standard words then stay in English
}

// Every caption and text the program shows is Chinese. With a Chinese face
// as the default family, text is laid out with it directly instead of after
// a search for a fallback face for its Han characters.
void useChineseFontFamily()
{
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);
}

void writeNoSettings()
{
    // A folder that cannot exist: every write of these settings fails.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

int run(int &argc, char **argv, const FormDefinition &startupForm)
{
    survivePipesClosedByTheReader();
    useOnlyARunningSessionBus();
    previousHandler = qInstallMessageHandler(endOnFatalMessage);
    QApplication app(argc, argv);
    startWindowSystemServices();
    QCoreApplication::setApplicationName(QStringLiteral("menudesign"));
    // No display name is set: the window system would append it to every
    // window title, and each title is exactly the one the program gives.
    QGuiApplication::setDesktopFileName(QStringLiteral("menudesign"));
    installChineseTranslations();
    installDialogTranslations();
    useChineseFontFamily();
    writeNoSettings();

    Form form(startupForm);
    if (!form.load())
        return 1;
    form.showAndFocus();
    return QApplication::exec();
}

void End()
{
    QCoreApplication::exit(0);
}

} // namespace platform
