// The clipboard on X11, served and read by the program's own threads.
#pragma once

#include "server.h"

#include "platform/backend/clipboard/service.h"

#include <QObject>

#include <memory>

namespace platform::backend {

// The X11 clipboard: our content is owned and served by an X11Server, other
// programs' data read by readSelection(), and Qt's own clipboard is not
// used for either. When the server's thread dies, another is started and
// what it held is offered again.
class X11ClipboardService : public ClipboardService {
public:
    // Null when the program is not on X11 or the X server takes no
    // connection of ours.
    static std::unique_ptr<X11ClipboardService> start();
    ~X11ClipboardService() override;

    WindowSystem windowSystem() const override { return WindowSystem::X11; }
    void offer(std::shared_ptr<const ClipboardContent> content) override;
    bool holds(const ClipboardContent &content) const override;
    std::unique_ptr<PendingRead> read(const ReadRequest &request, std::function<void(ReadResult)> done) override;

    // Hands what we offer over to a clipboard manager, as the program ends.
    void handOverAtExit();

private:
    class FirstFocus;
    X11ClipboardService() = default;
    void startServer();
    void offerAgainIfEmpty();
    void restart(bool offerAgain);

    // Calls from the server's thread come through this, and are dropped
    // once the service is gone.
    QObject m_context;
    std::unique_ptr<X11Server> m_server;
    std::shared_ptr<const ClipboardContent> m_content;
    quint64 m_generation = 0;
    int m_restarts = 0;
    std::unique_ptr<FirstFocus> m_firstFocus;
};

} // namespace platform::backend
