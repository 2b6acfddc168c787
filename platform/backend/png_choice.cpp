// How a PNG stream's strips are written: the filter and level chosen from
// a sample, and which strips are stored so that the reader finishes sooner.

#include "png_stream_state.h"

#include <algorithm>
#include <cmath>

namespace platform {

using namespace png;

void PngStream::State::choose()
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

bool PngStream::State::storeToKeepAhead(qsizetype length, double *counted)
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

void PngStream::State::compressed(qsizetype length, double seconds, qsizetype bytes, double counted)
{
    const std::lock_guard lock(mutex);
    secondsPerRawByte = 0.7 * secondsPerRawByte + 0.3 * seconds / double(length);
    packedPerRawByte = 0.7 * packedPerRawByte + 0.3 * double(bytes) / double(length);
    plannedBytes += double(bytes + 12) - counted;
}

} // namespace platform
