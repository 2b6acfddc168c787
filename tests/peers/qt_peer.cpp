// Another program on the clipboard, written with Qt as Qt programs use it.
//
//     qt_peer own-text     owns the clipboard with the UTF-8 text on stdin
//     qt_peer own-image    owns the clipboard with the picture (PNG) on stdin
//     qt_peer read-text    writes QClipboard::text() to stdout as UTF-8
//     qt_peer read-image   writes QClipboard::image() to stdout as PNG
//     qt_peer keep         a clipboard manager: takes a copy of every type the
//                          clipboard offers and owns the clipboard with them
//
// An owner prints "ready" once it owns the clipboard and serves it until it
// is killed. A reader exits with status 1 when the clipboard has nothing of
// the kind. On Wayland the clipboard goes only to a program with the
// keyboard focus, so the peer first shows a small window and waits for it to
// be focused. Qt's Wayland plugin sets the clipboard with the serial of the
// last key or button, and the compositor ignores it before there is one: an
// owner prints "focused" and takes the clipboard when a key is pressed in
// its window, as on a user's Ctrl+C, and then hides the window.
//
// A Wayland program sees the clipboard only while it has the keyboard focus,
// and a Wayland manager must hold it to take over. On Wayland the manager
// takes its copy when its window is first focused, prints "copied" and hides
// the window; at a line "own" on stdin it shows the window again, and once
// that is focused it goes on as an owner does ("focused", a key, "ready"),
// but keeps the window: weston cancels a selection when a Qt program lets go
// of the offer it made last for it, as Qt does when its window goes.

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

QByteArray readStdin()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

bool writeStdout(const QByteArray &bytes)
{
    QFile out;
    return out.open(stdout, QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush();
}

// Every type the clipboard offers now, with its bytes. Qt adds a form of its
// own, application/x-qt-image, beside another program's picture; with that
// form a copy would offer every image type Qt can write.
QMimeData *copyOfClipboard()
{
    auto *copy = new QMimeData;
    if (const QMimeData *offer = QGuiApplication::clipboard()->mimeData()) {
        for (const QString &format : offer->formats()) {
            if (!format.startsWith(u"application/x-qt-"))
                copy->setData(format, offer->data(format));
        }
    }
    return copy;
}

QMimeData *kept = nullptr;

// Returns the exit status of a reader, or -1 for an owner that goes on serving.
int act(const QString &mode, const QByteArray &input)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (mode == u"keep") {
        if (!kept || kept->formats().isEmpty())
            return 1;
        clipboard->setMimeData(std::exchange(kept, nullptr));
    } else if (mode == u"own-text") {
        clipboard->setText(QString::fromUtf8(input));
    } else if (mode == u"own-image") {
        const QImage image = QImage::fromData(input, "PNG");
        if (image.isNull())
            return 2;
        clipboard->setImage(image);
    } else if (mode == u"read-text") {
        const QString text = clipboard->text();
        if (text.isEmpty())
            return 1;
        return writeStdout(text.toUtf8()) ? 0 : 2;
    } else if (mode == u"read-image") {
        const QImage image = clipboard->image();
        if (image.isNull())
            return 1;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.convertToFormat(QImage::Format_RGBA8888).save(&buffer, "PNG"))
            return 2;
        return writeStdout(png) ? 0 : 2;
    } else {
        std::fprintf(stderr, "qt_peer: unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    std::puts("ready");
    std::fflush(stdout);
    return -1;
}

// A window that tells of its first key press.
class PeerWindow : public QRasterWindow {
public:
    std::function<void()> onFirstKey;

protected:
    void keyPressEvent(QKeyEvent *) override
    {
        if (onFirstKey)
            std::exchange(onFirstKey, nullptr)();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: qt_peer own-text|own-image|read-text|read-image|keep\n", stderr);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QByteArray input = mode.startsWith(u"own-") ? readStdin() : QByteArray();

    PeerWindow window;
    auto runOnce = [&] {
        const int status = act(mode, input);
        if (status >= 0)
            QCoreApplication::exit(status);
        else
            window.hide();
    };
    if (QGuiApplication::platformName() == u"wayland" && mode == u"keep") {
        window.resize(64, 64);
        QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app, [&](QWindow *focused) {
            if (focused != &window)
                return;
            if (!kept) {
                kept = copyOfClipboard();
                std::puts("copied");
                window.hide();
            } else {
                window.onFirstKey = [&] {
                    if (act(mode, input) >= 0)
                        QCoreApplication::exit(1);
                };
                std::puts("focused");
            }
            std::fflush(stdout);
        });
        auto *commands = new QSocketNotifier(0, QSocketNotifier::Read, &app);
        QObject::connect(commands, &QSocketNotifier::activated, &app, [&, commands] {
            char line[64];
            const ssize_t got = ::read(0, line, sizeof line);
            if (got <= 0)
                commands->setEnabled(false);
            else if (QByteArray(line, int(got)).startsWith("own"))
                window.show();
        });
        window.show();
    } else if (QGuiApplication::platformName() == u"wayland") {
        window.resize(64, 64);
        QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app, [&](QWindow *focused) {
            static bool done = false;
            if (focused == &window && !done) {
                done = true;
                if (mode.startsWith(u"own-")) {
                    window.onFirstKey = runOnce;
                    std::puts("focused");
                    std::fflush(stdout);
                } else {
                    QTimer::singleShot(0, &app, runOnce);
                }
            }
        });
        window.show();
    } else {
        if (mode == u"keep")
            kept = copyOfClipboard();
        QTimer::singleShot(0, &app, runOnce);
    }
    return QGuiApplication::exec();
}
