#pragma once

#include <QByteArray>

namespace platform::backend {

// On X11, serves large clipboard data of ours to other programs in chunks
// (the INCR protocol), as clipboard tools do, so that the reader takes one
// chunk while the next is written. Qt sends data below the server's request
// limit as one property, which is far slower for megabytes and more than
// some readers take. Small data, TARGETS and everything else stay with Qt.
// Does nothing on other platforms; safe to call more than once.
void serveLargeSelectionsInChunks();

// Another program's clipboard data in `target`, read over a connection of
// its own to the X server, chunked transfers included, whatever size they
// announce. Empty when the owner refuses, sends more than `limit` bytes, or
// leaves any step unanswered for as long as Qt would wait. Does nothing
// (returns empty) on other platforms.
QByteArray readClipboardDirectly(const QByteArray &target, qsizetype limit);

} // namespace platform::backend
