#include "clipboard_backend.h"

#include "platform/runtime_error.h"

#ifdef MENUDESIGN_X11
#include "x11_selection.h"
#endif

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

namespace platform::backend {

namespace {

class QtClipboard : public ClipboardBackend {
public:
    const QMimeData *mimeData() override { return clipboard().mimeData(); }
    void setMimeData(QMimeData *data) override { clipboard().setMimeData(data); }
    void clear() override { clipboard().clear(); }

    QByteArray data(const QMimeData &offer, const QString &format, qsizetype limit) override
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes = ClipboardBackend::data(offer, format, limit);
#ifdef MENUDESIGN_X11
        // Qt's X11 clipboard sets aside room for the size a chunked transfer
        // announces and drops the data when it cannot (an owner announcing
        // 2 GiB), although the data itself arrives. Such a picture is read
        // once more here, counting only what arrives.
        // An owner that did not answer Qt is not asked again.
        if (bytes.isEmpty() && format.startsWith(u"image/") && !clipboard().ownsClipboard()
            && timer.elapsed() < kQtClipboardTimeoutMs)
            bytes = readClipboardDirectly(format.toLatin1(), limit);
#endif
        return bytes;
    }

private:
    static QClipboard &clipboard()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            throw RuntimeError(QStringLiteral("无法访问系统剪贴板。"));
        return *clipboard;
    }
};

ClipboardBackend *installed = nullptr;

} // namespace

QByteArray ClipboardBackend::data(const QMimeData &offer, const QString &format, qsizetype limit)
{
    QByteArray bytes = offer.data(format);
    return bytes.size() <= limit ? bytes : QByteArray();
}

ClipboardBackend &clipboardBackend()
{
    static QtClipboard qt;
    return installed ? *installed : qt;
}

ClipboardBackend *setClipboardBackend(ClipboardBackend *backend)
{
    return std::exchange(installed, backend);
}

} // namespace platform::backend
