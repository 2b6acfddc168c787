#pragma once

#include "support/form_fixture.h"
#include "support/form_model.h"
#include "support/model_actions.h"

#include <QList>
#include <QString>

class QWidget;
class QWindow;

namespace platform {
class TextBox;
} // namespace platform

// A walk of user actions through the program's window, checked after every
// step against form_model::Form, and the means to bring a failing walk down
// to the actions that cause its failure.
namespace model_walk {

// One walk: a fresh window and a fresh model, moved on together.
class Walk {
public:
    const form_model::Form &state() const { return m_model; }

    // Does `action` to the window and to the model; returns what differs
    // afterwards, or an empty string.
    QString step(const Action &action);

private:
    QString check();
    QString chooseFromOpenMenu(Command command, bool withMouse);
    QString closeMenus();
    QWidget *widget(Control control);
    QWindow *window();
    platform::TextBox *focusedTextBox() const;

    FormFixture m_fixture;
    form_model::Form m_model;
};

// Where a list of actions first differs from the rules, replayed on a fresh
// window.
struct Failure {
    qsizetype step = -1; // index of the action after which the check failed
    QString mismatch;

    explicit operator bool() const { return step >= 0; }
    QString kind() const { return mismatch.section(u':', 0, 0); }
};

Failure replay(const QList<Action> &actions);

// The shortest prefix of `actions` that fails from a fresh window, found by
// halving; empty when even the whole list passes on a replay.
QList<Action> shortestFailingPrefix(const QList<Action> &actions, Failure *failure);

// Leaves out chunks of actions, then single ones, while the same kind of
// difference still shows, until nothing more can go or the time is up.
QList<Action> reduced(QList<Action> actions, Failure *failure, qint64 budgetMs);

} // namespace model_walk
