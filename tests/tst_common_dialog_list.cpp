// What a file dialog's list shows: where Back leads, and the words, sizes
// and dates of the files, in Chinese whatever the system's locale.

#include "tst_common_dialog_support.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScopeGuard>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeView>

namespace {

// Looks inside the file dialog's own widgets, found by the object names Qt gives them, and checks
// the Back button, the detail columns and the side bar. Each test prepares files or the
// environment, shows the fixture's dialog through setAction, and reads the widgets in a callback
// that ends by rejecting it. Qt fills in the details and lays out the dialog while it is already
// showing, so the callbacks poll with qWaitFor and the final readings are judged after setAction
// has returned.
QToolButton *backButton(QFileDialog *dialog)
{
    return dialog->findChild<QToolButton *>(u"backButton"_s);
}

// Every text of the dialog in the category `what`, with the entries that
// must stay as they are (file names, the folder's path, the file types as
// the filter gives them) left out.
QStringList textsOf(QFileDialog *dialog, const QString &what, const QStringList &asGiven)
{
    QStringList texts;
    auto *view = dialog->findChild<QTreeView *>(u"treeView"_s);
    // The placeholder is Latin text, so a missing view fails the search for English with a
    // readable message.
    if (!view)
        return {u"<no detail view>"_s};
    const QAbstractItemModel *model = view->model();
    const QModelIndex root = view->rootIndex();
    // The columns of Qt's file system model: 0 is the name, 1 the size, 2 the type and 3 the date.
    // Categories that are not a column get -1 and are handled below.
    const int column = what == u"sizes" ? 1 : what == u"types" ? 2 : what == u"dates" ? 3 : -1;
    if (column >= 0) {
        for (int row = 0; row < model->rowCount(root); ++row)
            texts.append(model->index(row, column, root).data().toString());
    } else if (what == u"headers") {
        for (int section = 0; section < model->columnCount(root); ++section)
            texts.append(model->headerData(section, Qt::Horizontal).toString());
    } else if (what == u"labels and buttons") {
        for (auto *label : dialog->findChildren<QLabel *>())
            if (label->isVisible())
                texts.append(label->text());
        // Tool buttons may show just an icon, so the tool tip is collected along with the caption.
        for (auto *button : dialog->findChildren<QAbstractButton *>())
            if (button->isVisible())
                texts << button->text() << button->toolTip();
    }
    // Empty texts say nothing about the language. A folder has an empty size, so two files and a
    // folder give two sizes but three types.
    texts.removeAll(QString());
    // Removes whole texts that are equal to an entry; a text that merely contains one stays.
    for (const QString &kept : asGiven)
        texts.removeAll(kept);
    return texts;
}

} // namespace

class tst_CommonDialogList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_f.initTestCase(); }
    void init() { m_f.init(); }
    void cleanup() { m_f.cleanup(); }

    void historyStartsAtStartFolder_data();
    void historyStartsAtStartFolder();
    void detailsAreChinese_data();
    void detailsAreChinese();
    void columnsShowWholeTexts();
    void sideBarShowsWholeNames_data();
    void sideBarShowsWholeNames();

private:
    DialogFixture m_f;
};

void tst_CommonDialogList::historyStartsAtStartFolder_data()
{
    QTest::addColumn<qint16>("action");
    QTest::newRow("Open") << qint16(1);
    QTest::newRow("Save As") << qint16(2);
}

void tst_CommonDialogList::historyStartsAtStartFolder()
{
    QFETCH(qint16, action);
    const QString sub = m_f.projectFolder + u"/sub"_s;
    QVERIFY(QDir().mkpath(sub));
    // Were the two equal, a dialog that opened in the current directory first and then moved to
    // the start folder would leave no history entry, and the test could not notice it.
    QVERIFY(QDir::currentPath() != m_f.projectFolder);
    // Given as a drive path, yet the folder shown is expected to be m_f.projectFolder.
    m_f.dialog->setInitDir(u"E:\\VB"_s);

    // At the first showing there is nowhere to go back to; going into a
    // folder makes Back lead to the start folder.
    bool backAtStart = true;
    // Both flags start at the value that fails, so a missing Back button cannot pass the test.
    bool backAfterMove = false;
    QVERIFY(answered([&] { m_f.dialog->setAction(action); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         QToolButton *back = dialog ? backButton(dialog) : nullptr;
                         if (back) {
                             // Read before the move, since setDirectory adds the entry that
                             // enables the button.
                             backAtStart = back->isEnabled();
                             dialog->setDirectory(sub);
                             backAfterMove = back->isEnabled();
                         }
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY2(!backAtStart, "Back is enabled at the first showing");
    QVERIFY(backAfterMove);

    // The next showing starts a history of its own.
    bool backNextTime = true;
    QString folderNextTime;
    QVERIFY(answered([&] { m_f.dialog->setAction(action); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (QToolButton *back = dialog ? backButton(dialog) : nullptr)
                             backNextTime = back->isEnabled();
                         // The start folder is not set again, so this also shows that the move to
                         // "sub" did not change where the next showing begins.
                         folderNextTime = look(modal).folder;
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY2(!backNextTime, "Back is enabled at the next showing");
    QCOMPARE(folderNextTime, m_f.projectFolder);
}

void tst_CommonDialogList::detailsAreChinese_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("sizes") << u"sizes"_s;
    QTest::newRow("types") << u"types"_s;
    QTest::newRow("dates") << u"dates"_s;
    QTest::newRow("headers") << u"headers"_s;
    QTest::newRow("labels and buttons") << u"labels and buttons"_s;
}

void tst_CommonDialogList::detailsAreChinese()
{
    QFETCH(QString, what);
    const QString small = m_f.projectFolder + u"/工程.vbp"_s;
    const QString large = m_f.projectFolder + u"/大工程.vbp"_s;
    writeFile(small, "x");
    // 3 * 1024 * 1024 bytes is exactly 3.0 MB in units of 1024; the one-byte file covers the size
    // written as a word.
    writeFile(large, QByteArray(3 * 1024 * 1024, 'x'));
    QVERIFY(QDir().mkpath(m_f.projectFolder + u"/子文件夹"_s));
    // Local time, because the list writes dates in local time and the expected text is made from
    // this same value.
    const QDateTime longAgo(QDate(2006, 11, 1), QTime(12, 34));
    for (const QString &path : {small, large}) {
        QFile file(path);
        // ReadWrite keeps the contents, so the sizes stay as written. The time is set after
        // writing, which would otherwise replace it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    // Named explicitly instead of taking the default locale, so the expected date does not depend
    // on the system running the test.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    m_f.dialog->setFilter(kProjectFilter);
    m_f.dialog->setFilterIndex(1);
    m_f.dialog->setInitDir(u"E:\\VB"_s);

    QStringList texts;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (!dialog)
                             return ModalAnswerer::reject(modal);
                         // These texts come from the file system or the filter, and most hold
                         // Latin letters, such as "vbp", that would wrongly count as untranslated.
                         const QStringList asGiven = {u"工程.vbp"_s, u"大工程.vbp"_s, u"子文件夹"_s,
                                                      m_f.projectFolder, kProjectTypes.at(0)};
                         // The details are read in the background.
                         [[maybe_unused]] const bool read = QTest::qWaitFor([&] {
                             // Two sizes and three types mean that both files and the folder have
                             // been read. The same wait serves each category, even those that are
                             // not columns.
                             return textsOf(dialog, u"sizes"_s, asGiven).size() == 2
                                 && textsOf(dialog, u"types"_s, asGiven).size() == 3;
                         });
                         texts = textsOf(dialog, what, asGiven);
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(!texts.isEmpty());
    // Sorted on both sides, as the order of the rows does not matter here.
    if (what == u"sizes") {
        texts.sort();
        // Bytes as words, larger sizes with the symbols Chinese systems
        // write them with.
        QStringList expected = {u"1 字节"_s, u"3.0 MB"_s};
        expected.sort();
        QCOMPARE(texts, expected);
    } else if (what == u"dates") {
        // The folder has a date as well, but its time was not set back, so just the two files
        // match the expected text.
        QCOMPARE(texts.size(), 3);
        const QString written = chinese.toString(longAgo, QLocale::ShortFormat);
        QCOMPARE(texts.count(written), 2);
    }
    // An access key such as "(&N)" is the one Latin letter a caption has.
    static const QRegularExpression accessKey(u"\\(&[A-Z]\\)"_s);
    static const QRegularExpression latin(u"[A-Za-z]"_s);
    // Sizes are written with the units' symbols KB, MB, GB and TB.
    static const QRegularExpression unit(u" [KMGT]B$"_s);
    // A text counts as English if a Latin letter is left after the exceptions are removed: "3.0
    // MB" becomes "3.0", and a caption ending in "(&N)" loses that suffix. The removal works on a
    // copy, so the list reports the text as shown.
    QStringList english;
    for (const QString &text : std::as_const(texts))
        if (QString(text).remove(accessKey).remove(unit).contains(latin))
            english.append(text);
    QVERIFY2(english.isEmpty(), qPrintable(english.join(u" | "_s)));
}

// Every column but the name shows its texts whole: a type such as 纯文本文档,
// a size such as 63.5 KB, a date and time.
void tst_CommonDialogList::columnsShowWholeTexts()
{
    // 65,000 / 1024 is about 63.5, the size in KB. The other file's 999,999 bytes stay below
    // 1,048,576, so it is also written in KB, with three digits before the point.
    writeFile(m_f.projectFolder + u"/说明.txt"_s, QByteArray(65'000, 'x'));
    writeFile(m_f.projectFolder + u"/工程.vbp"_s, QByteArray(999'999, 'x'));
    QVERIFY(QDir().mkpath(m_f.projectFolder + u"/子文件夹"_s));
    m_f.dialog->setInitDir(u"E:\\VB"_s);

    QStringList cut;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         auto *view = modal->findChild<QTreeView *>(u"treeView"_s);
                         if (!view)
                             return ModalAnswerer::reject(modal);
                         // The details are read in the background, and the
                         // columns fit them once the folder is read.
                         const auto cutColumns = [view] {
                             // Gathers one description for each column that is too narrow; an
                             // empty list means that the columns fit.
                             QStringList found;
                             const QAbstractItemModel *model = view->model();
                             const QModelIndex root = view->rootIndex();
                             // Two files and a folder make three rows. Until they and the first
                             // type are there, a placeholder is returned, so that an unread folder
                             // does not pass for one whose columns fit.
                             if (model->rowCount(root) != 3 || model->index(0, 2, root).data().toString().isEmpty())
                                 return QStringList{u"<not read yet>"_s};
                             for (int column = 1; column < model->columnCount(root); ++column) {
                                 // QTreeView makes sizeHintForColumn protected while
                                 // QAbstractItemView has it public, hence the cast; the call is
                                 // virtual and still reaches the tree view's version. The header's
                                 // caption needs room too, so the larger width counts.
                                 const int needed = std::max(static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column),
                                                             view->header()->sectionSizeHint(column));
                                 if (view->header()->sectionSize(column) < needed)
                                     found.append(u"%1: %2 of %3 pixels"_s.arg(
                                         model->headerData(column, Qt::Horizontal).toString())
                                         .arg(view->header()->sectionSize(column)).arg(needed));
                             }
                             return found;
                         };
                         [[maybe_unused]] const bool fitted = QTest::qWaitFor([&] { return cutColumns().isEmpty(); });
                         // Measured again after the wait, so that on a timeout the message names
                         // the columns still cut and their widths.
                         cut = cutColumns();
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
}

void tst_CommonDialogList::sideBarShowsWholeNames_data()
{
    QTest::addColumn<QString>("home");
    QTest::newRow("short name") << u"li"_s;
    QTest::newRow("long Latin name") << u"maria.rodriguez-fernandez"_s;
    QTest::newRow("long Chinese name") << u"欧阳志远的个人文件夹"_s;
}

// The side bar is wide enough for each of its places, the home folder's
// name among them.
void tst_CommonDialogList::sideBarShowsWholeNames()
{
    QFETCH(QString, home);
    // The last part of the path is the name the side bar is expected to show for the home folder.
    const QString folder = m_f.drivePath() + u'/' + home;
    QVERIFY(QDir().mkpath(folder));
    const QByteArray savedHome = qgetenv("HOME");
    // Must be set before the dialog is shown: on Unix Qt takes the home folder from HOME.
    qputenv("HOME", QFile::encodeName(folder));
    // Puts HOME back on an early return too, since a failed QVERIFY leaves the function at once
    // and later rows run in the same process.
    const auto restore = qScopeGuard([&] { qputenv("HOME", savedHome); });

    QStringList names;
    // Without a side bar both numbers stay 0 and the width comparison would hold; the check that
    // `names` contains the home folder fails first.
    int width = 0;
    int needed = 0;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         auto *bar = modal->findChild<QListView *>(u"sidebar"_s);
                         if (!bar)
                             return ModalAnswerer::reject(modal);
                         for (int row = 0; row < bar->model()->rowCount(); ++row)
                             names.append(bar->model()->index(row, 0).data().toString());
                         // The width hint for the widest row, compared with the viewport, which
                         // leaves out the frame and a scroll bar.
                         needed = bar->sizeHintForColumn(0);
                         // The dialog lays itself out as it shows.
                         [[maybe_unused]] const bool wide = QTest::qWaitFor(
                             [&] { return bar->viewport()->width() >= needed; }, 1000);
                         // Read after at most a second of waiting; if the bar is still too narrow,
                         // the message gives this width and the one needed.
                         width = bar->viewport()->width();
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY2(names.contains(home), qPrintable(names.join(u", "_s)));
    QVERIFY2(width >= needed, qPrintable(u"%1 pixels for %2 wide"_s.arg(width).arg(needed)));
}

QTEST_MAIN(tst_CommonDialogList)
#include "tst_common_dialog_list.moc"
