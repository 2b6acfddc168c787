/*
 * Outside Windows, turns paths that start with a drive letter into local paths and words the
 * report of where a drive was looked for. Both tasks begin with hasDriveLetter(); driveFolders()
 * lists the candidates from the environment and searchDrive() picks one. resolvePath() folds the
 * rest of the path in memory, then appends it component by component, correcting case through
 * matchEntry(). Nothing is cached, so each call reads the environment and the disk again.
 */
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <dirent.h>
#endif

namespace platform {

namespace {

// Two characters are enough: "E:" and "E:a.jpg" both count. Only ASCII letters pass, so
// driveVariable() can convert the letter without loss.
bool hasDriveLetter(const QString &path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter()
        && path.at(0).unicode() < 128;
}

QByteArray driveVariable(QChar letter)
{
    return "MENUDESIGN_DRIVE_" + QString(letter.toUpper()).toLatin1();
}

// The absolute entries of a colon-separated list of folders.
QStringList absoluteFolders(const QString &list)
{
    QStringList folders;
    for (const QString &entry : list.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            folders.append(QDir::cleanPath(entry));
    }
    return folders;
}

struct DriveSearch {
    QString root;
    QStringList searched;
};

DriveSearch searchDrive(QChar letter)
{
    const QStringList candidates = driveFolders(letter);
    DriveSearch search;
    for (const QString &folder : candidates) {
        // Added before the test, so that the list ends with the folder used when one exists.
        search.searched.append(folder);
        if (QFileInfo(folder).isDir()) {
            search.root = folder;
            return search;
        }
    }
    // With no folder present the first candidate still serves, so that a path can be formed;
    // driveFolders() returns at least one entry, which first() needs.
    search.root = candidates.first();
    return search;
}

#ifndef Q_OS_WIN

// Closes a directory stream when it goes out of scope.
struct DirectoryStream {
    explicit DirectoryStream(const QString &folder) : dir(::opendir(QFile::encodeName(folder).constData())) {}
    ~DirectoryStream()
    {
        if (dir)
            ::closedir(dir);
    }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;
    DIR *dir;
};

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// The entry of `folder` named `name`: the exact one when it exists, else the
// only one that matches ignoring case, else `name` as it stands. The folder
// is read one entry at a time, so a folder of any size costs no memory
// beyond the entry at hand; entries that are ASCII, like a name that is,
// are compared as bytes without being decoded.
QString matchEntry(const QString &folder, const QString &name)
{
    if (QFileInfo::exists(folder + u'/' + name))
        return name;
    // A folder that cannot be opened, such as one that does not exist, leaves the name unchanged,
    // so resolvePath() still yields a full path.
    const DirectoryStream stream(folder);
    if (!stream.dir)
        return name;
    // Empty when the name has a non-ASCII character, which sends the entries through the decoding
    // branch below.
    const QByteArray asciiName = isAscii(name.toUtf8()) ? name.toLatin1() : QByteArray();
    QString match;
    while (const dirent *entry = ::readdir(stream.dir)) {
        const QByteArrayView raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        QString candidate;
        if (!asciiName.isEmpty() && isAscii(raw)) {
            if (raw.size() != asciiName.size() || qstricmp(raw.data(), asciiName.constData()) != 0)
                continue;
            candidate = QString::fromLatin1(raw);
        } else {
            candidate = QFile::decodeName(entry->d_name);
            if (candidate.compare(name, Qt::CaseInsensitive) != 0)
                continue;
        }
        // With "photo.jpg" and "PHOTO.JPG" present, asking for "Photo.jpg" gets "Photo.jpg" back.
        if (!match.isEmpty())
            return name; // ambiguous: leave it to the exact name
        match = candidate;
    }
    return match.isEmpty() ? name : match;
}

#endif

} // namespace

QStringList driveFolders(QChar letter)
{
    const QString fromEnvironment = qEnvironmentVariable(driveVariable(letter).constData());
    if (!fromEnvironment.isEmpty())
        return {QDir::cleanPath(fromEnvironment)};

    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    QStringList bases = {QDir::isAbsolutePath(dataHome) ? dataHome
                                                        : QDir::homePath() + QStringLiteral("/.local/share")};
    QStringList dataDirs = absoluteFolders(qEnvironmentVariable("XDG_DATA_DIRS"));
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    bases += dataDirs;

    const QString suffix = QStringLiteral("/menudesign/drives/") + letter.toLower();
    QStringList folders;
    for (const QString &base : std::as_const(bases)) {
        const QString folder = QDir::cleanPath(base + suffix);
        // Compared after cleaning, so a base listed twice, once with a trailing slash, is tried
        // and reported once.
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

QString resolvePath(const QString &path)
{
#ifdef Q_OS_WIN
    return path;
#else
    QString withSlashes = path;
    withSlashes.replace(u'\\', u'/');
    if (!hasDriveLetter(path))
        return withSlashes;

    QString resolved = searchDrive(path.at(0)).root;
    QStringList stack;
    // mid(2) drops the "E:", so "E:a.jpg" is read from the drive's root. "E:\..\VB\.\x\..\a.jpg"
    // leaves VB and a.jpg on the stack: the first ".." finds it empty and is dropped.
    for (const QString &component : withSlashes.mid(2).split(u'/', Qt::SkipEmptyParts)) {
        if (component == u".")
            continue;
        if (component == u"..") {
            if (!stack.isEmpty())
                stack.removeLast();
            continue;
        }
        stack.append(component);
    }
    // Each component is looked up in the folder resolved so far, so "vb" must become "VB" before
    // "a.jpg" can be found inside it.
    for (const QString &component : std::as_const(stack))
        resolved += u'/' + matchEntry(resolved, component);
    return resolved;
#endif
}

QString searchedFolders(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return {};
#else
    if (!hasDriveLetter(path))
        return {};
    const QChar letter = path.at(0).toUpper();
    const QByteArray variable = driveVariable(letter);
    if (!qEnvironmentVariable(variable.constData()).isEmpty())
        return QStringLiteral("驱动器 %1: 是环境变量 %2 指定的文件夹 %3。")
            .arg(letter, QString::fromLatin1(variable), driveFolders(letter).first());
    // The search is made again here, so the list reflects the disk at the time of the report, not
    // of an earlier resolvePath().
    return QStringLiteral("驱动器 %1: 查找过的文件夹：%2。")
        .arg(letter, searchDrive(letter).searched.join(QStringLiteral("、")));
#endif
}

} // namespace platform
