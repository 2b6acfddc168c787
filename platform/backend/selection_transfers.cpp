/*
 * Keeps the place of each chunked clipboard transfer, keyed by window and property. start()
 * registers the data, each next() hands out the following piece, and an empty piece ends and
 * removes the transfer. dropWindow() and dropIdle() remove those that will not get that far.
 */
#include "selection_transfers.h"

#include <algorithm>

namespace platform::backend {

SelectionTransfers::Start SelectionTransfers::start(quint32 window, quint32 property, quint32 type,
                                                    const QByteArray &data, qint64 now)
{
    const quint64 id = key(window, property);
    // A new request on the same property replaces the transfer there.
    if (!m_transfers.contains(id) && countTo(window) >= kPerWindow)
        return Start::TooMany;
    m_transfers.insert(id, Transfer{type, data, 0, now});
    return Start::Started;
}

std::optional<SelectionTransfers::Chunk> SelectionTransfers::next(quint32 window, quint32 property,
                                                                  qint64 now)
{
    const auto found = m_transfers.find(key(window, property));
    if (found == m_transfers.end())
        return std::nullopt;
    Transfer &transfer = found.value();
    // 1,000,000 bytes go out as 393,216, 393,216 and 213,568, then 0 to end the transfer.
    const qsizetype length = std::min(kChunk, transfer.data.size() - transfer.sent);
    // The view points into the transfer's data, so use it before the transfer is replaced or
    // dropped.
    Chunk chunk{transfer.type, QByteArrayView(transfer.data.constData() + transfer.sent, length), false};
    transfer.sent += length;
    transfer.lastActive = now;
    if (length == 0) {
        m_transfers.erase(found);
        // Asked after the erase, or this transfer would count itself.
        chunk.windowDone = !hasTransfersTo(window);
    }
    return chunk;
}

void SelectionTransfers::dropWindow(quint32 window)
{
    m_transfers.removeIf([window](const auto &entry) { return windowOf(entry.key()) == window; });
}

QList<quint32> SelectionTransfers::dropIdle(qint64 now)
{
    QList<quint32> dropped;
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if (now - it->lastActive >= kIdleLimitMs) {
            dropped.append(windowOf(it.key()));
            it = m_transfers.erase(it);
        } else {
            ++it;
        }
    }
    // Checked after the loop, when all idle transfers are gone; a window with one still active is
    // left out.
    dropped.removeIf([this](quint32 window) { return hasTransfersTo(window); });
    // A window with several idle transfers was appended once for each; unique() needs equal
    // entries side by side.
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    return dropped;
}

bool SelectionTransfers::hasTransfersTo(quint32 window) const
{
    return countTo(window) > 0;
}

int SelectionTransfers::countTo(quint32 window) const
{
    return int(std::count_if(m_transfers.keyBegin(), m_transfers.keyEnd(),
                             [window](quint64 id) { return windowOf(id) == window; }));
}

} // namespace platform::backend
