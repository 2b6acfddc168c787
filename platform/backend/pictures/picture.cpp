/*
 * Answers for a picture's pixels, size and encoded bytes, whether it was built from a finished
 * image or has a background decode behind it. With a decode, image(), the comparison and settled()
 * wait for it to end, while the other methods only look at how far it has come. Once it has
 * failed, the fallback given through orElse() answers instead, except in shownPart(), which then
 * gives a null image.
 */
#include "picture.h"

#include "background_decode.h"
#include "picture_load.h"

namespace platform {

Picture::Picture(QImage image, QByteArray encoded, QByteArray encodedFormat)
    : m_image(std::move(image)), m_size(m_image.size()), m_encoded(std::move(encoded)),
      m_encodedFormat(std::move(encodedFormat)), m_partExact(true)
{
}

namespace {

// Whether the decode has ended and failed, without waiting for it.
bool failedAlready(const std::shared_ptr<backend::BackgroundDecode> &decode)
{
    return decode && decode->isFinished() && decode->failure();
}

} // namespace

const QImage &Picture::image() const
{
    if (!m_decode)
        return m_image;
    m_decode->wait();
    // The fallback may have a decode of its own, so this call can wait a second time.
    if (m_decode->failure() && m_fallback)
        return m_fallback->image();
    return m_decode->result().image;
}

QSize Picture::size() const
{
    // With a fallback set, the answer can change between two calls, when the decode fails.
    return failedAlready(m_decode) && m_fallback ? m_fallback->size() : m_size;
}

const QByteArray &Picture::encoded() const
{
    return failedAlready(m_decode) && m_fallback ? m_fallback->encoded() : m_encoded;
}

const QByteArray &Picture::encodedFormat() const
{
    return failedAlready(m_decode) && m_fallback ? m_fallback->encodedFormat() : m_encodedFormat;
}

bool Picture::operator==(const Picture &other) const
{
    return image() == other.image();
}

QImage paintable(const QImage &image)
{
    const bool paintsFast = image.format() == QImage::Format_RGB32
        || image.format() == QImage::Format_ARGB32_Premultiplied;
    if (paintsFast || image.isNull())
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QImage Picture::shownPart(QSize box) const
{
    const QRect part = QRect(QPoint(0, 0), box).intersected(QRect(QPoint(0, 0), m_size));
    if (part.isEmpty())
        return {};
    if (!m_decode) {
        // Only the part is turned into the format that paints fast, so that
        // the work stays within the box's size whatever the picture's.
        const bool paintsFast = m_image.format() == QImage::Format_RGB32
            || m_image.format() == QImage::Format_ARGB32_Premultiplied;
        // A fast image is returned whole, as sharing it copies no pixels, so the result can exceed
        // the box: for an 800 x 600 box, a 4000 x 3000 RGB32 image comes back entire, a grey one
        // as 800 x 600.
        return paintsFast ? m_image : paintable(m_image.copy(part));
    }
    if (m_decode->isFinished())
        return m_decode->failure() ? QImage() : m_decode->result().shown;
    if (m_part.width() >= part.width() && m_part.height() >= part.height())
        return m_part;
    return {};
}

bool Picture::shownPartIsExact() const
{
    return !m_decode || m_decode->isFinished() || m_partExact;
}

Picture Picture::orElse(const Picture &previous) const
{
    // A decode still running gets the fallback too, as it may yet fail.
    if (!m_decode || (m_decode->isFinished() && !m_decode->failure()))
        return *this;
    Picture standIn = *this;
    standIn.m_fallback = std::make_shared<const Picture>(previous);
    return standIn;
}

Picture Picture::settled() const
{
    if (!m_decode)
        return *this;
    m_decode->wait();
    if (!m_decode->failure())
        return *this;
    // Goes down the chain of fallbacks to the first that did not fail, or ends with an empty
    // picture.
    return m_fallback ? m_fallback->settled() : Picture();
}

Picture decodePicture(const QByteArray &bytes, const QString &origin)
{
    return backend::PictureLoad::fromBytes(bytes, origin);
}

} // namespace platform
