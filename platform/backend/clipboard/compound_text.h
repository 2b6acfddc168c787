#pragma once

#include <QByteArray>
#include <QString>

namespace platform::backend {

// The text of X11 COMPOUND_TEXT `bytes`: ISO 2022 with ASCII and the
// Latin-1 upper half designated at the start, switched by escape
// sequences to the Chinese, Japanese and Korean double-byte sets or to
// UTF-8 segments. Characters of sets it does not know become U+FFFD.
QString fromCompoundText(const QByteArray &bytes);

} // namespace platform::backend
