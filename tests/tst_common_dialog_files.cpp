// What the Open and Save As dialogs show and do: the Read Only box, the
// overwrite question, the start folder and title, and the file picked.

#include "tst_common_dialog_support.h"

// Drives the Open and Save As dialogs through the fixture's dialog control and checks what they
// show and what they leave in fileName(). Each test sets properties first, then calls setAction()
// inside answered(), with 1 for Open and 2 for Save As. The callback given to answered() gets the
// modal widget, copies what it sees into locals of the test, and has to close the dialog so that
// the blocked setAction() can return. The assertions come after that, on the copied values,
// because the dialog is no longer on screen by then.
class tst_CommonDialogFiles : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name in the test class itself, so the fixture's hooks have to
    // be forwarded. initTestCase() runs once, while init() and cleanup() run around every data
    // row.
    void initTestCase() { m_f.initTestCase(); }
    void init() { m_f.init(); }
    void cleanup() { m_f.cleanup(); }

    void readOnlyBox_data();
    void readOnlyBox();
    void readOnlyBoxAtEveryShowing();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void startFolderAndTitle_data();
    void startFolderAndTitle();
    void fileNameKeepsLastPick();

private:
    DialogFixture m_f;
};

// The casts matter: Qt Test checks each value's type against its column at run time, and a plain 1
// is an int, not a qint16. The plain 0 fits because qint32 is int.
void tst_CommonDialogFiles::readOnlyBox_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<qint32>("flags");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("Open, no flags: box clear") << qint16(1) << 0 << true << false;
    QTest::newRow("Open, OFN_READONLY: box ticked") << qint16(1) << OFN_READONLY << true << true;
    QTest::newRow("Open, OFN_HIDEREADONLY: no box") << qint16(1) << OFN_HIDEREADONLY << false << false;
    // With both flags set, hiding wins: the box is absent and counts as not ticked.
    QTest::newRow("Open, OFN_READONLY and OFN_HIDEREADONLY: no box")
        << qint16(1) << (OFN_READONLY | OFN_HIDEREADONLY) << false << false;
    QTest::newRow("Save As, no flags: box clear") << qint16(2) << 0 << true << false;
    QTest::newRow("Save As, OFN_READONLY: box ticked") << qint16(2) << OFN_READONLY << true << true;
    QTest::newRow("Save As, OFN_OVERWRITEPROMPT and OFN_HIDEREADONLY: no box")
        << qint16(2) << (OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) << false << false;
}

void tst_CommonDialogFiles::readOnlyBox()
{
    QFETCH(qint16, action);
    QFETCH(qint32, flags);
    QFETCH(bool, shown);
    QFETCH(bool, ticked);

    m_f.dialog->setFlags(flags);
    FileDialogView seen;
    // Stays empty when there is no box, which is why its language is checked only in rows that
    // expect one.
    QString boxText;
    QVERIFY(answered([&] { m_f.dialog->setAction(action); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         if (auto *dialog = qobject_cast<QFileDialog *>(modal);
                             dialog && readOnlyBoxOf(dialog))
                             boxText = readOnlyBoxOf(dialog)->text();
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(seen.isFileDialog);
    QCOMPARE(seen.boxShown, shown);
    QCOMPARE(seen.boxTicked, ticked);
    if (shown)
        QVERIFY2(hasChinese(boxText), qPrintable(boxText));
}

// Checks that the box takes its state from the flags at each showing, not from what the user left
// there. The flags are set once, the box is unticked and the dialog accepted, and the second
// showing must still come up ticked.
void tst_CommonDialogFiles::readOnlyBoxAtEveryShowing()
{
    const QString picked = m_f.projectFolder + u"/a.vbp"_s;
    writeFile(picked, "x");
    m_f.dialog->setFlags(OFN_READONLY);

    // Turns true only if the box was found and the click really unticked it; otherwise the second
    // half would prove nothing.
    bool clearedFirst = false;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (QCheckBox *box = dialog ? readOnlyBoxOf(dialog) : nullptr) {
                             box->click();
                             clearedFirst = !box->isChecked();
                         }
                         pickFile(modal, picked);
                     }));
    QVERIFY(clearedFirst);
    // Shows that the first dialog was accepted rather than cancelled, so the unticked state had
    // its chance to carry over.
    QCOMPARE(m_f.dialog->fileName(), QDir::toNativeSeparators(picked));

    FileDialogView second;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         second = look(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(second.boxShown);
    QVERIFY(second.boxTicked);
}

// `reply` is the button to click if the question appears. Rows that expect no question give No, so
// a question that did appear would also keep the file from being accepted.
void tst_CommonDialogFiles::overwriteQuestion_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<qint32>("flags");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QMessageBox::StandardButton>("reply");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("accepted");
    const qint32 save = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    QTest::newRow("Save As asks for an existing file, replace")
        << qint16(2) << save << true << QMessageBox::Yes << true << true;
    QTest::newRow("Save As asks for an existing file, keep: dialog stays")
        << qint16(2) << save << true << QMessageBox::No << true << false;
    QTest::newRow("Save As does not ask for a new name")
        << qint16(2) << save << false << QMessageBox::No << false << true;
    QTest::newRow("Save As without OFN_OVERWRITEPROMPT does not ask")
        << qint16(2) << OFN_HIDEREADONLY << true << QMessageBox::No << false << true;
    QTest::newRow("Open with OFN_OVERWRITEPROMPT does not ask")
        << qint16(1) << (OFN_READONLY | OFN_OVERWRITEPROMPT) << true << QMessageBox::No << false << true;
}

void tst_CommonDialogFiles::overwriteQuestion()
{
    QFETCH(qint16, action);
    QFETCH(qint32, flags);
    QFETCH(bool, existing);
    QFETCH(QMessageBox::StandardButton, reply);
    QFETCH(bool, asked);
    QFETCH(bool, accepted);

    // A new folder for each row, so that the file exists exactly when `existing` says so.
    QTemporaryDir folder;
    const QString path = folder.filePath(u"project.vbp"_s);
    if (existing)
        writeFile(path, "VERSION 5.00\r\n");
    m_f.dialog->setInitDir(folder.path());
    m_f.dialog->setFlags(flags);

    bool wasAsked = false;
    bool stayedOpen = false;
    QString question;
    QStringList replies;
    QVERIFY(answered([&] { m_f.dialog->setAction(action); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (!dialog)
                             return ModalAnswerer::reject(modal);
                         typeName(dialog, path);
                         // This second answerer has to be in place before the accept button is
                         // pressed: the question is itself modal and appears inside pressAccept(),
                         // which cannot go on until someone answers it.
                         ModalAnswerer answerer([&](QWidget *box) {
                             auto *messageBox = qobject_cast<QMessageBox *>(box);
                             if (!messageBox)
                                 return ModalAnswerer::reject(box);
                             question = messageBox->text();
                             // The captions are collected before the click, since clicking a
                             // button closes the box.
                             for (QAbstractButton *button : messageBox->buttons())
                                 replies.append(button->text());
                             messageBox->button(reply)->click();
                         });
                         pressAccept(dialog);
                         wasAsked = answerer.fired();
                         // A file dialog that is still visible after the accept button was not
                         // accepted. It then has to be rejected by hand, or setAction() would wait
                         // on it for good. With the No reply, for example, wasAsked and stayedOpen
                         // are both true and fileName() is expected to be empty.
                         stayedOpen = dialog->isVisible();
                         if (stayedOpen)
                             dialog->reject();
                     }));
    QCOMPARE(wasAsked, asked);
    QCOMPARE(!stayedOpen, accepted);
    QCOMPARE(m_f.dialog->fileName(), accepted ? QDir::toNativeSeparators(path) : QString());
    if (asked) {
        // The expected text goes through QFileDialog's own translation, so it follows the
        // installed translator. It names the file alone, project.vbp, without its folder.
        QCOMPARE(question,
                 QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(u"project.vbp"_s));
        QVERIFY2(hasChinese(question), qPrintable(question));
        QCOMPARE(replies.size(), 2);
        for (const QString &text : std::as_const(replies))
            QVERIFY2(hasChinese(text), qPrintable(text));
    }
    // Whatever was answered, the file is neither written nor created.
    QCOMPARE(QFileInfo::exists(path), existing);
    if (existing)
        QCOMPARE(readFile(path), QByteArray("VERSION 5.00\r\n"));
}

// Qt Test runs this function once, before init() for the first row. The fixture's folder and drive
// path therefore have to be valid by the end of initTestCase() and stay the same from row to row.
void tst_CommonDialogFiles::startFolderAndTitle_data()
{
    QTest::addColumn<QString>("initDir");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("dialogTitle");
    QTest::addColumn<QString>("title");
    const QString open = u"打开文件"_s;
    QTest::newRow("drive folder") << u"E:\\VB"_s << m_f.projectFolder << open << open;
    QTest::newRow("drive folder in another case") << u"e:\\vb"_s << m_f.projectFolder << open << open;
    // A folder that cannot be found falls back to the home folder, as an empty InitDir does; it
    // raises no error and does not go to the nearest existing parent.
    QTest::newRow("missing drive folder: home") << u"E:\\VB\\missing"_s << QDir::homePath() << open << open;
    QTest::newRow("empty InitDir: home") << QString() << QDir::homePath() << open << open;
    QTest::newRow("folder without a drive") << m_f.drivePath() << m_f.drivePath() << open << open;
    // The expected caption is looked up here, after initTestCase() has run, so a translator
    // installed there already applies.
    QTest::newRow("empty DialogTitle: the dialog's own")
        << u"E:\\VB"_s << m_f.projectFolder << QString() << QFileDialog::tr("Open");
}

void tst_CommonDialogFiles::startFolderAndTitle()
{
    QFETCH(QString, initDir);
    QFETCH(QString, folder);
    QFETCH(QString, dialogTitle);
    QFETCH(QString, title);

    m_f.dialog->setInitDir(initDir);
    m_f.dialog->setDialogTitle(dialogTitle);
    FileDialogView seen;
    QVERIFY(answered([&] { m_f.dialog->setAction(1); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(seen.folder, folder);
    QCOMPARE(seen.title, title);
    QVERIFY2(hasChinese(seen.title), qPrintable(seen.title));
}

// Follows one fileName() value through three showings: picking in Open sets it, cancelling Save As
// leaves it alone, and picking in Save As replaces it. Open and Save As thus share the value, and
// only an accepted dialog may change it.
void tst_CommonDialogFiles::fileNameKeepsLastPick()
{
    const QString first = m_f.projectFolder + u"/first.vbp"_s;
    const QString second = m_f.projectFolder + u"/second.vbp"_s;
    writeFile(first, "1");
    writeFile(second, "2");
    m_f.dialog->setInitDir(u"E:\\VB"_s);

    QVERIFY(answered([&] { m_f.dialog->setAction(1); }, [&](QWidget *modal) { pickFile(modal, first); }));
    QCOMPARE(m_f.dialog->fileName(), QDir::toNativeSeparators(first));
    QVERIFY(answered([&] { m_f.dialog->setAction(2); }, ModalAnswerer::reject));
    QCOMPARE(m_f.dialog->fileName(), QDir::toNativeSeparators(first));
    QVERIFY(answered([&] { m_f.dialog->setAction(2); }, [&](QWidget *modal) { pickFile(modal, second); }));
    QCOMPARE(m_f.dialog->fileName(), QDir::toNativeSeparators(second));
}

QTEST_MAIN(tst_CommonDialogFiles)
#include "tst_common_dialog_files.moc"
