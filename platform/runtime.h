#pragma once

#include "form.h"

#include <functional>
#include <memory>

namespace platform {

// Starts the runtime with `startupForm` as the start-up object: builds the
// form, raises its Load event, shows it with the focus on its first control
// and runs the event loop. Returns the process's exit status. An error in
// Load is reported and ends the program before the window shows.
int run(int &argc, char **argv, const FormDefinition &startupForm);

// Installs Qt's Simplified Chinese translations, which give the standard
// dialogs and buttons their words.
void installChineseTranslations();

// Keeps Qt's own widgets from saving state (the file dialog's last folder,
// the colour dialog's custom colours) in the user's settings: the program
// writes no files.
void writeNoSettings();

// Starts the clipboard's service for the window system the program runs on
// (X11 or Wayland: the threads that serve our clipboard data to other
// programs and read theirs) and, at the end, the hand-over of our data to a
// clipboard manager. Needs the application object; run() calls it, and so
// may anything else that builds its own application object. Elsewhere the
// clipboard is Qt's.
void startWindowSystemServices();

// Ends the program: the window closes and the event loop ends. Before the
// program ends, a clipboard manager is given what we put on the clipboard,
// for a second or so at most, while no window is left to take input.
void End();

} // namespace platform
