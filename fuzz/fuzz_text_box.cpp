// Text put into a text box reads back exactly, whole and in any part.
// The input is UTF-16 text; its first four bytes choose a selection.

#include "fuzz_support.h"

#include "platform/backend/widgets/text_box.h"

#include <QTextCursor>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Where each document position starts in `text`: a CR LF pair is one
// position, every other UTF-16 unit is one.
std::vector<qsizetype> documentOffsets(const QString &text)
{
    std::vector<qsizetype> offsets;
    for (qsizetype i = 0; i < text.size(); ++i) {
        offsets.push_back(i);
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
    }
    offsets.push_back(text.size());
    return offsets;
}


} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startOffscreenApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint16_t from = 0, to = 0;
    std::memcpy(&from, data, 2);
    std::memcpy(&to, data + 2, 2);
    const QString text(reinterpret_cast<const QChar *>(data + 4), qsizetype((size - 4) / 2));

    platform::TextBox box;
    box.setSelText(text);
    CHECK(box.text() == text);

    // Any selection reads back as the same part of the text.
    const std::vector<qsizetype> offsets = documentOffsets(text);
    const int positions = int(offsets.size()) - 1;
    CHECK(box.document()->characterCount() - 1 == positions);
    const int start = positions ? from % (positions + 1) : 0;
    const int end = positions ? to % (positions + 1) : 0;
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    const qsizetype low = offsets[size_t(qMin(start, end))];
    const qsizetype high = offsets[size_t(qMax(start, end))];
    // A selection edge between the CR and LF of a pair cannot exist, so
    // the part is well defined.
    CHECK(box.selText() == text.mid(low, high - low));

    // Replacing that selection with the text itself splices it in.
    box.setSelText(text);
    const QString spliced = text.left(low) + text + text.mid(high);
    CHECK(box.text() == spliced);

    // The document's own removal, as a drag out of the box makes it, takes
    // out that part and keeps every other break; undo puts it back.
    const int splicedStart = int(documentOffsets(text.left(low)).size()) - 1;
    const int splicedEnd = splicedStart + positions;
    cursor = box.textCursor();
    cursor.setPosition(splicedStart);
    cursor.setPosition(splicedEnd, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    CHECK(box.text() == text.left(low) + text.mid(high));
    box.undo();
    CHECK(box.text() == spliced);
    return 0;
}
