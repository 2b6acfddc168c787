#pragma once

#include "platform/form.h"
#include "test_guards.h"

#include <QAction>
#include <QStringList>

#include <memory>

namespace platform {
class TextBox;
class PictureBox;
} // namespace platform

// The program's window, built, loaded and shown the way the runtime does it,
// with run-time errors recorded instead of shown in a message box.
class FormFixture {
public:
    FormFixture();
    ~FormFixture();

    platform::Form &form() { return *m_form; }
    platform::TextBox *textBox(const char *name) const;
    platform::PictureBox *pictureBox(const char *name) const;
    QAction *action(const char *name, int index = -1) const;

    // Gives `name` the focus as a click would, and waits until it has it.
    void focus(const char *name);
    // Chooses a menu item, as the menu or its shortcut does.
    void choose(const char *name, int index = -1);

    // Messages of the errors reported so far.
    const QStringList &errors() const { return m_errors.messages(); }

private:
    RecordedErrors m_errors;
    std::unique_ptr<platform::Form> m_form;
};
