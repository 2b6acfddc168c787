// Reading another program's Wayland clipboard data from the pipe it writes to.
#pragma once

#include "platform/backend/clipboard/service.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace platform::backend {

// Reads the first of `request.types` that is among `offered` (the owner's
// types) on a thread of the read's own: `receive` asks the owner to write
// that type and gives the pipe's reading end, which is drained without
// blocking, within the request's bounds. A pipe that ends at once with
// nothing in it is told as Failed with the detail "closed at once": the
// compositor served another offer than ours. `done` is called on the GUI
// thread from its event loop.
std::unique_ptr<PendingRead> readOffer(const ReadRequest &request, std::vector<QByteArray> offered,
                                       std::function<int(const QByteArray &type)> receive,
                                       std::function<void(ReadResult)> done);

} // namespace platform::backend
