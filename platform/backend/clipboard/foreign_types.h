// What is asked of other programs' clipboards, and how their text is read.
#pragma once

#include "content.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace platform::backend {

// Text from another program is refused over this many bytes of UTF-8,
// before more of it is read: as UTF-16 in the text box's document it takes
// twice as much again.
inline constexpr qint64 kMaxPastedTextBytes = 256LL * 1024 * 1024;

// The types asked of another program for text, best first, on `system`.
QList<QByteArray> textTypesWanted(WindowSystem system);

// The text in `bytes` of another program's `type`, one of
// textTypesWanted(), in pieces that follow one another.
std::vector<QString> textOf(const QByteArray &type, QByteArray bytes);

// UTF-8 `bytes` read as Qt reads them, each byte replaced where it does not
// make a character, in pieces of the text that `pieceBytes` of the bytes
// make (a few more where a character straddles the cut). The pieces are
// made from the end, and the bytes shrunk after each, so that the bytes and
// the text are not both whole in memory.
inline constexpr qsizetype kUtf8PieceBytes = 4 * 1024 * 1024;
std::vector<QString> fromUtf8InPieces(QByteArray bytes, qsizetype pieceBytes = kUtf8PieceBytes);

// The types asked of another program for a picture, best first: the
// formats a picture is decoded from, PNG before the rest.
QList<QByteArray> pictureTypesWanted();

} // namespace platform::backend
