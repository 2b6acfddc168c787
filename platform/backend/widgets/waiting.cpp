// Waiting for another program while the window goes on taking input.
#include "waiting.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace platform {

namespace {

// The window shows that it waits once a wait has taken this long: shorter
// waits pass before a user would look for a sign.
constexpr int kShowAfterMs = 500;

Waiting *running = nullptr;

} // namespace

// Watches for the user moving on: Esc, the focus going to another control.
class Waiting::Watcher : public QObject {
public:
    explicit Watcher(Waiting &waiting) : m_waiting(waiting), m_focus(QApplication::focusWidget())
    {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && now != m_focus && now->window() == (m_focus ? m_focus->window() : now->window()))
                m_waiting.abandon();
        });
    }
    ~Watcher() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Esc closes an open menu, and leaves the menu bar, first, as ever;
        // with neither it ends the wait, and goes on to where it was going.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
            && !QApplication::activePopupWidget() && !QWidget::keyboardGrabber())
            m_waiting.abandon();
        return QObject::eventFilter(watched, event);
    }

private:
    Waiting &m_waiting;
    QPointer<QWidget> m_focus;
};

Waiting::Waiting(std::function<QString()> whose) : m_whose(std::move(whose)) {}

Waiting::~Waiting()
{
    if (running == this)
        running = nullptr;
    if (m_cursorShown)
        QApplication::restoreOverrideCursor();
    delete m_note;
}

Waiting *Waiting::current()
{
    return running;
}

Waiting::Outcome Waiting::exec()
{
    if (m_finished || m_abandoned)
        return m_finished ? Outcome::Finished : Outcome::Abandoned;
    Waiting *const outer = running;
    running = this;
    m_watcher = std::make_unique<Watcher>(*this);
    QEventLoop loop;
    m_loop = &loop;
    QTimer sign;
    sign.setSingleShot(true);
    QObject::connect(&sign, &QTimer::timeout, &loop, [this] { showThatItWaits(); });
    sign.start(kShowAfterMs);
    // Ends with finish() or abandon(), or when the application quits.
    loop.exec();
    m_loop = nullptr;
    m_watcher.reset();
    running = outer;
    return m_finished ? Outcome::Finished : Outcome::Abandoned;
}

void Waiting::finish()
{
    if (m_abandoned)
        return;
    m_finished = true;
    if (m_loop)
        m_loop->quit();
}

void Waiting::abandon()
{
    if (m_finished)
        return;
    m_abandoned = true;
    if (m_loop)
        m_loop->quit();
}

void Waiting::showThatItWaits()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_cursorShown = true;
    QWidget *window = QApplication::activeWindow();
    if (!window)
        return;
    const QString whose = m_whose ? m_whose() : QString();
    m_note = new QLabel(window);
    m_note->setObjectName(QStringLiteral("waitingNote"));
    m_note->setText(whose.isEmpty()
                        ? QStringLiteral("正在等待其他程序交出剪贴板中的数据……按 Esc 键可取消。")
                        : QStringLiteral("正在等待“%1”交出剪贴板中的数据……按 Esc 键可取消。").arg(whose));
    m_note->setAutoFillBackground(true);
    m_note->setBackgroundRole(QPalette::ToolTipBase);
    m_note->setForegroundRole(QPalette::ToolTipText);
    m_note->setFrameShape(QFrame::StyledPanel);
    m_note->setMargin(4);
    m_note->adjustSize();
    m_note->move(4, window->height() - m_note->height() - 4);
    m_note->show();
    m_note->raise();
}

} // namespace platform
