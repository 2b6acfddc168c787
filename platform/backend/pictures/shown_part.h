#pragma once

#include "picture_structure.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace platform::backend {

class ArrivingBytes;

// The top-left part of a picture that a picture box shows, decoded before
// the rest, in a format that paints fast.
struct ShownPart {
    QImage pixels; // null when there is none
    // Pixel for pixel what the whole picture shows there; otherwise a
    // preview made from the picture's first pass, replaced when it is whole.
    bool exact = false;
};

// Picture boxes say here how large a part they show, in device pixels;
// pictures decoded from then on have the part for the largest size said
// decoded first.
void noteShownPartSize(QSize size);
QSize shownPartSize();

// When a picture's part can be made, told from its header.
enum class PartKind {
    Early,      // from the first bytes, while the rest arrives
    AfterCheck, // from the whole data once it is checked, before the whole picture is decoded
    None,       // nothing cheaper than the whole picture
};

// Decoders of the part, one per format. The part is the top left of the
// picture as shown, at most `part` pixels; each returns a null part when it
// cannot make it (and the whole picture is shown when it is there).

// From the bytes as they arrive, once the header has said that `kind` is
// Early: a sequential JPEG's rows (those above the part are read, not made
// pixels), a PNG's first rows or an interlaced PNG's first pass. Any other
// kind returns at once.
ShownPart jpegPart(const ArrivingBytes &bytes, QSize part, PartKind &kind);
ShownPart pngPart(const ArrivingBytes &bytes, QSize part, PartKind &kind);

// From the whole, checked data: a progressive JPEG's first pass, a GIF's
// first rows or an interlaced one's first pass, a BMP's top rows.
ShownPart jpegFirstPass(const QByteArray &bytes, const Layout &layout, QSize part);
ShownPart gifPart(const QByteArray &bytes, const Format &format, const Layout &layout, QSize part);
ShownPart bmpPart(const QByteArray &bytes, const Format &format, const Layout &layout, QSize part);

// The top left of a preview `small`, which shows the whole picture at
// 1/`scale` of its size, grown to the size of `part` as it shows there.
QImage grownPreview(const QImage &small, int scale, QSize part);

} // namespace platform::backend
