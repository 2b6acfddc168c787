#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

namespace platform::backend {

// A picture's bytes in one file format, as other programs are given them,
// made away from the GUI thread. Whoever serves them asks whether they are
// there yet and, if not, is told when they are, so that nothing on the GUI
// thread waits for an encoder. Every function may be called on any thread.
class EncodedPicture {
public:
    virtual ~EncodedPicture() = default;

    // Whether the bytes are all made, or making them has failed; never waits.
    virtual bool isFinished() const = 0;
    // The bytes, waiting until they are made; empty when making them failed.
    virtual QByteArray bytes() const = 0;
    // Calls `finished` once, on `context`'s thread and from its event loop,
    // when isFinished() has become true (soon, when it already is).
    virtual void whenFinished(QObject *context, std::function<void()> finished) const = 0;
};

// Bytes that exist already, such as a file's own.
std::shared_ptr<const EncodedPicture> finishedPicture(QByteArray bytes);

// Clipboard data that holds a picture of ours implements this too: the
// formats other programs are offered for it, best first, and where the
// bytes of each come from. Nothing else of the picture is offered, so that
// no request for another format can make anyone encode it on the GUI thread.
class PictureOffer {
public:
    virtual ~PictureOffer() = default;
    virtual QStringList servedFormats() const = 0;
    // Null for a format not served.
    virtual std::shared_ptr<const EncodedPicture> encoded(const QString &format) const = 0;
};

} // namespace platform::backend
