/*
 * Keeps the process-wide pointer to a replaceable clipboard backend and supplies the default
 * size-limited read, which fetches the whole data before measuring it against the limit.
 */
#include "clipboard_backend.h"

#include <QMimeData>

namespace platform::backend {

namespace {

ClipboardBackend *installed = nullptr;

} // namespace

QByteArray ClipboardBackend::data(const QMimeData &offer, const QString &format, qsizetype limit)
{
    QByteArray bytes = offer.data(format);
    return bytes.size() <= limit ? bytes : QByteArray();
}

ClipboardBackend *installedClipboardBackend()
{
    return installed;
}

ClipboardBackend *setClipboardBackend(ClipboardBackend *backend)
{
    return std::exchange(installed, backend);
}

} // namespace platform::backend
