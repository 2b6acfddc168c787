/*
 * Cut, Copy and Paste pick the SelText or Picture property by the active control's kind and pass
 * it through the clipboard; a control of another kind changes nothing.
 */
#include "edit.h"

#include "platform/clipboard.h"
#include "platform/control.h"

using platform::ControlKind;
using platform::Picture;
using platform::Screen::ActiveControl;
namespace Clipboard = platform::Clipboard;

void MenuEditCut_Click(const platform::MenuItem &menuEditPaste)
{
    // Cut handles text alone, so with a picture box active both the picture and the clipboard stay
    // as they were.
    if (ActiveControl().is(ControlKind::TextBox)) {
        Clipboard::SetText(ActiveControl().get<QString>("SelText"));
        // Emptied only after SetText has returned, so an exception there leaves the selection in
        // place.
        ActiveControl().set("SelText", QString());
        menuEditPaste.setEnabled(true);
    }
}

void MenuEditCopy_Click(const platform::MenuItem &menuEditPaste)
{
    if (ActiveControl().is(ControlKind::TextBox)) {
        Clipboard::SetText(ActiveControl().get<QString>("SelText"));
        menuEditPaste.setEnabled(true);
    } else if (ActiveControl().is(ControlKind::PictureBox)) {
        Clipboard::Clear();
        Clipboard::SetData(ActiveControl().get<Picture>("Picture"));
        menuEditPaste.setEnabled(true);
    }
}

void MenuEditPaste_Click()
{
    if (ActiveControl().is(ControlKind::TextBox)) {
        ActiveControl().set("SelText", Clipboard::GetText());
    } else if (ActiveControl().is(ControlKind::PictureBox)) {
        ActiveControl().set("Picture", Clipboard::GetData());
    }
}
