/*
 * Translates drive-letter paths in two passes: the components are first folded on a stack as pure
 * text, then matched one by one against the disk, starting at the drive's root folder. Nothing is
 * created, and a missing file still yields a path.
 */
#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

// The size test guards both index reads. Limiting letters to ASCII keeps the environment
// variable's name representable in Latin-1.
bool hasDriveLetter(const QString &path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter()
        && path.at(0).unicode() < 128;
}

QString driveRoot(QChar letter)
{
    // The variable takes the upper-case letter and the default folder the lower-case one, so "e:"
    // and "E:" agree. An empty variable counts as unset.
    const QByteArray variable = "MENUDESIGN_DRIVE_" + QString(letter.toUpper()).toLatin1();
    const QString fromEnvironment = qEnvironmentVariable(variable.constData());
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/menudesign/drives/") + letter.toLower();
}

// The entry of `folder` named `name`: the exact one when it exists, else the
// only one that matches ignoring case, else `name` as it stands.
QString matchEntry(const QString &folder, const QString &name)
{
    if (QFileInfo::exists(folder + u'/' + name))
        return name;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QString match;
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!match.isEmpty())
            return name; // ambiguous: leave it to the exact name
        match = entry;
    }
    return match.isEmpty() ? name : match;
}

} // namespace

QString resolvePath(const QString &path)
{
#ifdef Q_OS_WIN
    return path;
#else
    QString withSlashes = path;
    withSlashes.replace(u'\\', u'/');
    if (!hasDriveLetter(path))
        return withSlashes;

    QString resolved = driveRoot(path.at(0));
    QStringList stack;
    for (const QString &component : withSlashes.mid(2).split(u'/', Qt::SkipEmptyParts)) {
        if (component == u".")
            continue;
        if (component == u"..") {
            // At the root there is nothing to remove, so "E:\a\..\..\b.jpg" leaves just "b.jpg" on
            // the stack.
            if (!stack.isEmpty())
                stack.removeLast();
            continue;
        }
        stack.append(component);
    }
    // Each match needs the parent's real spelling, hence the order from the root down. Below a
    // missing folder, names stay as given.
    for (const QString &component : std::as_const(stack))
        resolved += u'/' + matchEntry(resolved, component);
    return resolved;
#endif
}

} // namespace platform
