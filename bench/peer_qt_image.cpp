// A Qt program on the other side of the clipboard: reads the picture the
// usual Qt way, QClipboard::image(), and prints the milliseconds from its
// start to having the image, then its size, on stdout.

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QElapsedTimer timer;
    timer.start();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull())
        return 1;
    std::printf("%.3f %dx%d\n", double(timer.nsecsElapsed()) / 1e6, image.width(), image.height());
    return 0;
}
