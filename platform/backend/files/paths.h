#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The folders that drive `letter` may stand for, in the order they are
// tried: the folder in MENUDESIGN_DRIVE_X alone when that variable is set;
// otherwise "menudesign/drives/x" under the XDG data home and then under
// each XDG data folder (by default ~/.local/share, then /usr/local/share
// and /usr/share). Empty and relative entries of the XDG variables are
// ignored, as those variables require.
QStringList driveFolders(QChar letter);

// Maps a drive-letter path such as "E:\VB\a.jpg" to a path on this system.
// On Windows the path is returned unchanged. Elsewhere drive X is the first
// of driveFolders() that exists, or the first of them when none does;
// backslashes become separators, "." and ".." are folded without leaving
// the drive, and a component with no exact match takes the one existing
// entry that matches it ignoring case. Paths without a drive letter only
// have their backslashes turned into separators.
QString resolvePath(const QString &path);

// For an error report about `path`: a sentence naming the folders that its
// drive letter was looked for in, up to the one that was used. Empty for a
// path without a drive letter.
QString searchedFolders(const QString &path);

} // namespace platform
