#include "jpeg_part.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace platform::backend {

namespace {

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

extern "C" void leaveDecode(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->exit, 1);
}

extern "C" void quietly(j_common_ptr, int) {}

// How far the smoothing of subsampled colour reaches from a pixel: a crop's
// own edges are smoothed as if they were the picture's, so the columns
// decoded reach this far beyond the part where the picture goes on.
constexpr int kSmoothingReach = 32;

// Decodes into `image`, made here in the format that Qt's decoder gives the
// whole picture (grey or RGB32); false on any error. Everything with a
// destructor lives in the caller, as an error leaves this frame by longjmp.
bool decodeInto(const QByteArray &bytes, const QRect &part, QImage &image, QImage &rowBuffer)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveDecode;
    errors.manager.emit_message = quietly;
    jpeg_create_decompress(&info);
    if (setjmp(errors.exit)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        info.out_color_space = JCS_CMYK;
    else if (info.num_components == 3)
        info.out_color_space = JCS_EXT_BGRX;
    else if (info.num_components != 1)
        longjmp(errors.exit, 1);
    jpeg_start_decompress(&info);
    if (int(info.output_width) < part.right() + 1 || int(info.output_height) < part.bottom() + 1)
        longjmp(errors.exit, 1);
    image = QImage(part.size(), info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    rowBuffer = QImage(int(info.output_width), 1, QImage::Format_RGB32);
    if (image.isNull() || rowBuffer.isNull())
        longjmp(errors.exit, 1);
    JSAMPLE *row = rowBuffer.bits();

    JDIMENSION xoffset = JDIMENSION(std::max(0, part.x() - kSmoothingReach));
    JDIMENSION width = JDIMENSION(
        std::min<int>(int(info.output_width) - int(xoffset), part.right() + 1 + kSmoothingReach - int(xoffset)));
    jpeg_crop_scanline(&info, &xoffset, &width);
    if (part.y() > 0)
        jpeg_skip_scanlines(&info, JDIMENSION(part.y()));
    const int skip = part.x() - int(xoffset);
    const int channels = info.output_components;
    for (int y = 0; y < part.height(); ++y) {
        JSAMPROW rows[] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            longjmp(errors.exit, 1);
        uchar *out = image.scanLine(y);
        if (cmyk) {
            // Qt's decoder scales each colour by K, as the file stores them.
            const JSAMPLE *in = row + 4 * skip;
            auto *pixels = reinterpret_cast<QRgb *>(out);
            for (int x = 0; x < part.width(); ++x, in += 4)
                pixels[x] = qRgb(in[3] * in[0] / 255, in[3] * in[1] / 255, in[3] * in[2] / 255);
        } else {
            std::memcpy(out, row + channels * skip, size_t(channels) * size_t(part.width()));
        }
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage decodeJpegPart(const QByteArray &bytes, const QRect &part)
{
    if (part.isEmpty() || part.x() < 0 || part.y() < 0)
        return {};
    QImage image;
    QImage rowBuffer;
    if (!decodeInto(bytes, part, image, rowBuffer))
        return {};
    return image;
}

} // namespace platform::backend
