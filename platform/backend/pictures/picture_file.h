#pragma once

#include <QString>

namespace platform::backend {

// Raises the RuntimeError of a picture that cannot be loaded: the title
// names `origin` as the user gave it, `reason` says why.
[[noreturn]] void refusePicture(const QString &origin, const QString &reason);

// The reason that reading a picture file failed with the system's `error`.
QString readFailure(int error);

// A picture file opened for reading, closed when this goes.
class PictureFile {
public:
    // Opens the file at `path` (a drive-letter path, resolved with
    // resolvePath()) without blocking on a named pipe, and refuses, naming
    // `path`, what is not a readable regular file of at most
    // kMaxPictureFileBytes.
    explicit PictureFile(const QString &path);
    ~PictureFile();
    PictureFile(PictureFile &&other) noexcept;
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;
    PictureFile &operator=(PictureFile &&) = delete;

    int descriptor() const { return m_fd; }
    // The file's size when it was opened.
    qint64 size() const { return m_size; }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

} // namespace platform::backend
