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
    // Level 1 and None with level 3 are not tried: on photographs Up with
    // level 3 made smaller strips in the same time, and on screens None
    // with level 2 made them almost as fast and smaller.
    const int height = image.height();
    const int rows = std::min(kSampleRows, height);
    const int bands = std::min(kSampleBands, std::max(1, height / rows));
    struct Trial {
        Choice choice;
        std::atomic<qint64> bytes{0};
        std::atomic<qint64> nanoseconds{0};
        std::atomic<qint64> packing{0}; // of the scan lines alone
    };
    std::vector<Trial> trials(3);
    trials[0].choice = {Filter::None, 2};
    trials[1].choice = {Filter::Up, 2};
    trials[2].choice = {Filter::Up, 3};
    const qsizetype early = strips > 1 ? 1 : 0;
    const auto sample = [&](qsizetype next) {
        if (next < early) {
            encodeFirstStrip();
            return;
        }
        // Band by band, each band's trials in an order of its own, so that
        // no way of writing is always the first a thread tries.
        const qsizetype task = next - early;
        const int band = int(task / qsizetype(trials.size()));
        Trial &trial = trials[size_t((task + band) % qsizetype(trials.size()))];
        const int first = bands > 1 ? int(qint64(height - rows) * band / (bands - 1)) : 0;
        const qsizetype length = rows * rowBytes;
        Scratch &scratch = threadScratch();
        if (!scratch.prefaulted) {
            scratch.deflater.prefault();
            scratch.prefaulted = true;
        }
        Deflater &deflater = scratch.deflater;
        uchar *const in = scratch.lines.reserveTouched(length);
        uchar *const out = scratch.packed.reserveTouched(storedSize(length));
        // CPU time rather than wall time, so that a reader or the window
        // system taking the CPU meanwhile does not decide the choice.
        const qint64 begin = threadNanoseconds();
        scanLines(first, rows, trial.choice.filter, in);
        const qint64 scanned = threadNanoseconds();
        const bool fits = deflater.compress(in, length, trial.choice.level, false, out, storedSize(length));
        trial.bytes += fits ? deflater.written() : storedSize(length);
        trial.nanoseconds += threadNanoseconds() - begin;
        trial.packing += scanned - begin;
    };
    inParallel(early + qsizetype(trials.size()) * bands, std::min(threads, kSampleThreads), cancelled, sample);
    // The reader gets the bytes while later strips are compressed, so a
    // way of writing costs whichever takes longer, or, where the reader's
    // share of the CPUs tells, the time all of it takes on them.
    const double raw = double(rowBytes) * height;
    const double share = raw / (double(bands) * rows * rowBytes);
    const double rate = options.readerBytesPerSecond;
    const auto cost = [&](const Trial &trial) {
        const double cpu = double(trial.nanoseconds) * 1e-9 * share;
        const double reading = double(trial.bytes) * share / rate;
        return std::max(reading, (cpu + reading * kReadingCpu) / threads);
    };
    // None costs the least to make, and the sample's times scatter by
    // several per cent from run to run, so a filter is taken only where
    // it wins by more than that. An alpha picture's PNG, larger stored
    // than its pixels, must stay well within the encoder's memory however
    // long it takes to make: a way whose bytes would not is not taken
    // while another's would, and else the smallest is.
    const double pixels = double(image.width()) * image.height() * 4;
    const auto fits = [&](const Trial &trial) {
        return !alpha || double(trial.bytes) * share <= 0.5 * kMemoryShare * pixels;
    };
    const Trial *none = fits(trials[0]) ? &trials[0] : nullptr;
    const Trial *filtered = nullptr;
    for (auto trial = trials.begin() + 1; trial != trials.end(); ++trial) {
        // A filter whose bytes are no fewer than None's saves the reader
        // nothing and costs the filtering on top; that its sample took
        // less CPU time is the sample's scatter, which in a fresh program
        // sharing two CPUs chose Up for a screenshot in four rounds of nine.
        if (none && trial->bytes >= none->bytes)
            continue;
        if (fits(*trial) && (!filtered || cost(*trial) < cost(*filtered)))
            filtered = &*trial;
    }
    const Trial *chosen = none;
    if (!none || (filtered && cost(*filtered) < (1 - kFilterMargin) * cost(*none)))
        chosen = filtered;
    if (!chosen)
        chosen = &*std::min_element(trials.begin(), trials.end(),
                                    [](const Trial &a, const Trial &b) { return a.bytes < b.bytes; });
    const Trial &best = *chosen;
    const double stored = double(storedSize(qsizetype(raw)));
    const double packed = double(best.bytes) * share;
    const double sampled = double(bands) * rows * rowBytes;
    secondsPerRawByte = double(best.nanoseconds) * 1e-9 / sampled;
    packedPerRawByte = double(best.bytes) / sampled;
    storingPerRawByte = double(trials[0].packing) * 1e-9 / sampled;
    rawLeft = raw;
    // Stored strips of an alpha picture take more than the memory the
    // encoder may use; what it may grow to leaves room for the strips
    // the workers and the finished ones waiting for their turn hold
    // meanwhile, and for the large pages the output is filled in.
    if (alpha) {
        const double working = double(threads) * 8 * double(options.stripRows * rowBytes) + (24 << 20);
        outputBudget = std::max(1.0, kMemoryShare * pixels - working);
    }
    const bool storedFits = outputBudget == 0 || stored <= outputBudget;
    if (packed >= kWorthwhile * stored && storedFits) {
        choice = Choice{Filter::None, 0};
        return;
    }
    choice = best.choice;
    choice.keepAhead = true;
    cpus = threads;
    // While the bytes move, the window system and the reader need CPUs
    // too: with many CPUs, two are left to them. With two or three, one
    // is left to them where storing some strips pays, that is where the
    // reader rather than the compressing sets the pace: the reader, the
    // window system and the serving hand each step on to one another, so
    // any of them waiting for a CPU holds up the whole transfer.
    const auto storingPays = [&](int workers) {
        return secondsPerRawByte / workers > (1 - packedPerRawByte) / rate;
    };
    const bool readerPaced = threads >= 2 && threads < 4 && storingPays(threads - 1);
    const int workers = threads >= 4 ? threads - 2 : readerPaced ? threads - 1 : threads;
    // The share of the strips to compress so that the workers are done
    // within kReaderLead of the time the reader takes for all the bytes.
    // Where that is hardly sooner than the reader taking every strip
    // stored, all are stored, in place.
    const double perWorker = std::max(0.0, secondsPerRawByte - storingPerRawByte) / workers;
    const double compressedShare =
        std::clamp((kReaderLead / rate - storingPerRawByte / workers)
                       / (perWorker + kReaderLead * (1 - packedPerRawByte) / rate),
                   0.0, 1.0);
    const double mixed = raw * (1 - compressedShare * (1 - packedPerRawByte));
    if (mixed > kStoringGain * stored && storedFits) {
        choice = Choice{Filter::None, 0};
        return;
    }
    if (readerPaced) {
        // The stored strips are spread evenly: a reader that waits for a
        // run of compressed strips at the end never makes up that time.
        choice.keepAhead = false;
        choice.storedShare = 1 - compressedShare;
        if (outputBudget > 0 && stored > packed)
            choice.storedShare =
                std::min(choice.storedShare, std::max(0.0, (outputBudget - packed) / (stored - packed)));
        threads = workers;
        return;
    }
    // No more threads run than keep well ahead of the reader, nor than
    // fit beside the output in the memory the encoder may use: each holds
    // the scan lines of a strip, its compressed bytes and those of the
    // strips waiting for their turn.
    const double cpuSeconds = secondsPerRawByte * raw;
    const double reading = packed / rate;
    const int enough = int(std::ceil(cpuSeconds / reading * kAheadFactor));
    const int fit = int((kMemoryShare * pixels - packed) / (3.0 * options.stripRows * rowBytes));
    threads = std::clamp(enough, 1, std::max(1, std::min(workers, fit)));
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
        // The reader takes no byte of this strip before it is made.
        const double reader = std::max(readerStart + (plannedBytes + bytes + laterBytes) / rate,
                                       now + (bytes + laterBytes) / rate);
        const double shared =
            now + (compressing + later + (unread + bytes + laterBytes) * kReadingCpu / rate) / cpus;
        return std::max({workers, reader, shared});
    };
    bool store = end(storingPerRawByte * double(length), stored) < end(secondsPerRawByte * double(length), packed);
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
