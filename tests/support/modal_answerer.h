#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// Answers the next modal widget (a dialog or a message box) that opens:
// polls for QApplication::activeModalWidget() and hands it to `answer`.
// If none opens, or the answer leaves it open, it is closed once the
// time-out has passed, so that a test cannot hang; fired() then tells.
class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QWidget *modal)>;
    explicit ModalAnswerer(Answer answer, int timeoutMs = 10000);

    bool fired() const { return m_fired; }
    bool timedOut() const { return m_timedOut; }

    // Ready-made answers.
    static void accept(QWidget *modal);
    static void reject(QWidget *modal);

private:
    void poll();


    Answer m_answer;
    QTimer m_poll;
    QTimer m_failSafe;
    QPointer<QWidget> m_answered; // still open after its answer
    bool m_fired = false;
    bool m_timedOut = false;
};

// Runs `show`, which opens a modal widget and returns when it has closed,
// with `answer` ready for that widget. True when a modal widget opened and
// was answered before the time-out.
template <typename Show>
bool answered(Show &&show, ModalAnswerer::Answer answer)
{
    ModalAnswerer answerer(std::move(answer));
    show();
    return answerer.fired() && !answerer.timedOut();
}
