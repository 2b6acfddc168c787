// Times LoadPicture on a 6000 x 4000 photo-like JPEG against reading the
// same file and decoding it with libjpeg-turbo straight into 32-bit pixels,
// the layout a picture box paints (the file is in the page cache for both).
// Each round times both, which goes first alternating; the figure is the
// median of the rounds' ratios.
//
// Prints one table line: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_load_picture [runs]

#include "pictures.h"

#include "platform/picture.h"
#include "platform/runtime_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kGoal = 1.15;


std::unique_ptr<unsigned char[]> readWholeFile(const char *path, size_t &size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        std::perror(path);
        std::exit(1);
    }
    size = size_t(status.st_size);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    for (size_t got = 0; got < size;) {
        const ssize_t count = ::read(fd, bytes.get() + got, size - got);
        if (count <= 0) {
            std::perror(path);
            std::exit(1);
        }
        got += size_t(count);
    }
    ::close(fd);
    return bytes;
}

// The anchor: the file read into memory and decoded by libjpeg-turbo with
// its default (accurate) settings into one BGRA buffer, rows in place.
quint32 decodeWithLibjpeg(const char *path)
{
    size_t size = 0;
    const std::unique_ptr<unsigned char[]> bytes = readWholeFile(path, size);

    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.get(), static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);

    const size_t stride = size_t(info.output_width) * 4;
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * info.output_height]);
    std::vector<JSAMPROW> rows(size_t(info.rec_outbuf_height));
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count =
            std::min<JDIMENSION>(JDIMENSION(rows.size()), info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels.get() + stride * (first + i);
        jpeg_read_scanlines(&info, rows.data(), count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    quint32 sample;
    std::memcpy(&sample, pixels.get() + stride * (kHeight / 2) + 4 * (kWidth / 2), 4);
    return sample;
}

quint32 loadPicture(const QString &path)
{
    const platform::Picture picture = platform::LoadPicture(path);
    if (picture.size() != QSize(kWidth, kHeight)) {
        std::fprintf(stderr, "LoadPicture returned %dx%d\n", picture.size().width(), picture.size().height());
        std::exit(1);
    }
    return picture.image().pixel(kWidth / 2, kHeight / 2);
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    QTemporaryDir drive;
    if (!drive.isValid() || !QDir(drive.path()).mkpath(QStringLiteral("VB"))) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(drive.path()));
    const QString local = drive.path() + QStringLiteral("/VB/photo.jpg");
    {
        QImageWriter writer(local, "jpeg");
        writer.setQuality(90);
        if (!writer.write(bench::photoLike(kWidth, kHeight))) {
            std::fprintf(stderr, "cannot write the test photo: %s\n", qPrintable(writer.errorString()));
            return 1;
        }
    }
    const QByteArray nativePath = QFile::encodeName(local);
    const QString givenPath = QStringLiteral("E:\\VB\\photo.jpg");
    std::fprintf(stderr, "bench_load_picture: %dx%d JPEG of %.1f MB, %d runs each\n", kWidth, kHeight,
                 double(QFileInfo(local).size()) / 1e6, runs);

    bench::Paired paired;
    quint32 checksum = 0;
    QElapsedTimer timer;
    try {
        // One untimed round of each warms the page cache and the decoders.
        checksum += loadPicture(givenPath) + decodeWithLibjpeg(nativePath.constData());
        for (int run = 0; run < runs; ++run) {
            double ms[2] = {};
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == bench::Paired::oursFirst(run);
                timer.start();
                checksum += oursNow ? loadPicture(givenPath) : decodeWithLibjpeg(nativePath.constData());
                ms[oursNow ? 0 : 1] = double(timer.nsecsElapsed()) / 1e6;
            }
            paired.add(ms[0], ms[1]);
        }
    } catch (const platform::RuntimeError &error) {
        std::fprintf(stderr, "LoadPicture failed: %s\n", error.what());
        return 1;
    }

    std::fprintf(stderr, "  (checksum %08x)\n", checksum);
    const QByteArray figure =
        QStringLiteral("LoadPicture %1x%2 JPEG (anchor: libjpeg-turbo decoding the file into 32-bit pixels)")
            .arg(kWidth)
            .arg(kHeight)
            .toUtf8();
    paired.print(figure.constData(), "ms", kGoal);
    return 0;
}
