/*
 * Loads and shows the program's main form for a test, waits until its window is active, and then
 * finds controls and menu items by name for the test to drive.
 */
#include "form_fixture.h"

#include "app/frm_menu.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

FormFixture::FormFixture()
{
    m_form = std::make_unique<platform::Form>(frmMenuDefinition());
    QVERIFY(m_form->load());
    m_form->showAndFocus();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

FormFixture::~FormFixture()
{
    m_form.reset();
    // Nothing of a test outlives it on the clipboard.
    QGuiApplication::clipboard()->clear();
}

platform::TextBox *FormFixture::textBox(const char *name) const
{
    // The cast gives null if the control is of another class.
    return qobject_cast<platform::TextBox *>(m_form->control(name));
}

platform::PictureBox *FormFixture::pictureBox(const char *name) const
{
    return qobject_cast<platform::PictureBox *>(m_form->control(name));
}

QAction *FormFixture::action(const char *name, int index) const
{
    return m_form->menuItem(name, index).action();
}

void FormFixture::focus(const char *name)
{
    QWidget *control = m_form->control(name);
    control->setFocus(Qt::MouseFocusReason);
    // Runs the event loop while it waits, as focus may arrive only with later events.
    QTRY_COMPARE(QApplication::focusWidget(), control);
}

void FormFixture::choose(const char *name, int index)
{
    action(name, index)->trigger();
}
