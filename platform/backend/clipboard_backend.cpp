#include "clipboard_backend.h"

#include "platform/runtime_error.h"

#ifdef MENUDESIGN_X11
#include "x11_selection.h"
#endif

#include <QClipboard>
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
#ifdef MENUDESIGN_X11
        // Another program's picture is read over a connection of our own.
        // Qt's X11 clipboard waits five seconds for it, too short for a
        // program that encodes a large picture before it answers, and sets
        // aside room for the size a chunked transfer announces, dropping
        // the data when it cannot (an owner announcing 2 GiB). The caller
        // has just had the owner's TARGETS, so the owner is there.
        if (format.startsWith(u"image/") && !clipboard().ownsClipboard()
            && QGuiApplication::platformName() == u"xcb")
            return readClipboardPatiently(format.toLatin1(), limit);
#endif
        return ClipboardBackend::data(offer, format, limit);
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
