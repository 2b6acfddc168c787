// Any bytes given as a picture run through Qt's real image plugins, and
// through the decoders of the part a picture box shows first (libjpeg-turbo
// and libpng themselves, and cut GIFs and BMPs for Qt's), and either decode
// or raise a run-time error: no crash, no hang, and no allocation beyond the
// decoding memory budget; a part that is shown covers the box. The time and
// memory budgets are set here, after the command line's own flags, so that
// they hold however the target is run.

#include "fuzz_support.h"

#include "platform/backend/pictures/background_decode.h"
#include "platform/backend/pictures/shown_part.h"
#include "platform/backend/pictures/worker_pools.h"
#include "platform/picture.h"
#include "platform/runtime_error.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The part the program's picture boxes show.
const QSize kBox(157, 205);

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<std::string> flags = {
        "-timeout=20",
        "-malloc_limit_mb=" + std::to_string(platform::kMaxDecodeBytes >> 20),
        "-rss_limit_mb=" + std::to_string((platform::kMaxDecodeBytes >> 20) * 2 + 512),
    };
    static std::vector<char *> arguments(*argv, *argv + *argc);
    for (std::string &flag : flags)
        arguments.push_back(flag.data());
    arguments.push_back(nullptr);
    *argc = int(arguments.size() - 1);
    *argv = arguments.data();
    startOffscreenApplication();
    // As a picture box says when it appears: the part decoded first.
    platform::backend::noteShownPartSize(kBox);
    return 0;
}

namespace {

void decodeOne(const QByteArray &bytes)
{
    try {
        const platform::Picture picture = platform::decodePicture(bytes, QStringLiteral("fuzz"));
        if (picture.isNull()) {
            // A JPEG found damaged by its decode on the worker, after every
            // check before it passed: that decode holds the error the window
            // reports.
            if (!picture.decode() || !picture.decode()->failure())
                std::abort();
            return;
        }
        if (qint64(picture.size().width()) * picture.size().height() > platform::kMaxPicturePixels)
            std::abort(); // success must mean a real picture within the limit
        const QImage part = picture.shownPart(kBox);
        if (!part.isNull() && (part.width() < kBox.boundedTo(picture.size()).width()
                               || part.height() < kBox.boundedTo(picture.size()).height()))
            std::abort(); // what is shown covers the box
    } catch (const platform::RuntimeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decodeOne(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // decodePicture may return before all of its work has ended (the part's
    // decode goes on after a refusal), and what goes on must be charged to
    // this input, not to the next.
    platform::backend::waitUntilWorkersIdle();
    return 0;
}
