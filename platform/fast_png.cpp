#include "fast_png.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

namespace platform {

namespace {

constexpr qsizetype kStoredBlock = 65535;  // raw bytes in one stored deflate block
constexpr qsizetype kBlocksPerChunk = 16;  // stored blocks in one IDAT chunk
constexpr qsizetype kChunkRaw = kStoredBlock * kBlocksPerChunk;
constexpr qsizetype kFullChunkBytes = 12 + kBlocksPerChunk * (5 + kStoredBlock);

uchar *put32(uchar *out, quint32 value)
{
    qToBigEndian(value, out);
    return out + 4;
}

// Fills in the length, type and CRC of a chunk whose data is already at
// out + 8, and returns where the chunk ends.
uchar *closeChunk(uchar *out, const char type[4], qsizetype length)
{
    put32(out, quint32(length));
    std::memcpy(out + 4, type, 4);
    return put32(out + 8 + length, quint32(crc32(0, out + 4, uInt(length + 4))));
}

// Runs work(i) for i in [0, count) on up to eight threads. What work
// throws on any of them stops the rest and is thrown here once all have
// ended; a thread that cannot be started leaves its share to the others.
template <typename Work>
void inParallel(qsizetype count, const std::atomic<bool> &cancelled, const Work &work)
{
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto run = [&]() noexcept {
        try {
            for (qsizetype i; (i = next.fetch_add(1)) < count;) {
                if (cancelled.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed))
                    return;
                work(i);
            }
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    const auto threads = std::clamp<qsizetype>(qsizetype(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(size_t(threads));
        for (qsizetype i = 1; i < std::min(threads, count); ++i)
            helpers.emplace_back(run);
    } catch (...) {
        // Fewer threads than asked for: this one and those started do it all.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QByteArray encodeStoredPng(const QImage &source, const std::atomic<bool> &cancelled)
{
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};

    // The scan lines: each row a filter byte (none) and its pixels as RGB or
    // RGBA bytes.
    const int channels = alpha ? 4 : 3;
    const qsizetype rowBytes = 1 + qsizetype(image.width()) * channels;
    const qsizetype raw = rowBytes * image.height();
    QByteArray lines(raw, Qt::Uninitialized);
    auto *const lineBytes = reinterpret_cast<uchar *>(lines.data());
    inParallel(image.height(), cancelled, [&](qsizetype y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(int(y)));
        uchar *out = lineBytes + y * rowBytes;
        *out++ = 0;
        for (int x = 0; x < image.width(); ++x) {
            *out++ = uchar(qRed(pixels[x]));
            *out++ = uchar(qGreen(pixels[x]));
            *out++ = uchar(qBlue(pixels[x]));
            if (alpha)
                *out++ = uchar(qAlpha(pixels[x]));
        }
    });

    // Signature, IHDR, an IDAT with the zlib header, the stored blocks in
    // IDATs of their own, an IDAT with the Adler-32, and IEND.
    const qsizetype chunks = (raw + kChunkRaw - 1) / kChunkRaw;
    const qsizetype blocks = (raw + kStoredBlock - 1) / kStoredBlock;
    const qsizetype size = 8 + 25 + (12 + 2) + chunks * 12 + blocks * 5 + raw + (12 + 4) + 12;
    QByteArray result(size, Qt::Uninitialized);
    auto *const begin = reinterpret_cast<uchar *>(result.data());

    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(begin, signature, 8);
    uchar *out = begin + 8;
    uchar *header = put32(put32(out + 8, quint32(image.width())), quint32(image.height()));
    const uchar rest[5] = {8, uchar(alpha ? 6 : 2), 0, 0, 0}; // depth, colour type, methods
    std::memcpy(header, rest, 5);
    out = closeChunk(out, "IHDR", 13);
    out[8] = 0x78; // deflate with a 32 KiB window
    out[9] = 0x01; // fastest; with the byte before, a multiple of 31
    out = closeChunk(out, "IDAT", 2);
    uchar *const firstChunk = out;

    // Every chunk but the last holds kBlocksPerChunk full blocks, so where
    // each goes follows from its number alone.
    std::vector<uLong> adlers(static_cast<size_t>(chunks));
    inParallel(chunks, cancelled, [&](qsizetype chunk) {
        const qsizetype start = chunk * kChunkRaw;
        const qsizetype length = std::min(kChunkRaw, raw - start);
        uchar *const chunkStart = firstChunk + chunk * kFullChunkBytes;
        uchar *data = chunkStart + 8;
        for (qsizetype done = 0; done < length;) {
            const qsizetype count = std::min(kStoredBlock, length - done);
            data[0] = start + done + count == raw ? 1 : 0; // the last block is final
            qToLittleEndian(quint16(count), data + 1);
            qToLittleEndian(quint16(~count), data + 3);
            std::memcpy(data + 5, lineBytes + start + done, size_t(count));
            data += 5 + count;
            done += count;
        }
        adlers[size_t(chunk)] = adler32(1, lineBytes + start, uInt(length));
        closeChunk(chunkStart, "IDAT", data - chunkStart - 8);
    });
    if (cancelled.load())
        return {};

    uLong adler = 1;
    for (qsizetype chunk = 0; chunk < chunks; ++chunk)
        adler = adler32_combine(adler, adlers[size_t(chunk)],
                                z_off_t(std::min(kChunkRaw, raw - chunk * kChunkRaw)));
    out = firstChunk + (chunks - 1) * kFullChunkBytes;
    out += 12 + qFromBigEndian<quint32>(out);
    put32(out + 8, quint32(adler));
    out = closeChunk(out, "IDAT", 4);
    out = closeChunk(out, "IEND", 0);
    Q_ASSERT(out == begin + size);
    return result;
}

} // namespace platform
