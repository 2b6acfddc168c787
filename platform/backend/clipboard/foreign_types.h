// What is asked of other programs' clipboards, and how their text is read.
#pragma once

#include "content.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform::backend {

// Text from another program is refused over this many bytes of UTF-8,
// before more of it is read: as UTF-16 in the text box's document it takes
// twice as much again, and a paste may hold both for a moment.
inline constexpr qint64 kMaxPastedTextBytes = 256LL * 1024 * 1024;

// The types asked of another program for text, best first, on `system`.
QList<QByteArray> textTypesWanted(WindowSystem system);

// The text in `bytes` of another program's `type`, one of
// textTypesWanted().
QString textOf(const QByteArray &type, const QByteArray &bytes);

// The types asked of another program for a picture, best first: the
// formats a picture is decoded from, PNG before the rest.
QList<QByteArray> pictureTypesWanted();

} // namespace platform::backend
