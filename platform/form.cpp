#include "form.h"

#include "backend/widgets/error_report.h"
#include "backend/widgets/picture_box.h"
#include "backend/widgets/program_style.h"
#include "backend/widgets/text_box.h"
#include "backend/widgets/waiting.h"

#include "control_access.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenuBar>
#include <QProxyStyle>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// The menu bar's button for menus that do not fit shows an icon that
// takes loading the image plugins to make, a good part of the time to the
// first frame. Until the first frame is shown, the style gives it none.
class FirstFrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // The flag belongs to the application's style, not to one form, so a form built after the
    // first frame gets the real icon straight away.
    bool shown = false;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option,
                       const QWidget *widget) const override
    {
        if (!shown && icon == SP_ToolBarHorizontalExtensionButton)
            return {};
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

FirstFrameStyle *firstFrameStyle()
{
    auto *style = dynamic_cast<FirstFrameStyle *>(QApplication::style());
    if (!style) {
        style = new FirstFrameStyle(new ProgramStyle);
        QApplication::setStyle(style);
    }
    return style;
}

// The icon from the desktop's theme, or else from the icon folders of the
// prefix the program was installed to.
QIcon themeIcon(const QString &name)
{
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    // Each size that exists on disk is added to the same icon. If none does, the icon returned is
    // still null.
    const QDir icons(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons/hicolor"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file = icons.filePath(QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(name));
        if (QFileInfo::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

} // namespace

// Adding 7 before the division rounds non-negative lengths to the nearest pixel: 112 twips give
// 119 / 15 = 7, and 113 give 120 / 15 = 8.
int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

// Only a reference to the definition is kept, and the menu handlers refer to its entries, so the
// definition and its tables must outlive the form.
Form::Form(const FormDefinition &definition, QWidget *parent)
    : QMainWindow(parent), m_definition(definition)
{
    setObjectName(QLatin1StringView(definition.name));
    setWindowTitle(QString::fromUtf16(definition.caption));
    // Must come before buildMenus(), because creating the menu bar already asks the style for the
    // extension button's icon.
    firstFrameStyle();
    buildMenus();
    buildControls();
    routeEditKeys();
    m_focusTracking = connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { noteFocusChange(now); });
    for (const CommonDialogDefinition &dialog : definition.dialogs)
        m_dialogs.insert(QLatin1StringView(dialog.name), new CommonDialog(dialog.settings, this));
}

Form::~Form()
{
    // Destroying the controls moves the focus, which would reach a form
    // that is no longer whole.
    disconnect(m_focusTracking);
}

void Form::buildControls()
{
    auto *canvas = new QWidget(this);
    int right = m_definition.clientWidth;
    int bottom = m_definition.clientHeight;
    // The window opens large enough to show every control, with the margin
    // the controls keep at the top left.
    int margin = std::numeric_limits<int>::max();
    // Without controls the margin stays at the integer maximum, but the loop that adds it does not
    // run then either.
    for (const ControlDefinition &definition : m_definition.controls)
        margin = std::min({margin, definition.left, definition.top});
    std::vector<std::pair<int, QWidget *>> byTabIndex;

    for (const ControlDefinition &definition : m_definition.controls) {
        QWidget *widget = nullptr;
        switch (definition.kind) {
        case ControlKind::TextBox: {
            auto *box = new TextBox(canvas);
            if (definition.text)
                box->setText(QString::fromUtf16(definition.text));
            widget = box;
            break;
        }
        case ControlKind::PictureBox:
            widget = new PictureBox(canvas);
            break;
        }
        widget->setObjectName(QLatin1StringView(definition.name));
        widget->setAccessibleName(QString::fromUtf16(definition.accessibleName));
        widget->setAccessibleDescription(QString::fromUtf16(definition.accessibleDescription));
        widget->setGeometry(twipsToPixels(definition.left), twipsToPixels(definition.top),
                            twipsToPixels(definition.width), twipsToPixels(definition.height));
        m_controls.insert(widget->objectName(), widget);
        byTabIndex.emplace_back(definition.tabIndex, widget);
        // These sums stay in twips until the end. A control at left 120 and 3000 wide, with a
        // margin of 120, needs 3240 twips, or 216 pixels; a larger client width in the definition
        // wins.
        right = std::max(right, definition.left + definition.width + margin);
        bottom = std::max(bottom, definition.top + definition.height + margin);
    }

    // The sort is stable, so controls that share a tab index keep their order in the definition.
    std::stable_sort(byTabIndex.begin(), byTabIndex.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[tabIndex, widget] : byTabIndex)
        m_tabOrder.append(widget);
    for (qsizetype i = 1; i < m_tabOrder.size(); ++i)
        QWidget::setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);

    canvas->setMinimumSize(twipsToPixels(right), twipsToPixels(bottom));
    setCentralWidget(canvas);
    // The hint covers the menu bar as well as the canvas's minimum size, so the bar takes no room
    // from the controls.
    resize(minimumSizeHint());
}

void Form::buildMenus()
{
    menuBar()->setNativeMenuBar(false);
    QMenu *current = nullptr;
    for (const MenuDefinition &definition : m_definition.menus) {
        const QString caption = QString::fromUtf16(definition.caption);
        QAction *action = nullptr;
        if (definition.level == MenuLevel::TopLevel) {
            current = menuBar()->addMenu(caption);
            action = current->menuAction();
        } else if (!current) {
            qFatal("Menu item %s comes before any menu", definition.name);
        } else if (caption == u"-") {
            action = current->addSeparator();
        } else {
            action = current->addAction(caption);
            if (definition.shortcut != QKeySequence::UnknownKey)
                action->setShortcuts(definition.shortcut);
        }
        action->setObjectName(itemKey(definition.name, definition.index));
        m_items.insert(action->objectName(), action);
        if (definition.role != MenuRole::None)
            m_roles.insert(definition.role, action);
        if (definition.click) {
            connect(action, &QAction::triggered, this, [this, action, &definition] {
                // A command chosen while another waits for another program
                // replaces it: the waiting one gives up, and this one runs
                // once it has.
                if (Waiting *waiting = Waiting::current()) {
                    waiting->abandon();
                    QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
                    return;
                }
                dispatch([&] { definition.click(*this, qint16(definition.index)); });
            });
        }
    }
    // F10 opens the first menu, as it does in the desktops' own programs;
    // Alt pressed alone highlights it (the program's style shows the bar's
    // current menu while the bar has the keyboard).
    auto *menuKey = new QAction(this);
    menuKey->setShortcut(Qt::Key_F10);
    connect(menuKey, &QAction::triggered, this, [this] {
        const QList<QAction *> menus = menuBar()->actions();
        const auto first = std::find_if(menus.begin(), menus.end(),
                                        [](QAction *menu) { return menu->isVisible() && menu->isEnabled(); });
        if (first != menus.end())
            menuBar()->setActiveAction(*first);
    });
    addAction(menuKey);
}

bool Form::event(QEvent *event)
{
    // Closing the window ends a wait for another program at once.
    if (event->type() == QEvent::Close) {
        if (Waiting *waiting = Waiting::current())
            waiting->abandon();
    }
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        QMetaObject::invokeMethod(this, &Form::finishStartUp, Qt::QueuedConnection);
    }
    return QMainWindow::event(event);
}

// What the first frame does not need waits until it is shown.
void Form::finishStartUp()
{
    FirstFrameStyle *style = firstFrameStyle();
    // Must be set before the icon is requested below, or the style would again return an empty
    // one.
    style->shown = true;
    if (auto *extension = menuBar()->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button")))
        extension->setIcon(style->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, menuBar()));
    if (m_definition.icon)
        setWindowIcon(themeIcon(QString::fromLatin1(m_definition.icon)));
}

// A role that no menu item has yields a null action here.
void Form::routeEditKeys()
{
    for (QWidget *control : std::as_const(m_tabOrder)) {
        if (auto *box = qobject_cast<TextBox *>(control))
            box->setEditActions(m_roles.value(MenuRole::Cut), m_roles.value(MenuRole::Copy),
                                m_roles.value(MenuRole::Paste));
    }
}

void Form::noteFocusChange(QWidget *now)
{
    // Focus that moves to nothing, or to a widget outside the tab order, leaves the last control
    // remembered. A command can thus still act on the control used before the focus moved.
    if (now && m_tabOrder.contains(now))
        m_activeControl = now;
}

QString Form::itemKey(const char *name, int index) const
{
    // Builders and lookups share this key: name "a" with index 2 becomes "a(2)", while a negative
    // index gives plain "a".
    const QString key = QLatin1StringView(name);
    return index < 0 ? key : key + u'(' + QString::number(index) + u')';
}

bool Form::load()
{
    // A form without a load handler counts as loaded; with one, any result but Completed counts as
    // failure.
    if (!m_definition.load)
        return true;
    return dispatch([this] { m_definition.load(*this); }) == DispatchResult::Completed;
}

void Form::showAndFocus()
{
    show();
    raise();
    activateWindow();
    if (!m_tabOrder.isEmpty()) {
        // Recorded directly because the focus signal may arrive only once the window becomes
        // active, and activeControl() should have an answer before that.
        m_activeControl = m_tabOrder.first();
        m_activeControl->setFocus(Qt::OtherFocusReason);
    }
}

MenuItem Form::menuItem(const char *name, int index) const
{
    QAction *action = m_items.value(itemKey(name, index));
    if (!action)
        throw RuntimeError(QStringLiteral("窗体中没有菜单项“%1”。").arg(itemKey(name, index)));
    return MenuItem(action);
}

CommonDialog &Form::commonDialog(const char *name) const
{
    CommonDialog *dialog = m_dialogs.value(QLatin1StringView(name));
    if (!dialog)
        throw RuntimeError(QStringLiteral("窗体中没有对话框部件“%1”。").arg(QLatin1StringView(name)));
    return *dialog;
}

QWidget *Form::control(const char *name) const
{
    QWidget *widget = m_controls.value(QLatin1StringView(name));
    if (!widget)
        throw RuntimeError(QStringLiteral("窗体中没有控件“%1”。").arg(QLatin1StringView(name)));
    return widget;
}

namespace Screen {

Control ActiveControl()
{
    // The form of the active window, which may be one of its dialogs; when
    // no window of the program is active, the one form there is.
    for (QWidget *window = QApplication::activeWindow(); window; window = window->parentWidget()) {
        // Walking up the parents leads from a dialog to the form that owns it.
        if (auto *form = qobject_cast<Form *>(window))
            return controlFor(form->activeControl());
    }
    Form *only = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<Form *>(window)) {
            // With two or more forms and none active, the choice would be arbitrary, so an empty
            // Control is returned.
            if (only)
                return {};
            only = form;
        }
    }
    return only ? controlFor(only->activeControl()) : Control();
}

} // namespace Screen

} // namespace platform
