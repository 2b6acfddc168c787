#include "runtime.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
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
    // The display name is the caption, so the window title stays exactly
    // the caption and message boxes carry it too.
    QGuiApplication::setApplicationDisplayName(QString::fromUtf16(startupForm.caption));
    QGuiApplication::setDesktopFileName(QStringLiteral("menudesign"));
    installChineseTranslations(app);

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
