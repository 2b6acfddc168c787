/*
 * Handles a modal widget from timers, which keep running while the caller is held up in the
 * widget's own event loop. One timer looks for the widget and schedules the answer; the other
 * closes what is still open when time is up.
 */
#include "modal_answerer.h"

#include <QApplication>
#include <QDialog>

ModalAnswerer::ModalAnswerer(Answer answer, int timeoutMs) : m_answer(std::move(answer))
{
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_poll.start();
    m_failSafe.setSingleShot(true);
    connect(&m_failSafe, &QTimer::timeout, this, [this] {
        m_poll.stop();
        // m_answered turns null when its widget is destroyed, so null or hidden both mean that the
        // answer closed it.
        if (m_fired && (!m_answered || !m_answered->isVisible()))
            return;
        m_timedOut = true;
        // Closing one modal widget can bring another beneath it to the front.
        while (QWidget *modal = QApplication::activeModalWidget())
            reject(modal);
    });
    m_failSafe.start(timeoutMs);
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    m_poll.stop();
    m_fired = true;
    // Answer from the event loop of the dialog itself, once it has shown.
    QTimer::singleShot(0, modal, [this, modal = QPointer<QWidget>(modal)] {
        if (modal)
            m_answer(modal);
        // Set after the answer, so that it is null if the answer destroyed the widget.
        m_answered = modal;
    });
}

void ModalAnswerer::accept(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->accept();
    else
        modal->close();
}

void ModalAnswerer::reject(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}
