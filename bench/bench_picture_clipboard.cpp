// Times another program (xclip) reading a 6000 x 4000 picture as PNG from
// the clipboard right after Copy put it there from a picture box: the
// program's own serving path (Clipboard::SetData, the PNG encoded on worker
// threads and streamed over INCR as its strips finish). Each of our rounds
// is a process of its own, started afresh (this benchmark again, with
// --ours): it inserts the picture into a picture box, waits until it is
// decoded whole, as a user sees it before copying, and times Copy until
// xclip has read the PNG to its end. The anchor is xclip serving the PNG
// that ImageMagick's `convert` makes of the same picture with its default
// settings (made beforehand, not timed; the clock starts once xclip owns the
// clipboard). Two pictures: a photo (a JPEG, as a camera makes) and a
// screenshot-like one, from a BMP file: a PNG file's own bytes go to the
// clipboard as they are, and the figure is the encoder's.
//
// Each figure is measured on all CPUs and again with this process, its X
// server and every xclip on CPUs 0 and 1; each setting runs in a child
// process of its own, pinned before its Xvfb starts. Each round times both
// sides, which goes first alternating; each figure is the median of the
// rounds' ratios. While xclip reads from us, a 10 ms timer in this process
// records how much later than due its most delayed tick came: the longest
// time the window could not respond.
//
// Prints table lines: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_picture_clipboard [runs]

#include "pictures.h"
#include "virtual_display.h"

#include "platform/runtime.h"
#include "platform/backend/pictures/background_decode.h"
#include "platform/clipboard.h"
#include "platform/picture.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/runtime_error.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

extern char **environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kGoalAllCpus = 1.30;
constexpr double kGoalTwoCpus = 2.0;
constexpr double kGoalStallMs = 16.0;

// Runs the event loop until `done` holds or `timeoutMs` has passed.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// How late the most delayed tick of a 10 ms timer came, beyond its 10 ms,
// while it is armed.
class StallWatch {
public:
    static constexpr double kTickMs = 10;

    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kTickMs));
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }

    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }

    // The delay in ms, counting the time since the last tick.
    double stop()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return std::max(0.0, double(m_longest) / 1e6 - kTickMs);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs `xclip -o` for a PNG into `output` and returns how long it took
// in ms, or -1 when it failed. The event loop keeps running meanwhile, so
// that this process can serve the selection. The reader is started with
// posix_spawn, which does not copy this process's page tables as a fork
// does (QProcess forks, taking milliseconds of the GUI thread for a process
// holding the pictures); its end is seen through a pidfd.
double readWithXclip(const QString &output)
{
    const QByteArray path = QFile::encodeName(output);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char *arguments[] = {"xclip", "-o", "-selection", "clipboard", "-t", "image/png", nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char **>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        QEventLoop loop;
        QSocketNotifier ended(pidfd, QSocketNotifier::Read);
        QObject::connect(&ended, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        ::close(pidfd);
    } else {
        waitFor([pid] { return ::waitpid(pid, nullptr, WNOHANG | WNOWAIT) == pid; }, 60000);
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The window that owns the clipboard, asked of the X server on a connection
// of this process's own, so that xclip's taking over shows whoever held it
// before.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const char *display) : m_connection(xcb_connect(display, nullptr))
    {
        const char name[] = "CLIPBOARD";
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        m_clipboard = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    ~ClipboardOwner() { xcb_disconnect(m_connection); }
    ClipboardOwner(const ClipboardOwner &) = delete;
    ClipboardOwner &operator=(const ClipboardOwner &) = delete;

    xcb_window_t now() const
    {
        xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return owner;
    }

private:
    xcb_connection_t *m_connection;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
};

struct Sample {
    const char *name;
    QString file; // on drive E
    QString anchorPng;
};

// One of our rounds, in a process of its own on the benchmark's display and
// drive E: the picture inserted into a box and decoded whole, then Copy and
// xclip reading the PNG into `received`. Prints the ms from Copy to xclip's
// end and the longest stall; with `check`, also that the PNG is the picture.
int oursOnce(const QString &file, const QString &received, bool check)
{
    int argc = 1;
    char name[] = "bench_picture_clipboard";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    platform::startWindowSystemServices();
    platform::PictureBox box;
    box.resize(640, 480);
    box.show();
    try {
        box.setPicture(platform::LoadPicture(QStringLiteral("E:\\VB\\") + file));
    } catch (const platform::RuntimeError &error) {
        std::fprintf(stderr, "LoadPicture failed: %s\n", error.what());
        return 1;
    }
    const platform::Picture shown = box.picture();
    if (!waitFor([&] { return !shown.decode() || shown.decode()->isFinished(); }, 60000)) {
        std::fprintf(stderr, "the picture was not decoded\n");
        return 1;
    }
    // Whatever start-up offers there are (the program owns the clipboard
    // with an empty one from start-up, made again as its window first
    // becomes active and a moment later) settle first: the Copy's offer is
    // the first change after them. xclip asks whoever owns the clipboard as
    // it starts, and the offer is made on the clipboard's own thread.
    const ClipboardOwner owners(qgetenv("DISPLAY").constData());
    xcb_window_t before = owners.now();
    QElapsedTimer settled;
    settled.start();
    QElapsedTimer settling;
    settling.start();
    while (settled.elapsed() < 300) {
        if (settling.elapsed() > 10000) {
            std::fprintf(stderr, "the clipboard's owner did not settle after start-up\n");
            return 1;
        }
        waitFor([] { return false; }, 5);
        if (const xcb_window_t owner = owners.now(); owner != before) {
            before = owner;
            settled.restart();
        }
    }
    StallWatch watch;
    watch.start();
    QElapsedTimer copied;
    copied.start();
    platform::Clipboard::Clear(); // as Copy does
    platform::Clipboard::SetData(box.picture());
    if (!waitFor([&] { return owners.now() != before; }, 10000)) {
        std::fprintf(stderr, "the Copy did not take the clipboard\n");
        return 1;
    }
    const double ms = readWithXclip(received) < 0 ? -1 : double(copied.nsecsElapsed()) / 1e6;
    const double stall = watch.stop();
    if (ms < 0) {
        std::fprintf(stderr, "xclip could not read our PNG\n");
        return 1;
    }
    if (check) {
        const QImage back(received, "PNG");
        if (back.convertToFormat(QImage::Format_RGB32) != shown.image().convertToFormat(QImage::Format_RGB32)) {
            std::fprintf(stderr, "the PNG that xclip read is not the picture\n");
            return 1;
        }
    }
    std::printf("%.3f %.3f\n", ms, stall);
    return 0;
}

// Runs one of our rounds in a fresh process: (ms, stall), or a negative ms.
std::pair<double, double> oursInFreshProcess(const Sample &sample, const QString &received, bool check)
{
    QProcess round;
    round.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    round.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--ours"), sample.file, received, check ? QStringLiteral("check") : QString()});
    if (!round.waitForFinished(180000) || round.exitStatus() != QProcess::NormalExit || round.exitCode() != 0)
        return {-1, 0};
    const QList<QByteArray> values = round.readAllStandardOutput().trimmed().split(' ');
    if (values.size() != 2)
        return {-1, 0};
    return {values[0].toDouble(), values[1].toDouble()};
}

// One setting's figures, in a process pinned to its CPUs.
int measure(int runs, bool twoCpus)
{
    const char *setting = twoCpus ? "2 CPUs" : "all CPUs";
    const double goal = twoCpus ? kGoalTwoCpus : kGoalAllCpus;
    const bench::VirtualDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", display.name().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "bench_picture_clipboard";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QTemporaryDir drive;
    QTemporaryDir scratch(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/bench-XXXXXX")
                                                                    : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!drive.isValid() || !scratch.isValid() || !QDir(drive.path()).mkpath(QStringLiteral("VB"))) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(drive.path()));
    std::vector<Sample> samples = {{"photo", QStringLiteral("photo.jpg"), {}},
                                   {"screenshot", QStringLiteral("screenshot.bmp"), {}}};
    for (Sample &sample : samples) {
        QImageWriter writer(drive.path() + QStringLiteral("/VB/") + sample.file);
        writer.setQuality(90);
        if (!writer.write(sample.file.endsWith(u".jpg") ? bench::photoLike(kWidth, kHeight)
                                                         : bench::screenshotLike(kWidth, kHeight))) {
            std::fprintf(stderr, "cannot write the %s: %s\n", sample.name, qPrintable(writer.errorString()));
            return 1;
        }
        QImage loaded;
        try {
            loaded = platform::LoadPicture(QStringLiteral("E:\\VB\\") + sample.file).image();
        } catch (const platform::RuntimeError &error) {
            std::fprintf(stderr, "LoadPicture failed: %s\n", error.what());
            return 1;
        }
        // The anchor's PNG, as ImageMagick writes it by default, of the
        // picture as loaded.
        const QString ppm = scratch.filePath(QStringLiteral("%1.ppm").arg(QLatin1String(sample.name)));
        sample.anchorPng = scratch.filePath(QStringLiteral("%1.png").arg(QLatin1String(sample.name)));
        if (!loaded.save(ppm, "PPM") || QProcess::execute(QStringLiteral("convert"), {ppm, sample.anchorPng}) != 0) {
            std::fprintf(stderr, "cannot make ImageMagick's PNG of the %s\n", sample.name);
            return 1;
        }
        QFile::remove(ppm);
    }

    const QString received = scratch.path() + QStringLiteral("/received.png");
    const ClipboardOwner owners(display.name().c_str());
    for (const Sample &sample : samples) {
        bench::Paired paired;
        bench::Paired stalls;
        qint64 ourBytes = 0;
        for (int run = 0; run < runs; ++run) {
            double ours = 0;
            double anchor = 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == bench::Paired::oursFirst(run);
                if (oursNow) {
                    const auto [ms, stall] = oursInFreshProcess(sample, received, run == 0);
                    if (ms < 0) {
                        std::fprintf(stderr, "our round failed\n");
                        return 1;
                    }
                    ours = ms;
                    stalls.add(stall, kGoalStallMs);
                    ourBytes = QFileInfo(received).size();
                } else {
                    const xcb_window_t before = owners.now();
                    QProcess owner;
                    owner.setStandardOutputFile(QProcess::nullDevice());
                    owner.setStandardErrorFile(QProcess::nullDevice());
                    owner.start(QStringLiteral("xclip"),
                                {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-loops"),
                                 QStringLiteral("1"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), QStringLiteral("image/png"), sample.anchorPng});
                    if (!waitFor([&] { return owners.now() != before && owners.now() != XCB_WINDOW_NONE; }, 10000)) {
                        std::fprintf(stderr, "xclip did not take the clipboard\n");
                        return 1;
                    }
                    const double ms = readWithXclip(received);
                    if (ms < 0 || QFileInfo(received).size() != QFileInfo(sample.anchorPng).size()) {
                        std::fprintf(stderr, "xclip could not read xclip's PNG\n");
                        return 1;
                    }
                    anchor = ms;
                    if (!owner.waitForFinished(5000)) {
                        owner.kill();
                        owner.waitForFinished();
                    }
                }
            }
            paired.add(ours, anchor);
        }
        std::fprintf(stderr, "  %s, %s: our PNG %.2f MB, ImageMagick's %.2f MB\n", sample.name, setting,
                     double(ourBytes) / 1e6, double(QFileInfo(sample.anchorPng).size()) / 1e6);
        const QByteArray figure = QStringLiteral("%1 %2x%3 to xclip as PNG after Copy in a fresh program, %4 "
                                                 "(anchor: xclip serving ImageMagick's PNG of it)")
                                      .arg(QLatin1String(sample.name))
                                      .arg(kWidth)
                                      .arg(kHeight)
                                      .arg(QLatin1String(setting))
                                      .toUtf8();
        paired.print(figure.constData(), "ms", goal);
        const QByteArray stall = QStringLiteral("longest GUI-thread stall while xclip reads the %1, %2 (anchor: a "
                                                "fixed 16 ms)")
                                     .arg(QLatin1String(sample.name))
                                     .arg(QLatin1String(setting))
                                     .toUtf8();
        stalls.print(stall.constData(), "ms", 1.0);
    }
    return 0;
}

// On a shared machine some transfers of the photo take up to twice as long
// as the rest: one in four of ours, one in ten or so of the anchor's. With
// 7 rounds the median could fall on such rounds by chance.
constexpr int kRuns = 15;

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--ours") == 0)
        return oursOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        argc > 4 && std::strcmp(argv[4], "check") == 0);
    if (argc > 2 && std::strcmp(argv[1], "--setting") == 0) {
        const bool twoCpus = std::strcmp(argv[2], "two") == 0;
        if (twoCpus) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            CPU_SET(1, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) {
                std::perror("sched_setaffinity");
                return 1;
            }
        }
        return measure(argc > 3 ? std::max(1, std::atoi(argv[3])) : kRuns, twoCpus);
    }
    const std::string runs = argc > 1 ? argv[1] : std::to_string(kRuns);
    for (const char *setting : {"all", "two"}) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/proc/self/exe", argv[0], "--setting", setting, runs.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
