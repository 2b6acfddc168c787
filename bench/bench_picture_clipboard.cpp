// Times another program (xclip) reading a 6000 x 4000 picture as PNG from
// the clipboard right after Copy put it there from a picture box, against
// xclip serving a PNG of the same picture made with Qt's default settings
// (made beforehand, not timed; the clock starts once xclip owns the
// clipboard). Each round times both, which goes first alternating; the
// figure is the median of the rounds' ratios. While xclip reads from us, a 10 ms
// timer in this process records the longest gap between its ticks, which
// is how long the window could not respond.
//
// Runs on an X server of its own (Xvfb) with Qt's xcb platform.
// Prints two table lines: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_picture_clipboard [runs]

#include "pictures.h"
#include "virtual_display.h"

#include "platform/runtime.h"
#include "platform/clipboard.h"
#include "platform/picture.h"
#include "platform/backend/picture_box.h"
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



} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bench::VirtualDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", display.name().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // As the program does at start-up: the X11 clipboard services that serve
    // large text in chunks and pictures from the off-thread encoding.
    platform::startWindowSystemServices();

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
        if (!writer.write(bench::photoLike(kWidth, kHeight))) {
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
    bench::Paired paired;
    bench::Paired stalls;
    std::vector<double> setDataMs;
    bool checked = false;
    qint64 ourBytes = 0;
    for (int run = 0; run < runs; ++run) {
        double ours = 0;
        double anchor = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == bench::Paired::oursFirst(run);
            if (oursNow) {
                watch.start();
                QElapsedTimer copy;
                copy.start();
                platform::Clipboard::Clear(); // as Copy does
                platform::Clipboard::SetData(box.picture());
                setDataMs.push_back(double(copy.nsecsElapsed()) / 1e6);
                const double ms = readWithXclip(received);
                stalls.add(watch.stop(), kGoalStallMs);
                if (ms < 0) {
                    std::fprintf(stderr, "xclip could not read our PNG\n");
                    return 1;
                }
                ours = ms;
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
                anchor = ms;
                if (!owner.waitForFinished(5000)) {
                    owner.kill();
                    owner.waitForFinished();
                }
            }
        }
        paired.add(ours, anchor);
    }
    platform::Clipboard::Clear();

    std::fprintf(stderr, "  Clear + SetData ms:");
    for (const double ms : setDataMs)
        std::fprintf(stderr, " %.1f", ms);
    std::fprintf(stderr, "\n  our PNG %.1f MB\n", double(ourBytes) / 1e6);
    const QByteArray figure =
        QStringLiteral("picture %1x%2 to xclip as PNG after Copy (anchor: xclip serving Qt's default PNG of it)")
            .arg(kWidth)
            .arg(kHeight)
            .toUtf8();
    paired.print(figure.constData(), "ms", kGoalRatio);
    stalls.print("longest GUI-thread stall while xclip reads the picture (anchor: a fixed 100 ms)", "ms", 1.0);
    return 0;
}
