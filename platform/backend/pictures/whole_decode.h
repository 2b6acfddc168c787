#pragma once

#include "picture_structure.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <utility>

namespace platform::backend {

// Everything about a picture that can be told from its structure, checked
// before a decoder allocates pixels: a known format, the data whole, the
// size within kMaxPicturePixels, the decoding work and memory within their
// bounds. Raises RuntimeError naming `origin` otherwise. A JPEG's markers,
// when its readers noted them, spare the walk its entropy-coded data.
std::pair<Format, Layout> checkedStructure(const QByteArray &bytes, const QString &origin,
                                           const JpegMarkers &markers = {});

// Decodes a checked picture whole: a JPEG with libjpeg-turbo, the others
// with Qt's decoders, given the bytes in a form they read correctly;
// applies a JPEG's EXIF orientation and a 16-bit PNG's colour key, and
// refuses a result whose pixels the decoder may not all have written.
// Stops early, failing, once `cancelled` is set.
QImage decodeChecked(const QByteArray &bytes, const Format &format, const Layout &layout, const QString &origin,
                     const std::atomic<bool> *cancelled = nullptr);

// The picture with a JPEG's EXIF `orientation` (1 to 8) applied.
QImage oriented(QImage image, int orientation);

// The rectangle of the stored pixels that shows as the top-left `part` of a
// picture stored `stored` once its EXIF `orientation` is applied.
QRect storedPart(QSize part, QSize stored, int orientation);

// Makes the pixels of a 16-bit RGB picture that equal the colour key of the
// tRNS chunk at `chunk` of the PNG `data` transparent.
QImage withColourKey(QImage image, const ByteView &data, qsizetype chunk);

} // namespace platform::backend
