#pragma once

#include <QByteArray>
#include <QImage>

#include <atomic>

namespace platform {

// Encodes `image` as a PNG with stored (uncompressed) deflate blocks, on
// several threads: far larger than a compressed PNG, but made in a few tens
// of milliseconds even for tens of megapixels, so another program asking
// for a copied picture is served at once. Returns an empty array if
// `cancelled` is raised before the end.
QByteArray encodeStoredPng(const QImage &image, const std::atomic<bool> &cancelled);

} // namespace platform
