// A file-dialog filter either parses or raises a run-time error; what
// parses is well formed, parses again to the same types when written back,
// and gives patterns that Qt's dialog can use.

#include "fuzz_support.h"

#include "platform/backend/files/file_filter.h"
#include "platform/runtime_error.h"

#include <QRegularExpression>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startOffscreenApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString filter = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<platform::FileType> types;
    try {
        types = platform::parseFileFilter(filter);
    } catch (const platform::RuntimeError &) {
        return 0;
    }

    QStringList written;
    for (const platform::FileType &type : types) {
        CHECK(!type.description.trimmed().isEmpty());
        CHECK(!type.description.contains(u'|'));
        CHECK(!type.patterns.isEmpty());
        for (const QString &pattern : type.patterns) {
            CHECK(!pattern.isEmpty());
            CHECK(!pattern.contains(u'|') && !pattern.contains(u';'));
        }
        const QStringList wildcards = platform::wildcardPatterns(type);
        CHECK(!wildcards.isEmpty());
        for (const QString &wildcard : wildcards)
            CHECK(QRegularExpression(QRegularExpression::wildcardToRegularExpression(wildcard)).isValid());
        written << type.description << type.patterns.join(u';');
    }
    CHECK(platform::parseFileFilter(written.join(u'|')) == types);
    return 0;
}
