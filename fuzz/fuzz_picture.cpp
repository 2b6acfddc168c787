// Any bytes given as a picture either decode or raise a run-time error:
// no crash, no hang, no unbounded allocation.

#include "fuzz_support.h"

#include "platform/picture.h"
#include "platform/runtime_error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startOffscreenApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const platform::Picture picture = platform::decodePicture(bytes, QStringLiteral("fuzz"));
        if (picture.isNull()
            || qint64(picture.size().width()) * picture.size().height() > platform::kMaxPicturePixels)
            std::abort(); // success must mean a real picture within the limit
    } catch (const platform::RuntimeError &) {
    }
    return 0;
}
