#pragma once

#include <QString>

#include <exception>
#include <string>

namespace platform {

// The one error type of the runtime layer. Every operation that cannot do
// what it was asked raises it; the event dispatch catches it and reports
// `message()` to the user. Messages are complete sentences in Simplified
// Chinese and name what failed and why.
class RuntimeError : public std::exception {
public:
    explicit RuntimeError(QString message);
    // A failed operation and the underlying reason, joined into one message.
    RuntimeError(const QString &what, const QString &reason);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

} // namespace platform
