// Bytes of our clipboard data, as other programs are given them.
#include "encoded_data.h"

#include <algorithm>

namespace platform::backend {

namespace {

// The bytes never change after construction, so no lock is needed, and a reader is called at once
// on the asking thread, whatever count it gives.
class FinishedData : public EncodedData {
public:
    explicit FinishedData(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    bool isFinished() const override { return true; }
    bool hasFailed() const override { return false; }
    QByteArray bytes() const override { return m_bytes; }
    QByteArrayView readyBytes() const override { return m_bytes; }
    void whenMoreThan(qsizetype, std::function<void()> more) const override { more(); }

private:
    QByteArray m_bytes;
};

} // namespace

std::shared_ptr<const EncodedData> finishedData(QByteArray bytes)
{
    return std::make_shared<FinishedData>(std::move(bytes));
}

bool MadeData::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

bool MadeData::hasFailed() const
{
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

QByteArray MadeData::bytes() const
{
    waitForFinish();
    // whole() runs without m_mutex held: PngJob::whole() takes the stream mutex, and progressed()
    // holds that one while publish() and finish() take m_mutex, so nesting them the other way
    // round could deadlock.
    return hasFailed() ? QByteArray() : whole();
}

QByteArrayView MadeData::readyBytes() const
{
    // The count is published after the bytes it covers are written.
    const qsizetype ready = m_ready.load(std::memory_order_acquire);
    // The base is loaded after the count, the reverse of publish(); loaded first, it could still
    // be null beside a count published a moment later.
    return QByteArrayView(m_base.load(std::memory_order_acquire), ready);
}

void MadeData::whenMoreThan(qsizetype have, std::function<void()> more) const
{
    {
        const std::lock_guard lock(m_mutex);
        // Tested and queued under the lock publish() and finish() take, so no progress slips in
        // between unseen. With have at 100, 100 ready bytes wait and 101 do not.
        if (!m_finished && m_ready.load() <= have) {
            m_readers.emplace_back(have, std::move(more));
            return;
        }
    }
    more();
}

void MadeData::publish(const char *base, qsizetype ready)
{
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(m_mutex);
        m_base.store(base, std::memory_order_release);
        m_ready.store(ready, std::memory_order_release);
        due = takeDue(ready, false);
    }
    // Readers run with m_mutex released, so other threads can query or register meanwhile.
    for (std::function<void()> &reader : due)
        reader();
}

void MadeData::finish(bool failed)
{
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_failed = failed;
        // The end releases every waiting reader, including those whose count was never reached.
        due = takeDue(m_ready.load(), true);
    }
    m_finishedChanged.notify_all();
    for (std::function<void()> &reader : due)
        reader();
}

void MadeData::waitForFinish() const
{
    std::unique_lock lock(m_mutex);
    m_finishedChanged.wait(lock, [this] { return m_finished; });
}

// Call with m_mutex held. Readers still waiting are moved to the front and the rest taken out, so
// each is called only once; partition does not keep their order.
std::vector<std::function<void()>> MadeData::takeDue(qsizetype ready, bool finished)
{
    std::vector<std::function<void()>> due;
    const auto kept = std::partition(m_readers.begin(), m_readers.end(),
                                     [&](const Reader &reader) { return !finished && ready <= reader.first; });
    for (auto it = kept; it != m_readers.end(); ++it)
        due.push_back(std::move(it->second));
    m_readers.erase(kept, m_readers.end());
    return due;
}

} // namespace platform::backend
