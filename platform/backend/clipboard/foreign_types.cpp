// What is asked of other programs' clipboards, and how their text is read.
#include "foreign_types.h"

#include "compound_text.h"

#include <QStringDecoder>

#include <algorithm>

namespace platform::backend {

QList<QByteArray> textTypesWanted(WindowSystem system)
{
    // On X11 UTF8_STRING comes first: GTK owners give their
    // text/plain;charset=utf-8 with every line break turned into CR LF.
    // On Wayland the types are the owner's own, and GTK gives plain
    // text/plain with every character outside ASCII escaped, so there the
    // charset form comes first.
    if (system == WindowSystem::Wayland)
        return {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"};
    return {"UTF8_STRING", "text/plain", "text/plain;charset=utf-8", "COMPOUND_TEXT", "STRING", "TEXT"};
}

std::vector<QString> textOf(const QByteArray &type, QByteArray bytes)
{
    if (type == "COMPOUND_TEXT")
        return {fromCompoundText(bytes)};
    // STRING and TEXT are Latin-1 by the book, but owners such as xsel put
    // their bytes there as they have them, UTF-8 today: bytes that are
    // valid UTF-8 are read as that, as Qt reads them.
    if (type == "STRING" || type == "TEXT") {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        return {utf8.hasError() ? QString::fromLatin1(bytes) : text};
    }
    return fromUtf8InPieces(std::move(bytes));
}

namespace {

// glibc maps a block of this size or more afresh, whatever it has learnt
// of the sizes a program frees, and gives it back to the system as soon as
// it is freed; smaller ones it may keep in the arena of the thread that
// made them. A piece of text is made on the reader's thread and let go on
// the GUI thread, so the pieces kept there would stay until the end, some
// 60 MB of them for 100 MiB of text.
constexpr qsizetype kAlwaysMappedBytes = 32 * 1024 * 1024;
// Pieces of at least this many bytes are given room for kAlwaysMappedBytes,
// of which only the part the text takes is ever touched.
constexpr qsizetype kMappedFromBytes = 1024 * 1024;

// `bytes` decoded as `utf8` decodes them, in a block of its own mapping
// when the text is long.
QString decodePiece(QStringDecoder &utf8, QByteArrayView bytes)
{
    const qsizetype room = utf8.requiredSpace(bytes.size());
    const qsizetype units = qsizetype(sizeof(QChar)) * room >= kMappedFromBytes
        ? qMax(room, kAlwaysMappedBytes / qsizetype(sizeof(QChar)))
        : room;
    QString piece(units, Qt::Uninitialized);
    const QChar *const end = utf8.appendToBuffer(piece.data(), bytes);
    piece.truncate(end - piece.constData());
    return piece;
}

} // namespace

std::vector<QString> fromUtf8InPieces(QByteArray bytes, qsizetype pieceBytes)
{
    // A piece holds at least the bytes a character may take.
    pieceBytes = qMax<qsizetype>(pieceBytes, 4);
    std::vector<QString> pieces;
    while (bytes.size() > pieceBytes) {
        // A piece starts where the decoding of the whole would start afresh:
        // at a byte that does not continue a character, or at the fourth
        // continuing byte in a row, which no character can take.
        qsizetype cut = bytes.size() - pieceBytes;
        for (int ahead = 0; ahead < 3 && (uchar(bytes.at(cut)) & 0xC0) == 0x80; ++ahead)
            ++cut;
        // A byte order mark that starts the whole goes, as Qt reads it;
        // one that only starts a piece is a character of the text.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        pieces.push_back(decodePiece(utf8, QByteArrayView(bytes).sliced(cut)));
        // Shrinking the bytes gives back the memory of those just decoded.
        bytes.truncate(cut);
        bytes.squeeze();
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    pieces.push_back(decodePiece(utf8, bytes));
    bytes = QByteArray();
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

QList<QByteArray> pictureTypesWanted()
{
    // Qt programs offer their pictures as application/x-qt-image too, in a
    // file format of their choosing.
    return {"image/png", "image/bmp", "image/x-bmp", "image/jpeg", "image/gif", "image/x-MS-bmp",
            "image/tiff", "image/webp", "application/x-qt-image"};
}

} // namespace platform::backend
