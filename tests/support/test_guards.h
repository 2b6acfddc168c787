#pragma once

#include "platform/backend/widgets/error_report.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Records the run-time errors reported while it lives, instead of showing
// them in a message box, and puts the previous reporter back however the
// test ends.
class RecordedErrors {
public:
    RecordedErrors();
    ~RecordedErrors();
    RecordedErrors(const RecordedErrors &) = delete;
    RecordedErrors &operator=(const RecordedErrors &) = delete;

    const QStringList &messages() const { return *m_messages; }

private:
    std::shared_ptr<QStringList> m_messages = std::make_shared<QStringList>();
    platform::ErrorReporter m_previous;
};

// A fresh, empty folder standing for drive E while it lives; the drive's
// previous setting comes back however the test ends.
class TemporaryDriveE {
public:
    TemporaryDriveE();
    ~TemporaryDriveE();
    TemporaryDriveE(const TemporaryDriveE &) = delete;
    TemporaryDriveE &operator=(const TemporaryDriveE &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Writes `bytes` to `relative` inside the drive, making its folders.
    bool write(const QString &relative, const QByteArray &bytes) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_wasSet = false;
};

// Fails the current test when a top-level window it opened is still open:
// for each test class's cleanup().
void verifyNoWindowLeft();
