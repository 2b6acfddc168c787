/*
 * Wraps bytes that exist already as an EncodedPicture that is finished from the start.
 */
#include "encoded_picture.h"

#include <QMetaObject>
#include <QObject>

namespace platform::backend {

namespace {

class FinishedPicture : public EncodedPicture {
public:
    explicit FinishedPicture(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool isFinished() const override { return true; }
    QByteArray bytes() const override { return m_bytes; }
    void whenFinished(QObject *context, std::function<void()> finished) const override
    {
        // Queued even on the context's own thread, so the callback runs after this function
        // returns; it is dropped if the context is destroyed first.
        QMetaObject::invokeMethod(context, std::move(finished), Qt::QueuedConnection);
    }

private:
    QByteArray m_bytes;
};

} // namespace

std::shared_ptr<const EncodedPicture> finishedPicture(QByteArray bytes)
{
    return std::make_shared<FinishedPicture>(std::move(bytes));
}

} // namespace platform::backend
