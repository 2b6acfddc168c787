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
using Key = QKeySequence::StandardKey;

const char16_t kInstructionText[] =
    u"控制文本框只粘贴文本，不粘贴图像；\r\n"
    u"控制图片框只粘贴图像，不粘贴文本。\r\n";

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
void cutClick(Form &f, qint16) { MenuEditCut_Click(f.menuItem("MenuEditPaste")); }
void copyClick(Form &f, qint16) { MenuEditCopy_Click(f.menuItem("MenuEditPaste")); }
void pasteClick(Form &, qint16) { MenuEditPaste_Click(); }
void settingClick(Form &f, qint16 index) { MenuSetting_Click(f.commonDialog("CmnDialog1"), index); }
void insert1Click(Form &, qint16) { MenuPicInsert1_Click(); }
void insert2Click(Form &, qint16) { MenuPicInsert2_Click(); }

constexpr platform::ControlDefinition kControls[] = {
    {"Text1", ControlKind::TextBox, 120, 120, 5415, 735, 0, kInstructionText},
    {"Text2", ControlKind::TextBox, 120, 4440, 5415, 735, 1, nullptr},
    {"Picture1", ControlKind::PictureBox, 120, 1080, 2415, 3135, 2, nullptr},
    {"Picture2", ControlKind::PictureBox, 3000, 1080, 2415, 3135, 3, nullptr},
};

constexpr auto Top = MenuLevel::TopLevel;
constexpr auto Item = MenuLevel::Item;
constexpr auto None = Key::UnknownKey;

constexpr platform::MenuDefinition kMenus[] = {
    {"MenuFile", -1, Top, u"文件(&F)", None, nullptr},
    {"MenuFileOpen", -1, Item, u"打开(&O)", Key::Open, openClick},
    {"MenuFileSeve", -1, Item, u"保存(&S)", Key::Save, saveClick},
    {"MenuFileBar", -1, Item, u"-", None, nullptr},
    {"MenuFileExit", -1, Item, u"退出(&X)", None, exitClick},
    {"MenuEdit", -1, Top, u"编辑(&E)", None, nullptr},
    {"MenuEditCut", -1, Item, u"剪切(&X)", Key::Cut, cutClick},
    {"MenuEditCopy", -1, Item, u"复制(&C)", Key::Copy, copyClick},
    {"MenuEditPaste", -1, Item, u"粘贴(&V)", Key::Paste, pasteClick},
    {"MenuSet", -1, Top, u"设置(&S)", None, nullptr},
    {"MenuSetting", 0, Item, u"字体", None, settingClick},
    {"MenuSetting", 1, Item, u"颜色", None, settingClick},
    {"MenuPic", -1, Top, u"图像(&P)", None, nullptr},
    {"MenuPicInsert1", -1, Item, u"插入1", None, insert1Click},
    {"MenuPicInsert2", -1, Item, u"插入2", None, insert2Click},
};

const platform::CommonDialogDefinition kDialogs[] = {
    {"CmnDialog1",
     {.dialogTitle = u"保存文件",
      .initDir = u"E:\\VB",
      .fontName = u"",
      .fontSize = 8.0f,
      .maxFileSize = 260,
      .cancelError = false}},
};

void loadEntry(Form &frmMenu) { FrmMenu_Load(frmMenu); }

const platform::FormDefinition kFrmMenu = {
    "FrmMenu", u"菜单设计 Velmora 2006.11.", 4680, 3195, kControls, kMenus, kDialogs, loadEntry,
};

} // namespace

const platform::FormDefinition &frmMenuDefinition()
{
    return kFrmMenu;
}
