#pragma once

#include "platform/backend/clipboard/encoded_data.h"

#include <QByteArray>

#include <memory>

namespace platform::backend {

// A Wayland compositor takes a change of the clipboard only together with
// the serial of an input event the program has received, and silently
// ignores one made before: emptying the clipboard while the window is still
// being built changes nothing there. This empties it again when one of the
// program's windows first gets the keyboard focus, before any key reaches
// the program. Does nothing on other platforms; call it once, after the
// application object exists and before the window is shown.
void emptyClipboardAtFirstKeyboardFocus();

// On Wayland, puts a picture on the clipboard for other programs, replacing
// whatever was there, through a data source of the program's own that is
// served on threads of its own: image/png with the bytes of `png`, written
// to each reader as they are made, and image/jpeg with `jpeg` (the picture
// file's own bytes) when that is not empty. A reader that is slow or never
// reads holds only its own transfer.
// Returns false, and does nothing, on other platforms and when the
// compositor offers no clipboard to a seat.
bool offerPictureOnWayland(std::shared_ptr<const EncodedData> png, QByteArray jpeg);

// The same for text, offered as UTF-8 in the types Wayland programs ask for
// (text/plain;charset=utf-8, text/plain and UTF8_STRING): Qt's own data
// source would write it on the GUI thread into a pipe that blocks, so that
// a reader that stops reading would freeze the window.
bool offerTextOnWayland(std::shared_ptr<const EncodedData> utf8);

// Whether what was last offered by offerPictureOnWayland() or
// offerTextOnWayland() is still what the clipboard holds: no later offer,
// emptying or other program has replaced it.
bool offersOnWayland();

// On Wayland, empties the clipboard, whoever owns it, where Qt's clear does
// nothing: weston, for one, ignores a selection of nothing and puts back its
// own copy of what the last owner offered. What was offered through
// offerPictureOnWayland() or offerTextOnWayland() is forgotten at once; the
// clipboard is then owned with a source that offers no type as soon as the
// GUI thread is back in its event loop, unless something has been put on
// the clipboard before then. A compositor takes only one change of the
// clipboard for each input event, so this way a Clear followed by a Copy in
// one command leaves the Copy's data. Call it after Qt's clear, and before
// anything else goes on the clipboard through Qt. Does nothing on other
// platforms.
void emptyClipboardOnWayland();

} // namespace platform::backend
