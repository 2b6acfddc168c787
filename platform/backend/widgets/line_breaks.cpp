#include "line_breaks.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <array>

namespace platform::line_breaks {

namespace {

// Values of the boundary's property. CR LF, the break a typed Return makes,
// is the absence of the property, so that most boundaries share the
// document's plain format.
enum Kind : int { CrLf = 0, Lf, Cr, ParagraphSeparator, FrameStart, FrameEnd };
constexpr int kBreakProperty = QTextFormat::UserProperty + 1;

// Qt's markers for the start and end of a frame, which a document also
// treats as block boundaries.
constexpr char16_t kFrameStart = 0xFDD0;
constexpr char16_t kFrameEnd = 0xFDD1;

const std::array<QString, 6> kBreakText = {
    QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r"),
    QString(QChar::ParagraphSeparator), QString(QChar(kFrameStart)), QString(QChar(kFrameEnd))};

// The kind and length of the break at `i`, or a length of 0 when there is
// none.
std::pair<Kind, qsizetype> breakAt(QStringView text, qsizetype i)
{
    switch (text[i].unicode()) {
    case u'\r':
        if (i + 1 < text.size() && text[i + 1] == u'\n')
            return {CrLf, 2};
        return {Cr, 1};
    case u'\n':
        return {Lf, 1};
    case QChar::ParagraphSeparator:
        return {ParagraphSeparator, 1};
    case kFrameStart:
        return {FrameStart, 1};
    case kFrameEnd:
        return {FrameEnd, 1};
    default:
        return {CrLf, 0};
    }
}

bool mayBreak(char16_t ch)
{
    return ch <= u'\r' || ch == QChar::ParagraphSeparator || (ch & 0xFFFE) == kFrameStart;
}

QTextCharFormat formatFor(QTextCharFormat format, Kind kind)
{
    if (kind == CrLf)
        format.clearProperty(kBreakProperty);
    else
        format.setProperty(kBreakProperty, int(kind));
    return format;
}

} // namespace

bool hasBreak(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (mayBreak(text[i].unicode()) && breakAt(text, i).second)
            return true;
    return false;
}

void insert(QTextCursor &cursor, QStringView text)
{
    // The cursor gives each boundary it makes the format the text goes in
    // with, so the text goes in as runs of lines that end with the same
    // kind of break, each run in one call.
    const QTextCharFormat base = cursor.charFormat();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype runStart = 0;
    Kind runKind = CrLf;
    bool inRun = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!mayBreak(text[i].unicode()))
            continue;
        const auto [kind, length] = breakAt(text, i);
        if (length == 0)
            continue;
        if (inRun && kind != runKind) {
            cursor.insertText(text.mid(runStart, i - runStart).toString(), formatFor(base, runKind));
            runStart = i;
        }
        runKind = kind;
        inRun = true;
        i += length - 1;
    }
    if (runStart < text.size())
        cursor.insertText(text.mid(runStart).toString(), formatFor(base, runKind));
    cursor.endEditBlock();
}

QString text(const QTextDocument &document, int start, int end)
{
    if (end <= start)
        return {};
    QTextCursor range(const_cast<QTextDocument *>(&document));
    range.setPosition(start);
    range.setPosition(end, QTextCursor::KeepAnchor);
    const QString raw = range.selectedText();
    QString result;
    result.reserve(raw.size() + raw.size() / 32);
    qsizetype from = 0;
    int formatIndex = -1;
    Kind kind = CrLf;
    for (QTextBlock block = document.findBlock(start); block.isValid(); block = block.next()) {
        const int boundary = block.position() + block.length() - 1;
        if (boundary >= end)
            break;
        // A boundary's character format is the next block's character
        // format; runs of lines share one, so look each up once.
        const QTextBlock next = block.next();
        if (next.charFormatIndex() != formatIndex) {
            formatIndex = next.charFormatIndex();
            const QVariant stored = next.charFormat().property(kBreakProperty);
            const int value = stored.isValid() ? stored.toInt() : CrLf;
            kind = value >= CrLf && value <= FrameEnd ? Kind(value) : CrLf;
        }
        const qsizetype at = boundary - start;
        result += QStringView(raw).mid(from, at - from);
        result += kBreakText[kind];
        from = at + 1;
    }
    result += QStringView(raw).mid(from);
    return result;
}

} // namespace platform::line_breaks
