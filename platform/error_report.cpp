/*
 * Passes a runtime error to the one installed reporter, or shows it in a blocking message box
 * while none is set.
 */
#include "error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

namespace {

ErrorReporter &currentReporter()
{
    static ErrorReporter reporter;
    return reporter;
}

void showMessageBox(const RuntimeError &error)
{
    QWidget *window = QApplication::activeWindow();
    // With no active window the box has no parent and is titled with the application's name.
    const QString title = window ? window->window()->windowTitle()
                                 : QGuiApplication::applicationDisplayName();
    QMessageBox box(QMessageBox::Critical, title, QStringLiteral("运行时错误"), QMessageBox::Ok,
                    window);
    box.setInformativeText(error.message());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void reportError(const RuntimeError &error)
{
    if (const ErrorReporter &reporter = currentReporter())
        reporter(error);
    else
        showMessageBox(error);
}

ErrorReporter setErrorReporter(ErrorReporter reporter)
{
    // Hands back the previous reporter so the caller can reinstall it; an empty one brings the
    // message box back.
    return std::exchange(currentReporter(), std::move(reporter));
}

} // namespace platform
