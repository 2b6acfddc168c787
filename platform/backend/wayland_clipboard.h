#pragma once

#include <QByteArray>

#include <functional>

namespace platform::backend {

// A Wayland compositor takes a change of the clipboard only together with
// the serial of an input event the program has received, and silently
// ignores one made before: emptying the clipboard while the window is still
// being built changes nothing there. This empties it again when one of the
// program's windows first gets the keyboard focus, before any key reaches
// the program. Does nothing on other platforms; call it once, after the
// application object exists and before the window is shown.
void emptyClipboardAtFirstKeyboardFocus();

// The bytes of one kind of data on the clipboard, such as a picture's PNG.
// It is called on a thread of the clipboard's own, once for each offer, at
// the first request of another program; it may block until the bytes are
// ready, may be called after a later Copy has replaced the offer, and is
// kept until the last transfer of the offer has ended, so it must own what
// it uses. When it returns nothing, readers get no data.
using DataProvider = std::function<QByteArray()>;

// On Wayland, puts a picture on the clipboard for other programs, replacing
// whatever was there, through a data source of the program's own that is
// served on threads of its own: image/png with the bytes of `png`, and
// image/jpeg with `jpeg` (the picture file's own bytes) when that is not
// empty. A reader that is slow or never reads holds only its own transfer.
// Returns false, and does nothing, on other platforms and when the
// compositor offers no clipboard to a seat.
bool offerPictureOnWayland(DataProvider png, QByteArray jpeg);

// The same for text, offered as UTF-8 in the types Wayland programs ask for
// (text/plain;charset=utf-8, text/plain and UTF8_STRING): Qt's own data
// source would write it on the GUI thread into a pipe that blocks, so that
// a reader that stops reading would freeze the window.
bool offerTextOnWayland(DataProvider utf8);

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
