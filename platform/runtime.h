#pragma once

#include "form.h"

#include <functional>
#include <memory>

namespace platform {

// Starts the runtime with the form that `makeForm` builds as the start-up
// object: builds it, raises its Load event, shows it with the focus on its
// first control and runs the event loop. Returns the process's exit status.
// An error in Load is reported and ends the program before the window shows.
int run(int &argc, char **argv, const FormDefinition &startupForm);

// Installs Qt's Simplified Chinese translations, which give the standard
// dialogs and buttons their words.
void installChineseTranslations();

// Keeps Qt's own widgets from saving state (the file dialog's last folder,
// the colour dialog's custom colours) in the user's settings: the program
// writes no files.
void writeNoSettings();

// Starts what the program serves other programs through the window system
// for as long as it runs (on X11, large clipboard data in chunks). Needs
// the application object; run() calls it, and so may anything else that
// builds its own application object.
void startWindowSystemServices();

// Ends the program at once: the window closes and no further event is taken.
void End();

} // namespace platform
