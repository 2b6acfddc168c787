/*
 * Each handler checks the active control's kind before loading, so no file is read when there is
 * no picture box to take it.
 */
#include "pictures.h"

#include "platform/control.h"
#include "platform/picture.h"

using platform::ControlKind;
using platform::Screen::ActiveControl;

void MenuPicInsert1_Click()
{
    if (!ActiveControl().is(ControlKind::PictureBox))
        return;
    const platform::Picture picture = platform::LoadPicture(QStringLiteral("E:\\VB\\qdh_nr_x.jpg"));
    // If LoadPicture throws, this is not reached and the old picture stays.
    ActiveControl().set("Picture", picture);
}

void MenuPicInsert2_Click()
{
    if (!ActiveControl().is(ControlKind::PictureBox))
        return;
    const platform::Picture picture = platform::LoadPicture(QStringLiteral("E:\\VB\\sstg_x.jpg"));
    ActiveControl().set("Picture", picture);
}
