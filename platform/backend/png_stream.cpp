#include "png_stream.h"

#include "png_encoding.h"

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

namespace {

constexpr int kSampleBands = 3;
constexpr int kSampleRows = 16;
// Compressing pays only below this share of the stored size.
constexpr double kWorthwhile = 0.9;
// The most the encoder may add to memory, as a share of the picture's
// pixels at four bytes each.
constexpr double kMemoryShare = 0.8;
// The CPU time the reader, the window system and the serving take per
// byte, as a multiple of the reader's time per byte: each copies it.
constexpr double kReadingCpu = 1.0;
// How much faster than the reader the chosen threads together compress.
constexpr double kAheadFactor = 3;

using Clock = std::chrono::steady_clock;

} // namespace

struct PngStream::State {
    QImage image;
    Options options;
    std::function<void()> onReady;
    int threads = 1;
    bool alpha = false;
    int channels = 3;
    qsizetype rowBytes = 0;
    int strips = 0;
    Choice choice;

    QByteArray out;
    uchar *base = nullptr;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::atomic<qsizetype> ready{0};
    qsizetype written = 0;    // where the next strip to commit goes
    int committed = 0;        // strips committed, in order
    std::vector<Buffer> pending; // finished out of order
    std::vector<Buffer> spare;   // committed, for the next strips
    std::vector<char> finished;
    std::vector<quint32> adlers;
    std::vector<qsizetype> stripStart;       // stored layout only

    // For Choice::keepAhead, all under `mutex`: where the strips decided so
    // far will end, what compressing has cost and saved so far, and how
    // much the output may grow to.
    Clock::time_point began;
    double firstReady = -1; // seconds from `began` to the first strip
    double plannedBytes = 0;
    double rawLeft = 0;
    double secondsPerRawByte = 0;
    double packedPerRawByte = 1;
    double outputBudget = 0; // 0: no limit
    int storedStrips = 0;
    int cpus = 1;
    bool done = false;
    bool failed = false;
    QString error;

    std::atomic<bool> cancelled{false};
    std::thread coordinator;

    int stripRowsOf(int strip) const
    {
        return std::min(options.stripRows, image.height() - strip * options.stripRows);
    }

    // The picture's row `y` as RGB or RGBA bytes. Rows of formats other
    // than 32-bit (A)RGB are converted through `scratch`.
    void pixels(int y, uchar *to, QImage &scratch) const
    {
        const QImage *source = &image;
        int row = y;
        const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        if (image.format() != wanted) {
            QImage line(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
            line.setColorTable(image.colorTable());
            scratch = line.convertToFormat(wanted);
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

    // Rows [first, first + rows) as PNG scan lines with `filter`.
    void scanLines(int first, int rows, Filter filter, uchar *to) const
    {
        const qsizetype width = rowBytes - 1;
        std::vector<uchar> previous(size_t(width), 0);
        std::vector<uchar> current(static_cast<size_t>(width));
        QImage scratch;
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

    void choose()
    {
        if (options.choice) {
            choice = *options.choice;
            return;
        }
        // A few bands spread over the picture, each tried every way at once.
        const int height = image.height();
        const int rows = std::min(kSampleRows, height);
        const int bands = std::min(kSampleBands, std::max(1, height / rows));
        struct Trial {
            Choice choice;
            std::atomic<qint64> bytes{0};
            std::atomic<qint64> nanoseconds{0};
        };
        std::vector<Trial> trials(5);
        trials[0].choice = {Filter::None, 1};
        trials[1].choice = {Filter::None, 2};
        trials[2].choice = {Filter::Up, 1};
        trials[3].choice = {Filter::Up, 2};
        trials[4].choice = {Filter::Up, 3};
        inParallel(qsizetype(trials.size()) * bands, threads, cancelled, [&](qsizetype task) {
            Trial &trial = trials[size_t(task / bands)];
            const int band = int(task % bands);
            const int first = bands > 1 ? int(qint64(height - rows) * band / (bands - 1)) : 0;
            const qsizetype length = rows * rowBytes;
            thread_local Buffer lines;
            thread_local Buffer packed;
            thread_local Deflater deflater;
            uchar *const in = lines.reserve(length);
            uchar *const out = packed.reserve(storedSize(length));
            const auto begin = std::chrono::steady_clock::now();
            scanLines(first, rows, trial.choice.filter, in);
            const bool fits = deflater.compress(in, length, trial.choice.level, false, out, storedSize(length));
            trial.bytes += fits ? deflater.written() : storedSize(length);
            trial.nanoseconds +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
        });
        // The reader gets the bytes while later strips are compressed, so a
        // way of writing costs whichever takes longer.
        const double raw = double(rowBytes) * height;
        const double share = raw / (double(bands) * rows * rowBytes);
        const auto cost = [&](const Trial &trial) {
            const double compressing = double(trial.nanoseconds) * 1e-9 * share / threads;
            const double reading = double(trial.bytes) * share / options.readerBytesPerSecond;
            return std::max(compressing, reading);
        };
        const Trial &best = *std::min_element(trials.begin(), trials.end(), [&](const Trial &a, const Trial &b) {
            return cost(a) < cost(b);
        });
        const double stored = double(storedSize(qsizetype(raw)));
        const double packed = double(best.bytes) * share;
        const double sampled = double(bands) * rows * rowBytes;
        secondsPerRawByte = double(best.nanoseconds) * 1e-9 / sampled;
        packedPerRawByte = double(best.bytes) / sampled;
        rawLeft = raw;
        // Stored strips of an alpha picture take more than the memory the
        // encoder may use; what it may grow to leaves room for the strips
        // the workers and the finished ones waiting for their turn hold
        // meanwhile, and for the large pages the output is filled in.
        if (alpha) {
            const double pixels = double(image.width()) * image.height() * 4;
            const double working = double(threads) * 6 * double(options.stripRows * rowBytes) + (8 << 20);
            outputBudget = std::max(1.0, kMemoryShare * pixels - working);
        }
        if (packed >= kWorthwhile * stored && (outputBudget == 0 || stored <= outputBudget)) {
            choice = Choice{Filter::None, 0};
            return;
        }
        choice = best.choice;
        choice.keepAhead = true;
        // While the bytes move, the window system and the reader need CPUs
        // too: with many CPUs, two are left to them, and no more threads
        // run than keep well ahead of the reader.
        cpus = threads;
        const double usable = threads >= 4 ? threads - 2 : threads;
        const double cpuSeconds = secondsPerRawByte * raw;
        const double reading = packed / options.readerBytesPerSecond;
        // A reader that takes the stored bytes faster than all threads
        // could compress them gets them stored, in place.
        if (cpuSeconds / usable > stored / options.readerBytesPerSecond
            && (outputBudget == 0 || stored <= outputBudget)) {
            choice = Choice{Filter::None, 0};
            return;
        }
        const int enough = int(std::ceil(cpuSeconds / reading * kAheadFactor));
        threads = std::clamp(enough, 1, std::max(1, int(usable)));
    }

    // With Choice::keepAhead: whether to store the next strip rather than
    // compress it, decided in about the order of the strips; `counted` is
    // the size planned for it. Whichever lets the reader finish sooner
    // wins, the end being the latest of: the workers compressing what is
    // left, the reader taking every byte as fast as it can from the first
    // strip on, and all of it sharing the CPUs, since the reader and the
    // window system spend CPU time on every byte too. A strip is never
    // stored where that would take the output past its budget.
    bool storeToKeepAhead(qsizetype length, double *counted)
    {
        const std::lock_guard lock(mutex);
        const double rate = options.readerBytesPerSecond;
        const double now = std::chrono::duration<double>(Clock::now() - began).count();
        const double packed = packedPerRawByte * double(length) + 12;
        const double stored = double(storedSize(length)) + 12;
        rawLeft -= double(length);
        const double later = secondsPerRawByte * rawLeft;
        const double readerStart = firstReady < 0 ? now : firstReady;
        const double unread = std::max(0.0, plannedBytes - (now - readerStart) * rate);
        const double laterBytes = packedPerRawByte * rawLeft;
        const auto end = [&](double compressing, double bytes) {
            const double workers = now + (compressing + later) / threads;
            const double reader = readerStart + (plannedBytes + bytes + laterBytes) / rate;
            const double shared =
                now + (compressing + later + (unread + bytes + laterBytes) * kReadingCpu / rate) / cpus;
            return std::max({workers, reader, shared});
        };
        bool store = end(0, stored) < end(secondsPerRawByte * double(length), packed);
        if (store && outputBudget > 0 && plannedBytes + stored + laterBytes > outputBudget)
            store = false;
        *counted = store ? stored : packed;
        plannedBytes += *counted;
        storedStrips += store ? 1 : 0;
        return store;
    }

    // Learns from a strip just compressed what the next ones will cost.
    void compressed(qsizetype length, double seconds, qsizetype bytes, double counted)
    {
        const std::lock_guard lock(mutex);
        secondsPerRawByte = 0.7 * secondsPerRawByte + 0.3 * seconds / double(length);
        packedPerRawByte = 0.7 * packedPerRawByte + 0.3 * double(bytes) / double(length);
        plannedBytes += double(bytes + 12) - counted;
    }

    // Lays out the output: its size for stored strips, which is also an
    // upper bound for compressed ones, since a strip that compresses
    // larger than stored is stored instead.
    void allocate()
    {
        stripStart.resize(size_t(strips) + 1);
        qsizetype at = 8 + 25; // signature, IHDR
        for (int strip = 0; strip < strips; ++strip) {
            stripStart[size_t(strip)] = at;
            at += 12 + (strip == 0 ? 2 : 0) + storedSize(stripRowsOf(strip) * rowBytes);
        }
        stripStart[size_t(strips)] = at;
        out = QByteArray(at + 16 + 12, Qt::Uninitialized);
        base = reinterpret_cast<uchar *>(out.data());
#ifdef __linux__
        // Large pages make filling the output take a fault per 2 MiB rather
        // than per 4 KiB; only pages written to are ever taken.
        const auto first = (reinterpret_cast<quintptr>(base) + (1 << 21) - 1) & ~quintptr((1 << 21) - 1);
        const auto end = (reinterpret_cast<quintptr>(base) + quintptr(out.size())) & ~quintptr((1 << 21) - 1);
        if (end > first)
            madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#endif

        static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::memcpy(base, signature, 8);
        uchar *header = put32(put32(base + 16, quint32(image.width())), quint32(image.height()));
        const uchar rest[5] = {8, uchar(alpha ? 6 : 2), 0, 0, 0};
        std::memcpy(header, rest, 5);
        closeChunk(base + 8, "IHDR", 13);
        written = 8 + 25;
        ready.store(written, std::memory_order_release);
    }

    // Strip 0's IDAT starts with the zlib header.
    void encodeStrip(int strip)
    {
        if (options.beforeStrip)
            options.beforeStrip(strip);
        const int first = strip * options.stripRows;
        const int rows = stripRowsOf(strip);
        const qsizetype length = rows * rowBytes;
        const bool last = strip == strips - 1;
        const qsizetype extra = strip == 0 ? 2 : 0;
        const qsizetype limit = extra + storedSize(length);
        if (choice.level == 0) {
            commit(strip, {}, storeAt(base + stripStart[size_t(strip)], first, rows, length, extra, last));
            return;
        }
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
        const Clock::time_point begin = Clock::now();
        thread_local Buffer lines;
        thread_local Deflater deflater;
        uchar *const in = lines.reserve(length);
        scanLines(first, rows, choice.filter, in);
        const quint32 adler = isal_adler32(1, in, quint64(length));
        if (deflater.compress(in, length, choice.level, last, out + 8 + extra, limit - extra)
            && extra + deflater.written() < limit) {
            chunk.size = 12 + extra + deflater.written();
            finishChunk(out, extra, deflater.written());
        } else {
            writeStored(out + 8 + extra, in, length, last);
            chunk.size = 12 + limit;
            finishChunk(out, extra, storedSize(length));
        }
        if (choice.keepAhead)
            compressed(length, std::chrono::duration<double>(Clock::now() - begin).count(), chunk.size - 12, counted);
        commit(strip, std::move(chunk), adler);
    }

    Buffer takeBuffer()
    {
        const std::lock_guard lock(mutex);
        if (spare.empty())
            return {};
        Buffer buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }

    // Writes a strip as stored blocks into the chunk at `chunk`; returns the
    // Adler-32 of its scan lines. The scan lines are written where the
    // blocks end, each block's bytes then moved down to make room for the
    // block headers before them, so the pixels are converted straight into
    // their place.
    quint32 storeAt(uchar *chunk, int first, int rows, qsizetype length, qsizetype extra, bool last) const
    {
        uchar *const data = chunk + 8 + extra;
        const qsizetype blocks = (length + kStoredBlock - 1) / kStoredBlock;
        uchar *const lines = data + blocks * 5;
        scanLines(first, rows, Filter::None, lines);
        const quint32 adler = isal_adler32(1, lines, quint64(length));
        for (qsizetype block = 0; block < blocks; ++block) {
            const qsizetype count = std::min(kStoredBlock, length - block * kStoredBlock);
            uchar *const header = data + block * (kStoredBlock + 5);
            std::memmove(header + 5, lines + block * kStoredBlock, size_t(count));
            header[0] = last && block == blocks - 1 ? 1 : 0;
            qToLittleEndian(quint16(count), header + 1);
            qToLittleEndian(quint16(~count), header + 3);
        }
        finishChunk(chunk, extra, storedSize(length));
        return adler;
    }

    // Writes the chunk's length, type and CRC around `length` bytes of
    // deflate data, after the zlib header in strip 0.
    static void finishChunk(uchar *chunk, qsizetype extra, qsizetype length)
    {
        if (extra) {
            chunk[8] = 0x78; // deflate with a 32 KiB window
            chunk[9] = 0x01; // no dictionary; a multiple of 31 with the byte before
        }
        closeChunk(chunk, "IDAT", extra + length);
    }

    // Takes a finished strip and moves every strip that can now follow in
    // order to its place; `chunk` holds nothing for a strip already there.
    void commit(int strip, Buffer chunk, quint32 adler)
    {
        bool grew = false;
        {
            const std::lock_guard lock(mutex);
            adlers[size_t(strip)] = adler;
            finished[size_t(strip)] = 1;
            pending[size_t(strip)] = std::move(chunk);
            while (committed < strips && finished[size_t(committed)]) {
                Buffer &next = pending[size_t(committed)];
                if (next.size > 0) {
                    std::memcpy(base + written, next.bytes.get(), size_t(next.size));
                    written += next.size;
                    next.size = 0;
                    spare.push_back(std::move(next));
                } else {
                    written = stripStart[size_t(committed) + 1];
                }
                ++committed;
                grew = true;
            }
            if (grew && firstReady < 0)
                firstReady = std::chrono::duration<double>(Clock::now() - began).count();
            if (grew)
                ready.store(written, std::memory_order_release);
        }
        if (grew) {
            changed.notify_all();
            if (onReady)
                onReady();
        }
    }


    void finish()
    {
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
            out.resize(written);
            if (choice.keepAhead)
                choice.storedShare = double(storedStrips) / strips;
            done = true;
            ready.store(written, std::memory_order_release);
        }
        changed.notify_all();
        if (onReady)
            onReady();
    }

    void fail(const QString &message)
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

    void run()
    {
        try {
            alpha = image.hasAlphaChannel();
            channels = alpha ? 4 : 3;
            rowBytes = 1 + qsizetype(image.width()) * channels;
            strips = (image.height() + options.stripRows - 1) / options.stripRows;
            pending.resize(size_t(strips));
            finished.assign(size_t(strips), 0);
            adlers.assign(size_t(strips), 1);
            began = Clock::now();
            allocate();
            choose();
            inParallel(strips, threads, cancelled, [this](qsizetype strip) { encodeStrip(int(strip)); });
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
};

std::unique_ptr<PngStream> PngStream::start(const QImage &image, const Options &options,
                                            std::function<void()> onReady)
{
    auto state = std::make_shared<State>();
    state->image = image;
    state->options = options;
    // At least 1, since run() divides by it.
    state->options.stripRows = std::max(1, options.stripRows);
    if (state->options.choice) {
        state->options.choice->level = std::clamp(state->options.choice->level, 0, 3);
        state->options.choice->storedShare = std::clamp(state->options.choice->storedShare, 0.0, 1.0);
    }
    state->onReady = std::move(onReady);
    state->threads = options.threads > 0 ? options.threads : usableCpus();
    std::unique_ptr<PngStream> stream(new PngStream(state));
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        // This calls `onReady` on the caller's thread, before start() has returned the stream.
        state->fail(QStringLiteral("no picture"));
        return stream;
    }
    try {
        state->coordinator = std::thread([state] { state->run(); });
    } catch (const std::system_error &) {
        // Without a thread to coordinate, the caller does it, and start() returns only when
        // encoding has ended.
        state->run();
    }
    return stream;
}

PngStream::PngStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

PngStream::~PngStream()
{
    // Set before joining so that the workers stop early. The join is also why `onReady` must not
    // destroy the stream: the coordinator would wait for itself.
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
    const qsizetype ready = bytesReadyUpTo();
    // Until allocate() has published the header, `base` may not be set and must not be read.
    if (ready == 0)
        return {};
    return QByteArrayView(m_state->base, ready);
}

qsizetype PngStream::waitForMore(qsizetype have, int timeoutMs) const
{
    std::unique_lock lock(m_state->mutex);
    // The end also counts, so the result may equal `have`; callers tell the cases apart with
    // isDone() and hasFailed().
    const auto more = [&] { return m_state->ready.load() > have || m_state->done || m_state->failed; };
    if (timeoutMs < 0)
        m_state->changed.wait(lock, more);
    else
        m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), more);
    return m_state->ready.load();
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

QByteArray PngStream::whole() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->done || m_state->failed; });
    return m_state->failed ? QByteArray() : m_state->out;
}

PngStream::Choice PngStream::choice() const
{
    std::unique_lock lock(m_state->mutex);
    // Waits for the end because finish() may still replace `storedShare` with the share really
    // stored.
    m_state->changed.wait(lock, [&] { return m_state->done || m_state->failed; });
    return m_state->choice;
}

} // namespace platform
