#pragma once

#include "backend/pictures/picture.h"

#include <QString>

namespace platform {

// Reads a picture from a file, deciding the format by the file's content,
// never by its name: JPEG (baseline, progressive, greyscale, CMYK), PNG, BMP
// and GIF (the first frame). A JPEG's EXIF orientation is applied, so a
// photo shows the way up it was taken. `path` may be a drive-letter path; it
// goes through resolvePath(). Raises RuntimeError, naming the path as given
// and the reason, when the file cannot be read as a whole picture: missing,
// a folder, unreadable, empty, too large, cut short, damaged, of another
// kind, or asking for more decoding work or memory than the bounds of
// decodePicture(). What can be told from the path alone is refused at once;
// the file is read, checked and the part that picture boxes show decoded on
// worker threads, the window keeping its events meanwhile (user input waits
// until this returns). The rest of the pixels are decoded on a worker after
// those checks; a failure found only there is held by the picture's
// decode().
Picture LoadPicture(const QString &path);

} // namespace platform
