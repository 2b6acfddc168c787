/*
 * Presents bytes that exist already through the interface of data still being made, so that
 * whoever serves them needs no separate path.
 */
#include "encoded_data.h"

#include <QMetaObject>
#include <QObject>

namespace platform::backend {

namespace {

class FinishedData : public EncodedData {
public:
    explicit FinishedData(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool isFinished() const override { return true; }
    QByteArray bytes() const override { return m_bytes; }
    QByteArrayView readyBytes() const override { return m_bytes; }
    // Finished data ends any wait, so the threshold is ignored and `more` runs at once, inside
    // this call.
    void whenMoreThan(qsizetype, std::function<void()> more) const override { more(); }
    void whenFinished(QObject *context, std::function<void()> finished) const override
    {
        QMetaObject::invokeMethod(context, std::move(finished), Qt::QueuedConnection);
    }

private:
    QByteArray m_bytes;
};

} // namespace

std::shared_ptr<const EncodedData> finishedData(QByteArray bytes)
{
    return std::make_shared<FinishedData>(std::move(bytes));
}

} // namespace platform::backend
