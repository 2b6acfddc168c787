#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// One entry of a file dialog's list of file types.
struct FileType {
    QString description;  // exactly as written in the filter
    QStringList patterns; // as written, without the spaces around them

    friend bool operator==(const FileType &, const FileType &) = default;
};

// Parses a filter of the form "description|pattern|description|pattern...",
// where one pattern item may hold several patterns separated by ';'. An
// empty filter has no file types. A malformed filter (an odd number of
// items, an empty description, an entry without a pattern, or a pattern
// with a character that cannot stand in a file-name pattern) raises
// RuntimeError.
QList<FileType> parseFileFilter(const QString &filter);

// The type's patterns as wildcards for Qt's file dialog, matching what a
// user of the filter expects: "*.*" matches every name, including names
// without a dot, and brackets match themselves.
QStringList wildcardPatterns(const FileType &type);

} // namespace platform
