#pragma once

#include "picture.h"
#include "text.h"

#include <QString>

namespace platform::Clipboard {

// Empties the system clipboard, whichever program owned it.
void Clear();

// Puts `text` on the clipboard as plain Unicode text, replacing everything
// that was there.
void SetText(const QString &text);

// The clipboard's text exactly as its owner gave it; "" when it holds none.
// Another program's text is read off the GUI thread, within bounds of size
// and time; the window goes on meanwhile, and when the user moves on first
// (Esc, another command) the handler ends there, quietly. Another program's
// text comes in pieces, which a text box's SelText takes one by one.
Text GetText();

// Puts `picture` on the clipboard as an image; a null picture leaves the
// clipboard empty.
void SetData(const Picture &picture);

// The clipboard's picture; a null picture when it holds none. Read as
// GetText() reads text.
Picture GetData();

} // namespace platform::Clipboard
