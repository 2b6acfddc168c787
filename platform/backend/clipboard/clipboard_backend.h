#pragma once

#include <QByteArray>
#include <QString>

class QMimeData;

namespace platform::backend {

// Qt's X11 clipboard waits this long for each answer of another program's
// (QXcbClipboard::clipboard_timeout), then gives up and hands back nothing,
// as it does for an owner that has nothing to give. Nothing after at least
// this long is therefore an owner that did not answer.
inline constexpr qint64 kQtClipboardTimeoutMs = 5000;
// Qt's Wayland clipboard waits this long for each piece of another
// program's data (QWaylandMimeData::readData), then gives up and hands back
// nothing, whatever came before.
inline constexpr qint64 kQtWaylandPieceWaitMs = 1000;

// The system clipboard as the clipboard functions use it. Qt's clipboard is
// the default; another backend (a clipboard that refuses, or an owner that
// answers slowly) can be put in its place for as long as it is needed.
// Every function raises RuntimeError when the clipboard cannot be reached.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;

    // What the clipboard holds now, whichever program owns it; null when
    // it holds nothing.
    virtual const QMimeData *mimeData() = 0;
    // Puts `data` on the clipboard and takes it over.
    virtual void setMimeData(QMimeData *data) = 0;
    virtual void clear() = 0;
    // The bytes of `format` in `offer`, one of this backend's mimeData(),
    // up to `limit` bytes; empty when there are none or more.
    virtual QByteArray data(const QMimeData &offer, const QString &format, qsizetype limit);
};

// The backend last installed; null when none is.
ClipboardBackend *installedClipboardBackend();

// Installs `backend` (null restores Qt's clipboard) and returns the one it
// replaces, which may be null. The caller keeps ownership.
ClipboardBackend *setClipboardBackend(ClipboardBackend *backend);

} // namespace platform::backend
