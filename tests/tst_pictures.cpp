/*
 * Drives the two insert commands of a form through its fixture and looks at what the picture boxes
 * hold afterwards. Each test builds a DriveE before its FormFixture, so a temporary folder stands
 * for drive E during the form's whole life and outlasts it. Files are written there first, then a
 * box gets the focus, then a command is chosen; the focus decides which box changes.
 * MenuPicInsert1 is expected to load qdh_nr_x.jpg and MenuPicInsert2 sstg_x.jpg, with failures
 * collected in the fixture's error list.
 */
#include "tst_pictures_helpers.h"

#include "support/form_fixture.h"

#include "platform/clipboard.h"
#include "platform/backend/widgets/picture_box.h"

using namespace pictest;

// The picture commands on the form: which box they change, that they read
// the file each time, and that what they load copies and pastes.
class tst_Pictures : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the rows for a slot by the _data suffix, so the two names must change
    // together.
    void textBoxFocusOpensNothing_data();
    void textBoxFocusOpensNothing();
    void insertChangesOnlyTheFocusedBox_data();
    void insertChangesOnlyTheFocusedBox();
    void eachRunReadsTheFileAfresh();
    void loadedPictureCopiesAndPastes();
    void bundledSamplesLoad();
};

void tst_Pictures::textBoxFocusOpensNothing_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QByteArray>("command");

    // Two boxes times two commands gives four rows, such as "Text1, MenuPicInsert2".
    for (const char *box : {"Text1", "Text2"})
        for (const char *command : {"MenuPicInsert1", "MenuPicInsert2"})
            QTest::addRow("%s, %s", box, command) << QByteArray(box) << QByteArray(command);
}

// With no picture files at all, any attempt to open one would be reported.
void tst_Pictures::textBoxFocusOpensNothing()
{
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, command);

    DriveE drive;
    FormFixture fixture;
    fixture.focus(box.constData());
    fixture.choose(command.constData());

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    QVERIFY(fixture.pictureBox("Picture1")->picture().isNull());
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
}

void tst_Pictures::insertChangesOnlyTheFocusedBox_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QByteArray>("other");

    // Both directions are run, so a command tied to one fixed box would fail in one of the rows.
    QTest::newRow("Picture1") << QByteArray("Picture1") << QByteArray("Picture2");
    QTest::newRow("Picture2") << QByteArray("Picture2") << QByteArray("Picture1");
}

// Running one command after the other on the same box leaves the picture
// of the last one there, and the other box as it was.
void tst_Pictures::insertChangesOnlyTheFocusedBox()
{
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, other);

    // The two differ in size as well as colour, 48 x 40 against 30 x 50, and sameImage compares
    // both.
    const QImage first = solid(QColor(230, 40, 40), 48, 40);
    const QImage second = solid(QColor(40, 40, 230), 30, 50);
    DriveE drive;
    // PNG bytes under a .jpg name: PNG is lossless, so the loaded pixels can be compared exactly,
    // and the load succeeds only if the name does not decide the format.
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), encode(first, "png")));
    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), encode(second, "png")));

    FormFixture fixture;
    const QImage untouched = solid(QColor(10, 120, 10));
    fixture.pictureBox(other.constData())->setPicture(Picture(untouched));
    fixture.focus(box.constData());

    fixture.choose("MenuPicInsert1");
    QVERIFY(sameImage(fixture.pictureBox(box.constData())->picture().image(), first));
    fixture.choose("MenuPicInsert2");
    QVERIFY(sameImage(fixture.pictureBox(box.constData())->picture().image(), second));
    // Going back to the first file shows that either command replaces a picture already in the
    // box.
    fixture.choose("MenuPicInsert1");
    QVERIFY(sameImage(fixture.pictureBox(box.constData())->picture().image(), first));

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    QVERIFY(sameImage(fixture.pictureBox(other.constData())->picture().image(), untouched));
    // Inserting must leave the clipboard alone, so Paste stays disabled. This relies on a
    // clipboard that starts empty; the test that copies is declared later, and Qt Test runs slots
    // in that order.
    QVERIFY(!fixture.action("MenuEditPaste")->isEnabled());
    QVERIFY(platform::Clipboard::GetData().isNull());
}

// The second file has the same size and kind as the first, so only reading
// it again can show the change.
void tst_Pictures::eachRunReadsTheFileAfresh()
{
    const QByteArray before = encode(solid(QColor(230, 40, 40)), "bmp");
    const QByteArray after = encode(solid(QColor(40, 40, 230)), "bmp");
    // Guards the premise of the test: if the sizes differed, a check of file size alone could
    // notice the change.
    QCOMPARE(before.size(), after.size());

    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), before));
    FormFixture fixture;
    fixture.focus("Picture2");
    fixture.choose("MenuPicInsert2");
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), solid(QColor(230, 40, 40))));

    QVERIFY(drive.write(QStringLiteral("sstg_x.jpg"), after));
    fixture.choose("MenuPicInsert2");
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), solid(QColor(40, 40, 230))));

    // With the file gone, the third run must report exactly one error and leave the last good
    // picture in the box.
    QVERIFY(QFile::remove(drive.vb(QStringLiteral("sstg_x.jpg"))));
    fixture.choose("MenuPicInsert2");
    QCOMPARE(fixture.errors().size(), 1);
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), solid(QColor(40, 40, 230))));
}

void tst_Pictures::loadedPictureCopiesAndPastes()
{
    const QByteArray photo = encode(photoLike(), "jpeg");
    DriveE drive;
    QVERIFY(drive.write(QStringLiteral("qdh_nr_x.jpg"), photo));

    FormFixture fixture;
    fixture.focus("Picture1");
    fixture.choose("MenuPicInsert1");
    const Picture loaded = fixture.pictureBox("Picture1")->picture();
    // The picture keeps the file's own JPEG bytes, not a fresh encoding of its pixels.
    QCOMPARE(loaded.encoded(), photo);
    QCOMPARE(loaded.encodedFormat(), QByteArray("jpeg"));

    fixture.choose("MenuEditCopy");
    fixture.focus("Picture2");
    fixture.choose("MenuEditPaste");

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    // Compared with the decoded picture rather than photoLike(), since JPEG is lossy and would not
    // give those pixels back exactly.
    QVERIFY(sameImage(fixture.pictureBox("Picture2")->picture().image(), loaded.image()));
    QVERIFY(sameImage(fixture.pictureBox("Picture1")->picture().image(), loaded.image()));
}

void tst_Pictures::bundledSamplesLoad()
{
    const QString first = QFINDTESTDATA("../assets/drive-e/VB/qdh_nr_x.jpg");
    const QString second = QFINDTESTDATA("../assets/drive-e/VB/sstg_x.jpg");
    // QFINDTESTDATA gives an empty string for a file it cannot find.
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    for (const QString &sample : {first, second}) {
        QVERIFY2(QFileInfo(sample).size() > 0, qPrintable(sample));
        QVERIFY2(QFileInfo(sample).size() < 300 * 1024, qPrintable(sample));
    }

    DriveE drive;
    // QFile::copy never overwrites; it works here because each DriveE starts with a new folder.
    QVERIFY(QFile::copy(first, drive.vb(QStringLiteral("qdh_nr_x.jpg"))));
    QVERIFY(QFile::copy(second, drive.vb(QStringLiteral("sstg_x.jpg"))));
    FormFixture fixture;
    fixture.focus("Picture1");
    fixture.choose("MenuPicInsert1");
    fixture.focus("Picture2");
    fixture.choose("MenuPicInsert2");

    QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
    const Picture one = fixture.pictureBox("Picture1")->picture();
    const Picture two = fixture.pictureBox("Picture2")->picture();
    QCOMPARE(one.encodedFormat(), QByteArray("jpeg"));
    QCOMPARE(two.encodedFormat(), QByteArray("jpeg"));
    QVERIFY(!one.isNull() && !two.isNull());
    // Different sizes show that the two commands did not load the same sample twice.
    QVERIFY(one.size() != two.size());
}

QTEST_MAIN(tst_Pictures)
#include "tst_pictures.moc"
