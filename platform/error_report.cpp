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
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("运行时错误"), QMessageBox::Ok,
                    QApplication::activeWindow());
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
    return std::exchange(currentReporter(), std::move(reporter));
}

} // namespace platform
