/*
 * Both handlers set up the same dialog component in full before setting its action, which is what
 * shows the dialog, so that title, filter, folder and flags from the previous handler do not carry
 * over.
 */
#include "file_dialogs.h"

namespace {
// Descriptions and patterns alternate between the bars, giving two types here: *.vbp and *.*.
const QString kProjectFilter = QStringLiteral("工程文件 vbp|*.vbp|All Files(*.*)|*.*");
const QString kProjectFolder = QStringLiteral("E:\\VB");
} // namespace

void MenuFileOpen_Click(platform::CommonDialog &cmnDialog1)
{
    cmnDialog1.setDialogTitle(QStringLiteral("打开文件"));
    cmnDialog1.setFilter(kProjectFilter);
    cmnDialog1.setFilterIndex(1);
    cmnDialog1.setInitDir(kProjectFolder);
    cmnDialog1.setFlags(platform::CommonDialog::OFN_READONLY);
    cmnDialog1.setAction(1);
}

void MenuFileSeve_Click(platform::CommonDialog &cmnDialog1)
{
    cmnDialog1.setDialogTitle(QStringLiteral("保存文件"));
    cmnDialog1.setFilter(kProjectFilter);
    cmnDialog1.setFilterIndex(1);
    cmnDialog1.setInitDir(kProjectFolder);
    cmnDialog1.setFlags(platform::CommonDialog::OFN_OVERWRITEPROMPT
                        | platform::CommonDialog::OFN_HIDEREADONLY);
    cmnDialog1.setAction(2);
}
