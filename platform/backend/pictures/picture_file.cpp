/*
 * Opens a picture's path as a descriptor that PictureFile owns, and turns each failure into a
 * RuntimeError through refusePicture(). The constructor resolves the path, opens it, then checks
 * type and size on the open descriptor, so the checks concern the very file that will be read.
 * Messages name the path as given, not the resolved one.
 */
#include "picture_file.h"

#include "platform/backend/files/paths.h"
#include "picture.h"
#include "platform/runtime_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::backend {

void refusePicture(const QString &origin, const QString &reason)
{
    throw RuntimeError(QStringLiteral("无法载入图片“%1”。").arg(origin), reason);
}

namespace {

QString systemFailure(int error)
{
    return QStringLiteral("系统错误 %1（%2）。").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString openFailure(int error, const QString &path, const QString &localPath)
{
    switch (error) {
    case ENOENT:
        // ENOENT covers a missing file and a missing folder alike, so the folder is looked up to
        // tell them apart.
        return (QFileInfo(localPath).dir().exists() ? QStringLiteral("文件不存在。")
                                                    : QStringLiteral("文件所在的文件夹不存在。"))
            + searchedFolders(path);
    case ENOTDIR:
        return QStringLiteral("路径中的某一级不是文件夹。");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有读取该文件的权限。");
    case ELOOP:
        return QStringLiteral("路径中的符号链接过多或形成了循环。");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长。");
    default:
        return systemFailure(error);
    }
}

} // namespace

QString readFailure(int error)
{
    return QStringLiteral("读取文件时出错：%1").arg(systemFailure(error));
}

// Opens without blocking, so that a named pipe at the path cannot hang the
// window; the file type is checked before anything is read.
PictureFile::PictureFile(const QString &path)
{
    const QString localPath = resolvePath(path);
    const QByteArray nativePath = QFile::encodeName(localPath);
    int fd = -1;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        refusePicture(path, openFailure(errno, path, localPath));
    m_fd = fd;

    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        // Saved first, since close() may overwrite errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here.
        const int error = errno;
        ::close(m_fd);
        refusePicture(path, systemFailure(error));
    }
    QString refusal;
    // The size shown is rounded up: one byte over the limit reads as 513 MB against 512, not as
    // 512 against 512.
    if (S_ISDIR(status.st_mode))
        refusal = QStringLiteral("该路径是一个文件夹，不是文件。");
    else if (!S_ISREG(status.st_mode))
        refusal = QStringLiteral("该路径不是普通文件。");
    else if (status.st_size > kMaxPictureFileBytes)
        refusal = QStringLiteral("文件过大（%1 MB），最多允许 %2 MB。")
                      .arg((status.st_size + (1 << 20) - 1) >> 20)
                      .arg(kMaxPictureFileBytes >> 20);
    if (!refusal.isEmpty()) {
        ::close(m_fd);
        refusePicture(path, refusal);
    }
    m_size = status.st_size;
}

PictureFile::~PictureFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PictureFile::PictureFile(PictureFile &&other) noexcept : m_fd(other.m_fd), m_size(other.m_size)
{
    // Leaves one owner; otherwise both destructors would close the same descriptor number, which
    // might by then belong to another file.
    other.m_fd = -1;
}

} // namespace platform::backend
