#include "clipboard.h"

#include "backend/clipboard/clipboard_backend.h"
#include "backend/clipboard/compound_text.h"
#include "backend/clipboard/encoded_data.h"
#include "backend/clipboard/png_job.h"
#include "backend/clipboard/utf8_job.h"
#include "backend/wayland/clipboard.h"
#include "backend/widgets/error_report.h"
#ifdef MENUDESIGN_X11
#include "backend/x11/selection_server.h"
#endif
#include "runtime_error.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>


#include <memory>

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

// Nothing from another program after this long is an owner that did not
// answer, or on Wayland one that paused long enough for Qt to drop what it
// had sent.
qint64 noAnswerMs()
{
    return QGuiApplication::platformName() == u"wayland" ? backend::kQtWaylandPieceWaitMs
                                                         : backend::kQtClipboardTimeoutMs;
}

class QtClipboard : public backend::ClipboardBackend {
public:
    const QMimeData *mimeData() override { return clipboard().mimeData(); }
    void setMimeData(QMimeData *data) override { clipboard().setMimeData(data); }
    void clear() override { clipboard().clear(); }

    QByteArray data(const QMimeData &offer, const QString &format, qsizetype limit) override
    {
#ifdef MENUDESIGN_X11
        // Another program's picture is read over a connection of our own.
        // Qt's X11 clipboard waits five seconds for it, too short for a
        // program that encodes a large picture before it answers, and sets
        // aside room for the size a chunked transfer announces, dropping
        // the data when it cannot (an owner announcing 2 GiB). The caller
        // has just had the owner's TARGETS, so the owner is there.
        if (format.startsWith(u"image/") && !clipboard().ownsClipboard()
            && QGuiApplication::platformName() == u"xcb")
            return backend::readClipboardPatiently(format.toLatin1(), limit);
#endif
        return backend::ClipboardBackend::data(offer, format, limit);
    }

private:
    static QClipboard &clipboard()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            throw RuntimeError(QStringLiteral("无法访问系统剪贴板。"));
        return *clipboard;
    }
};


backend::ClipboardBackend &systemClipboard()
{
    static QtClipboard qt;
    backend::ClipboardBackend *installed = backend::installedClipboardBackend();
    return installed ? *installed : qt;
}

// Tells the user, from the GUI thread, that a copied picture's PNG could
// not be made.
void reportPngFailure(const QString &failure)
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
    if (offer.formats.isEmpty() && since.elapsed() >= noAnswerMs())
        throwNoAnswer();
    return offer;
}

// Text as it goes on the clipboard: the string itself within this process,
// and for other programs one UTF-8 copy made when first asked for, which
// every transfer of it shares.
class TextMimeData : public QMimeData, public backend::TextOffer {
public:
    // Large text is turned into UTF-8 at once, away from the GUI thread, and
    // other programs are sent it as it is made.
    explicit TextMimeData(QString text) : m_text(std::move(text))
    {
        if (convertsAhead(m_text))
            m_job = std::make_shared<backend::Utf8Job>(m_text);
    }

    // Whether `text` is turned into UTF-8 as soon as it is copied: under
    // 128 Ki characters its UTF-8 is under a chunk's 400,000 bytes, which
    // go to other programs in one piece.
    static bool convertsAhead(const QString &text) { return text.size() >= 128 * 1024; }

    const QString &string() const { return m_text; }

    std::shared_ptr<const backend::EncodedData> utf8() const override { return m_job; }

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
            if (m_job)
                return m_job->bytes();
            if (m_utf8.isNull())
                m_utf8 = m_text.toUtf8();
            return m_utf8;
        }
        return {};
    }

private:
    QString m_text;
    mutable QByteArray m_utf8;
    std::shared_ptr<backend::Utf8Job> m_job;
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
        : m_picture(std::move(picture)), m_png(std::make_shared<backend::PngJob>(m_picture.image(), reportPngFailure))
    {
        if (m_picture.encodedFormat() == "jpeg")
            m_jpeg = backend::finishedData(m_picture.encoded());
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

    std::shared_ptr<const backend::EncodedData> encoded(const QString &format) const override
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
    std::shared_ptr<backend::PngJob> m_png;
    std::shared_ptr<const backend::EncodedData> m_jpeg;
};

} // namespace

// On Wayland what is copied goes out through a data source of the
// runtime's own, which writes to readers off the GUI thread; this keeps the
// picture or text, and what its bytes are made by, while it is offered.
struct WaylandHeld {
    Picture picture;
    std::shared_ptr<backend::PngJob> png;
    QString text;
    std::shared_ptr<const backend::EncodedData> utf8;
};

WaylandHeld &waylandHeld()
{
    static WaylandHeld held;
    return held;
}

void Clear()
{
    systemClipboard().clear();
    backend::emptyClipboardOnWayland();
}

void SetText(const QString &text)
{
    if (QGuiApplication::platformName() == u"wayland") {
        std::shared_ptr<const backend::EncodedData> utf8 =
            TextMimeData::convertsAhead(text) ? std::make_shared<backend::Utf8Job>(text)
                                              : backend::finishedData(text.toUtf8());
        if (backend::offerTextOnWayland(utf8)) {
            waylandHeld() = {{}, nullptr, text, std::move(utf8)};
            return;
        }
    }
    backend::emptyClipboardOnWayland();
    systemClipboard().setMimeData(new TextMimeData(text));
}

QString GetText()
{
    // Qt's own offer, replaced by ours, may answer until the compositor
    // cancels it.
    if (backend::offersOnWayland())
        return waylandHeld().text;
    QElapsedTimer timer;
    timer.start();
    const Offer offer = askOwner(systemClipboard(), timer);
    if (!offer.data)
        return {};
    const QString text = textOf(offer);
    if (text.isEmpty() && timer.elapsed() >= noAnswerMs())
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
        auto png = std::make_shared<backend::PngJob>(picture.image(), reportPngFailure);
        const QByteArray jpeg = picture.encodedFormat() == "jpeg" ? picture.encoded() : QByteArray();
        if (backend::offerPictureOnWayland(png, jpeg)) {
            waylandHeld() = {picture, png, {}, nullptr};
            return;
        }
    }
    clipboard.setMimeData(new PictureMimeData(picture));
}

Picture GetData()
{
    if (backend::offersOnWayland())
        return waylandHeld().picture;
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
            if (timer.elapsed() >= noAnswerMs())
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
