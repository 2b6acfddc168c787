#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <atomic>

namespace platform::backend {

// Decodes only `part` of a JPEG's stored pixels: the rows above it are
// skipped without being turned into pixels, and only the columns around it
// are. The pixels are those of Qt's decoder for the whole picture, in the
// format it gives. Null when the JPEG cannot be decoded so.
QImage decodeJpegPart(const QByteArray &bytes, const QRect &part);

// Decodes the whole JPEG, as stored (no EXIF turn), into the format Qt's
// decoder gives and with its pixels; null on an error, or once `cancelled`
// is set.
QImage decodeJpeg(const QByteArray &bytes, const std::atomic<bool> *cancelled = nullptr);

} // namespace platform::backend
