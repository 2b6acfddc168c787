/*
 * Keeps the total length beside the pieces, so joining them can reserve its space once.
 */
#include "text.h"

#include <utility>

namespace platform {

Text::Text(QString whole) : m_size(whole.size())
{
    if (!whole.isEmpty())
        m_pieces.push_back(std::move(whole));
}

Text::Text(std::vector<QString> pieces) : m_pieces(std::move(pieces))
{
    for (const QString &piece : m_pieces)
        m_size += piece.size();
}

QString Text::toString() const
{
    // A lone piece shares its data with the result; no characters are copied.
    if (m_pieces.size() == 1)
        return m_pieces.front();
    QString whole;
    whole.reserve(m_size);
    for (const QString &piece : m_pieces)
        whole += piece;
    return whole;
}

std::vector<QString> Text::takePieces()
{
    // isEmpty() reads only this count, so it must drop with the pieces.
    m_size = 0;
    return std::exchange(m_pieces, {});
}

} // namespace platform
