#pragma once

#include "encoded_data.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <memory>

namespace platform::backend {

// The chunked (INCR) transfers of clipboard data under way, each to one
// property of one requestor window. The data of a transfer may still be in
// the making: each chunk is sent once the reader has asked for it and its
// bytes are there, a whole chunk's or the last ones (a reader takes each
// chunk in a round trip through the X server, and some grow their copy of
// the data with each). Transfers of the same data share one copy of it; each
// keeps only its place in it. Times are milliseconds on any clock that does
// not go backwards.
//
// The windows of one program count together: the X server gives each of
// its clients a range of resource ids, and `clientMask` (its
// resource_id_mask) names the bits that vary within the range.
class SelectionTransfers {
public:
    explicit SelectionTransfers(quint32 clientMask = 0x001FFFFF) : m_clientMask(clientMask) {}

    // The size of each chunk, and the size from which data goes in chunks:
    // the most Tk reads of a property at once (GTK and xclip take any).
    static constexpr qsizetype kChunk = 400'000;
    // Transfers one program may have under way at once, over all its
    // windows. A reader takes one target at a time; a few allow for a
    // MULTIPLE request or a clipboard manager taking several at once.
    static constexpr int kPerClient = 4;
    // Transfers under way at once, to all windows.
    static constexpr int kMax = 64;
    // A transfer whose reader took no chunk for this long is dropped. A
    // reader that stops for a while (a paste into a busy program, a user
    // looking at a prompt) resumes within seconds; one a minute late has
    // gone or stopped reading for good.
    static constexpr qint64 kIdleLimitMs = 60'000;

    enum class Start { Started, TooMany };
    Start start(quint32 window, quint32 property, quint32 type, std::shared_ptr<const EncodedData> data,
                qint64 now);

    // The reader has deleted `property` of `window`, asking for the next
    // chunk. Returns whether a transfer goes there.
    bool ask(quint32 window, quint32 property, qint64 now);

    struct Chunk {
        quint32 window;
        quint32 property;
        quint32 type;
        QByteArrayView bytes; // empty at the end of the transfer
        // The data could not be made whole: nothing is to be sent, neither
        // this nor an end, so that the reader never takes what it has for
        // the whole; it gives up waiting instead.
        bool abandoned;
        // Whether, with this chunk, the window has no transfer left.
        bool windowDone;
    };
    // The chunks that can be sent now: one for each transfer whose reader
    // has asked and whose next bytes are made, an empty one that ends a
    // transfer whose data is all sent, or an abandoned one for a transfer
    // whose data failed. The bytes stay valid while their transfer is under
    // way, that is until the chunk that ends it is due or it is dropped.
    QList<Chunk> due(qint64 now);

    // The data of each transfer whose reader waits for bytes not yet made,
    // and `have`: once more than `have` bytes are ready (or the data is
    // finished), its chunk is due. Each is listed once per chunk asked for.
    struct Stalled {
        std::shared_ptr<const EncodedData> data;
        qsizetype have;
    };
    QList<Stalled> newlyStalled();

    // Drops every transfer to `window`, as when it is destroyed.
    void dropWindow(quint32 window);
    // Drops the transfers idle for kIdleLimitMs and returns the windows
    // that are left with none.
    QList<quint32> dropIdle(qint64 now);

    bool hasTransfersTo(quint32 window) const;
    qsizetype size() const { return m_transfers.size(); }
    quint32 clientOf(quint32 window) const { return window & ~m_clientMask; }

private:
    struct Transfer {
        quint32 type;
        std::shared_ptr<const EncodedData> data;
        qsizetype sent = 0;
        qint64 lastActive = 0;
        bool asked = false;
        bool stallListed = false;
    };
    static quint64 key(quint32 window, quint32 property) { return quint64(window) << 32 | property; }
    static quint32 windowOf(quint64 key) { return quint32(key >> 32); }
    int countTo(quint32 window) const;
    int countToClient(quint32 window) const;

    quint32 m_clientMask;
    QHash<quint64, Transfer> m_transfers;
};

} // namespace platform::backend
