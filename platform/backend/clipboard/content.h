// What this program puts on the clipboard, as every window system offers it.
#pragma once

#include "encoded_data.h"
#include "selection_transfers.h"

#include "platform/backend/pictures/picture.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform::backend {

enum class WindowSystem { X11, Wayland, Other };

// What a Cut or Copy put on the clipboard, made once: the text or picture
// itself, which a Paste within the program gets back as it went on, and the
// types other programs are offered for it, best first, each with the bytes
// behind it, made off the GUI thread. The X11 and the Wayland services
// serve this list as it is; neither adds a type of data or reorders it.
// Empty content (the start-up emptying, a Copy of an empty picture box)
// offers no type: the clipboard is owned, with nothing on it.
class ClipboardContent {
public:
    enum class Kind { Empty, Text, Picture };

    struct Type {
        QByteArray name; // a MIME type, or an X11 target name such as UTF8_STRING
        std::shared_ptr<const EncodedData> data;
        // Where the type is offered. GTK on X11 asks for
        // text/plain;charset=utf-8 before anything else, listed or not, and
        // turns the CR LF of that form into LF; refused there, it asks for
        // UTF8_STRING, which it keeps as it is.
        bool onX11 = true;
        bool onWayland = true;
    };

    // Told, on a worker thread, why a picture's PNG could not be made.
    using FailureHandler = std::function<void(const QString &reason)>;

    static std::shared_ptr<const ClipboardContent> empty();
    // Raises std::bad_alloc when there is no room for the text's UTF-8.
    static std::shared_ptr<const ClipboardContent> ofText(QString text);
    // A null picture gives empty content.
    static std::shared_ptr<const ClipboardContent> ofPicture(Picture picture, FailureHandler failed);

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    const Picture &picture() const { return m_picture; }

    // Every type offered on `system`, in order.
    QList<QByteArray> typesOn(WindowSystem system) const;
    // The bytes of `name` as offered on `system`; null for a type not offered there.
    std::shared_ptr<const EncodedData> find(QByteArrayView name, WindowSystem system) const;
    const std::vector<Type> &types() const { return m_types; }

private:
    ClipboardContent() = default;

    Kind m_kind = Kind::Empty;
    QString m_text;
    Picture m_picture;
    std::vector<Type> m_types;
};

// Text under this many UTF-16 units is converted to UTF-8 at once, on the
// calling thread: a unit takes at most three bytes, so its UTF-8 fits one
// X11 chunk, which goes to other programs in one piece, and converting it
// takes well under a millisecond. Longer text is converted by a worker
// while it is offered.
inline constexpr qsizetype kTextConvertedAtOnce = SelectionTransfers::kChunk / 3;

} // namespace platform::backend
