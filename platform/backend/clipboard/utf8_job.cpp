// The UTF-8 of a copied text, made on a worker thread while it is offered.
#include "utf8_job.h"

#include <algorithm>
#include <new>

namespace platform::backend {

namespace {

// Characters converted between two publications of what is ready.
constexpr qsizetype kPieceChars = 32 * 1024;

} // namespace

Utf8Job::Utf8Job(QString text)
    // A UTF-16 unit becomes at most three bytes; a pair of them, four.
    : m_text(std::move(text)), m_utf8(3 * m_text.size(), Qt::Uninitialized)
{
    publish(m_utf8.constData(), 0);
    m_worker = std::thread([this] { convert(); });
}

Utf8Job::~Utf8Job()
{
    m_cancelled = true;
    m_worker.join();
}

void Utf8Job::convert()
{
    char *const start = m_utf8.data(); // not shared yet: the published base, not a copy
    char *out = start;
    try {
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
            publish(start, out - start);
        }
    } catch (const std::bad_alloc &) {
        finish(true);
        return;
    }
    // Shrinking keeps the buffer where it is, so views of it stay valid.
    m_utf8.resize(out - start);
    finish(m_cancelled);
}

} // namespace platform::backend
