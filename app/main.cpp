/*
 * Runs the window's definition and returns the platform's result as exit status.
 */
#include "app/frm_menu.h"
#include "platform/runtime.h"

int main(int argc, char *argv[])
{
    return platform::run(argc, argv, frmMenuDefinition());
}
