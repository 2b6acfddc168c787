// The UTF-8 of a copied text, made on a worker thread while it is offered.
#include "utf8_job.h"

#include <algorithm>

namespace platform::backend {

namespace {

// Characters converted between two publications of what is ready.
constexpr qsizetype kPieceChars = 32 * 1024;

} // namespace

Utf8Job::Utf8Job(QString text)
    // A UTF-16 unit becomes at most three bytes; a pair of them, four.
    : m_text(std::move(text)), m_utf8(3 * m_text.size(), Qt::Uninitialized), m_base(m_utf8.constData())
{
    m_worker = std::thread([this] { convert(); });
}

Utf8Job::~Utf8Job()
{
    m_cancelled = true;
    m_worker.join();
}

void Utf8Job::convert()
{
    char *const start = m_utf8.data(); // not shared yet: m_base, not a copy
    char *out = start;
    for (qsizetype at = 0; at < m_text.size() && !m_cancelled;) {
        qsizetype length = std::min(kPieceChars, m_text.size() - at);
        // A pair of surrogates stays in one piece.
        if (at + length < m_text.size() && m_text.at(at + length - 1).isHighSurrogate())
            ++length;
        // Converted as QString::toUtf8() converts the whole, lone
        // surrogates included, which a stateful encoder would not.
        const QByteArray piece = QStringView(m_text).sliced(at, length).toUtf8();
        out = std::copy(piece.begin(), piece.end(), out);
        at += length;
        published(out - start, false);
    }
    // Shrinking keeps the buffer where it is, so views of it stay valid.
    m_utf8.resize(out - start);
    published(out - start, true);
}

void Utf8Job::published(qsizetype ready, bool finished)
{
    PendingCallbacks::Due due;
    {
        const std::lock_guard lock(m_mutex);
        m_ready.store(ready, std::memory_order_release);
        m_finished = finished;
        due = m_pending.take(ready, finished);
    }
    if (finished)
        m_changed.notify_all();
    due.run();
}

bool Utf8Job::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

QByteArray Utf8Job::bytes() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finished; });
    return m_utf8;
}

QByteArrayView Utf8Job::readyBytes() const
{
    return QByteArrayView(m_base, m_ready.load(std::memory_order_acquire));
}

void Utf8Job::whenMoreThan(qsizetype have, std::function<void()> more) const
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_finished && m_ready.load() <= have) {
            m_pending.addReader(have, std::move(more));
            return;
        }
    }
    more();
}

void Utf8Job::whenFinished(QObject *context, std::function<void()> finished) const
{
    const std::lock_guard lock(m_mutex);
    if (m_finished)
        callLater(context, std::move(finished));
    else
        m_pending.addWaiter(context, std::move(finished));
}

} // namespace platform::backend
