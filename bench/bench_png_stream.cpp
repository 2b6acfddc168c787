// The PNG encoder alone: the peak memory of encoding a 6000 x 4000 photo,
// a screenshot-like picture and the photo with an alpha channel, each in a
// fresh process per run, against the picture's own pixels (width x height
// x 4). How fast its PNG reaches another program is measured through the
// program's serving path by bench_picture_clipboard.
//
// Prints table lines: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_png_stream [runs] | --encode [photo|screenshot] (the encoder
// alone, timed, on stderr)

#include "pictures.h"
#include "process_status.h"

#include "platform/backend/png/png_stream.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr double kGoalPeak = 0.8;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time this process has used, every thread's, in ms.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// In a child: the growth of the peak RSS while encoding, in bytes.
int measurePeak(const QImage &image)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 1;
    clear.close();
    const qint64 before = statusKb("VmHWM");
    const std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(image);
    const QByteArray png = stream->whole();
    const qint64 after = statusKb("VmHWM");
    if (png.isEmpty() || before < 0 || after < 0)
        return 1;
    std::printf("%lld\n", static_cast<long long>((after - before) * 1024));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--peak") == 0) {
        const QByteArray which = argv[2];
        return measurePeak(which == "photo"        ? bench::photoLike()
                           : which == "alpha photo" ? bench::photoLike().convertToFormat(QImage::Format_ARGB32)
                                                    : bench::screenshotLike());
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (argc > 1 && std::strcmp(argv[1], "--encode") == 0) {
        // Diagnostics: the encoder alone, from start to the whole PNG.
        const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
        std::vector<QImage> images;
        if (only != "screenshot")
            images.push_back(bench::photoLike());
        if (only != "photo")
            images.push_back(bench::screenshotLike());
        for (const QImage &image : images) {
            for (int run = 0; run < 5; ++run) {
                const double cpuBefore = cpuMs();
                const Clock::time_point start = Clock::now();
                const std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(image);
                const qsizetype size = stream->whole().size();
                const auto how = stream->choice();
                std::fprintf(stderr,
                             "  encoded in %.1f ms (%.1f ms of CPU): %.2f MB, level %d, filter %d, stored share %.2f\n",
                             msSince(start), cpuMs() - cpuBefore, double(size) / 1e6, how.level, int(how.filter),
                             how.storedShare);
            }
        }
        return 0;
    }

    struct Picture {
        const char *name;
        QImage image;
    };
    const std::vector<Picture> pictures = {
        {"photo", bench::photoLike()},
        {"screenshot", bench::screenshotLike()},
        {"alpha photo", bench::photoLike().convertToFormat(QImage::Format_ARGB32)},
    };
    // The peak has no run of its own to pair with: its anchor is the fixed
    // size of the picture's pixels. A picture with an alpha channel is
    // larger stored than its pixels, so its stored strips must give way to
    // compressed ones.
    for (const Picture &picture : pictures) {
        bench::Paired peak;
        const double pixels = double(picture.image.width()) * picture.image.height() * 4;
        for (int run = 0; run < std::min(runs, 5); ++run) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--peak"), QLatin1String(picture.name)});
            if (!child.waitForFinished(120000) || child.exitCode() != 0) {
                std::fprintf(stderr, "the measuring process failed\n");
                return 1;
            }
            peak.add(child.readAllStandardOutput().trimmed().toDouble() / 1e6, pixels / 1e6);
        }
        const QByteArray figure = QStringLiteral("peak RSS growth encoding the %1's PNG (anchor: its pixels, w x h x 4)")
                                      .arg(QLatin1String(picture.name))
                                      .toUtf8();
        peak.print(figure.constData(), "MB", kGoalPeak);
    }
    return 0;
}
