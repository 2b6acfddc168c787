#include "clipboard.h"

#include "fast_png.h"
#include "runtime_error.h"
#include "x11_selection.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::Clipboard {

namespace {

const QString kImageFormat = QStringLiteral("application/x-qt-image");
const QString kPng = QStringLiteral("image/png");
const QString kJpeg = QStringLiteral("image/jpeg");

// Image formats taken from other programs, best first.
const QStringList kImportFormats = {kPng,
                                    QStringLiteral("image/bmp"),
                                    QStringLiteral("image/x-bmp"),
                                    kJpeg,
                                    QStringLiteral("image/gif"),
                                    QStringLiteral("image/x-MS-bmp"),
                                    QStringLiteral("image/tiff"),
                                    QStringLiteral("image/webp")};

// An owner that answers at all answers within milliseconds; one that takes
// this long has run into the window system's time-out.
constexpr qint64 kNoAnswerMs = 2000;

bool refused = false;

QClipboard &systemClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || refused)
        throw RuntimeError(QStringLiteral("无法访问系统剪贴板。"));
    serveLargeSelectionsInChunks();
    return *clipboard;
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

Offer askOwner(QClipboard &clipboard, const QElapsedTimer &since)
{
    Offer offer;
    offer.data = clipboard.mimeData();
    if (offer.data)
        offer.formats = offer.data->formats();
    if (offer.formats.isEmpty() && since.elapsed() >= kNoAnswerMs)
        throwNoAnswer();
    return offer;
}

// The PNG of a picture, made on a thread of its own from the moment the
// picture goes on the clipboard. Whoever asks for it waits only for what is
// still left to do; destroying the job stops the encoding and waits for it.
class PngJob {
public:
    explicit PngJob(const QImage &image)
        : m_thread([this, image] {
              QByteArray png = encodeStoredPng(image, m_cancelled);
              const std::lock_guard lock(m_mutex);
              m_png = std::move(png);
              m_done = true;
              m_ready.notify_all();
          })
    {
    }

    ~PngJob()
    {
        m_cancelled = true;
        m_thread.join();
    }

    PngJob(const PngJob &) = delete;
    PngJob &operator=(const PngJob &) = delete;

    QByteArray result() const
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_done; });
        return m_png;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ready;
    std::atomic<bool> m_cancelled{false};
    bool m_done = false;
    QByteArray m_png;
    std::thread m_thread; // last, so that it starts after everything it uses
};

// The picture as it goes on the clipboard: the image itself within this
// process, PNG for other programs, and the file's own bytes as they are.
class PictureMimeData : public QMimeData {
public:
    explicit PictureMimeData(Picture picture)
        : m_picture(std::move(picture)), m_png(m_picture.image())
    {
    }

    const Picture &picture() const { return m_picture; }

    QStringList formats() const override
    {
        QStringList result{kImageFormat, kPng};
        if (m_picture.encodedFormat() == "jpeg")
            result << kJpeg;
        return result;
    }

    bool hasFormat(const QString &format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        if (format == kImageFormat)
            return m_picture.image();
        if (format == kJpeg && m_picture.encodedFormat() == "jpeg")
            return m_picture.encoded();
        if (format == kPng)
            return m_png.result();
        return QMimeData::retrieveData(format, type);
    }

private:
    Picture m_picture;
    PngJob m_png;
};

} // namespace

void refuseForTesting(bool refuse)
{
    refused = refuse;
}

void Clear()
{
    systemClipboard().clear();
}

void SetText(const QString &text)
{
    QClipboard &clipboard = systemClipboard();
    auto *data = new QMimeData;
    data->setText(text);
    clipboard.setMimeData(data);
}

QString GetText()
{
    QClipboard &clipboard = systemClipboard();
    QElapsedTimer timer;
    timer.start();
    const Offer offer = askOwner(clipboard, timer);
    if (!offer.data || !offer.data->hasText())
        return {};
    const QString text = offer.data->text();
    if (text.isEmpty() && timer.elapsed() >= kNoAnswerMs)
        throwNoAnswer();
    return text;
}

void SetData(const Picture &picture)
{
    QClipboard &clipboard = systemClipboard();
    if (picture.isNull())
        clipboard.clear();
    else
        clipboard.setMimeData(new PictureMimeData(picture));
}

Picture GetData()
{
    QClipboard &clipboard = systemClipboard();
    QElapsedTimer timer;
    timer.start();
    const Offer offer = askOwner(clipboard, timer);
    if (!offer.data)
        return {};
    // Our own picture comes back as it went on, file bytes and all.
    if (const auto *ours = dynamic_cast<const PictureMimeData *>(offer.data))
        return ours->picture();
    for (const QString &format : kImportFormats) {
        if (!offer.formats.contains(format))
            continue;
        const QByteArray bytes = offer.data->data(format);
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
