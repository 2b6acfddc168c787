#include "shown_part.h"

#include "worker_pools.h"

#include <QMutex>

namespace platform::backend {

namespace {

QMutex partSizeMutex;
QSize largestPart;

} // namespace

void noteShownPartSize(QSize size)
{
    // A box that will show pictures is there: the threads that read and
    // decode them are made now rather than at the first picture.
    startWorkerThreads();
    const QMutexLocker lock(&partSizeMutex);
    largestPart = largestPart.expandedTo(size);
}

QSize shownPartSize()
{
    const QMutexLocker lock(&partSizeMutex);
    return largestPart;
}

QImage grownPreview(const QImage &small, int scale, QSize part)
{
    // One pixel more than the part covers, so that the smoothing at the
    // part's right and bottom edges blends with what lies beyond them.
    const QSize covered((part.width() + scale - 1) / scale + 1, (part.height() + scale - 1) / scale + 1);
    const QImage corner = small.copy(QRect(QPoint(0, 0), covered.boundedTo(small.size())));
    if (corner.isNull())
        return {};
    return corner.scaled(corner.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .copy(QRect(QPoint(0, 0), part));
}

} // namespace platform::backend
