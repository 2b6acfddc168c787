/*
 * Swaps process-wide settings, the error reporter and the variable for drive E, in constructors
 * and restores them in destructors, so nested guards must end in reverse order. A separate check
 * finds windows that a test left visible.
 */
#include "test_guards.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

RecordedErrors::RecordedErrors()
{
    // The lambda shares ownership of the list, so a copy of the reporter that outlives this object
    // can still append to it.
    m_previous = platform::setErrorReporter(
        [messages = m_messages](const platform::RuntimeError &error) { messages->append(error.message()); });
}

RecordedErrors::~RecordedErrors()
{
    platform::setErrorReporter(std::move(m_previous));
}

TemporaryDriveE::TemporaryDriveE()
    : m_previous(qgetenv("MENUDESIGN_DRIVE_E")), m_wasSet(qEnvironmentVariableIsSet("MENUDESIGN_DRIVE_E"))
{
    qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(m_dir.path()));
}

TemporaryDriveE::~TemporaryDriveE()
{
    // qgetenv() returns an empty array for an unset variable and for an empty one, so the flag
    // decides.
    if (m_wasSet)
        qputenv("MENUDESIGN_DRIVE_E", m_previous);
    else
        qunsetenv("MENUDESIGN_DRIVE_E");
}

bool TemporaryDriveE::write(const QString &relative, const QByteArray &bytes) const
{
    const QString path = m_dir.filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void verifyNoWindowLeft()
{
    // Windows closed by the test may still be waiting for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList left;
    // Hidden windows do not count.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            left << (window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                                    : window->objectName());
    }
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("windows left open: ") + left.join(u", ")));
}
