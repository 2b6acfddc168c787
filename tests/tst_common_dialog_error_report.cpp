// The error report, the message box that the event dispatch shows: how its
// message is broken into lines, its room for the title, and where the focus
// goes once it is dismissed.

#include "support/form_fixture.h"
#include "support/modal_answerer.h"

#include "platform/backend/widgets/error_report.h"
#include "platform/runtime.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

using namespace Qt::StringLiterals;
using platform::RuntimeError;

namespace {

// What the report showed.
struct ReportView {
    bool shown = false;
    QStringList lines;
    bool linesFit = false; // the label is as wide as its every line
    int width = 0;
    QString title;
    QFont font;
};

ReportView report(const RuntimeError &error)
{
    ReportView view;
    ModalAnswerer answerer([&view](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return ModalAnswerer::reject(modal);
        view.shown = true;
        view.lines = box->text().split(u'\n');
        view.width = box->width();
        view.title = box->windowTitle();
        view.font = box->font();
        for (auto *label : box->findChildren<QLabel *>()) {
            if (label->text() != box->text())
                continue;
            const QFontMetrics metrics(label->font());
            view.linesFit = true;
            for (const QString &line : std::as_const(view.lines))
                view.linesFit = view.linesFit && metrics.horizontalAdvance(line) <= label->width();
        }
        ModalAnswerer::accept(modal);
    });
    platform::reportError(error);
    return view;
}

} // namespace

class tst_ErrorReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void linesKeepPiecesWhole_data();
    void linesKeepPiecesWhole();
    void titleFits();
    void focusReturns();
};

void tst_ErrorReport::initTestCase()
{
    platform::installChineseTranslations();
    // The program's face, as at start-up.
    QFont font = QApplication::font();
    font.setFamilies({u"Noto Sans CJK SC"_s});
    QApplication::setFont(font);
}

void tst_ErrorReport::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(widget->metaObject()->className()));
}

void tst_ErrorReport::linesKeepPiecesWhole_data()
{
    // `whole` lists what must not be broken across lines; `lines` is the
    // least number of lines the message takes.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("whole");
    QTest::addColumn<int>("lines");
    QTest::newRow("path after a drive letter")
        << u"无法载入图片“E:\\VB\\qdh_nr_x.jpg”。"_s << u"文件所在的文件夹不存在。"_s
        << QStringList{u"“E:\\VB\\qdh_nr_x.jpg”。"_s, u"文件所在的文件夹不存在。"_s} << 5;
    QTest::newRow("path wider than a line")
        << u"无法载入图片“E:\\VB\\一个名字很长很长的文件夹\\另一个名字也很长很长的文件夹\\picture.jpg”。"_s
        << QString()
        << QStringList{u"“E:\\VB\\一个名字很长很长的文件夹\\另一个名字也很长很长的文件夹\\picture.jpg”。"_s} << 4;
    QTest::newRow("words of a long sentence")
        << u"无法从剪贴板读取数据。"_s
        << u"当前占有剪贴板的程序在五秒之内没有响应，它可能已经停止运行，也可能正忙于别的工作，请稍后再试。"_s
        << QStringList{u"没有响应，"_s, u"停止运行，"_s, u"别的工作，"_s, u"请稍后再试。"_s} << 6;
    QTest::newRow("Latin words and a number")
        << u"字号 1.0e+30 无效。"_s << u"The value 1.0e+30 is out of range"_s
        << QStringList{u"1.0e+30"_s, u"range"_s} << 5;
}

void tst_ErrorReport::linesKeepPiecesWhole()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    QFETCH(QStringList, whole);
    QFETCH(int, lines);

    const ReportView view = report(RuntimeError(what, reason));
    QVERIFY(view.shown);
    QVERIFY2(view.linesFit, qPrintable(view.lines.join(u" / "_s)));
    QVERIFY2(view.lines.size() >= lines, qPrintable(view.lines.join(u" / "_s)));
    for (const QString &piece : std::as_const(whole))
        QVERIFY2(std::any_of(view.lines.begin(), view.lines.end(),
                             [&](const QString &line) { return line.contains(piece); }),
                 qPrintable(piece + u" is broken: "_s + view.lines.join(u" / "_s)));
    // Nothing is lost but the spaces where a line was broken.
    const QString shown = view.lines.join(QString()).remove(u' ');
    QVERIFY2(shown.contains(QString(what).remove(u' ')), qPrintable(shown));
    QVERIFY2(shown.contains(QString(reason).remove(u' ')), qPrintable(shown));
}

void tst_ErrorReport::titleFits()
{
    QWidget window;
    window.setWindowTitle(u"菜单设计 Velmora 2006.11."_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const ReportView view = report(RuntimeError(u"短。"_s));
    QVERIFY(view.shown);
    QCOMPARE(view.title, window.windowTitle());
    // The title in a bold face, and at least three buttons of a title bar.
    QFont bold = view.font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    QVERIFY2(view.width >= metrics.horizontalAdvance(view.title) + 3 * metrics.height(),
             qPrintable(QString::number(view.width)));
}

void tst_ErrorReport::focusReturns()
{
    FormFixture fixture;
    fixture.focus("Text2");
    // The fixture records errors; the message box is the default reporter.
    const platform::ErrorReporter recorder = platform::setErrorReporter({});
    const ReportView view = report(RuntimeError(u"无法完成操作。"_s));
    platform::setErrorReporter(recorder);
    QVERIFY(view.shown);
    QTRY_COMPARE(QApplication::activeWindow(), fixture.form().control("Text2")->window());
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
}

QTEST_MAIN(tst_ErrorReport)
#include "tst_common_dialog_error_report.moc"
