#include "common_dialog.h"

#include "runtime_error.h"

#include <QWidget>

namespace platform {

CommonDialog::CommonDialog(const Settings &settings, QWidget *owner)
    : QObject(owner),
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
    throw RuntimeError(QStringLiteral("不支持的对话框操作 %1。").arg(action));
}

void CommonDialog::ShowFont()
{
    throw RuntimeError(QStringLiteral("字体对话框尚不可用。"));
}

void CommonDialog::ShowColor()
{
    throw RuntimeError(QStringLiteral("颜色对话框尚不可用。"));
}

} // namespace platform
