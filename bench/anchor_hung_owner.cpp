// The hung-owner anchor: a window whose Ctrl+V asks the clipboard for an
// image with QClipboard::image(), as a naive paste would, and then shows a
// message box. bench_hung_owner.py times Ctrl+V to that box against the
// program's own Paste while the clipboard owner is stopped.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QWidget>
#include <QShortcut>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("anchor_hung_owner"));
    window.resize(377, 200);

    auto *paste = new QShortcut(QKeySequence::Paste, &window);
    paste->setContext(Qt::ApplicationShortcut);
    QObject::connect(paste, &QShortcut::activated, &window, [&window] {
        QElapsedTimer timer;
        timer.start();
        const QImage image = QGuiApplication::clipboard()->image();
        std::fprintf(stderr, "anchor_hung_owner: QClipboard::image() returned after %lld ms\n",
                     static_cast<long long>(timer.elapsed()));
        QMessageBox::critical(&window, window.windowTitle(),
                              image.isNull() ? QStringLiteral("剪贴板中没有图片。")
                                             : QStringLiteral("已读取图片。"));
    });

    window.show();
    window.activateWindow();
    return QApplication::exec();
}
