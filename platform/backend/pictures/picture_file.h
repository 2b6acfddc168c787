#pragma once

#include <QByteArray>
#include <QString>

namespace platform::backend {

// Raises the RuntimeError of a picture that cannot be loaded: the title
// names `origin` as the user gave it, `reason` says why.
[[noreturn]] void refusePicture(const QString &origin, const QString &reason);

// Reads the whole file at `path` (a drive-letter path, resolved with
// resolvePath()) without blocking on a named pipe or reading past
// kMaxPictureFileBytes; refuses, naming `path`, what is not a readable
// regular file.
QByteArray readPictureFile(const QString &path);

} // namespace platform::backend
