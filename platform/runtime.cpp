#include "runtime.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The runtime speaks the program's language, Simplified Chinese, whatever
// the system's locale: Qt's own buttons and messages come from its
// translations.
void installChineseTranslations(QApplication &app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto *translator = new QTranslator(&app);
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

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

} // namespace

int run(int &argc, char **argv, const FormDefinition &startupForm)
{
    previousHandler = qInstallMessageHandler(endOnFatalMessage);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("menudesign"));
    // No display name is set: the window system would append it to every
    // window title, and each title is exactly the one the program gives.
    QGuiApplication::setDesktopFileName(QStringLiteral("menudesign"));
    installChineseTranslations(app);
    // The program writes no files: Qt's file and colour dialogs would keep
    // their state in the user's settings, so their settings point at a
    // folder that cannot exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));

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
