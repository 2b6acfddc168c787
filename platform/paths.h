#pragma once

#include <QString>

namespace platform {

// Maps a drive-letter path such as "E:\VB\a.jpg" to a path on this system.
// On Windows the path is returned unchanged. Elsewhere drive X stands for
// the folder named by the environment variable MENUDESIGN_DRIVE_X, or by
// default "<XDG data home>/menudesign/drives/x"; backslashes become
// separators, "." and ".." are folded without leaving the drive, and a
// component with no exact match takes the one existing entry that matches
// it ignoring case. Paths without a drive letter only have their
// backslashes turned into separators.
QString resolvePath(const QString &path);

} // namespace platform
