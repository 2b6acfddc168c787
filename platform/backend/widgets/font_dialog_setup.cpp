#include "font_dialog_setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDialog>
#include <QGridLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace platform::font_dialog_setup {

namespace {

// Sizes from `bottom` to `top` points, with at most one decimal after a
// dot. What could still become such a size, "10." or an empty entry, is
// intermediate; any other key is refused.
class SizeValidator : public QValidator {
public:
    SizeValidator(int bottom, int top, QObject *parent) : QValidator(parent), m_bottom(bottom), m_top(top) {}

    State validate(QString &input, int &) const override
    {
        static const QRegularExpression form(QStringLiteral("^[0-9]{0,3}(\\.[0-9]?)?$"));
        if (!form.match(input).hasMatch())
            return Invalid;
        const bool fraction = input.contains(u'.');
        // QString's number conversion is the C locale's: the dot is the
        // decimal point whatever the user's locale.
        const double value = input.endsWith(u'.') ? input.chopped(1).toDouble() : input.toDouble();
        if (value > m_top)
            return Invalid;
        if (input.isEmpty() || input.endsWith(u'.'))
            return Intermediate;
        if (value < m_bottom)
            return fraction ? Invalid : Intermediate; // "0" may become "05"
        return Acceptable;
    }

private:
    int m_bottom;
    int m_top;
};

// Keeps Qt's own size entry, hidden, fed with the whole size nearest to
// ours, so that the dialog's size list and its choice of sizes for another
// face or style follow it; the sample then gets our size, fraction and all,
// and the dialog's current font is the sample's.
class FractionalSizes : public QObject {
public:
    FractionalSizes(QFontDialog &dialog, QLineEdit *qtEntry, QListView *sizeList, QLineEdit *sample,
                    QLineEdit *entry) :
        QObject(&dialog), m_qtEntry(qtEntry), m_sizeList(sizeList), m_sample(sample), m_entry(entry)
    {
        connect(entry, &QLineEdit::textEdited, this, [this] {
            if (m_entry->hasAcceptableInput())
                take(m_entry->text().toDouble());
        });
        // The size list picked another size, or its arrow keys did.
        connect(qtEntry, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (!m_feeding)
                adopt(text);
        });
        // Another face or style: Qt sets the sample's size from its own
        // entry, quietly; it keeps the size it was fed unless that face has
        // only some sizes to offer.
        connect(&dialog, &QFontDialog::currentFontChanged, this, [this] {
            if (m_qtEntry->text() != m_fed)
                adopt(m_qtEntry->text());
            else
                showInSample();
        });
        entry->installEventFilter(this);
    }

    void start(double size)
    {
        m_entry->setText(QString::number(size, 'g', 6));
        if (m_entry->hasAcceptableInput())
            take(size);
        else
            adopt(m_qtEntry->text());
    }

protected:
    // Up, Down, Page Up and Page Down move through the size list, as in
    // Qt's own entry.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_entry && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
                QApplication::sendEvent(m_sizeList, event);
                m_entry->selectAll();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void take(double size)
    {
        m_size = size;
        m_fed = QString::number(std::lround(size));
        m_feeding = true;
        m_qtEntry->setText(m_fed);
        m_feeding = false;
        showInSample();
    }

    void adopt(const QString &text)
    {
        m_fed = text;
        m_size = text.toDouble();
        m_entry->setText(text);
        showInSample();
    }

    void showInSample()
    {
        if (m_size <= 0)
            return;
        QFont font = m_sample->font();
        if (font.pointSizeF() != m_size) {
            font.setPointSizeF(m_size);
            m_sample->setFont(font);
        }
        // No size of the list is the one chosen.
        if (m_size != std::round(m_size))
            m_sizeList->clearSelection();
    }

    QLineEdit *m_qtEntry;
    QListView *m_sizeList;
    QLineEdit *m_sample;
    QLineEdit *m_entry;
    double m_size = 0;
    QString m_fed;
    bool m_feeding = false;
};

// A note below the dialog says what the entry refused until the next key
// it takes.
void noteRefusedKeys(QGridLayout &grid, QLineEdit *entry, int bottom, int top)
{
    auto *note = new QLabel(QStringLiteral("字号是 %1 到 %2 之间的数，可带一位小数，例如 10.5。").arg(bottom).arg(top),
                            entry->parentWidget());
    note->setObjectName(QStringLiteral("sizeNote"));
    QPalette colours = note->palette();
    colours.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
    note->setPalette(colours);
    QSizePolicy keepRoom = note->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    note->setSizePolicy(keepRoom);
    note->hide();
    grid.addWidget(note, grid.rowCount(), 0, 1, grid.columnCount());
    QObject::connect(entry, &QLineEdit::inputRejected, note, [note] {
        note->show();
        QApplication::beep();
    });
    QObject::connect(entry, &QLineEdit::textEdited, note, &QWidget::hide);
}

// A style's name in Chinese: the whole name as translated, or else its
// first word and the rest, each translated; the name as it is when any part
// has no translation.
QString chineseStyleName(const QString &name)
{
    const QByteArray source = name.toUtf8();
    const QString whole = QCoreApplication::translate("FontStyle", source.constData());
    if (whole != name)
        return whole;
    const qsizetype space = name.indexOf(u' ');
    if (space <= 0)
        return name;
    const QString first = name.first(space);
    const QString rest = name.sliced(space + 1);
    const QString firstShown = chineseStyleName(first);
    const QString restShown = chineseStyleName(rest);
    if (firstShown == first || restShown == rest)
        return name;
    return firstShown + u' ' + restShown;
}

class ChineseStyleNames : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override
    {
        return value.metaType() == QMetaType::fromType<QString>() ? chineseStyleName(value.toString())
                                                                   : QStyledItemDelegate::displayText(value, locale);
    }
};

} // namespace

void takeFractionalSizes(QFontDialog &dialog, float initialSize)
{
    // Qt's entry is the one with a whole-number validator; its list is the
    // one below it, its label the one it is the buddy of.
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    QLineEdit *qtEntry = nullptr;
    for (auto *edit : dialog.findChildren<QLineEdit *>())
        if (qobject_cast<const QIntValidator *>(edit->validator()))
            qtEntry = edit;
    auto *sample = dialog.findChild<QLineEdit *>(QStringLiteral("qt_fontDialog_sampleEdit"));
    if (!grid || !qtEntry || !sample || grid->indexOf(qtEntry) < 0)
        return;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(qtEntry), &row, &column, &rowSpan, &columnSpan);
    QLayoutItem *below = grid->itemAtPosition(row + 1, column);
    auto *sizeList = below ? qobject_cast<QListView *>(below->widget()) : nullptr;
    QLabel *label = nullptr;
    for (auto *candidate : dialog.findChildren<QLabel *>())
        if (candidate->buddy() == qtEntry)
            label = candidate;
    if (!sizeList || !label)
        return;

    const auto *given = qobject_cast<const QIntValidator *>(qtEntry->validator());
    auto *entry = new QLineEdit(&dialog);
    entry->setObjectName(QStringLiteral("sizeEntry"));
    entry->setValidator(new SizeValidator(given->bottom(), given->top(), entry));
    entry->setFocusPolicy(qtEntry->focusPolicy());
    grid->addWidget(entry, row, column, rowSpan, columnSpan);
    qtEntry->hide();
    // Whatever gives Qt's entry the focus, a click in the size list among
    // them, gives it to ours.
    qtEntry->setFocusProxy(entry);
    label->setBuddy(entry);
    noteRefusedKeys(*grid, entry, given->bottom(), given->top());

    auto *sizes = new FractionalSizes(dialog, qtEntry, sizeList, sample, entry);
    sizes->start(std::isfinite(initialSize) ? std::round(double(initialSize) * 10) / 10 : 0.0);
}

void showChineseWords(QFontDialog &dialog)
{
    // The face's and the style's fields are read-only and hand the focus to
    // their lists; the style's come second, left to right.
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    QList<std::pair<int, QLineEdit *>> fields;
    for (auto *edit : dialog.findChildren<QLineEdit *>()) {
        const int index = grid ? grid->indexOf(edit) : -1;
        if (index < 0 || !edit->isReadOnly() || !qobject_cast<QListView *>(edit->focusProxy()))
            continue;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        fields.append({column, edit});
    }
    std::sort(fields.begin(), fields.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (fields.size() == 2) {
        QLineEdit *styleField = fields.at(1).second;
        auto *styleList = static_cast<QListView *>(styleField->focusProxy());
        styleList->setItemDelegate(new ChineseStyleNames(styleList));
        const auto showInChinese = [styleField](const QString &text) {
            const QString shown = chineseStyleName(text);
            if (shown != text)
                styleField->setText(shown);
        };
        QObject::connect(styleField, &QLineEdit::textChanged, styleField, showInChinese);
        showInChinese(styleField->text());
    }

    if (auto *sample = dialog.findChild<QLineEdit *>(QStringLiteral("qt_fontDialog_sampleEdit")))
        sample->setText(QCoreApplication::translate("FontDialog", sample->text().toUtf8().constData()));
}

} // namespace platform::font_dialog_setup
