// Reading through Qt's own Wayland offer, where the compositor serves no other, within bounds.
#pragma once

#include "platform/backend/clipboard/service.h"

namespace platform::backend {

// Qt's reader takes this long at most: it reads on the GUI thread, which
// takes no input meanwhile.
inline constexpr qint64 kQtReaderMs = 2'000;

// Reads `type` of the clipboard through Qt's own offer, which Qt reads on
// the GUI thread: the one way left where the compositor serves only the
// offer it made last, Qt's (weston). Qt's reader has no bounds of its own
// but its second's wait for each piece; this one stops it once it has
// taken kQtReaderMs, or once the process has grown by more than a quarter of
// the request's limit (Qt's buffer doubles as it grows, and is copied as it
// does), by putting the end of a file in place of the pipe it reads. Run on
// the GUI thread.
ReadResult readThroughQt(const ReadRequest &request, const QByteArray &type);

} // namespace platform::backend
