#include "clipboard.h"

#include "backend/clipboard/content.h"
#include "backend/clipboard/foreign_types.h"
#include "backend/clipboard/qt_service.h"
#include "backend/clipboard/service.h"
#include "backend/widgets/error_report.h"
#include "backend/widgets/waiting.h"
#include "runtime_error.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>

#include <memory>
#include <new>
#include <utility>

namespace platform::Clipboard {

namespace {

// Quiet unless asked for (QT_LOGGING_RULES="menudesign.clipboard.info=true"):
// one line for each read of another program's data, as it ends.
Q_LOGGING_CATEGORY(lcClipboard, "menudesign.clipboard", QtWarningMsg)

using backend::ClipboardContent;
using backend::ReadRequest;
using backend::ReadResult;

// Another program may take this long to answer each question about its
// data: as long as Qt's own X11 clipboard waits for each answer.
constexpr qint64 kAnswerMs = 5'000;
// A program that encodes a large picture before it answers sends nothing
// of it for many seconds.
constexpr qint64 kPictureFirstBytesMs = 30'000;
// However it trickles in, a read ends after this long. The user may give up
// sooner: the window goes on meanwhile, and Esc ends the wait.
constexpr qint64 kTextTotalMs = 30'000;
constexpr qint64 kPictureTotalMs = 60'000;

backend::ClipboardService &service()
{
    if (backend::ClipboardService *running = backend::clipboardService())
        return *running;
    static backend::QtClipboardService qt;
    return qt;
}

// What this program put on the clipboard last.
std::shared_ptr<const ClipboardContent> &offered()
{
    static std::shared_ptr<const ClipboardContent> content;
    return content;
}

void offer(std::shared_ptr<const ClipboardContent> content)
{
    static constexpr const char *kinds[] = {"nothing", "text", "a picture"};
    qCInfo(lcClipboard, "offered: %s", kinds[int(content->kind())]);
    service().offer(content);
    offered() = std::move(content);
}

// Our own content, while it is what the clipboard holds.
const ClipboardContent *ours()
{
    const std::shared_ptr<const ClipboardContent> &content = offered();
    return content && service().holds(*content) ? content.get() : nullptr;
}

// Tells the user, from the GUI thread, that a copied picture's PNG could
// not be made.
void reportPngFailure(const QString &failure)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, [failure] {
        dispatch([failure] {
            throw RuntimeError(QStringLiteral("无法把图片复制到剪贴板。"),
                               failure == u"out of memory"
                                   ? QStringLiteral("内存不足，无法为其他程序准备图片。")
                                   : QStringLiteral("为其他程序准备图片时出错（%1）。").arg(failure));
        });
    }, Qt::QueuedConnection);
}

QString megabytes(qint64 bytes)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(double(bytes) / (1024 * 1024), 'f', 0);
}

// Reads another program's data as `request` asks, the window going on
// meanwhile; raises Abandoned when the user moves on first.
ReadResult readFromOwner(const ReadRequest &request)
{
    ReadResult result;
    std::unique_ptr<backend::PendingRead> pending;
    Waiting waiting([&pending] { return pending ? pending->ownerName() : QString(); });
    pending = service().read(request, [&](ReadResult read) {
        result = std::move(read);
        waiting.finish();
    });
    if (waiting.exec() == Waiting::Outcome::Abandoned) {
        pending.reset(); // stops the read; its result is never told
        qCInfo(lcClipboard, "read ended: abandoned");
        throw Abandoned();
    }
    qCInfo(lcClipboard, "read ended: status %d, type %s, %lld bytes", int(result.status), result.type.constData(),
           qint64(result.bytes.size()));
    return result;
}

// Raises the report for a read of `what` that did not end with its bytes.
void refuseFailedRead(const ReadResult &result, const QString &what, qint64 limit)
{
    const QString failed = QStringLiteral("无法从剪贴板读取%1。").arg(what);
    switch (result.status) {
    case ReadResult::Status::NoAnswer:
        throw RuntimeError(failed, QStringLiteral("当前占有剪贴板的程序没有响应。"));
    case ReadResult::Status::TooSlow:
        throw RuntimeError(failed, QStringLiteral("当前占有剪贴板的程序迟迟没有交完数据，已停止等待。"));
    case ReadResult::Status::OwnerGone:
        throw RuntimeError(failed, QStringLiteral("当前占有剪贴板的程序没有交完数据就退出了。"));
    case ReadResult::Status::TooLarge:
        throw RuntimeError(failed, QStringLiteral("剪贴板中的%1超过 %2 MB，无法粘贴。").arg(what, megabytes(limit)));
    case ReadResult::Status::Read:
    case ReadResult::Status::NoneOffered:
    case ReadResult::Status::Failed:
        break;
    }
}

} // namespace

void Clear()
{
    offer(ClipboardContent::empty());
}

void SetText(const QString &text)
{
    offer(ClipboardContent::ofText(text));
}

Text GetText()
{
    if (const ClipboardContent *content = ours())
        return content->kind() == ClipboardContent::Kind::Text ? content->text() : QString();
    ReadRequest request{backend::textTypesWanted(service().windowSystem()), backend::kMaxPastedTextBytes,
                        kAnswerMs, kAnswerMs, kTextTotalMs, {}};
    // The text is made from its bytes on the reader's thread, the bytes
    // going as it is made, and it goes into the box in the same pieces.
    request.prepare = [](ReadResult &read) {
        read.text = backend::textOf(read.type, std::exchange(read.bytes, QByteArray()));
    };
    ReadResult result = readFromOwner(request);
    refuseFailedRead(result, QStringLiteral("文字"), request.limit);
    // An owner that refuses its text, or has none, gives nothing to paste.
    if (result.status != ReadResult::Status::Read)
        return {};
    return Text(std::move(result.text));
}

void SetData(const Picture &picture)
{
    offer(ClipboardContent::ofPicture(picture, reportPngFailure));
}

Picture GetData()
{
    if (const ClipboardContent *content = ours())
        return content->kind() == ClipboardContent::Kind::Picture ? content->picture() : Picture();
    const ReadRequest request{backend::pictureTypesWanted(), kMaxPictureFileBytes, kAnswerMs,
                              kPictureFirstBytesMs, kPictureTotalMs, {}};
    const ReadResult result = readFromOwner(request);
    refuseFailedRead(result, QStringLiteral("图片"), request.limit);
    if (result.status != ReadResult::Status::Read || result.bytes.isEmpty())
        return {};
    return decodePicture(result.bytes, QStringLiteral("剪贴板中的图片"));
}

} // namespace platform::Clipboard
