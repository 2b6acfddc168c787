// Reading another program's clipboard data over a connection of our own to the X server.
#pragma once

#include "platform/backend/clipboard/service.h"

#include <functional>
#include <memory>

namespace platform::backend {

// Reads the clipboard's owner's data as `request` asks, on a thread and a
// connection of its own, chunked transfers included: the list of the
// owner's types first, compared with the wanted ones by atom, then the
// first wanted type it has. Every step is bounded: the owner's answer to
// each question by request.answerMs, each chunk after the first by the
// same, the whole read by request.totalMs, its bytes by request.limit,
// checked before they are taken from the server. `done` is called on the
// GUI thread from its event loop. Destroying the returned read stops it
// within a few milliseconds.
std::unique_ptr<PendingRead> readSelection(const ReadRequest &request, std::function<void(ReadResult)> done);

} // namespace platform::backend
