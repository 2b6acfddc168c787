// The clipboard through Qt's own, where neither X11's nor Wayland's service runs.
#include "qt_service.h"

#include "platform/runtime_error.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace platform::backend {

namespace {

QClipboard &qtClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw RuntimeError(QStringLiteral("无法访问系统剪贴板。"));
    return *clipboard;
}

// Our content as Qt's clipboard holds it: exactly its types, each with its
// bytes. No image is handed to Qt, which would offer and encode every
// format it can write.
class ContentMimeData : public QMimeData {
public:
    explicit ContentMimeData(std::shared_ptr<const ClipboardContent> content) : m_content(std::move(content)) {}

    const ClipboardContent &content() const { return *m_content; }

    QStringList formats() const override
    {
        QStringList names;
        for (const QByteArray &name : m_content->typesOn(WindowSystem::Other))
            names.append(QString::fromLatin1(name));
        return names;
    }
    bool hasFormat(const QString &format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        const auto data = m_content->find(format.toLatin1(), WindowSystem::Other);
        return data ? QVariant(data->bytes()) : QVariant();
    }

private:
    std::shared_ptr<const ClipboardContent> m_content;
};

// A read already done, whose result is told from the event loop unless
// the read is dropped before.
class FinishedRead : public PendingRead {
public:
    ~FinishedRead() override { *m_dropped = true; }
    QString ownerName() const override { return {}; }
    std::shared_ptr<bool> dropped() const { return m_dropped; }

private:
    std::shared_ptr<bool> m_dropped = std::make_shared<bool>(false);
};

} // namespace

void QtClipboardService::offer(std::shared_ptr<const ClipboardContent> content)
{
    qtClipboard().setMimeData(new ContentMimeData(std::move(content)));
}

bool QtClipboardService::holds(const ClipboardContent &content) const
{
    QClipboard &clipboard = qtClipboard();
    const auto *ours = dynamic_cast<const ContentMimeData *>(clipboard.mimeData());
    return ours && &ours->content() == &content;
}

std::unique_ptr<PendingRead> QtClipboardService::read(const ReadRequest &request,
                                                      std::function<void(ReadResult)> done)
{
    ReadResult result;
    if (const QMimeData *data = qtClipboard().mimeData()) {
        const QStringList formats = data->formats();
        for (const QByteArray &type : request.types) {
            if (!formats.contains(QString::fromLatin1(type)))
                continue;
            result.type = type;
            result.bytes = data->data(QString::fromLatin1(type));
            // An image handed over within this process, in no encoded format.
            if (type == "application/x-qt-image" && result.bytes.isEmpty() && data->hasImage()) {
                QBuffer png(&result.bytes);
                png.open(QIODevice::WriteOnly);
                qvariant_cast<QImage>(data->imageData()).save(&png, "PNG");
            }
            result.status = result.bytes.size() > request.limit ? ReadResult::Status::TooLarge
                                                                : ReadResult::Status::Read;
            if (result.status == ReadResult::Status::TooLarge)
                result.bytes.clear();
            break;
        }
    }
    prepareResult(request, result);
    auto pending = std::make_unique<FinishedRead>();
    // Told from the event loop, as every service tells it.
    QTimer::singleShot(0, qGuiApp, [done = std::move(done), result = std::move(result),
                                    dropped = pending->dropped()]() mutable {
        if (!*dropped)
            done(std::move(result));
    });
    return pending;
}

} // namespace platform::backend
