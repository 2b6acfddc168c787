// The hand-over of our clipboard to a clipboard manager as the program ends.
#include "clipboard_manager.h"

#include "connection.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>

namespace platform::backend {

namespace {

// The hand-over ends when the manager says it is done; else once
// kHandOverStartMs have passed and it has asked for nothing for
// kHandOverQuietMs, and in any case after kHandOverLimitMs. A manager that
// never answers must not keep the program from ending.
constexpr qint64 kHandOverStartMs = 2'500;
constexpr qint64 kHandOverQuietMs = 1'000;
constexpr qint64 kHandOverLimitMs = 10'000;

// Ends `loop` when the manager answers the request made for `window`.
class ManagerAnswer : public QAbstractNativeEventFilter {
public:
    ManagerAnswer(xcb_window_t window, xcb_atom_t manager, QEventLoop &loop)
        : m_window(window), m_manager(manager), m_loop(loop)
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_SELECTION_NOTIFY)
            return false;
        const auto &notify = *reinterpret_cast<xcb_selection_notify_event_t *>(event);
        if (notify.requestor != m_window || notify.selection != m_manager)
            return false;
        m_loop.quit();
        return true;
    }

private:
    xcb_window_t m_window;
    xcb_atom_t m_manager;
    QEventLoop &m_loop;
};

// Asks `manager`'s owner to keep the clipboard, and runs the event loop
// until it is done. A manager that has taken the clipboard over keeps it;
// else it is given up.
void handOverTo(xcb_connection_t *connection, xcb_atom_t manager, QClipboard &clipboard,
                const std::function<qint64()> &msSinceLastRequest)
{
    const xcb_atom_t clipboardAtom = internAtom(connection, "CLIPBOARD");
    const xcb_window_t owner = selectionOwner(connection, clipboardAtom);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(connection, window, manager, internAtom(connection, "SAVE_TARGETS"),
                          internAtom(connection, "MENUDESIGN_SAVE_TARGETS"), XCB_CURRENT_TIME);
    xcb_flush(connection);

    QEventLoop loop;
    ManagerAnswer answer(window, manager, loop);
    qGuiApp->installNativeEventFilter(&answer);
    QElapsedTimer since;
    since.start();
    QTimer check;
    check.setInterval(50);
    QObject::connect(&check, &QTimer::timeout, [&] {
        // Requests from before the hand-over do not count.
        const bool quiet = std::min(since.elapsed(), msSinceLastRequest()) >= kHandOverQuietMs;
        if ((since.elapsed() >= kHandOverStartMs && quiet) || since.elapsed() >= kHandOverLimitMs)
            loop.quit();
    });
    check.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    qGuiApp->removeNativeEventFilter(&answer);
    xcb_destroy_window(connection, window);
    if (selectionOwner(connection, clipboardAtom) == owner)
        clipboard.clear(QClipboard::Clipboard);
}

} // namespace

void handOverToClipboardManager(xcb_connection_t *connection, const std::function<qint64()> &msSinceLastRequest)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    if (clipboard->ownsClipboard()) {
        const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
        if (selectionOwner(connection, manager) != XCB_NONE)
            handOverTo(connection, manager, *clipboard, msSinceLastRequest);
    }
    // Qt would ask the manager, and wait for it, for owning the primary
    // selection alone.
    if (clipboard->ownsSelection())
        clipboard->clear(QClipboard::Selection);
    xcb_flush(connection);
}

} // namespace platform::backend
