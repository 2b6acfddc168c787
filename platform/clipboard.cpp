#include "clipboard.h"

#include "backend/clipboard_backend.h"
#include "backend/compound_text.h"
#include "backend/encoded_picture.h"
#include "backend/error_report.h"
#include "backend/png_stream.h"
#include "backend/wayland_clipboard.h"
#include "runtime_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::Clipboard {

namespace {

const QString kImageFormat = QStringLiteral("application/x-qt-image");
const QString kPng = QStringLiteral("image/png");
const QString kJpeg = QStringLiteral("image/jpeg");
const QString kText = QStringLiteral("text/plain");
const QString kTextUtf8 = QStringLiteral("text/plain;charset=utf-8");
const QString kCompoundText = QStringLiteral("COMPOUND_TEXT");

// Image formats taken from other programs, best first.
const QStringList kImportFormats = {kPng,
                                    QStringLiteral("image/bmp"),
                                    QStringLiteral("image/x-bmp"),
                                    kJpeg,
                                    QStringLiteral("image/gif"),
                                    QStringLiteral("image/x-MS-bmp"),
                                    QStringLiteral("image/tiff"),
                                    QStringLiteral("image/webp")};

constexpr qint64 kNoAnswerMs = backend::kQtClipboardTimeoutMs;

backend::ClipboardBackend &systemClipboard()
{
    return backend::clipboardBackend();
}

[[noreturn]] void throwNoAnswer()
{
    throw RuntimeError(QStringLiteral("无法从剪贴板读取数据。"),
                       QStringLiteral("当前占有剪贴板的程序没有响应。"));
}

// What another program's clipboard offers, asked once: each further
// question to an owner that does not answer would block for a time-out.
struct Offer {
    const QMimeData *data = nullptr;
    QStringList formats;
};

Offer askOwner(backend::ClipboardBackend &clipboard, const QElapsedTimer &since)
{
    Offer offer;
    offer.data = clipboard.mimeData();
    if (offer.data)
        offer.formats = offer.data->formats();
    if (offer.formats.isEmpty() && since.elapsed() >= kNoAnswerMs)
        throwNoAnswer();
    return offer;
}

// A copied picture's PNG, started at Copy: strips of rows compressed on
// worker threads into one stream. Every target offered for the picture is
// served from it, so no reader ever makes anyone encode on the GUI thread.
class PngJob : public backend::EncodedPicture {
public:
    explicit PngJob(const QImage &image)
    {
        m_stream = PngStream::start(image, {}, [this] { progressed(); });
        m_running.store(m_stream.get());
        // It may have ended already, before the stream was ours to ask.
        progressed();
    }

    ~PngJob() override
    {
        m_cancelled = true;
        m_running.store(nullptr);
        m_stream.reset(); // stops the workers and waits for them
    }

    PngJob(const PngJob &) = delete;
    PngJob &operator=(const PngJob &) = delete;

    // Whether the job has ended without a PNG; does not wait.
    bool failed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_done && m_failed;
    }

    bool isFinished() const override
    {
        const std::lock_guard lock(m_mutex);
        return m_done;
    }

    QByteArray bytes() const override
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_done; });
        return m_failed ? QByteArray() : m_stream->whole();
    }

    void whenFinished(QObject *context, std::function<void()> finished) const override
    {
        const std::lock_guard lock(m_mutex);
        if (m_done)
            QMetaObject::invokeMethod(context, std::move(finished), Qt::QueuedConnection);
        else
            m_waiters.push_back({context, std::move(finished)});
    }

private:
    // Called on a worker each time more of the PNG is made, and once more
    // from the constructor.
    void progressed()
    {
        const PngStream *stream = m_running.load();
        if (m_cancelled || !stream || !(stream->isDone() || stream->hasFailed()))
            return;
        std::vector<Waiter> waiters;
        QString failure;
        {
            const std::lock_guard lock(m_mutex);
            if (m_done)
                return;
            m_done = true;
            m_failed = stream->hasFailed();
            if (m_failed)
                failure = stream->errorString();
            waiters.swap(m_waiters);
        }
        m_ready.notify_all();
        for (Waiter &waiter : waiters)
            QMetaObject::invokeMethod(waiter.context, std::move(waiter.finished), Qt::QueuedConnection);
        if (!failure.isNull())
            reportOnGuiThread(failure);
    }

    static void reportOnGuiThread(const QString &failure)
    {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(application, [failure] {
            dispatch([failure] {
                throw RuntimeError(QStringLiteral("无法把图片复制到剪贴板。"),
                                   failure == u"out of memory"
                                       ? QStringLiteral("内存不足，无法为其他程序准备图片。")
                                       : QStringLiteral("为其他程序准备图片时出错（%1）。").arg(failure));
            });
        }, Qt::QueuedConnection);
    }

    struct Waiter {
        QObject *context;
        std::function<void()> finished;
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ready;
    mutable std::vector<Waiter> m_waiters;
    std::atomic<bool> m_cancelled{false};
    std::atomic<const PngStream *> m_running{nullptr};
    bool m_done = false;
    bool m_failed = false;
    std::unique_ptr<PngStream> m_stream;
};

// Text as it goes on the clipboard: the string itself within this process,
// and for other programs one UTF-8 copy made when first asked for, which
// every transfer of it shares.
class TextMimeData : public QMimeData {
public:
    explicit TextMimeData(QString text) : m_text(std::move(text)) {}

    const QString &string() const { return m_text; }

    // On X11 the text goes out only as text/plain, which Qt also offers as
    // UTF8_STRING, STRING and TEXT: a GTK reader asks for
    // text/plain;charset=utf-8 first, listed or not, and turns the CR LF of
    // that form into LF, so that form is refused and GTK takes UTF8_STRING.
    // Wayland programs ask for the charset form, which keeps every byte.
    QStringList formats() const override
    {
        if (QGuiApplication::platformName() == u"wayland")
            return {kTextUtf8, kText};
        return {kText};
    }
    bool hasFormat(const QString &format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        if (format == kText && type.id() == QMetaType::QString)
            return m_text;
        if (format == kText || format == kTextUtf8) {
            if (m_utf8.isNull())
                m_utf8 = m_text.toUtf8();
            return m_utf8;
        }
        return {};
    }

private:
    QString m_text;
    mutable QByteArray m_utf8;
};

// The offer's text, asked for in the form that keeps it as its owner has
// it. Qt lists an X11 owner's UTF8_STRING, STRING and TEXT as text/plain and
// asks for them in that order; QMimeData::text() would ask first for
// text/plain;charset=utf-8, which GTK owners give with every line break
// turned into CR LF.
//
// On Wayland the types are the owner's own, and GTK gives plain text/plain
// with every character outside ASCII escaped, so there the charset form
// comes first.
QString textOf(const Offer &offer)
{
    if (const auto *ours = dynamic_cast<const TextMimeData *>(offer.data))
        return ours->string();
    const bool ownTypes = QGuiApplication::platformName() == u"wayland";
    for (const QString &format : ownTypes ? QStringList{kTextUtf8, kText} : QStringList{kText, kTextUtf8}) {
        if (offer.formats.contains(format))
            return QString::fromUtf8(offer.data->data(format));
    }
    if (offer.formats.contains(kCompoundText))
        return backend::fromCompoundText(offer.data->data(kCompoundText));
    return {};
}

// The picture as it goes on the clipboard: the image itself within this
// process; for other programs the PNG made off the GUI thread, also as
// application/x-qt-image, which Qt programs ask for and decode as PNG, and
// a JPEG file's own bytes as they are. Qt would offer every format it can
// write for a QMimeData that has an image, and encode each on the GUI
// thread when asked, so the image is not among the formats Qt sees.
class PictureMimeData : public QMimeData, public backend::PictureOffer {
public:
    explicit PictureMimeData(Picture picture)
        : m_picture(std::move(picture)), m_png(std::make_shared<PngJob>(m_picture.image()))
    {
        if (m_picture.encodedFormat() == "jpeg")
            m_jpeg = backend::finishedPicture(m_picture.encoded());
    }

    const Picture &picture() const { return m_picture; }

    QStringList servedFormats() const override
    {
        QStringList result;
        if (!m_png->failed())
            result << kPng << kImageFormat;
        if (m_jpeg)
            result << kJpeg;
        return result;
    }

    std::shared_ptr<const backend::EncodedPicture> encoded(const QString &format) const override
    {
        if ((format == kPng || format == kImageFormat) && !m_png->failed())
            return m_png;
        if (format == kJpeg)
            return m_jpeg;
        return nullptr;
    }

    QStringList formats() const override
    {
        QStringList result = servedFormats();
        result.removeAll(kImageFormat);
        return result;
    }

    bool hasFormat(const QString &format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        if (format == kImageFormat && type.id() == QMetaType::QImage)
            return m_picture.image();
        if (const auto source = encoded(format))
            return source->bytes();
        return {};
    }

private:
    Picture m_picture;
    std::shared_ptr<PngJob> m_png;
    std::shared_ptr<const backend::EncodedPicture> m_jpeg;
};

} // namespace

// On Wayland a copied picture goes out through a data source of the
// runtime's own, which writes to readers off the GUI thread; this keeps the
// picture and its PNG while it is offered.
struct WaylandPicture {
    Picture picture;
    std::shared_ptr<PngJob> png;
};

WaylandPicture &waylandPicture()
{
    static WaylandPicture held;
    return held;
}

void Clear()
{
    systemClipboard().clear();
    backend::emptyClipboardOnWayland();
}

void SetText(const QString &text)
{
    backend::emptyClipboardOnWayland();
    systemClipboard().setMimeData(new TextMimeData(text));
}

QString GetText()
{
    // Qt's own offer, replaced by ours, may answer until the compositor
    // cancels it.
    if (backend::offersPictureOnWayland())
        return {};
    QElapsedTimer timer;
    timer.start();
    const Offer offer = askOwner(systemClipboard(), timer);
    if (!offer.data)
        return {};
    const QString text = textOf(offer);
    if (text.isEmpty() && timer.elapsed() >= kNoAnswerMs)
        throwNoAnswer();
    return text;
}

void SetData(const Picture &picture)
{
    backend::ClipboardBackend &clipboard = systemClipboard();
    if (picture.isNull()) {
        clipboard.clear();
        backend::emptyClipboardOnWayland();
        return;
    }
    if (QGuiApplication::platformName() == u"wayland") {
        auto png = std::make_shared<PngJob>(picture.image());
        const QByteArray jpeg = picture.encodedFormat() == "jpeg" ? picture.encoded() : QByteArray();
        if (backend::offerPictureOnWayland([png] { return png->bytes(); }, jpeg)) {
            waylandPicture() = {picture, png};
            return;
        }
    }
    clipboard.setMimeData(new PictureMimeData(picture));
}

Picture GetData()
{
    if (backend::offersPictureOnWayland())
        return waylandPicture().picture;
    QElapsedTimer timer;
    timer.start();
    const Offer offer = askOwner(systemClipboard(), timer);
    if (!offer.data)
        return {};
    // Our own picture comes back as it went on, file bytes and all.
    if (const auto *ours = dynamic_cast<const PictureMimeData *>(offer.data))
        return ours->picture();
    for (const QString &format : kImportFormats) {
        if (!offer.formats.contains(format))
            continue;
        const QByteArray bytes = systemClipboard().data(*offer.data, format, kMaxPictureFileBytes);
        if (bytes.isEmpty()) {
            if (timer.elapsed() >= kNoAnswerMs)
                throwNoAnswer();
            continue;
        }
        return decodePicture(bytes, QStringLiteral("剪贴板中的图片"));
    }
    // An image handed over within this process, in no encoded format.
    if (offer.formats.contains(kImageFormat)) {
        const QImage image = qvariant_cast<QImage>(offer.data->imageData());
        if (!image.isNull())
            return Picture(image);
    }
    return {};
}

} // namespace platform::Clipboard
