// The floor for showing the top-left part of a picture that a picture box
// has room for: only that part decoded, straight from the file, as the
// format allows it most cheaply.
//
//   anchor_corner_decode jpeg FILE WIDTH HEIGHT [ORIENTATION]
//       libjpeg-turbo reading the file as it goes, skipping the rows above
//       the part (entropy-decoded, not made pixels) and cropping the columns
//       around it; with an EXIF ORIENTATION (1 to 8) the part is the one
//       that shows at the top left once turned, as a photo viewer shows it.
//   anchor_corner_decode png FILE WIDTH HEIGHT
//       libpng reading the file as it goes, making the first HEIGHT rows into
//       32-bit pixels and stopping there.
//
// Prints the wall time and the CPU time in ms, from opening the file to
// having the pixels, on one line: "WALL CPU".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>

namespace {

struct Rect {
    int x, y, width, height;
};

// The stored pixels that show as the top-left width x height once the EXIF
// orientation is applied.
Rect storedPart(int width, int height, int storedWidth, int storedHeight, int orientation)
{
    switch (orientation) {
    case 2:
        return {storedWidth - width, 0, width, height};
    case 3:
        return {storedWidth - width, storedHeight - height, width, height};
    case 4:
        return {0, storedHeight - height, width, height};
    case 5:
        return {0, 0, height, width};
    case 6:
        return {0, storedHeight - width, height, width};
    case 7:
        return {storedWidth - height, storedHeight - width, height, width};
    case 8:
        return {storedWidth - height, 0, height, width};
    default:
        return {0, 0, width, height};
    }
}

unsigned long jpegPart(std::FILE *file, int width, int height, int orientation)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const bool turned = orientation >= 5;
    const int shownWidth = int(turned ? info.output_height : info.output_width);
    const int shownHeight = int(turned ? info.output_width : info.output_height);
    const Rect part = storedPart(std::min(width, shownWidth), std::min(height, shownHeight), int(info.output_width),
                                 int(info.output_height), orientation);
    JDIMENSION xoffset = JDIMENSION(part.x);
    JDIMENSION cropped = JDIMENSION(part.width);
    jpeg_crop_scanline(&info, &xoffset, &cropped);
    std::vector<unsigned char> row(size_t(info.output_width) * 4);
    if (part.y > 0)
        jpeg_skip_scanlines(&info, JDIMENSION(part.y));
    unsigned long sum = 0;
    for (int y = 0; y < part.height; ++y) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        sum += row[size_t(part.x - int(xoffset)) * 4];
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return sum;
}

unsigned long pngPart(std::FILE *file, int height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        std::exit(1);
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    const int rows = std::min<int>(height, int(png_get_image_height(png, info)));
    unsigned long sum = 0;
    for (int y = 0; y < rows; ++y) {
        png_read_row(png, row.data(), nullptr);
        sum += row[0];
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return sum;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || (std::strcmp(argv[1], "jpeg") != 0 && std::strcmp(argv[1], "png") != 0)) {
        std::fprintf(stderr, "usage: anchor_corner_decode jpeg|png FILE WIDTH HEIGHT [ORIENTATION]\n");
        return 2;
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const int orientation = argc > 5 ? std::atoi(argv[5]) : 1;
    const double cpuBefore = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::FILE *file = std::fopen(argv[2], "rb");
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    const unsigned long sum = std::strcmp(argv[1], "jpeg") == 0 ? jpegPart(file, width, height, orientation)
                                                                 : pngPart(file, height);
    std::fclose(file);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.3f\n", ms, cpuMs() - cpuBefore);
    std::fprintf(stderr, "(checksum %lu)\n", sum);
    return 0;
}
