// The clipboard through Qt's own, where neither X11's nor Wayland's service runs.
#pragma once

#include "service.h"

namespace platform::backend {

// Qt's clipboard as a ClipboardService, for platforms where the program
// runs no clipboard service of its own (Qt's offscreen platform among
// them). Other programs' data is read through Qt, which waits for it on
// the GUI thread, and our data is given them by Qt, which waits there for
// its bytes: on such platforms there are no other programs to speak of.
class QtClipboardService : public ClipboardService {
public:
    WindowSystem windowSystem() const override { return WindowSystem::Other; }
    void offer(std::shared_ptr<const ClipboardContent> content) override;
    bool holds(const ClipboardContent &content) const override;
    std::unique_ptr<PendingRead> read(const ReadRequest &request, std::function<void(ReadResult)> done) override;
};

} // namespace platform::backend
