// The hand-over of our clipboard to a clipboard manager as the program ends.
#pragma once

#include <QtGlobal>

#include <xcb/xcb.h>

#include <functional>

namespace platform::backend {

// Asks a clipboard manager, when there is one, to keep what we put on the
// clipboard, and runs the event loop meanwhile so that whoever serves our
// clipboard gives the manager what it asks for, until it is done. Then
// gives the clipboard up, so that Qt does not try once more as it closes:
// it would wait five seconds for a manager that never answers, and refuse
// it every format over 16 MB. `msSinceLastRequest` tells how long ago our
// clipboard data was last asked for.
void handOverToClipboardManager(xcb_connection_t *connection, const std::function<qint64()> &msSinceLastRequest);

} // namespace platform::backend
