// The start-up anchor: a bare Qt window with the program's menus, two
// plain-text edits and two empty widgets at the same places, Chinese
// captions and the CJK font family set explicitly. bench_startup.py times
// it against the program.
#include <QApplication>
#include <QFont>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

namespace {

// Passing a standard key to setShortcuts binds every key sequence the platform lists for it. The
// action is connected to nothing, so choosing an entry does no work.
void addItem(QMenu *menu, const QString &caption,
             QKeySequence::StandardKey key = QKeySequence::UnknownKey)
{
    QAction *action = menu->addAction(caption);
    if (key != QKeySequence::UnknownKey)
        action->setShortcuts(key);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Starts from the default font, so only the family changes, and sets it before any widget
    // exists.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);

    // Declared after app, so it is destroyed first, taking its child widgets with it.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("菜单设计 Velmora 2006.11."));
    QMenuBar *bar = window.menuBar();
    // Keeps the menu bar inside the window even where the desktop offers a global one.
    bar->setNativeMenuBar(false);

    QMenu *file = bar->addMenu(QStringLiteral("文件(&F)"));
    addItem(file, QStringLiteral("打开(&O)"), QKeySequence::Open);
    addItem(file, QStringLiteral("保存(&S)"), QKeySequence::Save);
    file->addSeparator();
    addItem(file, QStringLiteral("退出(&X)"));
    QMenu *edit = bar->addMenu(QStringLiteral("编辑(&E)"));
    addItem(edit, QStringLiteral("剪切(&X)"), QKeySequence::Cut);
    addItem(edit, QStringLiteral("复制(&C)"), QKeySequence::Copy);
    addItem(edit, QStringLiteral("粘贴(&V)"), QKeySequence::Paste);
    QMenu *settings = bar->addMenu(QStringLiteral("设置(&S)"));
    addItem(settings, QStringLiteral("字体"));
    addItem(settings, QStringLiteral("颜色"));
    QMenu *pictures = bar->addMenu(QStringLiteral("图像(&P)"));
    addItem(pictures, QStringLiteral("插入1"));
    addItem(pictures, QStringLiteral("插入2"));

    auto *canvas = new QWidget(&window);
    auto *text1 = new QPlainTextEdit(canvas);
    text1->setPlainText(QStringLiteral("控制文本框只粘贴文本，不粘贴图像；\n"
                                       "控制图片框只粘贴图像，不粘贴文本。\n"));
    // Form units divided by 15: 120, 120, 5415 and 735 become 8, 8, 361 and 49.
    text1->setGeometry(8, 8, 361, 49);
    auto *text2 = new QPlainTextEdit(canvas);
    text2->setGeometry(8, 296, 361, 49);
    (new QWidget(canvas))->setGeometry(8, 72, 161, 209);
    (new QWidget(canvas))->setGeometry(200, 72, 161, 209);
    // The canvas has no layout to compute a size from its children, so it is given one: 8 + 361 +
    // 8 = 377 wide and 296 + 49 + 8 = 353 high, an 8-pixel margin around the edits.
    canvas->setMinimumSize(377, 353);
    window.setCentralWidget(canvas);
    // Must follow setCentralWidget, as the hint combines the canvas's minimum with the menu bar's
    // height.
    window.resize(window.minimumSizeHint());

    window.show();
    text1->setFocus();
    return QApplication::exec();
}
