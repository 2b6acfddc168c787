// Pieces of PNG encoding shared by the stream's workers: chunk and stored-block
// writing, pixel packing, the per-thread compressor and a parallel loop.
#pragma once

#include <QRgb>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <isa-l/igzip_lib.h>

namespace platform::png {

constexpr qsizetype kStoredBlock = 65535;

// How many CPUs this process may run on.
int usableCpus();
// The CPU time the calling thread has used.
qint64 threadNanoseconds();

uchar *put32(uchar *out, quint32 value);
// Fills in the length, type and CRC of a chunk whose data of `length`
// bytes is already at out + 8; returns where the chunk ends.
uchar *closeChunk(uchar *out, const char type[4], qsizetype length);
// The size of `raw` bytes written as stored deflate blocks.
qsizetype storedSize(qsizetype raw);
// Writes `raw` bytes as stored deflate blocks; the last one is final if
// `last`. Returns the end.
uchar *writeStored(uchar *out, const uchar *raw, qsizetype length, bool last);

// The Adler-32 of `length` bytes, continuing from `adler` (1 to start):
// the zlib stream's checksum of the scan lines. With AVX2 it is taken 32
// bytes at a time, two to four times as fast as the compression
// library's.
quint32 adler32(quint32 adler, const uchar *in, qsizetype length);

// 32-bit pixels (0xAARRGGBB in native order) to RGB or RGBA bytes.
void packRgb(const QRgb *in, int count, uchar *out);
void packRgba(const QRgb *in, int count, uchar *out);
// line[i] = now[i] - before[i] for the Up filter.
void subtractRow(const uchar *now, const uchar *before, qsizetype count, uchar *line);

// Runs work(i) for every i in [0, count) on `threads` threads, this one
// included. The first exception stops the rest and is rethrown here.
template <typename Work>
void inParallel(qsizetype count, int threads, const std::atomic<bool> &cancelled, const Work &work)
{
    std::atomic<qsizetype> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto run = [&] {
        try {
            for (qsizetype i; !stop.load(std::memory_order_relaxed) && !cancelled.load(std::memory_order_relaxed)
                              && (i = next.fetch_add(1)) < count;)
                work(i);
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (qsizetype i = 1; i < std::min<qsizetype>(threads, count); ++i)
            helpers.emplace_back(run);
    } catch (...) {
        // Fewer threads than asked for still do all the work.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

// One compressor per thread, reused from strip to strip.
class Deflater {
public:
    Deflater() : m_stream(new isal_zstream), m_levelBuffer(new uint8_t[ISAL_DEF_LVL2_DEFAULT]) {}

    // Compresses `in` into `out` as raw deflate, ending with a final block
    // if `last` and with an empty stored block (a sync flush, which ends on
    // a byte boundary) otherwise. Returns false if the result would not fit
    // in `capacity`.
    bool compress(const uchar *in, qsizetype length, int level, bool last, uchar *out, qsizetype capacity);

    qsizetype written() const { return qsizetype(m_stream->total_out); }

    // Takes all the pages the compressor works in, so that the first strip
    // it compresses is not timed with them.
    void prefault()
    {
        std::memset(static_cast<void *>(m_stream.get()), 0, sizeof(isal_zstream));
        std::memset(m_levelBuffer.get(), 0, ISAL_DEF_LVL2_DEFAULT);
    }

private:
    std::unique_ptr<isal_zstream> m_stream;
    std::unique_ptr<uint8_t[]> m_levelBuffer;
};

// A buffer that grows without clearing and is handed on whole.
struct Buffer {
    std::unique_ptr<uchar[]> bytes;
    qsizetype capacity = 0;
    qsizetype size = 0;

    uchar *reserve(qsizetype wanted)
    {
        if (capacity < wanted) {
            bytes.reset(new uchar[size_t(wanted)]);
            capacity = wanted;
        }
        return bytes.get();
    }

    // Reserves and clears, so that all its pages are taken at once, before
    // the work done in it is timed.
    uchar *reserveTouched(qsizetype wanted)
    {
        if (capacity < wanted) {
            reserve(wanted);
            std::memset(bytes.get(), 0, size_t(capacity));
        }
        return bytes.get();
    }
};

// What a thread compresses with, kept from strip to strip and shared by
// the sample, the first strip and the others.
struct Scratch {
    Buffer lines;  // scan lines to compress
    Buffer packed; // the sample's compressed bytes
    Deflater deflater;
    bool prefaulted = false;
};
Scratch &threadScratch();

} // namespace platform::png
