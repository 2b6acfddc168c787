#include "common_dialog.h"

#include "control_access.h"
#include "backend/widgets/control_style.h"
#include "backend/widgets/font_dialog_setup.h"
#include "control.h"
#include "backend/files/file_filter.h"
#include "backend/files/paths.h"
#include "runtime_error.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QTreeView>

#include <cmath>
#include <iterator>

namespace platform {

namespace {

QString startFolder(const QString &initDir)
{
    const QString folder = resolvePath(initDir);
    if (!initDir.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

// Gives the dialog one entry per file type, with the entry at `filterIndex`
// (counted from 1) selected; without types it lists every file. Qt's name
// filters only carry the patterns: the list shows each description exactly
// as written once its item text is replaced, which Qt would otherwise trim
// and squeeze.
void setFileTypes(QFileDialog &dialog, const QList<FileType> &types, qint16 filterIndex)
{
    if (types.isEmpty()) {
        dialog.setNameFilters({});
        return;
    }
    QStringList nameFilters;
    for (qsizetype i = 0; i < types.size(); ++i)
        nameFilters.append(
            QStringLiteral("%1 (%2)").arg(QString::number(i), wildcardPatterns(types.at(i)).join(u' ')));
    dialog.setNameFilters(nameFilters);
    const qsizetype selected = filterIndex >= 1 && filterIndex <= types.size() ? filterIndex - 1 : 0;
    dialog.selectNameFilter(nameFilters.at(selected));

    auto *typeList = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    if (!typeList || typeList->count() != types.size())
        throw RuntimeError(QStringLiteral("无法显示文件对话框。"),
                           QStringLiteral("对话框中找不到文件类型列表。"));
    for (qsizetype i = 0; i < types.size(); ++i)
        typeList->setItemText(int(i), types.at(i).description);
}

// Qt's widget-based file dialog has no Read Only box of its own; ours goes
// in the row below the file types.
void addReadOnlyBox(QFileDialog &dialog, bool ticked)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid)
        throw RuntimeError(QStringLiteral("无法显示文件对话框。"),
                           QStringLiteral("对话框的布局不能放入“只读”复选框。"));
    auto *box = new QCheckBox(QStringLiteral("以只读方式打开(&R)"), &dialog);
    box->setObjectName(QStringLiteral("readOnlyCheckBox"));
    box->setChecked(ticked);
    grid->addWidget(box, grid->rowCount(), 1);
}

// A file's size as Chinese systems write it: bytes as 字节, larger sizes in
// KB, MB, GB or TB with one decimal.
QString fileSize(const QLocale &locale, qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(locale.toString(bytes));
    static const char16_t *const units[] = {u"KB", u"MB", u"GB", u"TB"};
    double value = double(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return locale.toString(value, 'f', 1) + u' ' + QString::fromUtf16(units[unit]);
}

// Qt's file list writes sizes and dates in the system's locale, which is
// often not Chinese, and sizes in KiB; this view of it writes them in the
// program's own.
class ChineseFileDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        enum { SizeColumn = 1, DateColumn = 3 };
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files
            || (index.column() != SizeColumn && index.column() != DateColumn))
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        const QLocale locale;
        if (index.column() == SizeColumn)
            return info.isDir() ? QString() : fileSize(locale, info.size());
        return locale.toString(info.lastModified(), QLocale::ShortFormat);
    }
};

// Qt sizes the file list's columns for English texts, and the side bar for
// its first place alone: a type such as 纯文本文档, a date, or the home
// folder's name would be cut. The columns after the name fit their texts
// whenever a folder has been read, the name takes the room they leave, and
// the side bar is at least as wide as its places' names.
void fitTextsInFileDialog(QFileDialog &dialog, const QFileSystemModel *files)
{
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView")); details && files) {
        details->header()->setStretchLastSection(false);
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        QObject::connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
            for (int column = 1; column < details->header()->count(); ++column)
                details->resizeColumnToContents(column);
        });
    }
    if (auto *places = dialog.findChild<QListView *>(QStringLiteral("sidebar")); places && places->model())
        places->setMinimumWidth(places->sizeHintForColumn(0) + 2 * places->frameWidth());
}

qint32 toColorValue(const QColor &color)
{
    return qint32(quint32(color.red()) | quint32(color.green()) << 8 | quint32(color.blue()) << 16);
}

} // namespace

void installDialogTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral(":/translations/menudesign_zh_CN.qm")))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

CommonDialog::CommonDialog(const Settings &settings, QWidget *owner) :
    QObject(owner),
    m_owner(owner),
    m_dialogTitle(QString::fromUtf16(settings.dialogTitle)),
    m_initDir(QString::fromUtf16(settings.initDir)),
    m_maxFileSize(settings.maxFileSize),
    m_cancelError(settings.cancelError),
    m_fontName(QString::fromUtf16(settings.fontName)),
    m_fontSize(settings.fontSize)
{
}

void CommonDialog::setAction(qint16 action)
{
    switch (action) {
    case 1:
        showFileDialog(FileDialogKind::Open);
        return;
    case 2:
        showFileDialog(FileDialogKind::SaveAs);
        return;
    case 3:
        ShowColor();
        return;
    case 4:
        ShowFont();
        return;
    }
    throw RuntimeError(QStringLiteral("对话框部件不支持操作 %1。").arg(action),
                       QStringLiteral("Action 只能是 1（打开）、2（另存为）、3（颜色）或 4（字体）。"));
}

void CommonDialog::showFileDialog(FileDialogKind kind)
{
    const QList<FileType> types = parseFileFilter(m_filter);

    // Given to the constructor, the start folder is the first place the
    // dialog has been, so Back leads nowhere else.
    QFileDialog dialog(m_owner ? m_owner->window() : nullptr, QString(), startFolder(m_initDir));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *details = new ChineseFileDetails(&dialog);
    dialog.setProxyModel(details);
    fitTextsInFileDialog(dialog, qobject_cast<const QFileSystemModel *>(details->sourceModel()));
    dialog.setAcceptMode(kind == FileDialogKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(m_flags & OFN_OVERWRITEPROMPT));
    if (!m_dialogTitle.isEmpty())
        dialog.setWindowTitle(m_dialogTitle);
    setFileTypes(dialog, types, m_filterIndex);
    if (!(m_flags & OFN_HIDEREADONLY))
        addReadOnlyBox(dialog, m_flags & OFN_READONLY);

    const bool confirmed = showModal(dialog);
    if (confirmed)
        m_fileName = QDir::toNativeSeparators(dialog.selectedFiles().value(0));
    checkCancelled(confirmed,
                   kind == FileDialogKind::Open ? QStringLiteral("打开") : QStringLiteral("另存为"));
}

void CommonDialog::ShowFont()
{
    QFont initial = QApplication::font();
    if (!m_fontName.isEmpty())
        initial.setFamilies({m_fontName});
    if (std::isfinite(m_fontSize) && m_fontSize > 0.0f)
        initial.setPointSizeF(double(m_fontSize));

    QFontDialog dialog(initial, m_owner ? m_owner->window() : nullptr);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    font_dialog_setup::takeFractionalSizes(dialog, m_fontSize);
    font_dialog_setup::showChineseWords(dialog);
    const bool confirmed = showModal(dialog);
    if (confirmed) {
        const QFont chosen = dialog.selectedFont();
        m_fontName = chosen.family();
        m_fontSize = float(chosen.pointSizeF());
    }
    checkCancelled(confirmed, QStringLiteral("字体"));
}

void CommonDialog::ShowColor()
{
    const QColor initial = (m_flags & CC_RGBINIT) ? control_style::fromColorValue(m_color) : QColor(Qt::black);

    QColorDialog dialog(initial, m_owner ? m_owner->window() : nullptr);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    const bool confirmed = showModal(dialog);
    if (confirmed)
        m_color = toColorValue(dialog.selectedColor());
    checkCancelled(confirmed, QStringLiteral("颜色"));
}

// Shows the dialog modal to the owner's window and returns whether the user
// confirmed it. The window gets the focus back on the active control, which
// a closing dialog does not restore on every platform.
bool CommonDialog::showModal(QDialog &dialog) const
{
    QWidget *window = m_owner ? m_owner->window() : nullptr;
    const QPointer<QWidget> focused = widgetOf(Screen::ActiveControl());
    dialog.setWindowModality(Qt::WindowModal);
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    if (window)
        window->activateWindow();
    if (focused)
        focused->setFocus(Qt::ActiveWindowFocusReason);
    return confirmed;
}

void CommonDialog::checkCancelled(bool confirmed, const QString &dialogName) const
{
    if (!confirmed && m_cancelError)
        throw RuntimeError(QStringLiteral("“%1”对话框被取消。").arg(dialogName),
                           QStringLiteral("对话框部件的 CancelError 已打开，取消视为错误。"));
}

} // namespace platform
