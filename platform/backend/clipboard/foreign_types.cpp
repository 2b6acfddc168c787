// What is asked of other programs' clipboards, and how their text is read.
#include "foreign_types.h"

#include "compound_text.h"

#include <QStringDecoder>

namespace platform::backend {

QList<QByteArray> textTypesWanted(WindowSystem system)
{
    // On X11 UTF8_STRING comes first: GTK owners give their
    // text/plain;charset=utf-8 with every line break turned into CR LF.
    // On Wayland the types are the owner's own, and GTK gives plain
    // text/plain with every character outside ASCII escaped, so there the
    // charset form comes first.
    if (system == WindowSystem::Wayland)
        return {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"};
    return {"UTF8_STRING", "text/plain", "text/plain;charset=utf-8", "COMPOUND_TEXT", "STRING", "TEXT"};
}

QString textOf(const QByteArray &type, const QByteArray &bytes)
{
    if (type == "COMPOUND_TEXT")
        return fromCompoundText(bytes);
    // STRING and TEXT are Latin-1 by the book, but owners such as xsel put
    // their bytes there as they have them, UTF-8 today: bytes that are
    // valid UTF-8 are read as that, as Qt reads them.
    if (type == "STRING" || type == "TEXT") {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        return utf8.hasError() ? QString::fromLatin1(bytes) : text;
    }
    return QString::fromUtf8(bytes);
}

QList<QByteArray> pictureTypesWanted()
{
    // Qt programs offer their pictures as application/x-qt-image too, in a
    // file format of their choosing.
    return {"image/png", "image/bmp", "image/x-bmp", "image/jpeg", "image/gif", "image/x-MS-bmp",
            "image/tiff", "image/webp", "application/x-qt-image"};
}

} // namespace platform::backend
