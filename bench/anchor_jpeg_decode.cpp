// The anchor for showing an inserted JPEG: the whole file read into memory
// and decoded by libjpeg-turbo, default (accurate) settings, into one BGRA
// buffer. Prints the milliseconds this took on stdout.
//
// Also makes the bench pictures for the Python benchmarks, and decodes any
// picture whole with Qt's decoders, as a program that shows a picture only
// once it is whole does:
//   anchor_jpeg_decode FILE                         decode, print ms
//   anchor_jpeg_decode --qt FILE                    decode with Qt, print ms
//   anchor_jpeg_decode --make FILE WIDTH HEIGHT photo|screenshot|deep
//                                                   write a JPEG (quality 90)
//                                                   or, for FILE.png,
//                                                   FILE.bmp or FILE.gif, a
//                                                   PNG, a BMP or a GIF;
//                                                   deep is a 16-bit RGBA
//                                                   PNG of smooth shading

#include "pictures.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

double decode(const char *path)
{
    const auto start = std::chrono::steady_clock::now();
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return -1;
    std::vector<unsigned char> bytes;
    unsigned char buffer[1 << 16];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + count);
    std::fclose(file);

    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * 4;
    const std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * info.output_height]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.get() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--qt") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QImageReader::setAllocationLimit(0);
        const auto start = std::chrono::steady_clock::now();
        QImageReader reader(QString::fromLocal8Bit(argv[2]));
        const QImage image = reader.read();
        if (image.isNull())
            return 1;
        std::printf("%.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    if (argc == 2) {
        const double ms = decode(argv[1]);
        if (ms < 0)
            return 1;
        std::printf("%.3f\n", ms);
        return 0;
    }
    if (argc != 6 || std::strcmp(argv[1], "--make") != 0) {
        std::fprintf(stderr, "usage: anchor_jpeg_decode FILE | --make FILE WIDTH HEIGHT photo|screenshot\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const char *format = path.endsWith(QLatin1String(".png"))   ? "png"
                         : path.endsWith(QLatin1String(".bmp")) ? "bmp"
                                                                : "jpeg";
    QImageWriter writer(path, format);
    if (std::strcmp(argv[5], "deep") == 0)
        return writer.write(bench::deepShading(width, height)) ? 0 : 1;
    const QImage image = std::strcmp(argv[5], "screenshot") == 0 ? bench::screenshotLike(width, height)
                                                                  : bench::photoLike(width, height);
    if (path.endsWith(QLatin1String(".gif")))
        return bench::writeGif(path, image) ? 0 : 1;
    if (std::strcmp(format, "jpeg") == 0)
        writer.setQuality(90); // the PNG and the BMP are written as Qt writes them by default
    return writer.write(image) ? 0 : 1;
}
