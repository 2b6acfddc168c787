// The clipboard on X11, served and read by the program's own threads.
#include "service.h"

#include "selection_reader.h"

#include "platform/runtime_error.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace platform::backend {

namespace {

// A clipboard manager may take this long to take what we offer as the
// program ends; one that asks for nothing for a quarter of a second is
// taken as done sooner.
constexpr qint64 kHandOverLimitMs = 5'000;

// The bridge may take the window's getting the keyboard only a moment
// after the program does; the emptying is made once more then.
constexpr int kSecondTryMs = 300;

// A server whose connection keeps breaking is started again this often at
// most, so that a broken X server does not keep the program busy.
constexpr int kMaxRestarts = 5;

} // namespace

// The bridges between Xwayland and Wayland programs of some compositors
// (kwin, sway) pass on an X11 program's clipboard only while one of its
// windows has the keyboard, and when one gets it they give the X11 side the
// Wayland clipboard: the start-up emptying, made before the window is
// shown, would not reach Wayland programs there, and the earlier owner's
// data would come back. It is made again when a window of the program
// first gets the keyboard, and once more a moment later, after the bridge.
class X11ClipboardService::FirstFocus : public QObject {
public:
    // A filter that goes is taken off the application by Qt itself, which
    // may be ending by then.
    explicit FirstFocus(X11ClipboardService &service) : m_service(service) { qApp->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && !std::exchange(m_seen, true)) {
            qApp->removeEventFilter(this);
            m_service.offerAgainIfEmpty();
            QTimer::singleShot(kSecondTryMs, this, [this] { m_service.offerAgainIfEmpty(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    X11ClipboardService &m_service;
    bool m_seen = false;
};

std::unique_ptr<X11ClipboardService> X11ClipboardService::start()
{
    if (QGuiApplication::platformName() != u"xcb")
        return nullptr;
    std::unique_ptr<X11ClipboardService> service(new X11ClipboardService);
    service->startServer();
    if (!service->m_server)
        return nullptr;
    service->m_firstFocus = std::make_unique<FirstFocus>(*service);
    return service;
}

X11ClipboardService::~X11ClipboardService() = default;

void X11ClipboardService::offerAgainIfEmpty()
{
    if (m_server && m_content && m_content->kind() == ClipboardContent::Kind::Empty)
        m_generation = m_server->offer(m_content);
}

void X11ClipboardService::startServer()
{
    m_server = X11Server::start([context = &m_context, this](bool holding) {
        QMetaObject::invokeMethod(context, [this, holding] { restart(holding); }, Qt::QueuedConnection);
    });
}

void X11ClipboardService::restart(bool offerAgain)
{
    qWarning("menudesign: the clipboard's connection to the X server broke; starting another");
    m_server.reset();
    if (++m_restarts > kMaxRestarts)
        return;
    startServer();
    if (m_server && offerAgain && m_content)
        m_generation = m_server->offer(m_content);
}

void X11ClipboardService::offer(std::shared_ptr<const ClipboardContent> content)
{
    if (!m_server || m_server->ended())
        throw RuntimeError(QStringLiteral("无法访问系统剪贴板。"),
                           QStringLiteral("与 X 服务器的剪贴板连接已中断。"));
    m_content = std::move(content);
    m_generation = m_server->offer(m_content);
}

bool X11ClipboardService::holds(const ClipboardContent &content) const
{
    return m_server && m_content.get() == &content && m_server->holds(m_generation);
}

std::unique_ptr<PendingRead> X11ClipboardService::read(const ReadRequest &request,
                                                       std::function<void(ReadResult)> done)
{
    return readSelection(request, std::move(done));
}

void X11ClipboardService::handOverAtExit()
{
    if (m_server)
        m_server->handOver(kHandOverLimitMs);
}

} // namespace platform::backend
