#include "picture_structure.h"

#include <algorithm>
#include <array>
#include <limits>

namespace platform::backend {

using Status = Layout::Status;

namespace {

// The orientation (1 to 8) of an APP1 segment's EXIF block, stored as a
// SHORT, a LONG or an SLONG; 1 when the segment holds none.
int exifOrientation(const ByteView &data, qsizetype segment, qsizetype length)
{
    if (length < 8 + 8 || !data.startsWith(segment, "Exif\0\0"))
        return 1;
    const qsizetype tiff = segment + 6;
    const qsizetype end = segment + length;
    const bool little = data.startsWith(tiff, "II*\0");
    if (!little && !data.startsWith(tiff, "MM\0*"))
        return 1;
    const auto u16 = [&](qsizetype pos) { return little ? data.le16(pos) : data.be16(pos); };
    const auto u32 = [&](qsizetype pos) { return little ? data.le32(pos) : data.be32(pos); };
    const qint64 ifd = tiff + qint64(u32(tiff + 4));
    if (ifd + 2 > end)
        return 1;
    const quint32 entries = u16(qsizetype(ifd));
    for (quint32 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + 12 * qint64(i);
        if (entry + 12 > end)
            return 1;
        if (u16(qsizetype(entry)) != 0x0112)
            continue;
        const quint32 type = u16(qsizetype(entry + 2));
        qint64 value = 0;
        if (type == 3) // SHORT
            value = u16(qsizetype(entry + 8));
        else if (type == 4) // LONG
            value = u32(qsizetype(entry + 8));
        else if (type == 9) // SLONG
            value = qint32(u32(qsizetype(entry + 8)));
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

struct Component {
    quint32 id = 0;
    qint64 blocks = 0; // 8 x 8 blocks of this component over the whole picture
};

} // namespace

// A JPEG is whole when its markers lead from SOI through the scans to EOI.
// Qt's decoder fills a cut-off file with grey and reports success, so this
// walk is what tells a truncated photo from a complete one. It also adds up
// the work the scans ask for: each scan decodes every block of the
// components it names, so a file of a few hundred kilobytes with a thousand
// refinement scans over a large picture costs minutes.
namespace {

// Whether the byte after a 0xFF at `pos` makes it a marker the walk stops at.
bool startsMarker(const ByteView &data, qsizetype pos)
{
    const quint32 next = data.u8(pos + 1);
    return next != 0x00 && !(next >= 0xD0 && next <= 0xD7);
}

// A file whose data holds more markers than this (fill bytes, mostly) is
// walked byte by byte instead, so that noting them takes little memory.
constexpr size_t kMaxNotedMarkers = 1 << 20;

} // namespace

void JpegMarkers::note(const char *bytes, qsizetype begin, qsizetype end)
{
    std::vector<qsizetype> found;
    const auto *data = reinterpret_cast<const uchar *>(bytes);
    for (qsizetype pos = begin; pos + 1 < end;) {
        const void *ff = std::memchr(data + pos, 0xFF, size_t(end - 1 - pos));
        if (!ff)
            break;
        pos = static_cast<const uchar *>(ff) - data;
        const uchar next = data[pos + 1];
        if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
            found.push_back(pos);
        ++pos;
    }
    const std::lock_guard lock(m_mutex);
    m_noted = true;
    if (end > begin && data[end - 1] == 0xFF)
        m_edges.push_back(end - 1);
    if (m_positions.size() + found.size() > kMaxNotedMarkers)
        m_valid = false;
    else
        m_positions.insert(m_positions.end(), found.begin(), found.end());
}

void JpegMarkers::finish(const ByteView &data)
{
    const std::lock_guard lock(m_mutex);
    for (const qsizetype edge : m_edges)
        if (data.has(edge, 2) && startsMarker(data, edge))
            m_positions.push_back(edge);
    std::sort(m_positions.begin(), m_positions.end());
}

qsizetype JpegMarkers::next(qsizetype pos) const
{
    const auto found = std::lower_bound(m_positions.begin(), m_positions.end(), pos);
    return found == m_positions.end() ? std::numeric_limits<qsizetype>::max() : *found;
}

Layout inspectJpeg(const ByteView &data, const JpegMarkers *markers)
{
    // Real progressive photos have about ten scans; thousands of tiny ones
    // only make the decoder spin.
    constexpr int kMaxScans = 1000;
    Layout layout;
    bool haveFrame = false;
    bool progressive = false;
    int scans = 0;
    qint64 work = 0;
    std::array<Component, 4> components{};
    int componentCount = 0;
    qsizetype pos = 2;
    for (;;) {
        if (!data.has(pos, 2))
            return layout;
        if (data.u8(pos) != 0xFF) {
            // Stray bytes before a marker; the decoder skips them too.
            pos = data.nextFF(pos);
            continue;
        }
        const quint32 marker = data.u8(pos + 1);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0xD9) { // EOI
            if (!haveFrame) {
                layout.status = Status::Malformed;
                return layout;
            }
            const qint64 pixels = layout.width * layout.height;
            const qint64 output = pixels * (componentCount == 1 ? 1 : 4);
            const qint64 displayCopy = componentCount == 1 ? pixels * 4 : 0;
            qint64 coefficients = 0;
            if (progressive || scans > 1)
                for (int i = 0; i < componentCount; ++i)
                    coefficients += components[size_t(i)].blocks * 64 * 2;
            const qint64 turnCopy = layout.orientation != 1 ? output : 0;
            layout.decodeBytes = output + std::max(coefficients, turnCopy) + displayCopy;
            layout.rowsInOrder = !progressive && scans == 1;
            layout.status = Status::Complete;
            return layout;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // markers without a length
        if (!data.has(pos, 2))
            return layout;
        const quint32 length = data.be16(pos);
        if (length < 2) {
            layout.status = Status::Malformed;
            return layout;
        }
        if (!data.has(pos, length))
            return layout;
        if (marker == 0xE1 && !haveFrame && layout.orientation == 1)
            layout.orientation = exifOrientation(data, pos + 2, qsizetype(length) - 2);
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (isFrame && !haveFrame) {
            if (length < 8) {
                layout.status = Status::Malformed;
                return layout;
            }
            haveFrame = true;
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            layout.height = data.be16(pos + 3);
            layout.width = data.be16(pos + 5);
            if (layout.width == 0 || layout.height == 0) {
                layout.status = Status::Malformed;
                return layout;
            }
            const quint32 precision = data.u8(pos + 2);
            const bool lossless = marker == 0xC3 || marker == 0xCB;
            const bool hierarchical = (marker >= 0xC5 && marker <= 0xC7) || marker >= 0xCD;
            if (lossless || hierarchical) {
                layout.status = Status::Unsupported;
                layout.reason = lossless ? QStringLiteral("无损 JPEG 编码") : QStringLiteral("分层 JPEG 编码");
                return layout;
            }
            if (precision != 8) {
                layout.status = Status::Unsupported;
                layout.reason = QStringLiteral("%1 位精度的 JPEG 编码").arg(precision);
                return layout;
            }
            componentCount = int(data.u8(pos + 7));
            if (componentCount < 1 || componentCount > 4 || length < 8 + 3 * quint32(componentCount)) {
                layout.status = Status::Malformed;
                return layout;
            }
            quint32 maxH = 1;
            quint32 maxV = 1;
            for (int i = 0; i < componentCount; ++i) {
                const quint32 sampling = data.u8(pos + 9 + 3 * i);
                maxH = std::max(maxH, sampling >> 4);
                maxV = std::max(maxV, sampling & 15);
            }
            for (int i = 0; i < componentCount; ++i) {
                const quint32 sampling = data.u8(pos + 9 + 3 * i);
                const qint64 h = std::max<qint64>(1, sampling >> 4);
                const qint64 v = std::max<qint64>(1, sampling & 15);
                const qint64 columns = (layout.width * h + qint64(maxH) * 8 - 1) / (qint64(maxH) * 8);
                const qint64 rows = (layout.height * v + qint64(maxV) * 8 - 1) / (qint64(maxV) * 8);
                components[size_t(i)] = {data.u8(pos + 8 + 3 * i), columns * rows};
            }
        }
        if (marker == 0xDA) { // SOS
            if (!haveFrame) {
                layout.status = Status::Malformed;
                return layout;
            }
            if (++scans > kMaxScans) {
                layout.status = Status::Unsupported;
                layout.reason = QStringLiteral("超过 %1 个扫描段的 JPEG").arg(kMaxScans);
                return layout;
            }
            const quint32 inScan = length >= 3 ? data.u8(pos + 2) : 0;
            for (quint32 i = 0; i < inScan && 3 + 2 * i < length; ++i) {
                const quint32 id = data.u8(pos + 3 + 2 * i);
                for (int c = 0; c < componentCount; ++c)
                    if (components[size_t(c)].id == id)
                        work += components[size_t(c)].blocks;
            }
            if (work > kMaxJpegBlockScans) {
                layout.status = Status::TooMuchWork;
                layout.reason = QStringLiteral("这张 JPEG 的 %1 个扫描段要求的解码工作量超过了允许的上限")
                                    .arg(scans);
                return layout;
            }
        }
        pos += length;
        if (marker == 0xDA && markers) { // skip the entropy-coded data to the next real marker
            pos = std::min(markers->next(pos), data.size());
        } else if (marker == 0xDA) {
            for (pos = data.nextFF(pos); data.has(pos, 2); pos = data.nextFF(pos + 2))
                if (startsMarker(data, pos))
                    break;
        }
    }
}

} // namespace platform::backend
