#pragma once

#include "support/form_model.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QSize>
#include <QString>

class QRandomGenerator;

// The user's actions of a model walk, what the walk uses to act them out,
// and how they read in a failure message.
namespace model_walk {

using form_model::Control;

// The picture files of Insert 1 and Insert 2 and the pictures that another
// program puts on the clipboard. Every one has a size of its own.
struct PictureSource {
    QString name;
    QSize size;
    QColor colour;

    form_model::Picture picture() const { return {name, size}; }
};

extern const PictureSource kSample1;
extern const PictureSource kSample2;
extern const PictureSource kOtherPictures[3];

QImage makeImage(const PictureSource &source);
QByteArray pngOf(const PictureSource &source);

enum class Op {
    Click,       // control, at
    Tab,
    BackTab,
    TypeKeys,    // text: one key press per character
    InputMethod, // text: composed, then committed
    LineBreak,   // key
    Erase,       // key: Backspace or Delete
    Select,      // first = anchor, second = caret
    Extend,      // key
    Menu,        // command: the item's action is triggered
    MenuByMouse, // command: the menu is opened and the item clicked
    MenuByKeys,  // command: Alt and the menu's access key, then the item's
                 // access key or the arrow keys and Return
    Shortcut,    // key, command
    OtherText,   // text
    OtherPicture, // first = picture
    OtherBoth,   // text, first = picture
    OtherClear,
    Sabotage,    // first = what; changes the window behind the model's back
};

enum class Command { Cut, Copy, Paste, Insert1, Insert2 };

enum class Sabotage { Focus, Text, Caret, Picture, PasteFlag, ClipboardText, ClipboardPicture, Error };

struct Action {
    Op op;
    Control control = Control::Text1;
    QPointF at{};
    QString text{};
    int first = 0;
    int second = 0;
    QKeySequence key{};
    Command command = Command::Cut;
};

// The object name of the menu item that runs `command`.
const char *menuItemName(Command command);

// `text` in quotes, with line breaks, tabs and separators spelled out.
QString visible(const QString &text);

// One action, and a numbered list of them, as a person would read them.
QString describe(const Action &action);
QString listing(const QList<Action> &actions);

// A random action, drawn with the model's state in view so that positions
// fall inside the text; replayed on another state, positions are clamped.
Action randomAction(QRandomGenerator &random, const form_model::Form &state);

// Actions of short hand-written walks.
Action selecting(int anchor, int caret);
Action choosing(Command command);
Action pressing(QKeySequence key, Command command);
Action pressing(Op op, QKeySequence key);
Action otherProgramPuts(const QString &text);

} // namespace model_walk

Q_DECLARE_METATYPE(model_walk::Action)
