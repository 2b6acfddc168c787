/*
 * Turns a filter string into file types, and those into wildcards for Qt's file dialog.
 * parseFileFilter() splits at '|' into descriptions and pattern items, then each pattern item at
 * ';'. The first fault throws, so a caller gets the whole list or none of it.
 */
#include "file_filter.h"

#include "platform/runtime_error.h"

namespace platform {

namespace {

// The characters that Qt's file dialog accepts in the pattern part of a
// name filter, less the space that separates its patterns and the path
// separator, which no pattern for a file name can hold.
bool isPatternCharacter(QChar c)
{
    static constexpr QStringView punctuation = u"_.,*?+#-[]@{}!<>$%&=^~:";
    // Comes first because isLetterOrNumber() also accepts letters outside ASCII.
    if (c.unicode() >= 128)
        return false;
    return c.isLetterOrNumber() || punctuation.contains(c);
}

[[noreturn]] void rejectFilter(const QString &filter, const QString &reason)
{
    throw RuntimeError(QStringLiteral("文件筛选器“%1”无效。").arg(filter), reason);
}

void checkPattern(const QString &filter, const QString &pattern)
{
    for (const QChar c : pattern) {
        if (c.isSpace())
            rejectFilter(filter, QStringLiteral("模式“%1”中含有空白字符。").arg(pattern));
        if (!isPatternCharacter(c))
            rejectFilter(
                filter,
                QStringLiteral("模式“%1”中含有不能用于文件名模式的字符“%2”。").arg(pattern, QString(c)));
    }
}

} // namespace

QList<FileType> parseFileFilter(const QString &filter)
{
    if (filter.isEmpty())
        return {};
    // Empty items are kept, so a trailing '|' counts: "Text|*.txt|" gives three items and is
    // rejected.
    const QStringList items = filter.split(u'|');
    if (items.size() % 2 != 0)
        rejectFilter(filter, QStringLiteral("说明和模式必须成对出现，但共有 %1 项。").arg(items.size()));

    QList<FileType> types;
    for (qsizetype i = 0; i < items.size(); i += 2) {
        const qsizetype number = i / 2 + 1;
        FileType type{items.at(i), {}};
        if (type.description.trimmed().isEmpty())
            rejectFilter(filter, QStringLiteral("第 %1 个文件类型没有说明。").arg(number));
        // Empty pieces, as after a trailing ';', are skipped.
        for (const QString &piece : items.at(i + 1).split(u';')) {
            // Trimmed before the check, so spaces around a pattern are allowed but those inside
            // are not: "*.txt; *.md;" gives "*.txt" and "*.md".
            const QString pattern = piece.trimmed();
            if (pattern.isEmpty())
                continue;
            checkPattern(filter, pattern);
            type.patterns.append(pattern);
        }
        if (type.patterns.isEmpty())
            rejectFilter(filter,
                         QStringLiteral("第 %1 个文件类型“%2”没有模式。")
                             .arg(QString::number(number), type.description));
        types.append(type);
    }
    return types;
}

QStringList wildcardPatterns(const FileType &type)
{
    QStringList wildcards;
    for (const QString &pattern : type.patterns) {
        if (pattern == u"*.*") {
            wildcards.append(QStringLiteral("*"));
            continue;
        }
        QString wildcard = pattern;
        // "[[]" is a set holding only '[', and a ']' that closes no set stands for itself:
        // "a[1].txt" becomes "a[[]1].txt".
        wildcard.replace(u'[', QStringLiteral("[[]"));
        wildcards.append(wildcard);
    }
    return wildcards;
}

} // namespace platform
