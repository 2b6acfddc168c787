#include "picture_load.h"

#include "arriving_bytes.h"
#include "background_decode.h"
#include "picture_file.h"
#include "whole_decode.h"
#include "worker_pools.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <new>

namespace platform::backend {

namespace {

QThreadPool &partDecoders()
{
    return workerPool(WorkerPool::PartDecoders);
}

// For tests: while the file that MENUDESIGN_TEST_HOLD_WHOLE_DECODES names
// does not exist, whole decodes wait before they begin, so that what a box
// shows before the whole picture can be seen. Read once.
void holdWholeDecodeForTests(const std::atomic<bool> &cancelled)
{
    static const QString gate = qEnvironmentVariable("MENUDESIGN_TEST_HOLD_WHOLE_DECODES");
    if (gate.isEmpty())
        return;
    while (!cancelled.load() && !QFileInfo::exists(gate))
        QThread::msleep(10);
}

// The size of the picture as decoded. Qt's decoder draws a GIF on a canvas
// of its screen's size, or where the screen has none of the first frame's
// reach, which is the size the structure gives then.
QSize shownSize(const QByteArray &bytes, const Format &format, const Layout &layout)
{
    if (qstrcmp(format.name, "gif") == 0) {
        const ByteView data(bytes);
        const qint64 width = data.le16(6);
        const qint64 height = data.le16(8);
        return QSize(int(width > 0 ? width : layout.width), int(height > 0 ? height : layout.height));
    }
    return layout.orientation >= 5 ? QSize(int(layout.height), int(layout.width))
                                   : QSize(int(layout.width), int(layout.height));
}

} // namespace

PictureLoad::PictureLoad(QString origin, QSize part) : m_origin(std::move(origin)), m_partSize(part) {}

Picture PictureLoad::fromFile(const QString &path)
{
    auto load = std::make_shared<PictureLoad>(path, shownPartSize());
    {
        const std::lock_guard lock(load->m_wait.mutex());
        // A JPEG's markers are noted as its bytes arrive, so that its
        // structure's walk need not look through its entropy-coded data.
        const auto scan = [load](const ArrivingBytes &bytes, qsizetype begin, qsizetype end) {
            const char *data = bytes.data();
            if (bytes.waitFor(2) >= 2 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8)
                load->m_markers.note(data, begin, end);
        };
        load->m_bytes = ArrivingBytes::read(path, scan, [load] { load->check(); });
    }
    partDecoders().start([load] { load->decodeEarlyPart(); });
    return load->result();
}

Picture PictureLoad::fromBytes(const QByteArray &bytes, const QString &origin)
{
    auto load = std::make_shared<PictureLoad>(origin, shownPartSize());
    {
        const std::lock_guard lock(load->m_wait.mutex());
        load->m_bytes = ArrivingBytes::whole(bytes, [load] { load->check(); });
    }
    partDecoders().start([load] { load->decodeEarlyPart(); });
    return load->result();
}

bool PictureLoad::ready() const
{
    if (!m_checked)
        return false;
    return m_refusal || (m_classified && (m_kind != PartKind::AfterCheck || m_partSettled));
}

// On the reader thread, once every byte has arrived.
void PictureLoad::check()
{
    std::shared_ptr<ArrivingBytes> arriving;
    {
        const std::lock_guard lock(m_wait.mutex());
        arriving = m_bytes;
    }
    std::optional<RuntimeError> refusal = arriving->failure();
    std::optional<std::pair<Format, Layout>> structure;
    if (!refusal) {
        const ByteView data(arriving->bytes());
        m_markers.finish(data);
        try {
            structure = checkedStructure(arriving->bytes(), m_origin, m_markers);
        } catch (const RuntimeError &error) {
            refusal = error;
        }
    }
    const std::lock_guard lock(m_wait.mutex());
    m_checked = true;
    m_refusal = std::move(refusal);
    if (structure) {
        m_format = structure->first;
        m_layout = structure->second;
    }
    startWholeDecodeWhenDue();
    m_wait.changed();
}

void PictureLoad::decodeEarlyPart()
{
    std::shared_ptr<ArrivingBytes> arriving;
    {
        const std::lock_guard lock(m_wait.mutex());
        arriving = m_bytes;
    }
    PartKind kind = PartKind::None;
    ShownPart part;
    if (!m_partSize.isEmpty()) {
        const qsizetype arrived = arriving->waitFor(64);
        const std::optional<Format> format =
            readableFormat(ByteView(QByteArray::fromRawData(arriving->data(), arrived)));
        try {
            if (!format)
                kind = PartKind::None;
            else if (qstrcmp(format->name, "jpeg") == 0)
                part = jpegPart(*arriving, m_partSize, kind);
            else if (qstrcmp(format->name, "png") == 0)
                part = pngPart(*arriving, m_partSize, kind);
            else
                kind = PartKind::AfterCheck;
        } catch (const std::bad_alloc &) {
            part = {}; // the box shows the whole picture then
        }
    }
    const std::lock_guard lock(m_wait.mutex());
    m_classified = true;
    m_kind = kind;
    if (kind != PartKind::AfterCheck) {
        m_part = std::move(part);
        m_partSettled = true;
    }
    startWholeDecodeWhenDue();
    m_wait.changed();
}

// On the whole decode's thread, before the whole picture: the part that
// needs the whole data, unless it was made already (by an earlier run of a
// decode that was cancelled) or nobody waits for it any longer.
void PictureLoad::makeLatePart(const QByteArray &bytes, const Format &format, const Layout &layout)
{
    {
        const std::lock_guard lock(m_wait.mutex());
        if (m_partSettled)
            return;
    }
    ShownPart part;
    const QSize size = m_partSize.boundedTo(shownSize(bytes, format, layout));
    try {
        if (qstrcmp(format.name, "jpeg") == 0)
            part = jpegFirstPass(bytes, layout, size);
        else if (qstrcmp(format.name, "gif") == 0)
            part = gifPart(bytes, format, layout, size);
        else if (qstrcmp(format.name, "bmp") == 0)
            part = bmpPart(bytes, format, layout, size);
    } catch (const std::bad_alloc &) {
        part = {};
    }
    const std::lock_guard lock(m_wait.mutex());
    m_part = std::move(part);
    m_partSettled = true;
    m_wait.changed();
}

// Once the bytes are checked and the part's kind is known; the decode of a
// picture that was refused never starts.
void PictureLoad::startWholeDecodeWhenDue()
{
    if (!m_checked || !m_classified || m_refusal || m_decode)
        return;
    const QByteArray bytes = m_bytes->bytes();
    const Format format = *m_format;
    const Layout layout = m_layout;
    const QString origin = m_origin;
    const bool latePart = m_kind == PartKind::AfterCheck;
    const std::weak_ptr<PictureLoad> load = weak_from_this();
    m_decode = BackgroundDecode::start([=](const std::atomic<bool> &cancelled) {
        if (latePart)
            if (const auto waiting = load.lock())
                waiting->makeLatePart(bytes, format, layout);
        holdWholeDecodeForTests(cancelled);
        try {
            QImage image = decodeChecked(bytes, format, layout, origin, &cancelled);
            QImage shown = paintable(image);
            return BackgroundDecode::Result{std::move(image), std::move(shown)};
        } catch (const std::bad_alloc &) {
            refusePicture(origin, QStringLiteral("内存不足，无法载入这张图片。"));
        }
    });
}

Picture PictureLoad::result()
{
    m_wait.wait([this] { return ready(); });
    const std::lock_guard lock(m_wait.mutex());
    if (m_refusal)
        throw *m_refusal;
    Picture picture;
    picture.m_encoded = m_bytes->bytes();
    picture.m_encodedFormat = m_format->name;
    picture.m_size = shownSize(picture.m_encoded, *m_format, m_layout);
    picture.m_decode = m_decode;
    picture.m_part = m_part.pixels;
    picture.m_partExact = m_part.exact;
    return picture;
}

} // namespace platform::backend
