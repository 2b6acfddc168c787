// Times another program (xclip -o) getting a 6000 x 4000 picture as
// image/png from the clipboard, from the moment the picture is copied.
//
// Ours: this process takes the clipboard, starts the streamed PNG encoder
// and the reader at once, and serves the bytes over INCR as the strips
// finish. Anchor: `xclip -i` serving the PNG that ImageMagick's `convert`
// makes of the same picture with its default settings (made beforehand,
// not timed), read the same way; its clock starts once xclip owns the
// clipboard. Both readers write to a file in /dev/shm.
//
// The rounds alternate which side goes first; each figure is the median of
// the rounds' ratios. Every figure is measured on all CPUs and again with
// this process, its X server and both xclips on CPUs 0 and 1. Then the
// peak memory of encoding, in a fresh process per run, against the
// picture's own pixels (width x height x 4), for both pictures and for the
// photo with an alpha channel.
//
// Prints table lines: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_png_stream [runs] | --encode (the encoder alone, on stderr)

#include "incr_server.h"
#include "pictures.h"
#include "process_status.h"
#include "virtual_display.h"

#include "platform/backend/png_stream.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

extern char **environ;

namespace {

constexpr double kGoalAllCpus = 1.30;
constexpr double kGoalTwoCpus = 2.0;
constexpr double kGoalPeak = 0.8;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t spawn(const std::vector<std::string> &arguments, const char *output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> reader(const std::string &display)
{
    return {"xclip", "-display", display, "-o", "-selection", "clipboard", "-t", "image/png"};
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

struct Picture {
    const char *name;
    QImage image;
    QString anchorPng;
};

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
        for (const QImage &image : {bench::photoLike(), bench::screenshotLike()}) {
            for (int run = 0; run < 5; ++run) {
                const Clock::time_point start = Clock::now();
                const std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(image);
                const qsizetype size = stream->whole().size();
                const auto how = stream->choice();
                std::fprintf(stderr, "  encoded in %.1f ms: %.2f MB, level %d, filter %d, stored share %.2f\n",
                             msSince(start), double(size) / 1e6, how.level, int(how.filter), how.storedShare);
            }
        }
        return 0;
    }

    QTemporaryDir scratch(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/bench-XXXXXX")
                                                                    : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    std::vector<Picture> pictures = {{"photo", bench::photoLike(), {}}, {"screenshot", bench::screenshotLike(), {}}};
    for (Picture &picture : pictures) {
        const QString ppm = scratch.filePath(QStringLiteral("%1.ppm").arg(QLatin1String(picture.name)));
        picture.anchorPng = scratch.filePath(QStringLiteral("%1.png").arg(QLatin1String(picture.name)));
        if (!picture.image.save(ppm, "PPM")
            || QProcess::execute(QStringLiteral("convert"), {ppm, picture.anchorPng}) != 0) {
            std::fprintf(stderr, "cannot make ImageMagick's PNG of the %s\n", picture.name);
            return 1;
        }
        QFile::remove(ppm);
        std::fprintf(stderr, "bench_png_stream: %s %dx%d, ImageMagick's PNG %.2f MB\n", picture.name,
                     picture.image.width(), picture.image.height(),
                     double(QFileInfo(picture.anchorPng).size()) / 1e6);
    }
    const std::string received = scratch.filePath(QStringLiteral("received.png")).toStdString();

    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    struct Setting {
        const char *name;
        bool twoCpus;
        double goal;
    };
    const Setting settings[] = {{"all CPUs", false, kGoalAllCpus}, {"2 CPUs", true, kGoalTwoCpus}};
    for (const Setting &setting : settings) {
        cpu_set_t set = all;
        if (setting.twoCpus) {
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            CPU_SET(1, &set);
        }
        sched_setaffinity(0, sizeof set, &set);
        const bench::VirtualDisplay display;
        bench::IncrServer server(display.name());
        if (display.name().empty() || !server.ok()) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        for (const Picture &picture : pictures) {
            bench::Paired paired;
            qint64 ourBytes = 0;
            QString chosen;
            for (int round = 0; round < runs; ++round) {
                double ours = 0;
                double anchor = 0;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == bench::Paired::oursFirst(round)) {
                        const Clock::time_point start = Clock::now();
                        server.take();
                        std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(
                            picture.image, platform::PngStream::Options{}, [&server] { server.wake(); });
                        const pid_t pid = spawn(reader(display.name()), received.c_str());
                        if (pid < 0 || !server.serve(*stream, pid)) {
                            std::fprintf(stderr, "xclip could not read our PNG\n");
                            return 1;
                        }
                        ours = msSince(start);
                        const QByteArray png = stream->whole();
                        ourBytes = png.size();
                        const auto how = stream->choice();
                        chosen = how.level == 0 ? QStringLiteral("stored")
                                                : QStringLiteral("level %1, filter %2, %3% of the strips stored")
                                                      .arg(how.level)
                                                      .arg(int(how.filter))
                                                      .arg(how.storedShare * 100, 0, 'f', 0);
                        QFile file(QString::fromStdString(received));
                        if (!file.open(QIODevice::ReadOnly) || file.readAll() != png) {
                            std::fprintf(stderr, "xclip did not get our PNG\n");
                            return 1;
                        }
                        if (round == 0 && QImage::fromData(png, "PNG") != picture.image) {
                            std::fprintf(stderr, "our PNG is not the picture\n");
                            return 1;
                        }
                    } else {
                        const pid_t owner = spawn({"xclip", "-display", display.name(), "-i", "-quiet", "-loops", "1",
                                                   "-selection", "clipboard", "-t", "image/png",
                                                   picture.anchorPng.toStdString()},
                                                  "/dev/null");
                        const Clock::time_point waiting = Clock::now();
                        while (!server.someoneElseOwns()) {
                            if (msSince(waiting) > 10000) {
                                std::fprintf(stderr, "xclip did not take the clipboard\n");
                                return 1;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        const Clock::time_point start = Clock::now();
                        const pid_t pid = spawn(reader(display.name()), received.c_str());
                        int status = 0;
                        waitpid(pid, &status, 0);
                        anchor = msSince(start);
                        waitpid(owner, nullptr, 0);
                        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0
                            || QFileInfo(QString::fromStdString(received)).size()
                                   != QFileInfo(picture.anchorPng).size()) {
                            std::fprintf(stderr, "xclip could not read xclip's PNG\n");
                            return 1;
                        }
                    }
                }
                paired.add(ours, anchor);
            }
            std::fprintf(stderr, "  our PNG %.2f MB (%s), ImageMagick's %.2f MB\n", double(ourBytes) / 1e6,
                         qPrintable(chosen), double(QFileInfo(picture.anchorPng).size()) / 1e6);
            const QByteArray figure = QStringLiteral("%1 %2x%3 to xclip as PNG from Copy, %4 (anchor: xclip serving ImageMagick's PNG)")
                                          .arg(QLatin1String(picture.name))
                                          .arg(picture.image.width())
                                          .arg(picture.image.height())
                                          .arg(QLatin1String(setting.name))
                                          .toUtf8();
            paired.print(figure.constData(), "ms", setting.goal);
        }
    }
    sched_setaffinity(0, sizeof all, &all);

    // The peak has no run of its own to pair with: its anchor is the fixed
    // size of the picture's pixels.
    // A picture with an alpha channel is larger stored than its pixels, so
    // its stored strips must give way to compressed ones.
    pictures.push_back({"alpha photo", pictures[0].image.convertToFormat(QImage::Format_ARGB32), {}});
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
