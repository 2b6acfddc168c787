#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <optional>

namespace platform::backend {

// The chunked (INCR) transfers of clipboard data under way, each to one
// property of one requestor window. Transfers of the same data share one
// copy of it; each keeps only its place in it. Times are milliseconds on
// any clock that does not go backwards.
class SelectionTransfers {
public:
    // The size of each chunk, and the size from which data goes in chunks.
    // Tk reads at most 400,000 bytes of a property; GTK and xclip take any.
    static constexpr qsizetype kChunk = 384 * 1024;
    // Transfers one requestor window may have under way at once. A reader
    // takes one target at a time; a few allow for a MULTIPLE-like burst.
    static constexpr int kPerWindow = 4;
    // A transfer whose reader took no chunk for this long is dropped. A
    // reader that stops for a while (a paste into a busy program, a user
    // looking at a prompt) resumes within seconds; one a minute late has
    // gone or stopped reading for good.
    static constexpr qint64 kIdleLimitMs = 60'000;

    enum class Start { Started, TooMany };
    Start start(quint32 window, quint32 property, quint32 type, const QByteArray &data, qint64 now);

    struct Chunk {
        quint32 type;
        QByteArrayView bytes; // empty at the end of the transfer
        // Whether, with this chunk, the window has no transfer left.
        bool windowDone;
    };
    // The chunk that follows the requestor's deleting `property` of
    // `window`: the next piece of the data, or an empty one that ends the
    // transfer. Nothing when no transfer goes there.
    std::optional<Chunk> next(quint32 window, quint32 property, qint64 now);

    // Drops every transfer to `window`, as when it is destroyed.
    void dropWindow(quint32 window);
    // Drops the transfers idle for kIdleLimitMs and returns the windows
    // that are left with none.
    QList<quint32> dropIdle(qint64 now);

    bool hasTransfersTo(quint32 window) const;
    qsizetype size() const { return m_transfers.size(); }

private:
    struct Transfer {
        quint32 type;
        QByteArray data;
        qsizetype sent = 0;
        qint64 lastActive = 0;
    };
    static quint64 key(quint32 window, quint32 property) { return quint64(window) << 32 | property; }
    static quint32 windowOf(quint64 key) { return quint32(key >> 32); }
    int countTo(quint32 window) const;

    QHash<quint64, Transfer> m_transfers;
};

} // namespace platform::backend
