#pragma once

// The state a PNG stream's workers share, for the units that make it up:
// png_stream.cpp lays out, encodes and hands over the strips, and
// png_choice.cpp decides how they are written.

#include "png_encoding.h"
#include "png_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace png {

constexpr int kSampleBands = 5;
constexpr int kSampleRows = 8;
// The sample is taken on at most this many threads, each with a
// compressor and buffers of its own.
constexpr int kSampleThreads = 4;
// A filter is chosen only where it costs less than None by this share.
constexpr double kFilterMargin = 0.08;
// Compressing pays only below this share of the stored size.
constexpr double kWorthwhile = 0.9;
// The most the encoder may add to memory, as a share of the picture's
// pixels at four bytes each.
constexpr double kMemoryShare = 0.8;
// The CPU time the reader, the window system and the serving take per
// byte, as a multiple of the reader's time per byte: each copies it.
constexpr double kReadingCpu = 1.0;
// All strips are stored unless a mix of stored and compressed ones is at
// most this share of their size.
constexpr double kStoringGain = 0.95;
// Where the reader sets the pace, the workers are to be done within this
// share of the time it takes for the bytes: a reader that waited for a
// strip never makes up that time, and the workers share the CPUs with it.
constexpr double kReaderLead = 0.5;
// How much faster than the reader the chosen threads together compress.
constexpr double kAheadFactor = 3;

// The start of the output kept on small pages.
constexpr quintptr kSmallPagedBytes = 4 << 20;

// Bytes are handed on to the reader once at least this many are final,
// and at the end.
constexpr qsizetype kHandOverBytes = 256 << 10;

using Clock = std::chrono::steady_clock;

} // namespace png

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
    int committed = 0;        // strips given their place, in order
    int copied = 0;           // strips in their place, in order
    std::vector<png::Buffer> pending; // finished out of order
    std::vector<char> inPlace;        // copied to its place
    std::vector<qsizetype> placedEnd; // where each strip placed ends
    std::vector<png::Buffer> spare;   // committed, for the next strips
    std::vector<char> finished;
    std::vector<quint32> adlers;
    std::vector<qsizetype> stripStart;       // stored layout only

    // For Choice::keepAhead, all under `mutex`: where the strips decided so
    // far will end, what compressing has cost and saved so far, and how
    // much the output may grow to.
    png::Clock::time_point began;
    double firstReady = -1; // seconds from `began` to the first strip
    double plannedBytes = 0;
    double rawLeft = 0;
    double secondsPerRawByte = 0;
    double storingPerRawByte = 0;
    double packedPerRawByte = 1;
    double outputBudget = 0; // 0: no limit
    int storedStrips = 0;
    int cpus = 1;
    bool done = false;
    bool failed = false;
    QString error;

    std::atomic<bool> cancelled{false};
    std::thread coordinator;

    int stripRowsOf(int strip) const;

    // The picture's row `y` as RGB or RGBA bytes. Rows of formats other
    // than 32-bit (A)RGB are converted through `scratch`.
    void pixels(int y, uchar *to, QImage &scratch) const;

    // Rows [first, first + rows) as PNG scan lines with `filter`.
    void scanLines(int first, int rows, Filter filter, uchar *to) const;

    void choose();

    // Without a given choice, strip 0 is written while the sample is
    // taken, so that a reader that comes at once finds bytes to take:
    // compressed with None and level 2 where that halves it, else stored
    // in place.
    void encodeFirstStrip();
    bool firstDone = false;
    bool firstCompressed = false;
    qsizetype firstBytes = 0;

    // With Choice::keepAhead: whether to store the next strip rather than
    // compress it, decided in about the order of the strips; `counted` is
    // the size planned for it. Whichever lets the reader finish sooner
    // wins, the end being the latest of: the workers compressing what is
    // left, the reader taking every byte as fast as it can from the first
    // strip on, and all of it sharing the CPUs, since the reader and the
    // window system spend CPU time on every byte too. A strip is never
    // stored where that would take the output past its budget.
    bool storeToKeepAhead(qsizetype length, double *counted);

    // Learns from a strip just compressed what the next ones will cost.
    void compressed(qsizetype length, double seconds, qsizetype bytes, double counted);

    // Lays out the output: its size for stored strips, which is also an
    // upper bound for compressed ones, since a strip that compresses
    // larger than stored is stored instead.
    void allocate();

    // Strip 0's IDAT starts with the zlib header.
    void encodeStrip(int strip);

    png::Buffer takeBuffer();

    // Writes a strip as stored blocks into the chunk at `chunk`; returns the
    // Adler-32 of its scan lines. The scan lines are written where the
    // blocks end, each block's bytes then moved down to make room for the
    // block headers before them, so the pixels are converted straight into
    // their place.
    quint32 storeAt(uchar *chunk, int first, int rows, qsizetype length, qsizetype extra, bool last) const;

    // Writes the chunk's length, type and CRC around `length` bytes of
    // deflate data, after the zlib header in strip 0.
    static void finishChunk(uchar *chunk, qsizetype extra, qsizetype length);

    // Takes a finished strip and moves every strip that can now follow in
    // order to its place; `chunk` holds nothing for a strip already there.
    // The bytes are copied outside the lock: the copy may be the first
    // write to fresh pages of the output, which can take milliseconds, and
    // the other workers go on meanwhile. The reader is handed the bytes
    // once every strip before them is in place.
    void commit(int strip, png::Buffer chunk, quint32 adler);


    void finish();

    void fail(const QString &message);

    void run();
};

} // namespace platform
