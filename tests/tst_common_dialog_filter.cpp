// The file filter: how it is parsed, what a malformed one says, and the
// file types and files the dialog then offers.

#include "tst_common_dialog_support.h"
#include "platform/backend/files/file_filter.h"

// Checks the filter string at three levels: the parser's result or error, the wildcards derived
// from a parsed type, and the dialog that is finally shown. The first levels call the platform
// functions directly with table rows; the last sets properties on the fixture's dialog and
// triggers it through setAction, reading the offered types and files from a callback before
// rejecting. A malformed filter is tried both ways, since the error must also come out of
// setAction, before a dialog appears.
class tst_CommonDialogFilter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_f.initTestCase(); }
    void init() { m_f.init(); }
    void cleanup() { m_f.cleanup(); }

    void parseFilter_data();
    void parseFilter();
    void malformedFilter_data();
    void malformedFilter();
    void wildcardMatching_data();
    void wildcardMatching();
    void fileTypesInDialog_data();
    void fileTypesInDialog();
    void malformedFilterShowsNothing();

private:
    DialogFixture m_f;
};

void tst_CommonDialogFilter::parseFilter_data()
{
    // A parsed filter is written out as description, then its patterns
    // joined by ';', for each file type.
    QTest::addColumn<QString>("filter");
    // Two strings stand for each file type, so the project filter with its two types gives four.
    QTest::addColumn<QStringList>("types");
    QTest::newRow("the project filter")
        << kProjectFilter << QStringList{u"工程文件 vbp"_s, u"*.vbp"_s, u"All Files(*.*)"_s, u"*.*"_s};
    QTest::newRow("empty filter: no file types") << QString() << QStringList();
    QTest::newRow("several patterns in one entry")
        << u"Pictures|*.jpg;*.png;*.gif"_s << QStringList{u"Pictures"_s, u"*.jpg;*.png;*.gif"_s};
    // Patterns are trimmed, whereas the description row further down keeps its leading, inner and
    // trailing spaces.
    QTest::newRow("spaces around patterns dropped")
        << u"Pictures| *.jpg ; *.png"_s << QStringList{u"Pictures"_s, u"*.jpg;*.png"_s};
    QTest::newRow("empty pieces between semicolons skipped")
        << u"A|*.a;;*.b;"_s << QStringList{u"A"_s, u"*.a;*.b"_s};
    QTest::newRow("description kept exactly as written")
        << u"  Two  spaces (x) |*.txt"_s << QStringList{u"  Two  spaces (x) "_s, u"*.txt"_s};
    // Equal entries are not merged, because the filter index counts positions.
    QTest::newRow("same entry twice") << u"A|*.a|A|*.a"_s << QStringList{u"A"_s, u"*.a"_s, u"A"_s, u"*.a"_s};
    // Of the characters here none splits the pattern: only ';' separates patterns, so the comma
    // stays inside.
    QTest::newRow("punctuation a file name may hold")
        << u"Odd|x[1]_a-b,c+d#e@f{g}!h$i%j&k=l^m~n:o?.*"_s
        << QStringList{u"Odd"_s, u"x[1]_a-b,c+d#e@f{g}!h$i%j&k=l^m~n:o?.*"_s};
}

void tst_CommonDialogFilter::parseFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, types);
    QStringList parsed;
    for (const platform::FileType &type : platform::parseFileFilter(filter))
        parsed << type.description << type.patterns.join(u';');
    QCOMPARE(parsed, types);
}

void tst_CommonDialogFilter::malformedFilter_data()
{
    // `named` is what the message must name besides the filter itself.
    QTest::addColumn<QString>("filter");
    // Which detail is expected depends on the failure: the number of items when it is odd, the
    // one-based position of the type when its description is blank, the description when no
    // pattern is left, and otherwise the offending pattern.
    QTest::addColumn<QString>("named");
    QTest::newRow("odd number of items") << u"Text|*.txt|All"_s << u"3"_s;
    QTest::newRow("a pattern alone") << u"*.txt"_s << u"1"_s;
    QTest::newRow("trailing bar") << u"Text|*.txt|"_s << u"3"_s;
    // A lone bar splits into two empty items. That count is even, so the failure is the blank
    // description of type 1.
    QTest::newRow("lone bar") << u"|"_s << u"1"_s;
    QTest::newRow("empty description") << u"|*.txt"_s << u"1"_s;
    QTest::newRow("blank description") << u"   |*.txt"_s << u"1"_s;
    // Four items make two types, and the third item, the description of type 2, is empty.
    QTest::newRow("second description empty") << u"Text|*.txt||*.a"_s << u"2"_s;
    QTest::newRow("empty pattern") << u"Text|"_s << u"Text"_s;
    // Empty pieces are skipped, as in "*.a;;*.b;", but here nothing remains after skipping, which
    // is an error.
    QTest::newRow("only semicolons and spaces") << u"Text| ; ;"_s << u"Text"_s;
    QTest::newRow("pattern with a space") << u"Text|my file.txt"_s << u"my file.txt"_s;
    QTest::newRow("pattern with a tab") << u"Text|*.a\t*.b"_s << u"*.a\t*.b"_s;
    QTest::newRow("pattern with a slash") << u"Text|sub/*.txt"_s << u"sub/*.txt"_s;
    QTest::newRow("pattern with a backslash") << u"Text|sub\\*.txt"_s << u"sub\\*.txt"_s;
    QTest::newRow("pattern with parentheses") << u"Text|*(1).txt"_s << u"*(1).txt"_s;
    // Chinese is accepted in a description but not in a pattern.
    QTest::newRow("pattern with Chinese") << u"文本|*.文本"_s << u"*.文本"_s;
    QTest::newRow("pattern with a quote") << u"Text|\"*.txt\""_s << u"\"*.txt\""_s;
}

void tst_CommonDialogFilter::malformedFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, named);
    // Stays empty if nothing is thrown, which the first check below reports.
    QString message;
    try {
        platform::parseFileFilter(filter);
    } catch (const platform::RuntimeError &error) {
        message = error.message();
    }
    QVERIFY2(!message.isEmpty(), "no error raised");
    QVERIFY2(message.contains(filter), qPrintable(message));
    QVERIFY2(message.contains(named), qPrintable(message));
    QVERIFY(hasChinese(message));
}

void tst_CommonDialogFilter::wildcardMatching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    // As a plain glob *.* would demand a dot, so this row passes only if wildcardPatterns rewrites
    // the pattern.
    QTest::newRow("*.* matches a name without a dot") << u"*.*"_s << u"README"_s << true;
    QTest::newRow("*.* matches a name with a dot") << u"*.*"_s << u"a.vbp"_s << true;
    QTest::newRow("*.vbp matches in any case") << u"*.vbp"_s << u"B.VBP"_s << true;
    QTest::newRow("*.vbp rejects another extension") << u"*.vbp"_s << u"a.vbp.txt"_s << false;
    QTest::newRow("*.vbp rejects a name without a dot") << u"*.vbp"_s << u"vbp"_s << false;
    QTest::newRow("brackets match themselves") << u"x[1].txt"_s << u"x[1].txt"_s << true;
    // Unescaped, [1] would be a set holding the character 1, so the glob would match x1.txt and
    // miss x[1].txt. This row and the one before cover both sides.
    QTest::newRow("brackets are no character set") << u"x[1].txt"_s << u"x1.txt"_s << false;
    QTest::newRow("? matches one character") << u"?.txt"_s << u"a.txt"_s << true;
    QTest::newRow("? matches no more than one") << u"?.txt"_s << u"ab.txt"_s << false;
}

void tst_CommonDialogFilter::wildcardMatching()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    const platform::FileType type{u"Files"_s, {pattern}};
    // QDir::match ignores case and succeeds if one of the wildcards matches, so wildcardPatterns
    // may return several for a single pattern.
    QCOMPARE(QDir::match(platform::wildcardPatterns(type), name), matches);
}

void tst_CommonDialogFilter::fileTypesInDialog_data()
{
    QTest::addColumn<QString>("filter");
    // One-based, while `current` is the zero-based row in the dialog: index 2 is expected as row
    // 1.
    QTest::addColumn<qint16>("filterIndex");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("listed");

    // Compared as whole lists, so the names must stand in the order listedNames gives them. The
    // folder "sub" appears under each type, since patterns do not hide folders.
    const QStringList everything = {u"a.vbp"_s, u"B.VBP"_s, u"notes.txt"_s, u"README"_s, u"sub"_s};
    const QStringList projects = {u"a.vbp"_s, u"B.VBP"_s, u"sub"_s};
    QTest::newRow("project filter, index 1: project files")
        << kProjectFilter << qint16(1) << kProjectTypes << 0 << projects;
    QTest::newRow("project filter, index 2: every file")
        << kProjectFilter << qint16(2) << kProjectTypes << 1 << everything;
    QTest::newRow("index 0 selects the first type")
        << kProjectFilter << qint16(0) << kProjectTypes << 0 << projects;
    // With two types, 3 is out of range and falls back to row 0, just as 0 does.
    QTest::newRow("index past the end selects the first type")
        << kProjectFilter << qint16(3) << kProjectTypes << 0 << projects;
    QTest::newRow("several patterns in one entry")
        << u"Text and projects|*.txt;*.vbp"_s << qint16(1) << QStringList{u"Text and projects"_s} << 0
        << QStringList{u"a.vbp"_s, u"B.VBP"_s, u"notes.txt"_s, u"sub"_s};
    QTest::newRow("description with spaces shown as written")
        << u"  Two  spaces |*.txt"_s << qint16(1) << QStringList{u"  Two  spaces "_s} << 0
        << QStringList{u"notes.txt"_s, u"sub"_s};
    // Selecting by description would find the first "Files" and list the .vbp files. Expecting row
    // 1 and notes.txt shows that the position decides.
    QTest::newRow("same description twice, second selected")
        << u"Files|*.vbp|Files|*.txt"_s << qint16(2) << QStringList{u"Files"_s, u"Files"_s} << 1
        << QStringList{u"notes.txt"_s, u"sub"_s};
    // Without types there is no current one, hence -1, and nothing is filtered out.
    QTest::newRow("no filter: every file") << QString() << qint16(1) << QStringList() << -1 << everything;
}

void tst_CommonDialogFilter::fileTypesInDialog()
{
    QFETCH(QString, filter);
    QFETCH(qint16, filterIndex);
    QFETCH(QStringList, types);
    QFETCH(int, current);
    QFETCH(QStringList, listed);

    QTemporaryDir folder;
    for (const QString &name : {u"a.vbp"_s, u"B.VBP"_s, u"notes.txt"_s, u"README"_s})
        writeFile(folder.filePath(name), "x");
    QVERIFY(QDir(folder.path()).mkdir(u"sub"_s));

    // The properties have to be set before setAction, which shows the dialog and does not return
    // until it is answered.
    m_f.dialog->setFilter(filter);
    m_f.dialog->setFilterIndex(filterIndex);
    m_f.dialog->setInitDir(folder.path());
    m_f.dialog->setFlags(0);
    FileDialogView seen;
    QStringList seenListed;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         // The wait condition stores each reading in seenListed. If the expected
                         // names never come, the wait times out and the last reading is left for
                         // the comparison below to print, so its result can be ignored.
                         if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                             // The folder is read in the background.
                             [[maybe_unused]] const bool loaded = QTest::qWaitFor(
                                 [&] { return (seenListed = listedNames(dialog)) == listed; });
                         }
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(seen.types, types);
    QCOMPARE(seen.currentType, current);
    QCOMPARE(seenListed, listed);
}

void tst_CommonDialogFilter::malformedFilterShowsNothing()
{
    m_f.dialog->setFilter(u"Text|*.txt|All"_s);
    // Stands ready to reject a dialog that should not appear, so that a failure is reported
    // instead of setAction blocking the test.
    ModalAnswerer answerer(ModalAnswerer::reject);
    QString message;
    try {
        m_f.dialog->setAction(1);
    } catch (const platform::RuntimeError &error) {
        message = error.message();
    }
    QVERIFY2(!answerer.fired(), "a dialog was shown");
    QVERIFY2(message.contains(u"Text|*.txt|All"_s), qPrintable(message));
}

QTEST_MAIN(tst_CommonDialogFilter)
#include "tst_common_dialog_filter.moc"
