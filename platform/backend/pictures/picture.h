#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QString>

#include <memory>

namespace platform {

namespace backend {
class BackgroundDecode;
class PictureLoad;
} // namespace backend

// An image as the runtime holds it. Copies share the pixels. When the
// picture was read from a file, the file's bytes and format come along so
// that they can be offered to other programs unchanged.
//
// A picture read by LoadPicture or decodePicture is decoded whole on a
// worker thread while it is already shown; the top-left part that picture
// boxes show was decoded before it, or a preview of it. Every use of the
// pixels waits for what is left of that decode, so the value is whole
// wherever it goes; image() may be called on any thread. Should that decode
// fail, the pixels are those of the picture it falls back to (see
// orElse()), null when none, and decode() holds the failure.
class Picture {
public:
    Picture() = default;
    explicit Picture(QImage image, QByteArray encoded = {}, QByteArray encodedFormat = {});

    bool isNull() const { return image().isNull(); }
    const QImage &image() const;
    // Known from the file's header, without waiting for its pixels.
    QSize size() const;

    const QByteArray &encoded() const;
    // Lower-case format name of encoded(), such as "jpeg"; empty when none.
    const QByteArray &encodedFormat() const;

    bool operator==(const Picture &other) const;

    // The decode still running or ended beside the GUI thread; null for a
    // picture that was whole from the start.
    const std::shared_ptr<backend::BackgroundDecode> &decode() const { return m_decode; }
    // What a box of `box` pixels shows of the picture from its top left, in
    // a format that paints fast, without waiting: the whole picture's when
    // it is there, else the part decoded before it when that covers the
    // box. Null otherwise, or when the box is empty.
    QImage shownPart(QSize box) const;
    // Whether shownPart() is, pixel for pixel, what the whole picture shows
    // there; not so for a preview made from a first pass.
    bool shownPartIsExact() const;

    // This picture, falling back to `previous` should its decode fail: what
    // a picture box holds while the decode of what it shows may still fail.
    Picture orElse(const Picture &previous) const;
    // Waits for the decode and gives the picture this one stands for: itself
    // when its decode ended well, or else the one it falls back to. Its
    // pixels, size and encoded bytes then agree.
    Picture settled() const;

private:
    friend class backend::PictureLoad;

    QImage m_image;
    QSize m_size;
    QByteArray m_encoded;
    QByteArray m_encodedFormat;
    std::shared_ptr<backend::BackgroundDecode> m_decode;
    QImage m_part;             // the top left, decoded before the rest
    bool m_partExact = false;  // m_part is no preview
    std::shared_ptr<const Picture> m_fallback;
};

// The pixels of `image` in a format that paints fast.
QImage paintable(const QImage &image);

// Decodes a picture from bytes in memory, deciding the format by their
// content: JPEG (baseline, progressive, greyscale, CMYK), PNG, BMP and GIF
// (the first frame). A JPEG's EXIF orientation is applied, so a photo shows
// the way up it was taken. Raises RuntimeError, naming `origin` and the
// reason, when the bytes are not a whole picture: empty, cut short,
// damaged, of another kind, or asking for more decoding work or memory than
// the bounds below. May be called on any thread. The checks, and the
// decoding of the part that picture boxes show, run on worker threads; on
// the GUI thread the window keeps its events meanwhile (user input waits
// until this returns). The rest of the pixels are decoded on a worker after
// this returns; a failure found only there is held by the picture's
// decode().
Picture decodePicture(const QByteArray &bytes, const QString &origin);

// Pictures larger than this many pixels are refused from their header,
// before any pixel memory is allocated. 150 million pixels take a 108
// megapixel phone photo or a 12000 x 12000 scan with room to spare, and
// cost at most 600 MB as 32-bit pixels. To let such pictures through,
// decoding raises Qt's process-wide image allocation limit (128 MB by
// default, which refuses a 48 megapixel photo) to this many pixels at
// 8 bytes each, the widest pixel format the decoders produce.
inline constexpr qint64 kMaxPicturePixels = 150'000'000;

// Decoding one picture may take at most this much memory at its peak: its
// pixels as decoded, the decoder's own working buffers (the coefficients
// of a progressive or multi-scan JPEG, a 16-bit PNG's 64-bit pixels), the
// copy that an EXIF turn needs and the 32-bit copy that a picture box draws
// from. A picture that would need more is refused, from its header, before
// any pixel memory is allocated. 1.25 GiB takes a 150 megapixel photo
// turned by its EXIF orientation or a 100 megapixel progressive one.
inline constexpr qint64 kMaxDecodeBytes = 1280LL * 1024 * 1024;

// Picture files larger than this are refused before they are read.
inline constexpr qint64 kMaxPictureFileBytes = 512LL * 1024 * 1024;

} // namespace platform

Q_DECLARE_METATYPE(platform::Picture)
