/*
 * Keeps an error's message as both QString and UTF-8.
 */
#include "runtime_error.h"

namespace platform {

// m_utf8 is built from m_message, which must stay declared first.
RuntimeError::RuntimeError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toStdString())
{
}

// An empty reason leaves `what` unchanged.
RuntimeError::RuntimeError(const QString &what, const QString &reason)
    : RuntimeError(reason.isEmpty() ? what : what + QStringLiteral("\n\n原因：") + reason)
{
}

} // namespace platform
