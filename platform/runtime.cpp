#include "runtime.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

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

} // namespace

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
    previousHandler = qInstallMessageHandler(endOnFatalMessage);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("menudesign"));
    // No display name is set: the window system would append it to every
    // window title, and each title is exactly the one the program gives.
    QGuiApplication::setDesktopFileName(QStringLiteral("menudesign"));
    installChineseTranslations();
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
