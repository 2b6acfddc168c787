#pragma once

#include "common_dialog.h"
#include "control.h"
#include "menu_item.h"

#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QMap>

#include <span>

namespace platform {

class Form;

// Geometry is in twips (1/1440 inch), from the top left of the client area.
struct ControlDefinition {
    const char *name;
    ControlKind kind;
    int left, top, width, height;
    int tabIndex;
    const char16_t *text; // initial text of a text box; nullptr for none
    // What a screen reader says of the control: its name, and what it is
    // for and where.
    const char16_t *accessibleName;
    const char16_t *accessibleDescription;
};

enum class MenuLevel { TopLevel, Item };

// The standard command an item stands for, if any. Text boxes route their
// own cut, copy and paste keys and context-menu entries to the items with
// these roles.
enum class MenuRole { None, Cut, Copy, Paste };

// An item with a non-negative index belongs to a control array: the items
// of one array share their name and click entry, which receives the index.
struct MenuDefinition {
    const char *name;
    int index; // -1 unless the item is part of a control array
    MenuLevel level;
    const char16_t *caption; // "-" makes a separator
    QKeySequence::StandardKey shortcut;
    MenuRole role;
    void (*click)(Form &form, qint16 index); // nullptr: no handler
};

struct CommonDialogDefinition {
    const char *name;
    CommonDialog::Settings settings;
};

struct FormDefinition {
    const char *name;
    const char16_t *caption;
    int clientWidth, clientHeight; // twips
    std::span<const ControlDefinition> controls;
    std::span<const MenuDefinition> menus;
    std::span<const CommonDialogDefinition> dialogs;
    void (*load)(Form &form); // nullptr: no handler
    // The window's icon, a name in the desktop's icon theme; nullptr: none.
    const char *icon;
};

// Converts twips to device-independent pixels (15 twips make one).
int twipsToPixels(int twips);

// A window built from a FormDefinition. Menu choices reach the click
// entries through dispatch(), so a failing handler is reported and the
// window stays usable.
class Form : public QMainWindow {
    Q_OBJECT
public:
    explicit Form(const FormDefinition &definition, QWidget *parent = nullptr);
    ~Form() override;

protected:
    bool event(QEvent *event) override;

public:
    // Raises Load; returns false when it failed (the error was reported).
    bool load();

    // Shows the window, activates it and puts the focus on the first
    // control in tab order.
    void showAndFocus();

    // Members by name; an unknown name raises RuntimeError.
    MenuItem menuItem(const char *name, int index = -1) const;
    CommonDialog &commonDialog(const char *name) const;
    QWidget *control(const char *name) const;

    // The content control that last had the focus; see Screen::ActiveControl().
    QWidget *activeControl() const { return m_activeControl; }

private:
    void buildControls();
    void buildMenus();
    void routeEditKeys();
    void noteFocusChange(QWidget *now);
    void finishStartUp();
    QString itemKey(const char *name, int index) const;

    const FormDefinition &m_definition;
    QMap<QString, QAction *> m_items;
    QMap<MenuRole, QAction *> m_roles;
    QMap<QString, CommonDialog *> m_dialogs;
    QMap<QString, QWidget *> m_controls;
    QList<QWidget *> m_tabOrder;
    QPointer<QWidget> m_activeControl;
    bool m_painted = false;
    QMetaObject::Connection m_focusTracking;
};

} // namespace platform
