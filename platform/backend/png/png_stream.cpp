/*
 * Turns a picture into a PNG on several threads while a reader can already take the finished front
 * of it. A coordinator thread lays out one output buffer, has the way of writing chosen from a
 * sample, then lets workers make strips of rows in any order, each strip an IDAT chunk. Finished
 * strips are put in picture order and the atomic `ready` is raised behind them; bytes below it no
 * longer change. The other progress is shared under one mutex. Each run ends in either done or
 * failed, which the blocking accessors wait for.
 */
#include "png_stream.h"

#include "png_stream_state.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace platform {

using namespace png;

// The last strip takes what is left: 100 rows in strips of 32 make three full strips and one of 4
// rows.
int PngStream::State::stripRowsOf(int strip) const
{
    return std::min(options.stripRows, image.height() - strip * options.stripRows);
}

// Packs row y alone, so that workers can convert different rows at once. `scratch` belongs to the
// caller and keeps the converted row alive while it is read.
void PngStream::State::pixels(int y, uchar *to, QImage &scratch) const
{
    const QImage *source = &image;
    int row = y;
    const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() != wanted) {
        // This QImage only wraps the row's memory, so just one line is converted. Its colour table
        // is not part of that memory and has to be set for indexed formats.
        QImage line(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
        line.setColorTable(image.colorTable());
        scratch = line.convertToFormat(wanted);
        // Qt reports a failed allocation by a null image; as bad_alloc it reaches run(), which
        // fails the stream with "out of memory".
        if (scratch.isNull())
            throw std::bad_alloc();
        source = &scratch;
        row = 0;
    }
    const auto *in = reinterpret_cast<const QRgb *>(source->constScanLine(row));
    if (alpha)
        packRgba(in, image.width(), to);
    else
        packRgb(in, image.width(), to);
}

// Writes each row as a filter byte and its filtered pixels, rowBytes in all. Rows are read from
// the picture, never from another strip's output, so strips need not wait for one another.
void PngStream::State::scanLines(int first, int rows, Filter filter, uchar *to) const
{
    const qsizetype width = rowBytes - 1;
    std::vector<uchar> previous(size_t(width), 0);
    std::vector<uchar> current(static_cast<size_t>(width));
    QImage scratch;
    // Up refers to the row above even across a strip's edge. For row 0 `previous` stays all zeros,
    // as PNG prescribes.
    if (filter == Filter::Up && first > 0)
        pixels(first - 1, previous.data(), scratch);
    for (int y = first; y < first + rows; ++y) {
        uchar *line = to + qsizetype(y - first) * rowBytes;
        line[0] = uchar(filter);
        if (filter == Filter::None) {
            pixels(y, line + 1, scratch);
            continue;
        }
        pixels(y, current.data(), scratch);
        const uchar *now = current.data();
        switch (filter) {
        case Filter::None:
            break;
        case Filter::Sub:
            // The first pixel has no left neighbour and counts it as 0. Differences wrap modulo
            // 256: 3 - 5 is written as 254.
            for (qsizetype i = 0; i < width; ++i)
                line[1 + i] = uchar(now[i] - (i >= channels ? now[i - channels] : 0));
            break;
        case Filter::Up:
            subtractRow(now, previous.data(), width, line + 1);
            break;
        }
        previous.swap(current);
    }
}

// Gives every strip room for its stored form, the most it may take, so the buffer never grows and
// the reader's pointers stay valid. With rowBytes 301 and 32 rows, strip 0 has 9632 raw bytes,
// 9637 stored, and its place runs from 33 to 9684.
void PngStream::State::allocate()
{
    stripStart.resize(size_t(strips) + 1);
    qsizetype at = 8 + 25; // signature, IHDR
    for (int strip = 0; strip < strips; ++strip) {
        stripStart[size_t(strip)] = at;
        at += 12 + (strip == 0 ? 2 : 0) + storedSize(stripRowsOf(strip) * rowBytes);
    }
    stripStart[size_t(strips)] = at;
    // The 16 bytes are a chunk holding the 4-byte Adler-32, the 12 an empty IEND chunk.
    out = QByteArray(at + 16 + 12, Qt::Uninitialized);
    base = reinterpret_cast<uchar *>(out.data());
#ifdef __linux__
    // Large pages make filling the output take a fault per 2 MiB rather
    // than per 4 KiB; only pages written to are ever taken. The first
    // bytes, which the reader waits for, stay on small pages: a fresh
    // large page is cleared whole at its first write, which took 4 ms in a
    // virtual machine whose host had not yet backed that memory, where a
    // small one costs microseconds.
    const auto first = (reinterpret_cast<quintptr>(base) + kSmallPagedBytes + (1 << 21) - 1) & ~quintptr((1 << 21) - 1);
    // The start is rounded up and the end down, so only whole large pages inside the buffer are
    // asked for; a small output has none. A refused request changes nothing but speed.
    const auto end = (reinterpret_cast<quintptr>(base) + quintptr(out.size())) & ~quintptr((1 << 21) - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#endif

    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(base, signature, 8);
    uchar *header = put32(put32(base + 16, quint32(image.width())), quint32(image.height()));
    // Bit depth 8, colour type 6 (RGBA) or 2 (RGB), then compression, filter method and
    // interlacing, all 0.
    const uchar rest[5] = {8, uchar(alpha ? 6 : 2), 0, 0, 0};
    std::memcpy(header, rest, 5);
    closeChunk(base + 8, "IHDR", 13);
    written = 8 + 25;
    ready.store(written, std::memory_order_release);
}

// Makes one strip in one of three ways: stored straight in its final place, stored in a buffer, or
// compressed in a buffer. Buffers are needed once sizes vary, as a strip's place then depends on
// all strips before it.
void PngStream::State::encodeStrip(int strip)
{
    if (options.beforeStrip)
        options.beforeStrip(strip);
    const int first = strip * options.stripRows;
    const int rows = stripRowsOf(strip);
    const qsizetype length = rows * rowBytes;
    const bool last = strip == strips - 1;
    const qsizetype extra = strip == 0 ? 2 : 0;
    const qsizetype limit = extra + storedSize(length);
    // An empty chunk tells commit() that the bytes are already in place. The offsets in stripStart
    // hold only if every earlier strip takes its full stored size too.
    if (choice.level == 0) {
        commit(strip, {}, storeAt(base + stripStart[size_t(strip)], first, rows, length, extra, last));
        return;
    }
    // `counted` is the size storeToKeepAhead() booked for this strip, which compressed() later
    // replaces by the real one. Without keepAhead the share alone decides: 0.25 stores strips 3,
    // 7, 11 and so on, where the rounded-down product steps up.
    double counted = 0;
    // Strips to store are spread evenly over the picture.
    const bool store = choice.keepAhead
                           ? storeToKeepAhead(length, &counted)
                           : std::floor((strip + 1) * choice.storedShare) > std::floor(strip * choice.storedShare);
    Buffer chunk = takeBuffer();
    uchar *const out = chunk.reserve(12 + limit);
    if (store) {
        chunk.size = 12 + limit;
        commit(strip, std::move(chunk), storeAt(out, first, rows, length, extra, last));
        return;
    }
    Deflater &deflater = threadScratch().deflater;
    uchar *const in = threadScratch().lines.reserveTouched(length);
    const qint64 begin = threadNanoseconds();
    scanLines(first, rows, choice.filter, in);
    const quint32 adler = png::adler32(1, in, length);
    if (deflater.compress(in, length, choice.level, last, out + 8 + extra, limit - extra)
        && extra + deflater.written() < limit) {
        chunk.size = 12 + extra + deflater.written();
        finishChunk(out, extra, deflater.written());
    } else {
        // Overwrites the failed attempt with the same filtered lines, so `adler` still holds. The
        // result is exactly `limit` bytes, which is why the chunk was reserved for that much.
        writeStored(out + 8 + extra, in, length, last);
        chunk.size = 12 + limit;
        finishChunk(out, extra, storedSize(length));
    }
    if (choice.keepAhead)
        compressed(length, double(threadNanoseconds() - begin) * 1e-9, chunk.size - 12, counted);
    commit(strip, std::move(chunk), adler);
}

// Runs as one of choose()'s sample tasks, so the reader gets a first strip before the choice is
// known; hence the fixed filter and level. It is used only with more than one strip, so its
// deflate data is never final.
void PngStream::State::encodeFirstStrip()
{
    if (options.beforeStrip)
        options.beforeStrip(0);
    const int rows = stripRowsOf(0);
    const qsizetype length = rows * rowBytes;
    const qsizetype limit = 2 + storedSize(length);
    Deflater &deflater = threadScratch().deflater;
    uchar *const in = threadScratch().lines.reserve(length);
    scanLines(0, rows, Filter::None, in);
    Buffer chunk = takeBuffer();
    uchar *const out = chunk.reserve(12 + limit);
    // Giving up once half the room is used makes a strip that does not
    // compress cost little before it is stored.
    if (deflater.compress(in, length, 2, false, out + 10, limit / 2)) {
        const quint32 adler = png::adler32(1, in, length);
        chunk.size = 12 + 2 + deflater.written();
        finishChunk(out, 2, deflater.written());
        firstCompressed = true;
        firstBytes = chunk.size;
        commit(0, std::move(chunk), adler);
    } else {
        firstBytes = 12 + limit;
        commit(0, {}, storeAt(base + stripStart[0], 0, rows, length, 2, false));
    }
    // run() looks at these first-strip results only after choose() has joined its workers.
    firstDone = true;
}

// Reuses a buffer that commit() has copied out, keeping its memory; with none spare, the empty one
// returned allocates on reserve().
Buffer PngStream::State::takeBuffer()
{
    const std::lock_guard lock(mutex);
    if (spare.empty())
        return {};
    Buffer buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
}

// Builds a stored strip without a second buffer: the lines are first written behind room for all
// block headers, then each block moves down to its own header. With three blocks the first moves
// by 10 bytes, the second by 5, the third not at all.
quint32 PngStream::State::storeAt(uchar *chunk, int first, int rows, qsizetype length, qsizetype extra, bool last) const
{
    uchar *const data = chunk + 8 + extra;
    const qsizetype blocks = (length + kStoredBlock - 1) / kStoredBlock;
    uchar *const lines = data + blocks * 5;
    scanLines(first, rows, Filter::None, lines);
    // Taken before the blocks are moved, while the lines still lie in one piece.
    const quint32 adler = png::adler32(1, lines, length);
    for (qsizetype block = 0; block < blocks; ++block) {
        const qsizetype count = std::min(kStoredBlock, length - block * kStoredBlock);
        uchar *const header = data + block * (kStoredBlock + 5);
        // Source and target overlap, so this must be memmove, and blocks must go front to back:
        // each header and block then lands only on bytes already moved.
        std::memmove(header + 5, lines + block * kStoredBlock, size_t(count));
        // The final bit may be set only once in the whole stream, as all IDAT chunks together hold
        // one deflate stream.
        header[0] = last && block == blocks - 1 ? 1 : 0;
        qToLittleEndian(quint16(count), header + 1);
        qToLittleEndian(quint16(~count), header + 3);
    }
    finishChunk(chunk, extra, storedSize(length));
    return adler;
}

// `length` counts the deflate bytes without `extra`. The zlib header, which only strip 0 carries,
// must be in before closeChunk() takes the CRC over it.
void PngStream::State::finishChunk(uchar *chunk, qsizetype extra, qsizetype length)
{
    if (extra) {
        chunk[8] = 0x78; // deflate with a 32 KiB window
        chunk[9] = 0x01; // no dictionary; a multiple of 31 with the byte before
    }
    closeChunk(chunk, "IDAT", extra + length);
}

// Takes strips in any order and places them in picture order. If strip 2 comes before strip 1, it
// waits in `pending`, and the thread that brings strip 1 places both. Places are given out under
// the lock, but the copying happens outside it, so that other workers are not held up.
void PngStream::State::commit(int strip, Buffer chunk, quint32 adler)
{
    struct Placed {
        int strip;
        uchar *to;
        Buffer chunk;
    };
    std::vector<Placed> placed;
    {
        const std::lock_guard lock(mutex);
        adlers[size_t(strip)] = adler;
        finished[size_t(strip)] = 1;
        pending[size_t(strip)] = std::move(chunk);
        while (committed < strips && finished[size_t(committed)]) {
            Buffer &next = pending[size_t(committed)];
            if (next.size > 0) {
                const qsizetype size = next.size;
                placed.push_back({committed, base + written, std::move(next)});
                written += size;
            } else {
                // A strip in place ends where the next one's room begins.
                written = stripStart[size_t(committed) + 1];
                inPlace[size_t(committed)] = 1;
            }
            placedEnd[size_t(committed)] = written;
            ++committed;
        }
    }
    // `written` was advanced under the lock, so no two threads copy to the same bytes.
    for (const Placed &one : placed)
        std::memcpy(one.to, one.chunk.bytes.get(), size_t(one.chunk.size));
    bool grew = false;
    {
        const std::lock_guard lock(mutex);
        for (Placed &one : placed) {
            inPlace[size_t(one.strip)] = 1;
            one.chunk.size = 0;
            spare.push_back(std::move(one.chunk));
        }
        qsizetype end = -1;
        // Another thread may still be copying an earlier strip, so `ready` stops before the first
        // one not yet in place. Whoever fills that gap hands on the strips behind it as well.
        while (copied < committed && inPlace[size_t(copied)]) {
            end = placedEnd[size_t(copied)];
            ++copied;
        }
        if (end >= 0) {
            if (firstReady < 0)
                firstReady = std::chrono::duration<double>(Clock::now() - began).count();
            // Small strips are handed on a few at a time, since each
            // hand-over costs the reader and the window system a round
            // trip; the first is handed on at once.
            const qsizetype handed = ready.load(std::memory_order_relaxed);
            // Until strip 0 is handed on, `ready` stands at stripStart[0], the end of the header.
            // Whatever stays below kHandOverBytes at the end is handed on by finish().
            grew = end - handed >= kHandOverBytes || handed <= stripStart[0];
            if (grew)
                ready.store(end, std::memory_order_release);
        }
    }
    if (grew) {
        // The callback runs on a worker, without the mutex, so it may use the accessors that lock
        // it, but not whole() or choice(), which wait for this work to end. Calls from different
        // workers may overlap.
        changed.notify_all();
        if (onReady)
            onReady();
    }
}

void PngStream::State::finish()
{
    // Each strip's checksum was started afresh at 1; combining them in order, with their raw
    // lengths, gives that of all scan lines without reading them again.
    uLong adler = 1;
    for (int strip = 0; strip < strips; ++strip)
        adler = adler32_combine(adler, adlers[size_t(strip)], z_off_t(stripRowsOf(strip) * rowBytes));
    uchar *at = base + written;
    put32(at + 8, quint32(adler));
    at = closeChunk(at, "IDAT", 4);
    at = closeChunk(at, "IEND", 0);
    {
        const std::lock_guard lock(mutex);
        written = at - base;
        // Shrinking an unshared QByteArray leaves its bytes where they are, so `base` stays valid;
        // whole() gives out no copy before `done`.
        out.resize(written);
        // Replaces the planned share by the one that came about.
        if (choice.keepAhead)
            choice.storedShare = double(storedStrips) / strips;
        done = true;
        ready.store(written, std::memory_order_release);
    }
    changed.notify_all();
    if (onReady)
        onReady();
}

void PngStream::State::fail(const QString &message)
{
    {
        const std::lock_guard lock(mutex);
        failed = true;
        error = message;
    }
    changed.notify_all();
    if (onReady && !cancelled)
        onReady();
}

// Every path ends in finish() or fail(), or else whole() and choice() would wait forever. Nothing
// may be thrown out of here, since that would end the program when it runs on the coordinator
// thread.
void PngStream::State::run()
{
    try {
        alpha = image.hasAlphaChannel();
        channels = alpha ? 4 : 3;
        rowBytes = 1 + qsizetype(image.width()) * channels;
        strips = (image.height() + options.stripRows - 1) / options.stripRows;
        pending.resize(size_t(strips));
        finished.assign(size_t(strips), 0);
        inPlace.assign(size_t(strips), 0);
        placedEnd.assign(size_t(strips), 0);
        adlers.assign(size_t(strips), 1);
        began = Clock::now();
        // Must come before choose(), which may already commit strip 0 into the output.
        allocate();
        choose();
        if (firstDone) {
            // Stored strips in place follow strip 0 only where it is stored
            // in place too.
            if (choice.level == 0 && firstCompressed) {
                // Strip 0 is shorter than its room, so the others go through buffers and move up
                // behind it. The share stores all of them: with 5 strips it is 0.8, and strip 1
                // passes as 1.6 rounds down to 1 and 0.8 to 0.
                choice = Choice{Filter::None, 2};
                choice.storedShare = double(strips - 1) / strips;
            }
            // Strip 0 bypassed storeToKeepAhead(), so its bytes are booked here before later
            // strips are weighed against them.
            rawLeft -= double(stripRowsOf(0) * rowBytes);
            plannedBytes += double(firstBytes);
            storedStrips += firstCompressed ? 0 : 1;
        }
        const int from = firstDone ? 1 : 0;
        inParallel(strips - from, threads, cancelled, [this, from](qsizetype i) { encodeStrip(int(i) + from); });
        if (cancelled)
            fail(QStringLiteral("cancelled"));
        else
            finish();
    } catch (const std::bad_alloc &) {
        fail(QStringLiteral("out of memory"));
    } catch (const std::exception &error) {
        fail(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        fail(QStringLiteral("unknown failure"));
    }
}

std::unique_ptr<PngStream> PngStream::start(const QImage &image, const Options &options,
                                            std::function<void()> onReady)
{
    auto state = std::make_shared<State>();
    state->image = image;
    state->options = options;
    // run() divides by this.
    state->options.stripRows = std::max(1, options.stripRows);
    if (state->options.choice) {
        // Deflater takes one off the level for ISA-L, and its level buffer is sized for ISA-L's
        // level 2, hence 3 at most.
        state->options.choice->level = std::clamp(state->options.choice->level, 0, 3);
        state->options.choice->storedShare = std::clamp(state->options.choice->storedShare, 0.0, 1.0);
    }
    state->onReady = std::move(onReady);
    state->threads = options.threads > 0 ? options.threads : usableCpus();
    std::unique_ptr<PngStream> stream(new PngStream(state));
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        // Here onReady is called before start() returns, on the caller's thread.
        state->fail(QStringLiteral("no picture"));
        return stream;
    }
    try {
        state->coordinator = std::thread([state] { state->run(); });
    } catch (const std::system_error &) {
        // Without a thread the whole picture is encoded before start() returns.
        state->run();
    }
    return stream;
}

PngStream::PngStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// Workers notice the cancelling between strips, so this waits for the strips in hand. Afterwards
// no onReady call can come; destroying the stream from inside onReady would wait for itself.
PngStream::~PngStream()
{
    m_state->cancelled = true;
    if (m_state->coordinator.joinable())
        m_state->coordinator.join();
}

qsizetype PngStream::bytesReadyUpTo() const
{
    return m_state->ready.load(std::memory_order_acquire);
}

QByteArrayView PngStream::readyBytes() const
{
    // `base` is read only after a nonzero `ready`, whose acquire makes both the pointer and the
    // bytes below it visible without the lock. The view lasts no longer than the stream.
    const qsizetype ready = bytesReadyUpTo();
    if (ready == 0)
        return {};
    return QByteArrayView(m_state->base, ready);
}

bool PngStream::isDone() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->done;
}

bool PngStream::hasFailed() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->failed;
}

QString PngStream::errorString() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->error;
}

// Blocks until the stream has ended; a failed or cancelled one gives an empty array.
QByteArray PngStream::whole() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->done || m_state->failed; });
    return m_state->failed ? QByteArray() : m_state->out;
}

// Waits as well, since the choice may change until finish().
PngStream::Choice PngStream::choice() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->done || m_state->failed; });
    return m_state->choice;
}

} // namespace platform
