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

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { ::close(m_fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// Opens without blocking, so that a named pipe at the path cannot hang the
// window; the file type is checked before anything is read.
QByteArray readPictureFile(const QString &path)
{
    const QString localPath = resolvePath(path);
    const QByteArray nativePath = QFile::encodeName(localPath);
    int fd = -1;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        refusePicture(path, openFailure(errno, path, localPath));
    const FileDescriptor file(fd);

    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        refusePicture(path, systemFailure(errno));
    if (S_ISDIR(status.st_mode))
        refusePicture(path, QStringLiteral("该路径是一个文件夹，不是文件。"));
    if (!S_ISREG(status.st_mode))
        refusePicture(path, QStringLiteral("该路径不是普通文件。"));
    if (status.st_size > kMaxPictureFileBytes)
        refusePicture(path, QStringLiteral("文件过大（%1 MB），最多允许 %2 MB。")
                                .arg((status.st_size + (1 << 20) - 1) >> 20)
                                .arg(kMaxPictureFileBytes >> 20));

    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            refusePicture(path, QStringLiteral("读取文件时出错：%1").arg(systemFailure(errno)));
        if (count == 0)
            break; // the file was shortened while being read
        got += count;
    }
    bytes.truncate(got);
    return bytes;
}

} // namespace platform::backend
