// Times another program (xclip) reading a 6000 x 4000 picture as PNG from
// the clipboard right after Copy put it there from a picture box, against
// xclip serving a PNG of the same picture made with Qt's default settings.
// The two alternate within one run. While xclip reads from us, a 10 ms
// timer in this process records the longest gap between its ticks, which
// is how long the window could not respond.
//
// Runs on an X server of its own (Xvfb) with Qt's xcb platform.
// Prints two table lines: figure | ours | anchor | ratio | goal.
// Usage: bench_picture_clipboard [runs]

#include "platform/clipboard.h"
#include "platform/picture.h"
#include "platform/picture_box.h"
#include "platform/runtime_error.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kGoalRatio = 2.0;
constexpr double kGoalStallMs = 100.0;

// Smooth shading with fine texture and a little noise, so that the JPEG
// carries about as much entropy-coded data as a real photo of its size.
QImage photoLike()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 27) - 16;
            const int texture = ((x / 7) ^ (y / 5)) & 31;
            line[x] = qRgb(qBound(0, 40 + x * 170 / kWidth + texture + grain, 255),
                           qBound(0, 60 + y * 150 / kHeight - texture / 2 + grain, 255),
                           qBound(0, 200 - (x + y) * 150 / (kWidth + kHeight) + texture + grain, 255));
        }
    }
    return image;
}

// An Xvfb on a display number it picks itself; stopped when this goes.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                     "1280x1024x24", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buffer[32] = {};
        size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t count = ::read(fds[0], buffer + got, sizeof buffer - 1 - got);
            if (count <= 0 || buffer[got + size_t(count) - 1] == '\n') {
                got += count > 0 ? size_t(count) : 0;
                break;
            }
            got += size_t(count);
        }
        ::close(fds[0]);
        const int number = std::atoi(buffer);
        if (got > 0)
            m_display = ":" + std::to_string(number);
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    const std::string &name() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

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

// The longest gap between ticks of a 10 ms timer while it is armed.
class StallWatch {
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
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

    // The longest gap in ms, counting the time since the last tick.
    double stop()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs `xclip -o` for a PNG into `output` and returns how long it took
// in ms, or -1 when it failed. The event loop keeps running meanwhile, so
// that this process can serve the selection.
double readWithXclip(const QString &output)
{
    QProcess reader;
    reader.setStandardOutputFile(output);
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-t"),
                                           QStringLiteral("image/png")});
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished();
        return -1;
    }
    return reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0 ? ms : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printAll(const char *what, const std::vector<double> &values)
{
    std::fprintf(stderr, "  %s:", what);
    for (const double value : values)
        std::fprintf(stderr, " %.1f", value);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const VirtualDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", display.name().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    QTemporaryDir drive;
    QTemporaryDir scratch(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/bench-XXXXXX")
                                                                    : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!drive.isValid() || !scratch.isValid() || !QDir(drive.path()).mkpath(QStringLiteral("VB"))) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(drive.path()));
    const QString jpegPath = drive.path() + QStringLiteral("/VB/photo.jpg");
    {
        QImageWriter writer(jpegPath, "jpeg");
        writer.setQuality(90);
        if (!writer.write(photoLike())) {
            std::fprintf(stderr, "cannot write the test photo: %s\n", qPrintable(writer.errorString()));
            return 1;
        }
    }

    platform::PictureBox box;
    box.resize(640, 480);
    box.show();
    platform::Picture picture;
    try {
        picture = platform::LoadPicture(QStringLiteral("E:\\VB\\photo.jpg"));
    } catch (const platform::RuntimeError &error) {
        std::fprintf(stderr, "LoadPicture failed: %s\n", error.what());
        return 1;
    }
    box.setPicture(picture);

    // The anchor's PNG, as Qt writes it by default.
    const QString anchorPng = scratch.path() + QStringLiteral("/anchor.png");
    {
        QImageWriter writer(anchorPng, "png");
        if (!writer.write(picture.image())) {
            std::fprintf(stderr, "cannot write the anchor PNG\n");
            return 1;
        }
    }
    const QString received = scratch.path() + QStringLiteral("/received.png");
    std::fprintf(stderr, "bench_picture_clipboard: %dx%d JPEG of %.1f MB, anchor PNG %.1f MB, %d runs each\n",
                 kWidth, kHeight, double(QFileInfo(jpegPath).size()) / 1e6,
                 double(QFileInfo(anchorPng).size()) / 1e6, runs);

    QClipboard *clipboard = QGuiApplication::clipboard();
    StallWatch watch;
    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<double> stalls;
    std::vector<double> setDataMs;
    bool checked = false;
    qint64 ourBytes = 0;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (run + turn) % 2 == 0;
            if (oursNow) {
                watch.start();
                QElapsedTimer copy;
                copy.start();
                platform::Clipboard::Clear(); // as Copy does
                platform::Clipboard::SetData(box.picture());
                setDataMs.push_back(double(copy.nsecsElapsed()) / 1e6);
                const double ms = readWithXclip(received);
                stalls.push_back(watch.stop());
                if (ms < 0) {
                    std::fprintf(stderr, "xclip could not read our PNG\n");
                    return 1;
                }
                ours.push_back(ms);
                ourBytes = QFileInfo(received).size();
                if (!checked) {
                    const QImage back(received, "PNG");
                    if (back.convertToFormat(QImage::Format_RGB32) != picture.image()) {
                        std::fprintf(stderr, "the PNG that xclip read is not the picture\n");
                        return 1;
                    }
                    checked = true;
                }
            } else {
                platform::Clipboard::SetText(QStringLiteral("x")); // so that xclip's taking over shows
                QProcess owner;
                owner.setStandardOutputFile(QProcess::nullDevice());
                owner.setStandardErrorFile(QProcess::nullDevice());
                owner.start(QStringLiteral("xclip"),
                            {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-loops"),
                             QStringLiteral("1"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                             QStringLiteral("-t"), QStringLiteral("image/png"), anchorPng});
                if (!waitFor([&] { return !clipboard->ownsClipboard(); }, 10000)) {
                    std::fprintf(stderr, "xclip did not take the clipboard\n");
                    return 1;
                }
                const double ms = readWithXclip(received);
                if (ms < 0 || QFileInfo(received).size() != QFileInfo(anchorPng).size()) {
                    std::fprintf(stderr, "xclip could not read xclip's PNG\n");
                    return 1;
                }
                anchor.push_back(ms);
                if (!owner.waitForFinished(5000)) {
                    owner.kill();
                    owner.waitForFinished();
                }
            }
        }
    }
    platform::Clipboard::Clear();

    printAll("ours ms", ours);
    printAll("xclip ms", anchor);
    printAll("longest GUI stall ms", stalls);
    printAll("Clear + SetData ms", setDataMs);
    std::fprintf(stderr, "  our PNG %.1f MB\n", double(ourBytes) / 1e6);
    const double oursMs = median(ours);
    const double anchorMs = median(anchor);
    const double ratio = oursMs / anchorMs;
    const double worstStall = *std::max_element(stalls.begin(), stalls.end());
    std::printf("picture %dx%d to xclip as PNG after Copy, median ms | %.1f | %.1f | %.2f | <= %.2f (%s)\n", kWidth,
                kHeight, oursMs, anchorMs, ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
    std::printf("longest GUI-thread stall while xclip reads the picture, ms | %.1f | %.0f | %.2f | <= %.2f (%s)\n",
                worstStall, kGoalStallMs, worstStall / kGoalStallMs, 1.0,
                worstStall <= kGoalStallMs ? "met" : "MISSED");
    return 0;
}
