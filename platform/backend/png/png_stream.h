#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A PNG of a picture, encoded on all CPUs and readable while it is made.
//
// The rows are cut into strips that worker threads filter and compress
// independently; each strip becomes one IDAT chunk holding a piece of a
// single zlib stream (every piece but the last ends on a byte boundary with
// an empty stored block), so the bytes before the first unfinished strip
// are final. They are handed on to readers as soon as the first strip is
// done, then whenever at least 256 KiB more are final, and at the end. How
// to filter and how hard to compress is chosen per picture from a small
// sample of rows, weighing the time to compress against the time the
// reader needs for the bytes, while the first strip is written; where
// compressing does not pay, the strips are stored. Where the reader sets
// the pace (few CPUs, a fast reader), a share of the strips is stored
// instead of compressed so that the reader finishes sooner, within a memory
// budget of 0.8 times the picture's pixels at four bytes each.
//
// Every member may be called from any thread. Destroying the stream stops
// the workers and waits for them.
class PngStream {
public:
    enum class Filter { None = 0, Sub = 1, Up = 2 };

    // How the strips are written: level 0 stores them, 1 to 3 compress,
    // each harder and slower than the one before.
    struct Choice {
        Filter filter = Filter::None;
        int level = 0;
        // With level > 0, the share of strips stored all the same (spread
        // evenly), where compressing them all would keep the reader waiting.
        // After the end, the share that was stored.
        double storedShare = 0;
        // With level > 0, instead of a fixed share: a strip is stored
        // whenever compressing it would keep the reader waiting for it.
        bool keepAhead = false;
    };

    struct Options {
        int threads = 0;                   // 0: one per CPU this process may run on
        int stripRows = 64;
        double readerBytesPerSecond = 400e6; // how fast the bytes reach the reader
        std::optional<Choice> choice;      // instead of choosing from a sample
        // Called on the worker thread before each strip is encoded; what it
        // throws fails the stream. Lets tests break a worker mid-way.
        std::function<void(int strip)> beforeStrip;
    };

    // Starts encoding `image` (which stays shared, never copied whole).
    // `onReady`, if given, is called on a worker thread each time more bytes
    // are ready and once when the stream is done or has failed; it must not
    // destroy the stream.
    static std::unique_ptr<PngStream> start(const QImage &image, const Options &options,
                                            std::function<void()> onReady = {});
    static std::unique_ptr<PngStream> start(const QImage &image) { return start(image, Options{}); }

    ~PngStream();
    PngStream(const PngStream &) = delete;
    PngStream &operator=(const PngStream &) = delete;

    // How many bytes from the start are final and handed on now.
    qsizetype bytesReadyUpTo() const;
    // The final bytes so far; they stay valid and unchanged while the
    // stream lives.
    QByteArrayView readyBytes() const;

    bool isDone() const;      // every byte is ready
    bool hasFailed() const;
    QString errorString() const;
    // The whole PNG, after waiting for it; empty if encoding failed.
    QByteArray whole() const;
    // What the picture was written with, after waiting for the end.
    Choice choice() const;

private:
    struct State;
    explicit PngStream(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace platform
