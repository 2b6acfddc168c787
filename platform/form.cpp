#include "form.h"

#include "error_report.h"
#include "picture_box.h"
#include "text_box.h"

#include <QAction>
#include <QMenuBar>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace platform {

int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

// Accessible names and descriptions ------------------------------------------

namespace {

// Where a control lies within the area all controls cover, in the words a
// screen reader speaks: the side on which it stands out from the middle most.
QString placeWithin(const ControlDefinition &control, std::span<const ControlDefinition> all)
{
    int left = std::numeric_limits<int>::max(), top = left, right = 0, bottom = 0;
    for (const ControlDefinition &other : all) {
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.left + other.width);
        bottom = std::max(bottom, other.top + other.height);
    }
    const int dx = 2 * control.left + control.width - (left + right);
    const int dy = 2 * control.top + control.height - (top + bottom);
    if (std::abs(dx) > std::abs(dy))
        return dx < 0 ? QStringLiteral("左侧") : QStringLiteral("右侧");
    return dy < 0 ? QStringLiteral("上方") : QStringLiteral("下方");
}

// Names a control for screen readers by its kind and the number its name ends
// in ("Text2" is 文本框2), and says where it is and what it takes.
void describeForScreenReaders(QWidget *widget, const ControlDefinition &control,
                              std::span<const ControlDefinition> all)
{
    QString number = QLatin1StringView(control.name);
    while (!number.isEmpty() && !number.front().isDigit())
        number.remove(0, 1);
    const QString place = placeWithin(control, all);
    switch (control.kind) {
    case ControlKind::TextBox:
        widget->setAccessibleName(QStringLiteral("文本框") + number);
        widget->setAccessibleDescription(
            QStringLiteral("窗口%1的多行文本框，只粘贴文本，不粘贴图像").arg(place));
        break;
    case ControlKind::PictureBox:
        widget->setAccessibleName(QStringLiteral("图片框") + number);
        widget->setAccessibleDescription(
            QStringLiteral("窗口%1的图片框，只粘贴图像，不粘贴文本").arg(place));
        break;
    }
}

} // namespace

// -----------------------------------------------------------------------------

Form::Form(const FormDefinition &definition, QWidget *parent)
    : QMainWindow(parent), m_definition(definition)
{
    setObjectName(QLatin1StringView(definition.name));
    setWindowTitle(QString::fromUtf16(definition.caption));
    buildMenus();
    buildControls();
    for (const CommonDialogDefinition &dialog : definition.dialogs)
        m_dialogs.insert(QLatin1StringView(dialog.name), new CommonDialog(dialog.settings, this));
}

Form::~Form() = default;

void Form::buildControls()
{
    auto *canvas = new QWidget(this);
    int right = m_definition.clientWidth;
    int bottom = m_definition.clientHeight;
    // The window opens large enough to show every control, with the margin
    // the controls keep at the top left.
    int margin = std::numeric_limits<int>::max();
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
        describeForScreenReaders(widget, definition, m_definition.controls);
        widget->setGeometry(twipsToPixels(definition.left), twipsToPixels(definition.top),
                            twipsToPixels(definition.width), twipsToPixels(definition.height));
        m_controls.insert(widget->objectName(), widget);
        byTabIndex.emplace_back(definition.tabIndex, widget);
        right = std::max(right, definition.left + definition.width + margin);
        bottom = std::max(bottom, definition.top + definition.height + margin);
    }

    std::stable_sort(byTabIndex.begin(), byTabIndex.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[tabIndex, widget] : byTabIndex)
        m_tabOrder.append(widget);
    for (qsizetype i = 1; i < m_tabOrder.size(); ++i)
        QWidget::setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);

    QAction *cut = nullptr, *copy = nullptr, *paste = nullptr;
    for (QAction *action : std::as_const(m_items)) {
        const QKeySequence primary = action->shortcut();
        if (primary.isEmpty())
            continue;
        if (QKeySequence::keyBindings(QKeySequence::Cut).value(0) == primary)
            cut = action;
        else if (QKeySequence::keyBindings(QKeySequence::Copy).value(0) == primary)
            copy = action;
        else if (QKeySequence::keyBindings(QKeySequence::Paste).value(0) == primary)
            paste = action;
    }
    for (TextBox *box : canvas->findChildren<TextBox *>())
        box->setEditActions(cut, copy, paste);

    canvas->setMinimumSize(twipsToPixels(right), twipsToPixels(bottom));
    setCentralWidget(canvas);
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
        if (definition.click) {
            connect(action, &QAction::triggered, this, [this, &definition] {
                dispatch([&] { definition.click(*this, qint16(definition.index)); });
            });
        }
    }
}

QString Form::itemKey(const char *name, int index) const
{
    const QString key = QLatin1StringView(name);
    return index < 0 ? key : key + u'(' + QString::number(index) + u')';
}

bool Form::load()
{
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
        m_tabOrder.first()->setFocus(Qt::OtherFocusReason);
        Screen::noteFocus(m_tabOrder.first());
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

} // namespace platform
