#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

namespace platform::backend {

// Decodes only `part` of a JPEG's stored pixels: the rows above it are
// skipped without being turned into pixels, and only the columns around it
// are. The pixels are those of Qt's decoder for the whole picture, in the
// format it gives. Null when the JPEG cannot be decoded so.
QImage decodeJpegPart(const QByteArray &bytes, const QRect &part);

} // namespace platform::backend
