// The clipboard on Wayland, served and read through the program's own data device.
#pragma once

#include "platform/backend/clipboard/service.h"

#include <QObject>

#include <memory>

namespace platform::backend {

class WaylandOffers;

// The Wayland clipboard: a data device and data sources of the program's
// own on Qt's connection, on an event queue that a thread of its own
// dispatches. Our content is offered through a source of ours and written
// to each reader off the GUI thread; other programs' data is read through
// the offers our device is sent, from a pipe that a thread of the read's
// own drains. Where the compositor serves only the offer it made last
// (weston makes ours first, then Qt's), the read falls back to Qt's
// reader, which waits on the GUI thread.
class WaylandClipboardService : public ClipboardService {
public:
    // Null when the program is not on Wayland or the compositor offers no
    // clipboard.
    static std::unique_ptr<WaylandClipboardService> start();
    ~WaylandClipboardService() override;

    WindowSystem windowSystem() const override { return WindowSystem::Wayland; }
    // A compositor takes only one change of the clipboard for each input
    // event, so the content goes on the clipboard once the GUI thread is
    // back in its event loop: a Clear followed by a Copy in one command
    // leaves the Copy's data.
    void offer(std::shared_ptr<const ClipboardContent> content) override;
    bool holds(const ClipboardContent &content) const override;
    std::unique_ptr<PendingRead> read(const ReadRequest &request, std::function<void(ReadResult)> done) override;

    // Owns the clipboard with nothing, as of the input event with `serial`.
    bool emptyWithSerial(uint32_t serial);

private:
    WaylandClipboardService() = default;

    std::unique_ptr<WaylandOffers> m_offers;
    // What was offered last, and what is still to go on the clipboard once
    // the event loop is back.
    std::shared_ptr<const ClipboardContent> m_content;
    std::shared_ptr<const ClipboardContent> m_next;
    QObject m_context;
};

} // namespace platform::backend
