// The Open and Save commands through the window.

#include "tst_common_dialog_support.h"
#include "support/form_fixture.h"
#include "platform/backend/widgets/text_box.h"

#include <QDateTime>

// Chooses the menu commands on a FormFixture window, answers the modal dialog from a callback,
// then compares what the dialog showed with what it left behind. The table-driven test opens a new
// window for each row, while the other keeps one window for three showings to see that nothing
// carries over. Callbacks record into local variables, and the checks on them follow once the
// command has returned. Files lie in the project folder of the DialogFixture member, whose init
// and cleanup run around each row.
class tst_CommonDialogCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_f.initTestCase(); }
    void init() { m_f.init(); }
    void cleanup() { m_f.cleanup(); }

    void fileCommands_data();
    void fileCommands();
    void fileCommandsStartAfreshEachShowing();

private:
    DialogFixture m_f;
};

// Serves as a table column type. Qt 6 derives the metatype of an enum by itself, so no
// Q_DECLARE_METATYPE is needed.
enum class Pick { ExistingFile, NewName, Cancel };

void tst_CommonDialogCommands::fileCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QString>("title");
    // Also the expected tick: a box that is shown must start ticked, and where there is none both
    // values are false.
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("asked");

    const QString open = u"打开文件"_s;
    const QString save = u"保存文件"_s;
    QTest::newRow("Open, existing file confirmed")
        << QByteArray("MenuFileOpen") << Pick::ExistingFile << open << true << false;
    QTest::newRow("Open, new name confirmed")
        << QByteArray("MenuFileOpen") << Pick::NewName << open << true << false;
    QTest::newRow("Open, cancelled") << QByteArray("MenuFileOpen") << Pick::Cancel << open << true << false;
    QTest::newRow("Save, existing file replaced")
        << QByteArray("MenuFileSeve") << Pick::ExistingFile << save << false << true;
    QTest::newRow("Save, new name confirmed")
        << QByteArray("MenuFileSeve") << Pick::NewName << save << false << false;
    QTest::newRow("Save, cancelled") << QByteArray("MenuFileSeve") << Pick::Cancel << save << false << false;
}

void tst_CommonDialogCommands::fileCommands()
{
    QFETCH(QByteArray, command);
    QFETCH(Pick, pick);
    QFETCH(QString, title);
    QFETCH(bool, boxShown);
    QFETCH(bool, asked);

    const QString existing = m_f.projectFolder + u"/project.vbp"_s;
    const QString newName = m_f.projectFolder + u"/new.vbp"_s;
    writeFile(existing, "VERSION 5.00\r\n");
    // A time far from the present, so that a write during the dialog would show as a changed
    // modification time.
    const QDateTime longAgo = QDateTime(QDate(2006, 11, 1), QTime(12, 0), Qt::UTC);
    {
        QFile file(existing);
        // setFileTime needs an open file, and ReadWrite opens it without truncating it as
        // WriteOnly would. The enclosing block closes the file before the dialog is shown.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    // Taken after the existing file is written, so the later comparison finds just what the
    // command itself adds or removes.
    const QStringList entriesBefore =
        QDir(m_f.projectFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    FormFixture fixture;
    fixture.focus("Text2");
    const QString text1Before = fixture.textBox("Text1")->text();
    FileDialogView seen;
    bool wasAsked = false;
    // The first lambda blocks in the modal dialog while the second answers it. A QCOMPARE in the
    // second would return from that lambda alone and leave the dialog open, so the checks wait
    // until afterwards.
    QVERIFY(answered([&] { fixture.choose(command.constData()); },
                     [&](QWidget *modal) {
                         // Has to come first, because picking or rejecting ends the dialog.
                         seen = look(modal);
                         if (pick == Pick::ExistingFile)
                             wasAsked = pickFile(modal, existing);
                         else if (pick == Pick::NewName)
                             wasAsked = pickFile(modal, newName);
                         else
                             ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(fixture.errors(), QStringList());

    // The dialog was set up for project files in E:\VB.
    QVERIFY(seen.isFileDialog);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.folder, m_f.projectFolder);
    QCOMPARE(seen.types, kProjectTypes);
    QCOMPARE(seen.currentType, 0);
    QCOMPARE(seen.boxShown, boxShown);
    QCOMPARE(seen.boxTicked, boxShown);
    QCOMPARE(wasAsked, asked);

    // Nothing was written, created or changed, in the folder or the window.
    QCOMPARE(readFile(existing), QByteArray("VERSION 5.00\r\n"));
    QCOMPARE(QFileInfo(existing).lastModified().toUTC(), longAgo);
    QVERIFY(!QFileInfo::exists(newName));
    QCOMPARE(QDir(m_f.projectFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
    QCOMPARE(fixture.textBox("Text1")->text(), text1Before);
    QCOMPARE(fixture.textBox("Text2")->text(), QString());

    QString picked;
    if (pick == Pick::ExistingFile)
        picked = existing;
    else if (pick == Pick::NewName)
        picked = newName;
    // After a cancel `picked` is still empty, so the file name must be empty too.
    QCOMPARE(fixture.form().commonDialog("CmnDialog1").fileName(), QDir::toNativeSeparators(picked));
    // Focus comes back through window activation events, hence the retrying comparison. The plain
    // check of ActiveControl below relies on this wait having succeeded.
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
    QCOMPARE(platform::Screen::ActiveControl().name(), QStringLiteral("Text2"));
}

void tst_CommonDialogCommands::fileCommandsStartAfreshEachShowing()
{
    const QString sub = m_f.projectFolder + u"/sub"_s;
    QVERIFY(QDir().mkpath(sub));
    // Without an extension the file does not match *.vbp, so it belongs to the second file type,
    // which the callback selects.
    writeFile(sub + u"/README"_s, "x");

    FormFixture fixture;
    fixture.focus("Text1");
    // The user chooses every file, goes to another folder, clears the box
    // and picks a file there.
    bool changedAll = false;
    QVERIFY(answered([&] { fixture.choose("MenuFileOpen"); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (!dialog)
                             return ModalAnswerer::reject(modal);
                         // Moves the type list from index 0 to index 1.
                         QTest::keyClick(typeList(dialog), Qt::Key_Down);
                         dialog->setDirectory(sub);
                         if (QCheckBox *box = readOnlyBoxOf(dialog))
                             box->click();
                         // Confirms that the three settings really changed; otherwise the later
                         // showings could look fresh merely because nothing had been altered.
                         const FileDialogView changed = look(modal);
                         changedAll = changed.currentType == 1 && changed.folder == sub && !changed.boxTicked;
                         pickFile(modal, sub + u"/README"_s);
                     }));
    QVERIFY(changedAll);

    for (const char *command : {"MenuFileSeve", "MenuFileOpen"}) {
        FileDialogView seen;
        QVERIFY(answered([&] { fixture.choose(command); },
                         [&](QWidget *modal) {
                             seen = look(modal);
                             ModalAnswerer::reject(modal);
                         }));
        QCOMPARE(seen.currentType, 0);
        QCOMPARE(seen.folder, m_f.projectFolder);
        // Compares the characters, not the pointers: true is expected for Open and false for Save.
        QCOMPARE(seen.boxTicked, qstrcmp(command, "MenuFileOpen") == 0);
    }
    QCOMPARE(fixture.errors(), QStringList());
}

QTEST_MAIN(tst_CommonDialogCommands)
#include "tst_common_dialog_commands.moc"
