#pragma once

#include <QString>

#include <vector>

namespace platform {

// A text as the clipboard gives it: in pieces that follow one another.
// Wherever a QString is wanted it reads as one, the pieces joined. Set as a
// text box's SelText it goes in piece by piece, each let go once it is in,
// so that a long text read from another program is never whole in memory
// beside the text box's own copy of it.
class Text {
public:
    Text() = default;
    Text(QString whole);
    explicit Text(std::vector<QString> pieces);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    QString toString() const;
    operator QString() const { return toString(); }

    // The pieces, taken out of the text, which is empty afterwards.
    std::vector<QString> takePieces();

private:
    std::vector<QString> m_pieces;
    qsizetype m_size = 0;
};

} // namespace platform
