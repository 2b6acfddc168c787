#include "picture.h"

#include "paths.h"
#include "runtime_error.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace platform {

Picture::Picture(QImage image, QByteArray encoded, QByteArray encodedFormat)
    : m_image(std::move(image)), m_encoded(std::move(encoded)), m_encodedFormat(std::move(encodedFormat))
{
}

bool Picture::operator==(const Picture &other) const
{
    return m_image == other.m_image;
}

Picture decodePicture(const QByteArray &bytes, const QString &origin)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        throw RuntimeError(QStringLiteral("无法读取图片“%1”。").arg(origin), reader.errorString());
    return Picture(std::move(image), bytes, reader.format().toLower());
}

Picture LoadPicture(const QString &path)
{
    QFile file(resolvePath(path));
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(QStringLiteral("无法打开图片文件“%1”。").arg(path), file.errorString());
    return decodePicture(file.readAll(), path);
}

} // namespace platform
