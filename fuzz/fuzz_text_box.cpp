// Text put into a text box reads back exactly, whole and in any part, and
// no paragraph holds more than Qt can lay out, whatever edits follow.
// The input is UTF-16 text; its first four bytes choose a selection and the
// fifth how many times the text is repeated (1 to 32), so that lines long
// enough to be split and bulk text whose lines are packed come up often.

#include "fuzz_support.h"

#include "platform/backend/widgets/line_breaks.h"
#include "platform/backend/widgets/text_box.h"

#include <QTextBlock>
#include <QTextCursor>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace line_breaks = platform::line_breaks;

// Where each document position starts in `text` when no line needs
// splitting: a CR LF pair is one position, every other UTF-16 unit is one.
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

bool hasLongLine(const QString &text)
{
    qsizetype run = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool breaks = c == u'\r' || c == u'\n' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
        run = breaks ? 0 : run + 1;
        if (run > line_breaks::kMaxParagraph)
            return true;
    }
    return false;
}

QString part(platform::TextBox &box, int start, int end)
{
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    return box.selText();
}

bool paragraphsFit(const platform::TextBox &box)
{
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next())
        if (block.length() - 1 > line_breaks::kMaxParagraph)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startOffscreenApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    uint16_t from = 0, to = 0;
    std::memcpy(&from, data, 2);
    std::memcpy(&to, data + 2, 2);
    const int repeats = 1 << (data[4] % 6);
    const QString text = QString(reinterpret_cast<const QChar *>(data + 5), qsizetype((size - 5) / 2)).repeated(repeats);

    platform::TextBox box;
    box.setSelText(text);
    CHECK(box.text() == text);
    CHECK(paragraphsFit(box));

    // Without soft boundaries every position is a character or a break.
    const int positions = box.document()->characterCount() - 1;
    if (!hasLongLine(text))
        CHECK(qsizetype(positions) == qsizetype(documentOffsets(text).size()) - 1);

    // Any selection reads back as a part of the text: what lies before,
    // in and after it makes up the whole.
    const int start = positions ? from % (positions + 1) : 0;
    const int end = positions ? to % (positions + 1) : 0;
    const int low = qMin(start, end);
    const int high = qMax(start, end);
    const QString before = part(box, 0, low);
    const QString after = part(box, high, positions);
    const QString selected = part(box, start, end);
    CHECK(before + selected + after == text);

    // Replacing that selection with the text itself splices it in.
    box.setSelText(text);
    const QString spliced = before + text + after;
    CHECK(box.text() == spliced);
    CHECK(paragraphsFit(box));

    // The document's own removal, as a drag out of the box makes it, takes
    // out the spliced text and keeps every other break; the paragraphs it
    // joins are split once it is over, and undo puts everything back.
    QTextCursor cursor = box.textCursor();
    const int splicedEnd = cursor.position();
    cursor.setPosition(low);
    cursor.setPosition(splicedEnd, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    CHECK(box.text() == before + after);
    QCoreApplication::processEvents();
    CHECK(box.text() == before + after);
    CHECK(paragraphsFit(box));
    box.undo();
    CHECK(box.text() == spliced);
    return 0;
}
