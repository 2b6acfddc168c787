/*
 * Describes the program's one window as constant tables of controls, menus and dialogs, and
 * defines its load and exit handlers. main passes the finished definition to platform::run. A menu
 * row holds a pointer to a small adapter, which fetches by name the dialog or menu item its
 * handler needs from the Form and passes it on. The Paste item is shared: loading the form
 * disables it, and the Cut and Copy handlers receive it.
 */
#include "frm_menu.h"

#include "commands/edit.h"
#include "commands/file_dialogs.h"
#include "commands/pictures.h"
#include "commands/settings.h"
#include "platform/clipboard.h"
#include "platform/runtime.h"

using platform::ControlKind;
using platform::Form;
using platform::MenuLevel;
using platform::MenuRole;
using Key = QKeySequence::StandardKey;

// The extern declaration in the header gives this array external linkage; without it, const would
// keep the name private to this file.
const char16_t kInstructionText[] =
    u"控制文本框只粘贴文本，不粘贴图像；\r\n"
    u"控制图片框只粘贴图像，不粘贴文本。\r\n";

// Discards whatever the clipboard held before the program started, so Paste begins disabled with
// nothing to paste.
void FrmMenu_Load(Form &frmMenu)
{
    platform::Clipboard::Clear();
    frmMenu.menuItem("MenuEditPaste").setEnabled(false);
}

void MenuFileExit_Click()
{
    platform::End();
}

namespace {

// Each entry only passes the event on to its handler.
void openClick(Form &f, qint16) { MenuFileOpen_Click(f.commonDialog("CmnDialog1")); }
void saveClick(Form &f, qint16) { MenuFileSeve_Click(f.commonDialog("CmnDialog1")); }
void exitClick(Form &, qint16) { MenuFileExit_Click(); }
// Cut and Copy are handed the Paste item, not their own entry.
void cutClick(Form &f, qint16) { MenuEditCut_Click(f.menuItem("MenuEditPaste")); }
void copyClick(Form &f, qint16) { MenuEditCopy_Click(f.menuItem("MenuEditPaste")); }
void pasteClick(Form &, qint16) { MenuEditPaste_Click(); }
// Both MenuSetting rows share this adapter and differ only by index: 0 for the font row, 1 for the
// colour row.
void settingClick(Form &f, qint16 index) { MenuSetting_Click(f.commonDialog("CmnDialog1"), index); }
void insert1Click(Form &, qint16) { MenuPicInsert1_Click(); }
void insert2Click(Form &, qint16) { MenuPicInsert2_Click(); }

// The first four numbers are left, top, width and height, at 15 units to a pixel: Picture1's top
// of 1080 is 72 pixels. The bare-window benchmark repeats these places in pixels, so move both
// together.
constexpr platform::ControlDefinition kControls[] = {
    {"Text1", ControlKind::TextBox, 120, 120, 5415, 735, 0, kInstructionText,
     u"文本框1", u"窗口上方的多行文本框，只粘贴文本，不粘贴图像"},
    {"Text2", ControlKind::TextBox, 120, 4440, 5415, 735, 1, nullptr,
     u"文本框2", u"窗口下方的多行文本框，只粘贴文本，不粘贴图像"},
    {"Picture1", ControlKind::PictureBox, 120, 1080, 2415, 3135, 2, nullptr,
     u"图片框1", u"窗口左侧的图片框，只粘贴图像，不粘贴文本"},
    {"Picture2", ControlKind::PictureBox, 3000, 1080, 2415, 3135, 3, nullptr,
     u"图片框2", u"窗口右侧的图片框，只粘贴图像，不粘贴文本"},
};

constexpr auto Top = MenuLevel::TopLevel;
constexpr auto Item = MenuLevel::Item;
constexpr auto NoKey = Key::UnknownKey;
constexpr auto NoRole = MenuRole::None;

// Members that stand for the form's own keep its names, "MenuFileSeve" (sic)
// among them: handlers and tests find the items by these names.
constexpr platform::MenuDefinition kMenus[] = {
    {"MenuFile", -1, Top, u"文件(&F)", NoKey, NoRole, nullptr},
    {"MenuFileOpen", -1, Item, u"打开(&O)", Key::Open, NoRole, openClick},
    {"MenuFileSeve", -1, Item, u"保存(&S)", Key::Save, NoRole, saveClick},
    {"MenuFileBar", -1, Item, u"-", NoKey, NoRole, nullptr},
    {"MenuFileExit", -1, Item, u"退出(&X)", NoKey, NoRole, exitClick},
    {"MenuEdit", -1, Top, u"编辑(&E)", NoKey, NoRole, nullptr},
    {"MenuEditCut", -1, Item, u"剪切(&X)", Key::Cut, MenuRole::Cut, cutClick},
    {"MenuEditCopy", -1, Item, u"复制(&C)", Key::Copy, MenuRole::Copy, copyClick},
    {"MenuEditPaste", -1, Item, u"粘贴(&V)", Key::Paste, MenuRole::Paste, pasteClick},
    {"MenuSet", -1, Top, u"设置(&S)", NoKey, NoRole, nullptr},
    {"MenuSetting", 0, Item, u"字体", NoKey, NoRole, settingClick},
    {"MenuSetting", 1, Item, u"颜色", NoKey, NoRole, settingClick},
    {"MenuPic", -1, Top, u"图像(&P)", NoKey, NoRole, nullptr},
    {"MenuPicInsert1", -1, Item, u"插入1", NoKey, NoRole, insert1Click},
    {"MenuPicInsert2", -1, Item, u"插入2", NoKey, NoRole, insert2Click},
};

// Open, Save and both settings rows look this dialog up by the name CmnDialog1, so renaming it
// means changing those adapters too.
const platform::CommonDialogDefinition kDialogs[] = {
    {"CmnDialog1",
     {.dialogTitle = u"保存文件",
      .initDir = u"E:\\VB",
      .fontName = u"",
      .fontSize = 8.0f,
      .maxFileSize = 260,
      .cancelError = false}},
};

const platform::FormDefinition kFrmMenu = {
    "FrmMenu", u"菜单设计 Velmora 2006.11.", 4680, 3195, kControls, kMenus, kDialogs, FrmMenu_Load,
    "menudesign",
};

} // namespace

// The definition has internal linkage, so other files reach it through this function. The
// reference stays valid until the program ends.
const platform::FormDefinition &frmMenuDefinition()
{
    return kFrmMenu;
}
