// Waiting for another program while the window goes on taking input.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QEventLoop;
class QLabel;
class QWidget;

namespace platform {

// Runs the event loop until finish() is called or the user moves on, so
// that a command waiting for another program leaves the window as it
// always is: menus open, keys and clicks are taken, a close ends the
// program. The user moves on with Esc, another command (which the form
// runs once the waiting command has given up), the focus going to another
// control, or the window closing. After half a second the window shows
// that it waits: a busy cursor, and a note naming whose data it waits for
// as `whose` tells it.
class Waiting {
public:
    explicit Waiting(std::function<QString()> whose);
    ~Waiting();
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

    enum class Outcome { Finished, Abandoned };
    Outcome exec();
    // Ends exec() with Finished; may be called before it.
    void finish();
    // Ends exec() with Abandoned.
    void abandon();

    // The wait under way, if any.
    static Waiting *current();

private:
    class Watcher;
    void showThatItWaits();

    const std::function<QString()> m_whose;
    QEventLoop *m_loop = nullptr;
    bool m_finished = false;
    bool m_abandoned = false;
    bool m_cursorShown = false;
    QPointer<QLabel> m_note;
    std::unique_ptr<Watcher> m_watcher;
};

// Raised by a runtime call that was waiting when the user moved on; the
// event dispatch ends the handler quietly, as the user asked.
class Abandoned {};

} // namespace platform
