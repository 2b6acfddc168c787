// The walks over a picture file's structure, on any bytes: no crash, no
// read outside the data, and what they report is consistent with the data.

#include "platform/backend/pictures/picture_structure.h"
#include "platform/picture.h"

#include <cstdint>
#include <cstdlib>

using platform::backend::Layout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const platform::backend::ByteView view(bytes);
    const auto format = platform::backend::readableFormat(view);
    if (!format) {
        (void)platform::backend::unreadableFormat(view);
        return 0;
    }
    const Layout layout = format->inspect(view);
    if (layout.status != Layout::Status::Complete)
        return 0;
    const bool inside = layout.colourKeyChunk < qsizetype(size) && layout.missingImageData < qsizetype(size);
    const bool hasPixels = layout.width > 0 && layout.height > 0;
    if (!inside || layout.decodeBytes < 0 || layout.orientation < 1 || layout.orientation > 8
        || (!hasPixels && !platform::backend::tooManyPixels(layout.width, layout.height)))
        std::abort(); // a whole picture has pixels, a cost and an orientation
    return 0;
}
