#pragma once

#include <QString>

#include <utility>
#include <vector>

class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace platform::line_breaks {

// A text document turns every line break into a block boundary and forgets
// which break it was. These functions keep it: each boundary character
// carries its break (CR LF, LF, CR, U+2029 or one of Qt's frame markers
// U+FDD0 and U+FDD1) in its own character format. The break thus lives with
// the boundary it belongs to: any edit that removes boundaries, by whatever
// route, leaves the others as they were, and undo and redo restore removed
// boundaries together with their formats.
//
// A boundary that carries no break, such as one Qt made on its own, reads
// as CR LF.
//
// Qt lays out and draws a block (a paragraph) as a whole, in time and
// memory that grow with its length, and its layout fails or overflows from
// about 68 million characters on; each block also costs the document some
// 350 bytes. So no paragraph holds more than kMaxParagraph characters:
// a longer line is held in several, joined by soft boundaries, which read
// as nothing. And text that comes in bulk, with kPackedFromBreaks line
// breaks or more, has its lines packed into paragraphs of up to
// kMaxPackedParagraph characters: the breaks inside such a paragraph are
// line separators (U+2028, which Qt lays out as a line break) that carry
// their break in their character format. A line separator with no break in
// its format is one that the text itself had.
inline constexpr int kMaxParagraph = 16'384;
inline constexpr int kMaxPackedParagraph = 1'024;
inline constexpr int kPackedFromBreaks = 256;

// Inserts `text` at `cursor`, replacing its selection, each break becoming a
// boundary or a packed break that remembers it, and then splits the
// paragraphs at either end if the text made them too long. One step for
// undo. Returns how many characters the document's own store of inserted
// text grew by (it keeps them for undo until the document is cleared).
qsizetype insert(QTextCursor &cursor, QStringView text);
// The same for the text that `pieces` make one after another, a line break
// included whose CR ends one piece and whose LF starts the next. Each piece
// is let go as soon as it is in, so that a long text is not held twice.
qsizetype insert(QTextCursor &cursor, std::vector<QString> pieces);

// The most document positions a text of `size` characters takes once
// inserted, soft boundaries included.
qsizetype positionsFor(qsizetype size);

// The document's text from position `start` to `end`, every boundary and
// packed break read back as the break it was made from.
QString text(const QTextDocument &document, int start, int end);

// True when `text` has a character that a document would turn into a block
// boundary.
bool hasBreak(QStringView text);

// True when every paragraph from the one at `from` to the one at `to` holds
// no more than a paragraph may.
bool fits(const QTextDocument &document, int from, int to);

// Splits each paragraph from the one at `from` to the one at `to` that holds
// more than a paragraph may: at the packed break nearest its middle, or
// with a soft boundary. Returns how many characters the document's store
// grew by.
// `end`, when given, is a position that moves as the text before it does:
// a soft boundary put right at it goes after it.
qsizetype fit(QTextDocument &document, int from, int to, int *end = nullptr);

// True when `block` starts after a soft boundary, in the middle of a line.
bool startsInsideLine(const QTextBlock &block);

// The line that holds `position`, from the first position after the break
// before it to the position of the break that ends it (or the document's
// end), across soft boundaries.
std::pair<int, int> lineAround(const QTextDocument &document, int position);

} // namespace platform::line_breaks
