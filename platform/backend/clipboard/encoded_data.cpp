#include "encoded_data.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>

namespace platform::backend {

namespace {

class FinishedData : public EncodedData {
public:
    explicit FinishedData(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool isFinished() const override { return true; }
    QByteArray bytes() const override { return m_bytes; }
    QByteArrayView readyBytes() const override { return m_bytes; }
    void whenMoreThan(qsizetype, std::function<void()> more) const override { more(); }
    void whenFinished(QObject *context, std::function<void()> finished) const override
    {
        callLater(context, std::move(finished));
    }

private:
    QByteArray m_bytes;
};

} // namespace

void callLater(QObject *context, std::function<void()> finished)
{
    QMetaObject::invokeMethod(context, std::move(finished), Qt::QueuedConnection);
}

PendingCallbacks::Due PendingCallbacks::take(qsizetype ready, bool finished)
{
    Due due;
    const auto kept = std::partition(m_readers.begin(), m_readers.end(),
                                     [&](const auto &reader) { return !finished && ready <= reader.first; });
    for (auto it = kept; it != m_readers.end(); ++it)
        due.readers.push_back(std::move(it->second));
    m_readers.erase(kept, m_readers.end());
    if (finished)
        due.waiters.swap(m_waiters);
    return due;
}

void PendingCallbacks::Due::run()
{
    for (std::function<void()> &reader : readers)
        reader();
    for (auto &[context, finished] : waiters)
        callLater(context, std::move(finished));
}

std::shared_ptr<const EncodedData> finishedData(QByteArray bytes)
{
    return std::make_shared<FinishedData>(std::move(bytes));
}

} // namespace platform::backend
