// The walks over a picture file's structure, on any bytes: no crash, no
// read outside the data, what they report is consistent with the data, and
// a JPEG's markers noted as its bytes arrive lead the walk alike.

#include "platform/backend/pictures/picture_structure.h"
#include "platform/picture.h"

#include <algorithm>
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
    if (qstrcmp(format->name, "jpeg") == 0) {
        // The markers noted as the bytes arrive, in stretches as short as a
        // byte, lead the walk to the same end as looking through the data.
        platform::backend::JpegMarkers markers;
        const qsizetype stretch = 1 + qsizetype(size % 97);
        for (qsizetype begin = 0; begin < qsizetype(size); begin += stretch)
            markers.note(bytes.constData(), begin, std::min(qsizetype(size), begin + stretch));
        markers.finish(view);
        const Layout noted = platform::backend::inspectJpeg(view, &markers);
        if (noted.status != layout.status || noted.width != layout.width || noted.height != layout.height
            || noted.decodeBytes != layout.decodeBytes || noted.rowsInOrder != layout.rowsInOrder)
            std::abort();
    }
    if (layout.status != Layout::Status::Complete)
        return 0;
    const bool inside = layout.colourKeyChunk < qsizetype(size) && layout.missingImageData < qsizetype(size);
    const bool hasPixels = layout.width > 0 && layout.height > 0;
    if (!inside || layout.decodeBytes < 0 || layout.orientation < 1 || layout.orientation > 8
        || (!hasPixels && !platform::backend::tooManyPixels(layout.width, layout.height)))
        std::abort(); // a whole picture has pixels, a cost and an orientation
    return 0;
}
