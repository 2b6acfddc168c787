// The clipboard on X11, served and read by the program's own threads.
#include "service.h"

#include "selection_reader.h"

#include "platform/runtime_error.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

namespace platform::backend {

namespace {

// A clipboard manager may take this long to take what we offer as the
// program ends; one that asks for nothing for a quarter of a second is
// taken as done sooner.
constexpr qint64 kHandOverLimitMs = 5'000;

// A server whose connection keeps breaking is started again this often at
// most, so that a broken X server does not keep the program busy.
constexpr int kMaxRestarts = 5;

} // namespace

std::unique_ptr<X11ClipboardService> X11ClipboardService::start()
{
    if (QGuiApplication::platformName() != u"xcb")
        return nullptr;
    std::unique_ptr<X11ClipboardService> service(new X11ClipboardService);
    service->startServer();
    if (!service->m_server)
        return nullptr;
    return service;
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
