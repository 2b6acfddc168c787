#pragma once

#include <QString>

class QTextCursor;
class QTextDocument;

namespace platform::line_breaks {

// A text document turns every line break into a block boundary and forgets
// which break it was. These two functions keep it: each boundary character
// carries its break (CR LF, LF, CR, U+2029 or one of Qt's frame markers
// U+FDD0 and U+FDD1) in its own character format. The break thus lives with
// the boundary it belongs to: any edit that removes boundaries, by whatever
// route, leaves the others as they were, and undo and redo restore removed
// boundaries together with their formats.
//
// A boundary that carries no break, such as one Qt made on its own, reads
// as CR LF.

// Inserts `text` at `cursor`, replacing its selection, each break becoming a
// boundary that remembers it. One step for undo.
void insert(QTextCursor &cursor, QStringView text);

// The document's text from position `start` to `end`, every boundary read
// back as the break it was made from.
QString text(const QTextDocument &document, int start, int end);

// True when `text` has a character that a document would turn into a block
// boundary.
bool hasBreak(QStringView text);

} // namespace platform::line_breaks
