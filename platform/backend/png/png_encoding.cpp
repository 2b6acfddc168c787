// Chunk writing, pixel packing and compressing for the PNG stream.
#include "png_encoding.h"

#include <QtEndian>

#include <cstring>
#include <ctime>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <isa-l/crc.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace platform::png {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Both take four pixels at a time and return how many they did; the bytes
// of a pixel in memory are B, G, R, A.
__attribute__((target("ssse3"))) int packRgbSsse3(const QRgb *in, int count, uchar *out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // Each store writes 16 bytes of which 12 count, so the last four pixels
    // are left to the caller.
    for (; x + 8 <= count; x += 4, out += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pixels, order));
    }
    return x;
}

// Eight pixels at a time: each 16-byte half is shuffled to its 12 bytes of
// RGB, then the halves are moved together.
__attribute__((target("avx2"))) int packRgbAvx2(const QRgb *in, int count, uchar *out)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    int x = 0;
    // Each store writes 32 bytes of which 24 count.
    for (; x + 11 <= count; x += 8, out += 24) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, order), together);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packed);
    }
    return x;
}

constexpr quint32 kAdlerBase = 65521;

// Each 32-byte block adds its bytes to the lanes of `sums` and its bytes,
// each weighted by how many of the block's bytes it comes before, counting
// itself (32 down to 1), to `weighted`; `before` adds up `sums` as it was
// before each block. Over n bytes from s1 and s2, s1 grows by the bytes'
// sum and s2 by n * s1 + 32 * before + weighted. A round of 1024 blocks
// keeps every lane within 32 bits: `before` stays under 1024^2 / 2 * 2040.
__attribute__((target("avx2"))) quint32 adler32Avx2(quint32 adler, const uchar *in, qsizetype length)
{
    quint64 s1 = adler & 0xFFFF;
    quint64 s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    constexpr qsizetype kBlocksPerRound = 1024;
    while (length >= 32) {
        const qsizetype blocks = std::min(length / 32, kBlocksPerRound);
        __m256i sums = zero;
        __m256i before = zero;
        __m256i weighted = zero;
        for (qsizetype block = 0; block < blocks; ++block, in += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
            before = _mm256_add_epi32(before, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
            // Pairs of bytes times weights stay within 16 bits (at most
            // 255 * (32 + 31)), and their sums in pairs within 32.
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        alignas(32) quint32 lanes[3][8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[0]), sums);
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[1]), before);
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes[2]), weighted);
        quint64 total[3] = {0, 0, 0};
        for (int which = 0; which < 3; ++which) {
            for (const quint32 lane : lanes[which])
                total[which] += lane;
        }
        const auto bytes = quint64(blocks) * 32;
        s2 = (s2 + bytes * s1 + 32 * total[1] + total[2]) % kAdlerBase;
        s1 = (s1 + total[0]) % kAdlerBase;
        length -= qsizetype(bytes);
    }
    for (qsizetype i = 0; i < length; ++i) {
        s1 += in[i];
        s2 += s1;
    }
    return quint32((s2 % kAdlerBase) << 16 | (s1 % kAdlerBase));
}

__attribute__((target("ssse3"))) int packRgbaSsse3(const QRgb *in, int count, uchar *out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int x = 0;
    for (; x + 4 <= count; x += 4, out += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pixels, order));
    }
    return x;
}
#endif

} // namespace

int usableCpus()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Scratch &threadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

uchar *put32(uchar *out, quint32 value)
{
    qToBigEndian(value, out);
    return out + 4;
}

uchar *closeChunk(uchar *out, const char type[4], qsizetype length)
{
    put32(out, quint32(length));
    std::memcpy(out + 4, type, 4);
    return put32(out + 8 + length, crc32_gzip_refl(0, out + 4, quint64(length + 4)));
}

qsizetype storedSize(qsizetype raw)
{
    return (raw + kStoredBlock - 1) / kStoredBlock * 5 + raw;
}

uchar *writeStored(uchar *out, const uchar *raw, qsizetype length, bool last)
{
    for (qsizetype done = 0; done < length;) {
        const qsizetype count = std::min(kStoredBlock, length - done);
        out[0] = last && done + count == length ? 1 : 0;
        qToLittleEndian(quint16(count), out + 1);
        qToLittleEndian(quint16(~count), out + 3);
        std::memcpy(out + 5, raw + done, size_t(count));
        out += 5 + count;
        done += count;
    }
    return out;
}

quint32 adler32(quint32 adler, const uchar *in, qsizetype length)
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return adler32Avx2(adler, in, length);
#endif
    return isal_adler32(adler, in, quint64(length));
}

void packRgb(const QRgb *in, int count, uchar *out)
{
    int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2)
        x = packRgbAvx2(in, count, out);
    else if (ssse3)
        x = packRgbSsse3(in, count, out);
    out += qsizetype(x) * 3;
#endif
    for (; x < count; ++x, out += 3) {
        out[0] = uchar(qRed(in[x]));
        out[1] = uchar(qGreen(in[x]));
        out[2] = uchar(qBlue(in[x]));
    }
}

void packRgba(const QRgb *in, int count, uchar *out)
{
    int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        x = packRgbaSsse3(in, count, out);
    out += qsizetype(x) * 4;
#endif
    for (; x < count; ++x, out += 4) {
        out[0] = uchar(qRed(in[x]));
        out[1] = uchar(qGreen(in[x]));
        out[2] = uchar(qBlue(in[x]));
        out[3] = uchar(qAlpha(in[x]));
    }
}

void subtractRow(const uchar *now, const uchar *before, qsizetype count, uchar *line)
{
    qsizetype i = 0;
#ifdef __SSE2__
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(now + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(before + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(line + i), _mm_sub_epi8(a, b));
    }
#endif
    for (; i < count; ++i)
        line[i] = uchar(now[i] - before[i]);
}

bool Deflater::compress(const uchar *in, qsizetype length, int level, bool last, uchar *out, qsizetype capacity)
{
    isal_zstream &s = *m_stream;
    isal_deflate_init(&s);
    s.level = uint32_t(level - 1);
    s.level_buf = m_levelBuffer.get();
    s.level_buf_size = ISAL_DEF_LVL2_DEFAULT;
    s.flush = SYNC_FLUSH;
    s.end_of_stream = last ? 1 : 0;
    s.next_in = const_cast<uchar *>(in);
    s.avail_in = uint32_t(length);
    s.next_out = out;
    s.avail_out = uint32_t(std::min<qsizetype>(capacity, UINT32_MAX));
    for (;;) {
        const uint32_t inBefore = s.avail_in;
        const uint32_t outBefore = s.avail_out;
        if (isal_deflate(&s) != COMP_OK)
            throw std::runtime_error("deflate failed");
        const auto state = s.internal_state.state;
        const bool finished = last ? state == ZSTATE_END
                                   : state == ZSTATE_NEW_HDR || state == ZSTATE_TMP_NEW_HDR;
        if (s.avail_in == 0 && finished)
            return true;
        if (s.avail_out == 0)
            return false;
        if (s.avail_in == inBefore && s.avail_out == outBefore)
            throw std::runtime_error("deflate made no progress");
    }
}

} // namespace platform::png
