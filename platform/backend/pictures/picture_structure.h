#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::backend {

// Bounds-checked big- and little-endian reads from encoded picture data.
class ByteView {
public:
    explicit ByteView(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_size(bytes.size())
    {
    }

    qsizetype size() const { return m_size; }
    const uchar *data() const { return m_data; }
    bool has(qsizetype pos, qint64 count) const { return pos >= 0 && count >= 0 && count <= m_size - pos; }
    // Whether the bytes at `pos` are those of `text`, a literal that may
    // hold zero bytes.
    template <size_t N>
    bool startsWith(qsizetype pos, const char (&text)[N]) const
    {
        constexpr auto length = qsizetype(N - 1);
        return has(pos, length) && std::memcmp(m_data + pos, text, size_t(length)) == 0;
    }

    quint32 u8(qsizetype pos) const { return m_data[pos]; }
    quint32 be16(qsizetype pos) const { return quint32(m_data[pos]) << 8 | m_data[pos + 1]; }
    quint32 le16(qsizetype pos) const { return quint32(m_data[pos + 1]) << 8 | m_data[pos]; }
    quint32 be32(qsizetype pos) const { return be16(pos) << 16 | be16(pos + 2); }
    quint32 le32(qsizetype pos) const { return le16(pos + 2) << 16 | le16(pos); }

    // The position of the next 0xFF byte at or after `pos`, or size().
    qsizetype nextFF(qsizetype pos) const
    {
        if (pos >= m_size)
            return m_size;
        const void *found = std::memchr(m_data + pos, 0xFF, size_t(m_size - pos));
        return found ? static_cast<const uchar *>(found) - m_data : m_size;
    }

private:
    const uchar *m_data;
    qsizetype m_size;
};

// What the structure of an encoded picture says before it is decoded: the
// size it claims and whether the data runs to its proper end.
struct Layout {
    enum class Status { Complete, Truncated, Malformed, Unsupported, Empty, TooMuchWork };
    Status status = Status::Truncated;
    qint64 width = 0;
    qint64 height = 0;
    QString reason; // why the decoder cannot read it, for Unsupported and TooMuchWork

    // The memory that decoding and showing the picture takes at its peak:
    // the decoder's output, its own working buffers, the copy that an EXIF
    // turn needs and the 32-bit copy that a picture box draws from.
    qint64 decodeBytes = 0;
    // A JPEG's EXIF orientation, 1 (as stored) to 8.
    int orientation = 1;
    // A JPEG of one sequential scan, whose top rows come out of the decoder
    // before the rest of its data is read.
    bool rowsInOrder = false;
    // A run-length BMP, whose codes may leave pixels unwritten.
    bool runLength = false;
    // A BMP whose 56-byte header Qt's decoder does not read.
    bool header56 = false;
    // The offset of the tRNS chunk of a 16-bit RGB PNG, whose colour key
    // Qt's decoder misreads; -1 when there is none.
    qsizetype colourKeyChunk = -1;
    // Where a GIF frame without pixels lacks its (empty) image data; -1
    // when it has it.
    qsizetype missingImageData = -1;
};

// The most decoding work a JPEG may ask for, counted as 8 x 8 blocks
// decoded, summed over its scans. A 150-megapixel progressive photo
// without chroma subsampling asks for about 33 million.
inline constexpr qint64 kMaxJpegBlockScans = 50'000'000;

// The positions in a JPEG's data of each 0xFF byte that starts a marker
// (not a stuffed 0xFF 0x00 nor a restart marker) or a run of fill bytes,
// found by the readers of a file as its bytes arrive, each in its own part,
// so that the walk below need not look through the entropy-coded data.
class JpegMarkers {
public:
    // Each reader notes the markers of the bytes it has read, from `begin`
    // to `end` of `bytes`, reading none beyond; safe to call from several
    // threads for different stretches.
    void note(const char *bytes, qsizetype begin, qsizetype end);
    // Once every byte has arrived: the first marker at or after `pos`, or
    // the data's size. Invalid (and unused) when a file had too many.
    bool valid() const { return m_valid; }
    // Whether any stretch was noted at all.
    bool noted() const { return m_noted; }
    qsizetype next(qsizetype pos) const;
    // Sorts what the readers noted; with the data whole.
    void finish(const ByteView &data);

private:
    std::mutex m_mutex;
    std::vector<qsizetype> m_positions;
    std::vector<qsizetype> m_edges; // the last byte of each stretch read, which the next one completes
    bool m_valid = true;
    bool m_noted = false;
};

Layout inspectJpeg(const ByteView &data, const JpegMarkers *markers);
inline Layout inspectJpeg(const ByteView &data)
{
    return inspectJpeg(data, nullptr);
}
Layout inspectPng(const ByteView &data);
Layout inspectGif(const ByteView &data);
Layout inspectBmp(const ByteView &data);

// A format that the decoders read, found by its signature.
struct Format {
    const char *name; // Qt's name, also Picture::encodedFormat()
    Layout (*inspect)(const ByteView &);
};

std::optional<Format> readableFormat(const ByteView &data);

// The name of a picture format that the decoders do not read, recognised by
// its signature so that a message can say what the file is; empty when the
// data is no known picture.
QString unreadableFormat(const ByteView &data);

// Whether a picture of this size is refused, without overflowing on sizes
// that a damaged or hostile header may claim.
bool tooManyPixels(qint64 width, qint64 height);

} // namespace platform::backend
