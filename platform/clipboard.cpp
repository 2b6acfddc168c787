#include "clipboard.h"

#include "runtime_error.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform::Clipboard {

namespace {

QClipboard &systemClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw RuntimeError(QStringLiteral("无法访问系统剪贴板。"));
    return *clipboard;
}

} // namespace

void Clear()
{
    systemClipboard().clear();
}

void SetText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    systemClipboard().setMimeData(data);
}

QString GetText()
{
    return systemClipboard().text();
}

void SetData(const Picture &picture)
{
    if (picture.isNull()) {
        systemClipboard().clear();
        return;
    }
    auto *data = new QMimeData;
    data->setImageData(picture.image());
    systemClipboard().setMimeData(data);
}

Picture GetData()
{
    const QImage image = systemClipboard().image();
    return image.isNull() ? Picture() : Picture(image);
}

} // namespace platform::Clipboard
