#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QObject;

namespace platform::backend {

// Clipboard data's bytes in one format, as other programs are given them
// (a picture in a file format, text in UTF-8), made away from the GUI
// thread. Whoever serves them asks whether they are there yet and, if not,
// is told when they are, so that nothing on the GUI thread waits for an
// encoder. Every function may be called on any thread.
class EncodedData {
public:
    virtual ~EncodedData() = default;

    // Whether the bytes are all made, or making them has failed; never waits.
    virtual bool isFinished() const = 0;
    // The bytes, waiting until they are made; empty when making them failed.
    virtual QByteArray bytes() const = 0;
    // The bytes made so far, which are final: a reader may be given them
    // while the rest is made. They stay valid and unchanged while this
    // lives; once isFinished(), they are all the bytes, or none when making
    // them failed. Never waits.
    virtual QByteArrayView readyBytes() const = 0;
    // Calls `more` once, on any thread, as soon as more than `have` bytes
    // are ready or isFinished() is true (at once, when that is so already).
    // It must not call back into this object.
    virtual void whenMoreThan(qsizetype have, std::function<void()> more) const = 0;
    // Calls `finished` once, on `context`'s thread and from its event loop,
    // when isFinished() has become true (soon, when it already is).
    virtual void whenFinished(QObject *context, std::function<void()> finished) const = 0;
};

// The callbacks of whenMoreThan() and whenFinished() that an EncodedData
// still owes. Not locked: its owner uses it under its own lock, and runs
// what take() hands back once that is released.
class PendingCallbacks {
public:
    void addReader(qsizetype have, std::function<void()> more) { m_readers.emplace_back(have, std::move(more)); }
    void addWaiter(QObject *context, std::function<void()> finished)
    {
        m_waiters.emplace_back(context, std::move(finished));
    }

    struct Due {
        std::vector<std::function<void()>> readers;
        std::vector<std::pair<QObject *, std::function<void()>>> waiters;
        // Calls the readers here, and the waiters on their contexts' threads.
        void run();
    };
    // Takes the readers that `ready` bytes satisfy, or all of them and the
    // waiters once `finished`.
    Due take(qsizetype ready, bool finished);

private:
    std::vector<std::pair<qsizetype, std::function<void()>>> m_readers;
    std::vector<std::pair<QObject *, std::function<void()>>> m_waiters;
};

// Calls `finished` on `context`'s thread, from its event loop.
void callLater(QObject *context, std::function<void()> finished);

// Bytes that exist already, such as a file's own.
std::shared_ptr<const EncodedData> finishedData(QByteArray bytes);

// Clipboard data that holds a picture of ours implements this too: the
// formats other programs are offered for it, best first, and where the
// bytes of each come from. Nothing else of the picture is offered, so that
// no request for another format can make anyone encode it on the GUI thread.
class PictureOffer {
public:
    virtual ~PictureOffer() = default;
    virtual QStringList servedFormats() const = 0;
    // Null for a format not served.
    virtual std::shared_ptr<const EncodedData> encoded(const QString &format) const = 0;
};

// Clipboard data that holds text of ours implements this too when the text
// is large: its UTF-8, made from the moment of the copy, which whoever
// serves the text to other programs sends as it is made.
class TextOffer {
public:
    virtual ~TextOffer() = default;
    // Null for text small enough to go out whole.
    virtual std::shared_ptr<const EncodedData> utf8() const = 0;
};

} // namespace platform::backend
