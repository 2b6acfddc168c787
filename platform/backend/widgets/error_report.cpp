#include "error_report.h"


#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>

namespace platform {

namespace {

ErrorReporter &currentReporter()
{
    static ErrorReporter reporter;
    return reporter;
}

// The pieces of one paragraph that a line may not break inside: a quoted
// name with the rest of its clause, a clause up to and including its
// punctuation, or a run of text up to a space. Han words have no marks
// between them, so a clause is never broken up: a path is kept whole, and
// so is every word.
QStringList unbreakablePieces(const QString &paragraph)
{
    static const QRegularExpression piece(QStringLiteral(
        "“[^”]*”[^\\s，。；：、！？“]*[，。；：、！？]?\\s*" // a quoted name
        "|[^“，。；：、！？\\s]*[，。；：、！？]\\s*"         // a clause and its mark
        "|[^“，。；：、！？\\s]+\\s*"                       // the rest, up to a space
        "|\\s+"));
    QStringList pieces;
    auto matches = piece.globalMatch(paragraph);
    while (matches.hasNext())
        pieces.append(matches.next().captured());
    return pieces;
}

// Splits a piece wider than `limit` after its path separators, so that only
// a path too long for the screen is broken, and at a folder's end.
QStringList splitAtSeparators(const QString &piece, const QFontMetrics &metrics, int limit)
{
    QStringList parts;
    QString part;
    for (QChar c : piece) {
        part += c;
        if ((c == u'\\' || c == u'/') && metrics.horizontalAdvance(part) > limit / 2) {
            parts.append(part);
            part.clear();
        }
    }
    parts.append(part);
    return parts;
}

// Breaks `message` into lines no wider than `width` where it can, at the
// ends of its pieces only; a piece wider than that has a line of its own.
QStringList laidOut(const QString &message, const QFontMetrics &metrics, int width, int limit)
{
    QStringList lines;
    for (const QString &paragraph : message.split(u'\n')) {
        QString line;
        for (const QString &whole : unbreakablePieces(paragraph)) {
            const QStringList parts = metrics.horizontalAdvance(whole) > limit
                ? splitAtSeparators(whole, metrics, limit)
                : QStringList{whole};
            for (const QString &piece : parts) {
                if (!line.isEmpty() && metrics.horizontalAdvance(line + piece.trimmed()) > width) {
                    lines.append(line.trimmed());
                    line.clear();
                }
                line += piece;
            }
        }
        lines.append(line.trimmed());
    }
    return lines;
}

// Keeps the label's column of `box` as wide as its longest line, and the
// whole box as wide as its title in a bold face with room for a window
// manager's icon and buttons. Qt's own sizing would otherwise wrap the text
// again at about half the screen's width.
void widen(QMessageBox &box, int textWidth, const QString &title)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    QLabel *label = nullptr;
    for (auto *candidate : box.findChildren<QLabel *>())
        if (candidate->text() == box.text())
            label = candidate;
    if (!grid || !label)
        return;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
    const int spare = grid->rowCount();
    grid->addItem(new QSpacerItem(textWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), spare, column);

    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int titleWidth = metrics.horizontalAdvance(title) + 8 * metrics.height();
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), spare + 1, 0,
                  1, grid->columnCount());
}

void showMessageBox(const RuntimeError &error)
{
    QWidget *window = QApplication::activeWindow();
    const QPointer<QWidget> owner = window;
    // The control the focus goes back to: the window's own focus, which a
    // menu or another window does not take from it.
    const QPointer<QWidget> focused = window ? window->focusWidget() : nullptr;
    const QString title = window ? window->window()->windowTitle()
                                 : QGuiApplication::applicationDisplayName();
    QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::Ok, window);
    box.setTextFormat(Qt::PlainText);
    // Lines of up to about thirty Han characters, broken where a reader
    // expects it; Qt would break them wherever Unicode allows, inside a path
    // or a word.
    const QFontMetrics metrics(box.font());
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const int limit = screen ? screen->availableGeometry().width() * 2 / 3 : 800;
    const int width = qMin(30 * metrics.horizontalAdvance(u'字'), limit);
    const QStringList lines = laidOut(error.message(), metrics, width, limit);
    int textWidth = 0;
    for (const QString &line : lines)
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line) + metrics.averageCharWidth());
    box.setText(QStringLiteral("运行时错误\n\n") + lines.join(u'\n'));
    widen(box, textWidth, title);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Without a window manager nobody gives the keyboard back to the window.
    if (owner)
        owner->activateWindow();
    if (focused)
        focused->setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace

void reportError(const RuntimeError &error)
{
    if (const ErrorReporter &reporter = currentReporter())
        reporter(error);
    else
        showMessageBox(error);
}

ErrorReporter setErrorReporter(ErrorReporter reporter)
{
    return std::exchange(currentReporter(), std::move(reporter));
}

} // namespace platform
