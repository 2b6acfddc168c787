// Measures how much the peak resident memory grows while LoadPicture reads
// a 6000 x 4000 JPEG and a picture box takes it, against the picture's
// pixels at 32 bits each (width x height x 4 bytes). The peak is the
// kernel's VmHWM from /proc/self/status, reset through /proc/self/clear_refs
// just before loading, and each measurement runs in a fresh child process
// so that no earlier allocation is reused.
//
// Prints one table line: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_picture_memory [runs]

#include "pictures.h"
#include "process_status.h"

#include "platform/picture.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/runtime_error.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kGoal = 1.2;



// In the child: the growth of the peak in bytes, printed on stdout.
int measure(int argc, char **argv)
{
    QApplication app(argc, argv);
    platform::PictureBox box;
    box.resize(640, 480);
    box.show();
    QCoreApplication::processEvents();

    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs\n");
        return 1;
    }
    clear.close();
    const qint64 before = statusKb("VmHWM");
    try {
        box.setPicture(platform::LoadPicture(QStringLiteral("E:\\VB\\photo.jpg")));
    } catch (const platform::RuntimeError &error) {
        std::fprintf(stderr, "LoadPicture failed: %s\n", error.what());
        return 1;
    }
    const qint64 after = statusKb("VmHWM");
    const qint64 held = statusKb("VmRSS");
    if (box.picture().size() != QSize(kWidth, kHeight) || before < 0 || after < 0) {
        std::fprintf(stderr, "the picture or the memory figures are missing\n");
        return 1;
    }
    std::printf("%lld %lld %lld\n", static_cast<long long>(before), static_cast<long long>(after),
                static_cast<long long>(held));
    return 0;
}


} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir drive;
    if (!drive.isValid() || !QDir(drive.path()).mkpath(QStringLiteral("VB"))) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString jpegPath = drive.path() + QStringLiteral("/VB/photo.jpg");
    {
        QImageWriter writer(jpegPath, "jpeg");
        writer.setQuality(90);
        if (!writer.write(bench::photoLike(kWidth, kHeight))) {
            std::fprintf(stderr, "cannot write the test photo: %s\n", qPrintable(writer.errorString()));
            return 1;
        }
    }
    const double fileMb = double(QFile(jpegPath).size()) / 1e6;

    bench::Paired growth;
    std::fprintf(stderr, "bench_picture_memory: %dx%d JPEG of %.1f MB, %d runs (VmHWM growth)\n", kWidth, kHeight,
                 fileMb, runs);
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MENUDESIGN_DRIVE_E"), drive.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure")});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the measuring process failed\n");
            return 1;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 3) {
            std::fprintf(stderr, "the measuring process printed no figures\n");
            return 1;
        }
        const qint64 before = figures[0].toLongLong();
        const qint64 after = figures[1].toLongLong();
        const qint64 held = figures[2].toLongLong();
        growth.add(double(after - before) * 1024 / 1e6, double(kWidth) * kHeight * 4 / 1e6);
        std::fprintf(stderr, "  run %d: VmHWM %lld kB -> %lld kB, VmRSS after %lld kB\n", run + 1,
                     static_cast<long long>(before), static_cast<long long>(after), static_cast<long long>(held));
    }

    const QByteArray figure =
        QStringLiteral("LoadPicture + setPicture %1x%2 JPEG, peak RSS growth (anchor: its pixels, w x h x 4)")
            .arg(kWidth)
            .arg(kHeight)
            .toUtf8();
    growth.print(figure.constData(), "MB", kGoal);
    return 0;
}
