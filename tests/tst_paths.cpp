/*
 * Checks how Windows-style paths with a drive letter are mapped to folders of this system, through
 * driveFolders, resolvePath and searchedFolders. The answers depend on environment variables and
 * on which files exist, so each test sets the variables and, for the last two functions, builds a
 * small tree under a temporary root before asking. The variables are state of the whole process:
 * initTestCase saves them before the first test changes them, and cleanup restores them and
 * empties the root after each test or data row.
 */
#include "platform/backend/files/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A variable that a test changes has to be listed here, since initTestCase and cleanup save and
// restore no others.
const char *const kVariables[] = {"MENUDESIGN_DRIVE_E", "MENUDESIGN_DRIVE_D", "XDG_DATA_HOME",
                                  "XDG_DATA_DIRS", "HOME"};

// Sets an environment variable, or unsets it for a null string.
void setVariable(const char *name, const QString &value)
{
    // Null and empty differ: an empty string sets the variable to an empty value, which a row of
    // driveFolders_data relies on.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
}

} // namespace

class tst_Paths : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void driveFolders_data();
    void driveFolders();
    void resolvePath_data();
    void resolvePath();
    void searchedFolders_data();
    void searchedFolders();
    void caseVariantInALargeFolder();

private:
    // Makes drive E's candidates <root>/home, <root>/sys1 and <root>/sys2,
    // and creates each file or folder (ending in '/') of `entries`.
    void makeTree(const QStringList &entries);
    void arrangeDrive(const QStringList &entries, const QString &drive);

    QTemporaryDir m_root;
    QHash<QByteArray, QByteArray> m_saved;
};

void tst_Paths::initTestCase()
{
    QVERIFY(m_root.isValid());
    for (const char *name : kVariables) {
        if (qEnvironmentVariableIsSet(name))
            m_saved.insert(name, qgetenv(name));
    }
}

void tst_Paths::cleanup()
{
    for (const char *name : kVariables) {
        if (m_saved.contains(name))
            qputenv(name, m_saved.value(name));
        else
            qunsetenv(name);
    }
    // Qt Test runs cleanup after each data row, so no row sees the files of the one before. The
    // root itself goes too and is made again, as later tests build under the same path.
    QDir(m_root.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_root.path()));
}

// The tree of `entries` under the test's root, and drive E set to `drive`
// inside it unless that is null.
void tst_Paths::arrangeDrive(const QStringList &entries, const QString &drive)
{
    // Must come first: makeTree unsets MENUDESIGN_DRIVE_E and would wipe out the value set below.
    makeTree(entries);
    if (!drive.isNull())
        setVariable("MENUDESIGN_DRIVE_E", m_root.filePath(drive));
}

void tst_Paths::makeTree(const QStringList &entries)
{
    const QString root = m_root.path();
    setVariable("MENUDESIGN_DRIVE_E", QString());
    setVariable("XDG_DATA_HOME", root + u"/home"_qs);
    // XDG_DATA_DIRS is a colon-separated list in order of preference, so sys1 is tried before
    // sys2.
    setVariable("XDG_DATA_DIRS", root + u"/sys1:"_qs + root + u"/sys2"_qs);
    for (const QString &entry : entries) {
        const QString path = root + u'/' + entry;
        if (entry.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    }
}

void tst_Paths::driveFolders_data()
{
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<QString>("drive"); // MENUDESIGN_DRIVE_<letter>; null for unset
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("dataDirs");
    QTest::addColumn<QStringList>("expected");

    const QString none;
    const QString user = u"/h/.local/share/menudesign/drives/e"_qs;
    const QStringList system = {u"/usr/local/share/menudesign/drives/e"_qs,
                                u"/usr/share/menudesign/drives/e"_qs};

    QTest::newRow("defaults") << QChar(u'E') << none << none << none << QStringList{user} + system;
    // The variable replaces the whole list, data folders included, and its trailing slash is
    // dropped.
    QTest::newRow("drive variable alone")
        << QChar(u'E') << u"/srv/pictures/"_qs << u"/d"_qs << u"/s"_qs << QStringList{u"/srv/pictures"_qs};
    QTest::newRow("empty drive variable counts as unset")
        << QChar(u'E') << u""_qs << none << none << QStringList{user} + system;
    QTest::newRow("variable of another letter ignored")
        << QChar(u'D') << none << none << none
        << QStringList{u"/h/.local/share/menudesign/drives/d"_qs, u"/usr/local/share/menudesign/drives/d"_qs,
                       u"/usr/share/menudesign/drives/d"_qs};
    QTest::newRow("data home and data folders")
        << QChar(u'E') << none << u"/d/"_qs << u"/s1:/s2/"_qs
        << QStringList{u"/d/menudesign/drives/e"_qs, u"/s1/menudesign/drives/e"_qs,
                       u"/s2/menudesign/drives/e"_qs};
    QTest::newRow("relative data home ignored")
        << QChar(u'E') << none << u"rel/share"_qs << u"/s"_qs
        << QStringList{user, u"/s/menudesign/drives/e"_qs};
    // Splitting at the colons gives an empty part, rel, /s1, another empty part, ./x and /s2; the
    // two absolute ones remain, in their order.
    QTest::newRow("empty and relative data folders skipped")
        << QChar(u'E') << none << none << u":rel:/s1::./x:/s2"_qs
        << QStringList{user, u"/s1/menudesign/drives/e"_qs, u"/s2/menudesign/drives/e"_qs};
    QTest::newRow("no usable data folder takes the defaults")
        << QChar(u'E') << none << none << u"rel:"_qs << QStringList{user} + system;
    // /usr/share comes first as the data home. The entry /usr/share/ is the same folder once its
    // slash is dropped, so it is skipped and /usr/local/share follows.
    QTest::newRow("a folder named twice is tried once")
        << QChar(u'E') << none << u"/usr/share"_qs << u"/usr/share/:/usr/local/share"_qs
        << QStringList{u"/usr/share/menudesign/drives/e"_qs, u"/usr/local/share/menudesign/drives/e"_qs};
}

void tst_Paths::driveFolders()
{
    QFETCH(QChar, letter);
    QFETCH(QString, drive);
    QFETCH(QString, dataHome);
    QFETCH(QString, dataDirs);
    QFETCH(QStringList, expected);

    setVariable("MENUDESIGN_DRIVE_E", QString());
    setVariable(letter == u'E' ? "MENUDESIGN_DRIVE_E" : "MENUDESIGN_DRIVE_D", drive);
    setVariable("XDG_DATA_HOME", dataHome);
    setVariable("XDG_DATA_DIRS", dataDirs);
    // Fixed so that the fallback for a missing or relative data home is /h/.local/share on any
    // machine.
    setVariable("HOME", u"/h"_qs);

    QCOMPARE(platform::driveFolders(letter), expected);
    QCOMPARE(platform::driveFolders(letter.toLower()), expected);
}

void tst_Paths::resolvePath_data()
{
    QTest::addColumn<QStringList>("entries"); // relative to the test's root
    QTest::addColumn<QString>("drive");       // MENUDESIGN_DRIVE_E relative to the root, or null
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // relative to the root, or absolute

    const QString none;
    const QString user = u"home/menudesign/drives/e/"_qs;
    const QString sys1 = u"sys1/menudesign/drives/e/"_qs;
    const QString sys2 = u"sys2/menudesign/drives/e/"_qs;
    const QString sample = u"VB/qdh_nr_x.jpg"_qs;
    const QString insert1 = u"E:\\VB\\qdh_nr_x.jpg"_qs;

    QTest::newRow("installed sample") << QStringList{sys2 + sample} << none << insert1 << sys2 + sample;
    QTest::newRow("first data folder wins")
        << QStringList{sys1 + sample, sys2 + sample} << none << insert1 << sys1 + sample;
    QTest::newRow("user folder overrides")
        << QStringList{user + sample, sys2 + sample} << none << insert1 << user + sample;
    // The drive is chosen by which folder exists, not by which has the file: home has VB without
    // the picture, yet the result does not move on to sys2, which has it.
    QTest::newRow("user folder overrides without the file")
        << QStringList{user + u"VB/"_qs, sys2 + sample} << none << insert1 << user + sample;
    // Without a trailing slash makeTree creates a plain file there, and a file cannot serve as the
    // drive.
    QTest::newRow("a file where the user folder would be is passed over")
        << QStringList{u"home/menudesign/drives/e"_qs, sys2 + sample} << none << insert1 << sys2 + sample;
    QTest::newRow("no drive folder: the user's")
        << QStringList{} << none << insert1 << user + sample;
    QTest::newRow("drive variable wins over every folder")
        << QStringList{user + sample, u"mine/vb/QDH_NR_X.JPG"_qs} << u"mine"_qs << insert1
        << u"mine/vb/QDH_NR_X.JPG"_qs;
    QTest::newRow("lower-case letter and names")
        << QStringList{sys2 + sample} << none << u"e:\\vb\\QDH_NR_X.JPG"_qs << sys2 + sample;
    QTest::newRow("forward slashes") << QStringList{sys2 + sample} << none << u"E:/VB/qdh_nr_x.jpg"_qs
                                     << sys2 + sample;
    QTest::newRow("doubled separators")
        << QStringList{sys2 + sample} << none << u"E:\\\\VB\\\\qdh_nr_x.jpg"_qs << sys2 + sample;
    // The tree has no folder x, yet the step into it and back out cancels, so x need not exist.
    QTest::newRow("dot and dot-dot")
        << QStringList{sys2 + sample} << none << u"E:\\VB\\.\\x\\..\\qdh_nr_x.jpg"_qs << sys2 + sample;
    // Climbing stops at the root of the drive: both dot-dots are dropped and VB remains.
    QTest::newRow("dot-dot stays on the drive")
        << QStringList{sys2 + sample} << none << u"E:\\..\\..\\VB"_qs << sys2 + u"VB"_qs;
    // Needs a case-sensitive file system, where a.jpg and A.jpg are two files. Both match when
    // case is ignored, and the exact spelling wins.
    QTest::newRow("exact name before a case variant")
        << QStringList{sys2 + u"VB/a.jpg"_qs, sys2 + u"VB/A.jpg"_qs} << none << u"E:\\VB\\A.jpg"_qs
        << sys2 + u"VB/A.jpg"_qs;
    // Neither file is spelled a.JPG and both match, so no choice is made and the name stays as
    // given.
    QTest::newRow("two case variants: the name as given")
        << QStringList{sys2 + u"VB/a.jpg"_qs, sys2 + u"VB/A.jpg"_qs} << none << u"E:\\VB\\a.JPG"_qs
        << sys2 + u"VB/a.JPG"_qs;
    QTest::newRow("case of letters beyond ASCII")
        << QStringList{sys2 + u"VB/Ärger-Ω.JPG"_qs} << none << u"E:\\vb\\ärger-ω.jpg"_qs
        << sys2 + u"VB/Ärger-Ω.JPG"_qs;
    // U+212A, the Kelvin sign, folds to a plain k in Unicode, so key.JPG matches this entry, which
    // a comparison of ASCII letters would miss. The escape takes exactly four digits, so the e
    // after it belongs to the name.
    QTest::newRow("ASCII name, entry with a Kelvin sign")
        << QStringList{sys2 + u"VB/\u212Aey.jpg"_qs} << none << u"E:\\VB\\key.JPG"_qs
        << sys2 + u"VB/\u212Aey.jpg"_qs;
    QTest::newRow("case variant of a folder")
        << QStringList{sys2 + u"Vb/Sub/x.png"_qs} << none << u"E:\\VB\\SUB\\X.PNG"_qs
        << sys2 + u"Vb/Sub/x.png"_qs;
    // Case is corrected as far as the disk goes: vb becomes VB, and Missing.JPG, which has no
    // match, stays as typed.
    QTest::newRow("missing file keeps its name")
        << QStringList{sys2 + sample} << none << u"E:\\vb\\Missing.JPG"_qs << sys2 + u"VB/Missing.JPG"_qs;
    QTest::newRow("missing folder keeps its name")
        << QStringList{sys2 + sample} << none << u"E:\\Nope\\a.jpg"_qs << sys2 + u"Nope/a.jpg"_qs;
    QTest::newRow("drive root") << QStringList{sys2 + sample} << none << u"E:\\"_qs << sys2;
    QTest::newRow("no drive letter") << QStringList{} << none << u"/tmp/a\\b"_qs << u"/tmp/a/b"_qs;
    QTest::newRow("not a letter before the colon")
        << QStringList{} << none << u"1:\\a"_qs << u"1:/a"_qs;
}

void tst_Paths::resolvePath()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, drive);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    arrangeDrive(entries, drive);

    const QString resolved = platform::resolvePath(path);
    // Paths outside the test tree are compared as they are. The others are cleaned first, so that
    // a trailing slash, as in the drive root row, makes no difference.
    if (expected.startsWith(u'/') || expected.startsWith(u"1:"))
        QCOMPARE(resolved, expected);
    else
        QCOMPARE(QDir::cleanPath(resolved), QDir::cleanPath(m_root.filePath(expected)));
}

void tst_Paths::searchedFolders_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "<root>" stands for the test's root

    const QString none;
    const QString user = u"<root>/home/menudesign/drives/e"_qs;
    const QString sys1 = u"<root>/sys1/menudesign/drives/e"_qs;
    const QString sys2 = u"<root>/sys2/menudesign/drives/e"_qs;
    const QString insert1 = u"E:\\VB\\qdh_nr_x.jpg"_qs;
    const QString searched = u"驱动器 E: 查找过的文件夹：%1。"_qs;

    QTest::newRow("no drive folder: all of them")
        << QStringList{} << none << insert1 << searched.arg(QStringList{user, sys1, sys2}.join(u"、"_qs));
    // The search ends at the first folder that exists. sys2 is the last of the three, so the text
    // equals that of the row above.
    QTest::newRow("up to the installed one")
        << QStringList{u"sys2/menudesign/drives/e/"_qs} << none << insert1
        << searched.arg(QStringList{user, sys1, sys2}.join(u"、"_qs));
    QTest::newRow("the user's folder only")
        << QStringList{u"home/menudesign/drives/e/"_qs, u"sys2/menudesign/drives/e/"_qs} << none
        << u"e:\\vb\\x.jpg"_qs << searched.arg(user);
    // The folder mine is not created; the message names the variable and its folder all the same.
    QTest::newRow("drive variable")
        << QStringList{} << u"mine"_qs << insert1
        << u"驱动器 E: 是环境变量 MENUDESIGN_DRIVE_E 指定的文件夹 <root>/mine。"_qs;
    QTest::newRow("no drive letter") << QStringList{} << none << u"/tmp/a.jpg"_qs << QString();
}

void tst_Paths::searchedFolders()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, drive);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    arrangeDrive(entries, drive);

    QCOMPARE(platform::searchedFolders(path), QString(expected).replace(u"<root>"_qs, m_root.path()));
}

// The case-insensitive look-up reads the folder one entry at a time; it must
// still see every entry of a folder far larger than one read of the system's.
void tst_Paths::caseVariantInALargeFolder()
{
    makeTree({u"sys2/menudesign/drives/e/VB/"_qs});
    const QString folder = m_root.filePath(u"sys2/menudesign/drives/e/VB"_qs);
    for (int i = 0; i < 3000; ++i) {
        QFile file(folder + u"/Photo_%1.JPG"_qs.arg(i, 4, 10, QChar(u'0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const int i : {0, 1499, 2999}) {
        const QString name = u"Photo_%1.JPG"_qs.arg(i, 4, 10, QChar(u'0'));
        // Photo_1499.JPG, for example, is asked for as photo_1499.jpg under vb and must come back
        // with the spelling on disk, folder VB included.
        QCOMPARE(platform::resolvePath(u"E:\\vb\\"_qs + name.toLower()), folder + u'/' + name);
    }
    // The files end at 2999, so nothing in the folder matches and the name comes back as asked
    // for, in lower case.
    QCOMPARE(platform::resolvePath(u"E:\\VB\\photo_3000.jpg"_qs), folder + u"/photo_3000.jpg"_qs);
}

// A QCoreApplication is enough here, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_Paths)
#include "tst_paths.moc"
