#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QString>

namespace platform {

// An image as the runtime holds it. Copies share the pixels. When the
// picture was read from a file, the file's bytes and format come along so
// that they can be offered to other programs unchanged.
class Picture {
public:
    Picture() = default;
    explicit Picture(QImage image, QByteArray encoded = {}, QByteArray encodedFormat = {});

    bool isNull() const { return m_image.isNull(); }
    const QImage &image() const { return m_image; }
    QSize size() const { return m_image.size(); }

    const QByteArray &encoded() const { return m_encoded; }
    // Lower-case format name of encoded(), such as "jpeg"; empty when none.
    const QByteArray &encodedFormat() const { return m_encodedFormat; }

    bool operator==(const Picture &other) const;

private:
    QImage m_image;
    QByteArray m_encoded;
    QByteArray m_encodedFormat;
};

// Reads a picture from a file, deciding the format by the file's content.
// `path` may be a drive-letter path; it goes through resolvePath(). Raises
// RuntimeError, naming the path as given and the reason, when the file
// cannot be read as a picture.
Picture LoadPicture(const QString &path);

// The same decoding for bytes already in memory; `origin` names them in
// error messages.
Picture decodePicture(const QByteArray &bytes, const QString &origin);

// Pictures larger than this many pixels are refused before decoding.
inline constexpr qint64 kMaxPicturePixels = 150'000'000;

} // namespace platform

Q_DECLARE_METATYPE(platform::Picture)
