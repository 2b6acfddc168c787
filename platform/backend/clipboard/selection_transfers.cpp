/*
 * Tracks chunked transfers in one hash, keyed by window and property, and moves each on as its
 * reader asks and its data grows. start() enters a transfer, ask() marks it as wanting a chunk,
 * and due() hands out that chunk and clears the mark, so every chunk needs an ask() of its own.
 * What due() must leave waiting, newlyStalled() reports with the size to wait for. Ended or idle
 * transfers leave the hash, and their windows are reported once nothing else goes there.
 */
#include "selection_transfers.h"

#include <algorithm>

namespace platform::backend {

SelectionTransfers::Start SelectionTransfers::start(quint32 window, quint32 property, quint32 type,
                                                    std::shared_ptr<const EncodedData> data, qint64 now)
{
    // Replacing a transfer raises neither count, so it is let through even when both limits are
    // reached.
    const quint64 id = key(window, property);
    // A new request on the same property replaces the transfer there.
    if (!m_transfers.contains(id) && (countToClient(window) >= kPerClient || m_transfers.size() >= kMax))
        return Start::TooMany;
    m_transfers.insert(id, Transfer{type, std::move(data), 0, now});
    return Start::Started;
}

bool SelectionTransfers::ask(quint32 window, quint32 property, qint64 now)
{
    const auto found = m_transfers.find(key(window, property));
    if (found == m_transfers.end())
        return false;
    found->asked = true;
    // A new chunk is a new wait, so newlyStalled() may list the transfer again.
    found->stallListed = false;
    found->lastActive = now;
    return true;
}

QList<SelectionTransfers::Chunk> SelectionTransfers::due(qint64 now)
{
    QList<Chunk> chunks;
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        Transfer &transfer = it.value();
        if (!transfer.asked) {
            ++it;
            continue;
        }
        // Whether it is finished is asked first: bytes made after that
        // answer are sent with the next chunk, never left out.
        const bool finished = transfer.data->isFinished();
        if (finished && transfer.data->hasFailed()) {
            chunks.append({windowOf(it.key()), quint32(it.key()), transfer.type, {}, true, false});
            it = m_transfers.erase(it);
            continue;
        }
        const QByteArrayView ready = transfer.data->readyBytes();
        const qsizetype length = std::min(kChunk, ready.size() - transfer.sent);
        // A short chunk goes out only as the last one. Finished data of 900'000 bytes goes as
        // 400'000, 400'000 and 100'000, then an empty chunk at the fourth ask.
        if (length == kChunk || (finished && length > 0)) {
            chunks.append({windowOf(it.key()), quint32(it.key()), transfer.type, ready.sliced(transfer.sent, length),
                           false, false});
            transfer.sent += length;
            transfer.asked = false;
            transfer.lastActive = now;
            ++it;
        } else if (finished) {
            chunks.append({windowOf(it.key()), quint32(it.key()), transfer.type, {}, false, false});
            it = m_transfers.erase(it);
        } else {
            ++it;
        }
    }
    // Worked out after the loop, since another transfer to the same window may have ended later in
    // the same pass.
    for (Chunk &chunk : chunks)
        chunk.windowDone = chunk.bytes.isEmpty() && !hasTransfersTo(chunk.window);
    return chunks;
}

QList<SelectionTransfers::Stalled> SelectionTransfers::newlyStalled()
{
    QList<Stalled> stalled;
    for (Transfer &transfer : m_transfers) {
        if (transfer.asked && !transfer.stallListed) {
            transfer.stallListed = true;
            // One byte short of a full chunk: with 400'000 sent this is 799'999, so the 800'000th
            // byte makes the chunk due.
            stalled.append({transfer.data, transfer.sent + kChunk - 1});
        }
    }
    return stalled;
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
    dropped.removeIf([this](quint32 window) { return hasTransfersTo(window); });
    // A window with two idle transfers is listed twice, and std::unique removes only neighbouring
    // duplicates.
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    return dropped;
}

bool SelectionTransfers::hasTransfersTo(quint32 window) const
{
    return countTo(window) > 0;
}

int SelectionTransfers::countToClient(quint32 window) const
{
    // With the default mask, windows 0x00400001 and 0x00400007 both give 0x00400000 and count as
    // one client.
    const quint32 client = clientOf(window);
    return int(std::count_if(m_transfers.keyBegin(), m_transfers.keyEnd(),
                             [this, client](quint64 id) { return clientOf(windowOf(id)) == client; }));
}

int SelectionTransfers::countTo(quint32 window) const
{
    return int(std::count_if(m_transfers.keyBegin(), m_transfers.keyEnd(),
                             [window](quint64 id) { return windowOf(id) == window; }));
}

} // namespace platform::backend
