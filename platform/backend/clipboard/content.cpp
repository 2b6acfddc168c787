// What this program puts on the clipboard, as every window system offers it.
#include "content.h"

#include "png_job.h"
#include "utf8_job.h"

#include <algorithm>

namespace platform::backend {

namespace {

// Whether every character of `text` is one of Latin-1, which is what the
// X11 targets STRING and TEXT carry here.
bool isLatin1(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

bool offeredOn(const ClipboardContent::Type &type, WindowSystem system)
{
    switch (system) {
    case WindowSystem::X11:
        return type.onX11;
    case WindowSystem::Wayland:
        return type.onWayland;
    case WindowSystem::Other:
        break;
    }
    return true;
}

} // namespace

std::shared_ptr<const ClipboardContent> ClipboardContent::empty()
{
    static const std::shared_ptr<const ClipboardContent> nothing(new ClipboardContent);
    return nothing;
}

std::shared_ptr<const ClipboardContent> ClipboardContent::ofText(QString text)
{
    std::shared_ptr<ClipboardContent> content(new ClipboardContent);
    content->m_kind = Kind::Text;
    const bool small = text.size() < kTextConvertedAtOnce;
    const std::shared_ptr<const EncodedData> utf8 =
        small ? finishedData(text.toUtf8()) : std::make_shared<Utf8Job>(text);
    content->m_types = {
        {"text/plain;charset=utf-8", utf8, false, true},
        {"UTF8_STRING", utf8},
        {"text/plain", utf8},
    };
    // STRING and TEXT are Latin-1 to X11 programs and the bridges that map
    // a Wayland program's plain text/plain onto them; they are offered only
    // where they carry the text exactly, and only for short text, which is
    // quick to look through.
    if (small && isLatin1(text)) {
        const std::shared_ptr<const EncodedData> latin1 = finishedData(text.toLatin1());
        content->m_types.push_back({"TEXT", latin1, true, false});
        content->m_types.push_back({"STRING", latin1, true, false});
    }
    content->m_text = std::move(text);
    return content;
}

std::shared_ptr<const ClipboardContent> ClipboardContent::ofPicture(Picture picture, FailureHandler failed)
{
    // Known without waiting for a decode still under way.
    if (picture.size().isEmpty())
        return empty();
    std::shared_ptr<ClipboardContent> content(new ClipboardContent);
    content->m_kind = Kind::Picture;
    // The file's own bytes come first when there are any: they cost no
    // encoding and little memory, and a compositor that keeps a copy of the
    // clipboard when its owner goes (weston) keeps the first type.
    const QByteArray &format = picture.encodedFormat();
    if (format == "jpeg")
        content->m_types.push_back({"image/jpeg", finishedData(picture.encoded())});
    // A PNG file's own bytes are its PNG, read as the box shows them (no
    // orientation is taken from a PNG).
    const std::shared_ptr<const EncodedData> png = format == "png" && !picture.encoded().isEmpty()
        ? finishedData(picture.encoded())
        : std::make_shared<PngJob>(picture, std::move(failed));
    content->m_types.push_back({"image/png", png});
    // Qt programs on X11 ask for this and decode what they get as any
    // picture file.
    content->m_types.push_back({"application/x-qt-image", png, true, false});
    content->m_picture = std::move(picture);
    return content;
}

QList<QByteArray> ClipboardContent::typesOn(WindowSystem system) const
{
    QList<QByteArray> names;
    for (const Type &type : m_types) {
        if (offeredOn(type, system))
            names.append(type.name);
    }
    return names;
}

std::shared_ptr<const EncodedData> ClipboardContent::find(QByteArrayView name, WindowSystem system) const
{
    for (const Type &type : m_types) {
        if (offeredOn(type, system) && type.name == name)
            return type.data;
    }
    return nullptr;
}

} // namespace platform::backend
