// The system clipboard as the window system serves it: what this program
// offers other programs, and what it reads of theirs.
#pragma once

#include "content.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform::backend {

// A read of another program's clipboard data.
struct ReadRequest {
    // The types wanted, best first, in the window system's names; the first
    // one the owner offers is read.
    QList<QByteArray> types;
    // More bytes than this are refused, and reading stops as soon as it is
    // clear that there are more.
    qsizetype limit = 0;
    // How long the owner may take to answer each question before it is
    // taken as not answering: the list of its types, each piece after the
    // first.
    qint64 answerMs = 0;
    // How long it may take to start sending the data itself: a program may
    // make it only when asked (a picture encoded on its GUI thread).
    qint64 firstBytesMs = 0;
    // How long the whole read may take, however it trickles in.
    qint64 totalMs = 0;
    // Turns what was read into what the caller wants (text from its bytes),
    // on the reader's thread, so that the GUI thread need not; may be empty.
    std::function<void(struct ReadResult &)> prepare;
};

struct ReadResult {
    enum class Status {
        Read,        // `bytes` of `type`, whole
        NoneOffered, // no owner, or none of the types wanted
        NoAnswer,    // the owner did not answer in time
        TooSlow,     // the owner kept sending past the whole read's time
        TooLarge,    // the owner has more than the limit
        OwnerGone,   // the owner went away before it had sent everything
        Failed,      // the owner refused, or the window system failed
    };
    Status status = Status::NoneOffered;
    QByteArray type;
    QByteArray bytes;
    // What the request's prepare() made of the bytes, if it made anything:
    // text, in pieces that follow one another.
    std::vector<QString> text;
    // A word about what failed, for the report; may be empty.
    QString detail;
};

// Ends `result` of `request` as every reader does, on the reader's thread:
// its prepare() is run on what was read.
inline void prepareResult(const ReadRequest &request, ReadResult &result)
{
    if (request.prepare && result.status == ReadResult::Status::Read)
        request.prepare(result);
}

// A read under way on a thread of its own. Destroying it stops the read
// promptly, and `done` is then never called.
class PendingRead {
public:
    virtual ~PendingRead() = default;
    // Who owns what is being read, as far as known so far ("xclip", say);
    // empty when unknown. May be called while the read goes on.
    virtual QString ownerName() const = 0;
};

// One window system's clipboard.
class ClipboardService {
public:
    virtual ~ClipboardService() = default;

    virtual WindowSystem windowSystem() const = 0;

    // Puts `content` on the clipboard for other programs, replacing whatever
    // was there, and keeps it until another program takes the clipboard.
    // Raises RuntimeError when the clipboard cannot be had.
    virtual void offer(std::shared_ptr<const ClipboardContent> content) = 0;

    // Whether `content`, offered last, still holds the clipboard.
    virtual bool holds(const ClipboardContent &content) const = 0;

    // Starts reading another program's data. `done` is called once, on the
    // GUI thread from its event loop, with the result.
    virtual std::unique_ptr<PendingRead> read(const ReadRequest &request,
                                              std::function<void(ReadResult)> done) = 0;
};

// The service in use: one a test has installed, else the window system's.
// Null before the window system's has been started.
ClipboardService *clipboardService();

// Makes `service` the window system's (the runtime does this at start-up);
// the caller keeps ownership.
void setWindowSystemClipboardService(ClipboardService *service);

// Installs `service` in place of the window system's (null restores it)
// and returns the one it replaces, which may be null. The caller keeps
// ownership.
ClipboardService *installClipboardService(ClipboardService *service);

} // namespace platform::backend
