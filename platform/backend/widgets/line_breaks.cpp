#include "line_breaks.h"

#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::line_breaks {

namespace {

// Values of the two properties. CR LF, the break a typed Return makes, is
// the absence of the boundary's property, so that most boundaries share the
// document's plain format. A soft boundary is a boundary of its own kind.
enum Kind : int { CrLf = 0, Lf, Cr, ParagraphSeparator, FrameStart, FrameEnd, Soft };
// On a boundary character: its break.
constexpr int kBreakProperty = QTextFormat::UserProperty + 1;
// On a line separator: the break it stands for, if it stands for one.
constexpr int kPackedProperty = QTextFormat::UserProperty + 2;

// Qt's markers for the start and end of a frame, which a document also
// treats as block boundaries.
constexpr char16_t kFrameStart = 0xFDD0;
constexpr char16_t kFrameEnd = 0xFDD1;
constexpr char16_t kBoundary = QChar::ParagraphSeparator;
constexpr char16_t kLineSeparator = QChar::LineSeparator;

const std::array<QString, 7> kBreakText = {
    QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r"),
    QString(QChar::ParagraphSeparator), QString(QChar(kFrameStart)), QString(QChar(kFrameEnd)), QString()};

// Characters a piece of inserted text holds at most, so that inserting
// needs no copy of the whole text.
constexpr qsizetype kPieceChars = 64 * 1024;
// Characters of a piece of the text given that an unfinished line from the
// piece before is joined with at a time.
constexpr qsizetype kJoinChars = 32 * 1024;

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

struct Break {
    qsizetype at;     // where it starts, or the text's size when there is none
    Kind kind;
    qsizetype length; // 0 when there is none
};

Break nextBreak(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (!mayBreak(text[i].unicode()))
            continue;
        if (const auto [kind, length] = breakAt(text, i); length)
            return {i, kind, length};
    }
    return {text.size(), CrLf, 0};
}

Kind kindOf(const QVariant &stored, Kind absent)
{
    if (!stored.isValid())
        return absent;
    const int value = stored.toInt();
    return value >= CrLf && value <= Soft ? Kind(value) : absent;
}

Kind boundaryKind(const QTextCharFormat &format)
{
    return kindOf(format.property(kBreakProperty), CrLf);
}

std::optional<Kind> packedKind(const QTextCharFormat &format)
{
    if (!format.hasProperty(kPackedProperty))
        return std::nullopt;
    const Kind kind = kindOf(format.property(kPackedProperty), CrLf);
    return kind == Soft ? CrLf : kind;
}

// `format` as text of ours goes in with: a boundary in it carries
// `boundary`, a line separator in it `packed` (or nothing, as the text's
// own).
QTextCharFormat formatFor(QTextCharFormat format, Kind boundary, std::optional<Kind> packed)
{
    if (boundary == CrLf)
        format.clearProperty(kBreakProperty);
    else
        format.setProperty(kBreakProperty, int(boundary));
    if (packed)
        format.setProperty(kPackedProperty, int(*packed));
    else
        format.clearProperty(kPackedProperty);
    return format;
}

// Where to end a paragraph inside a line of `text`, at or a little before
// `at` (0 < at < text.size()): never between the two halves of a
// surrogate pair, and where there is one nearby, not inside a grapheme
// (a letter and its marks).
qsizetype cutBefore(QStringView text, qsizetype at)
{
    constexpr qsizetype window = 32;
    const qsizetype from = qMax<qsizetype>(0, at - window);
    const QString part = text.sliced(from, qMin(text.size() - from, 2 * window)).toString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, part);
    graphemes.setPosition(int(at - from));
    if (graphemes.isAtBoundary())
        return at;
    const qsizetype before = graphemes.toPreviousBoundary();
    if (before > 0)
        return from + before;
    if (text[at].isLowSurrogate() && text[at - 1].isHighSurrogate() && at > 1)
        return at - 1;
    return at;
}

// Puts text into the document in pieces: each piece goes in with one
// character format, so its boundaries all carry one break, and so do its
// packed breaks; a piece that holds the text's own line separators holds
// no packed ones.
class Writer {
public:
    Writer(QTextCursor &cursor, QTextCharFormat base) : m_cursor(cursor), m_base(std::move(base))
    {
        m_piece.reserve(kPieceChars + 1);
    }

    void put(QStringView text)
    {
        while (!text.isEmpty()) {
            if (m_piece.size() >= kPieceChars)
                flush();
            const qsizetype length = qMin(text.size(), kPieceChars - m_piece.size());
            QStringView part = text.first(length);
            // The text's own line separators need a piece without packed
            // breaks.
            const qsizetype own = part.indexOf(QChar(kLineSeparator));
            if (own >= 0) {
                part = part.first(own + 1);
                if (m_packed)
                    flush();
                m_ownSeparators = true;
            }
            m_piece += part;
            text = text.sliced(part.size());
        }
    }

    void packedBreak(Kind kind)
    {
        if (m_ownSeparators || (m_packed && *m_packed != kind))
            flush();
        m_packed = kind;
        m_piece += QChar(kLineSeparator);
    }

    void boundary(Kind kind)
    {
        if (m_boundary && *m_boundary != kind)
            flush();
        m_boundary = kind;
        m_piece += QChar(kBoundary);
        ++m_boundaries;
    }

    void flush()
    {
        if (m_piece.isEmpty())
            return;
        m_cursor.insertText(m_piece, formatFor(m_base, m_boundary.value_or(CrLf), m_packed));
        // The document keeps the piece and one more character for each
        // boundary it makes.
        m_stored += m_piece.size() + m_boundaries;
        m_piece.resize(0);
        m_boundaries = 0;
        m_boundary.reset();
        m_packed.reset();
        m_ownSeparators = false;
    }

    qsizetype stored() const { return m_stored; }

private:
    QTextCursor &m_cursor;
    const QTextCharFormat m_base;
    QString m_piece;
    qsizetype m_boundaries = 0;
    std::optional<Kind> m_boundary;
    std::optional<Kind> m_packed;
    bool m_ownSeparators = false;
    qsizetype m_stored = 0;
};

// Writes one line's characters into the paragraph that already holds
// `length` characters of this text, ending paragraphs with soft boundaries
// where the line would make them too long.
void writeLine(Writer &out, QStringView line, qsizetype &length)
{
    while (line.size() > kMaxParagraph - length) {
        const qsizetype room = qMax<qsizetype>(1, kMaxParagraph - length);
        const qsizetype cut = cutBefore(line, room);
        out.put(line.first(cut));
        out.boundary(Soft);
        length = 0;
        line = line.sliced(cut);
    }
    out.put(line);
    length += line.size();
}

// The characters cutBefore() looks at after its position, at most.
constexpr qsizetype kCutLookahead = 64;

// Writes the start of a line whose end has not come yet: the paragraphs it
// fills up, each cut where writeLine() would cut it once the whole line is
// there. Returns how many of its characters were written.
qsizetype writeLineStart(Writer &out, QStringView line, qsizetype &length)
{
    qsizetype done = 0;
    for (;;) {
        const QStringView rest = line.sliced(done);
        const qsizetype room = qMax<qsizetype>(1, kMaxParagraph - length);
        if (rest.size() <= room || room + kCutLookahead > rest.size())
            return done;
        const qsizetype cut = cutBefore(rest, room);
        out.put(rest.first(cut));
        out.boundary(Soft);
        length = 0;
        done += cut;
    }
}

// Lays out lines one after another: each break between two lines becomes a
// boundary, or a packed break when the lines are packed and the next one
// fits in the paragraph.
class LineWriter {
public:
    LineWriter(Writer &out, bool packed) : m_out(out), m_packed(packed) {}

    // Writes the lines of `text`, which goes on from where the text before
    // it ended. Unless it is the end of the text, what its last line leaves
    // to write, and a CR that ends it, are given back, to go before what
    // follows; at most a paragraph and a little more.
    QString write(QStringView text, bool end)
    {
        for (qsizetype i = 0;;) {
            const Break next = nextBreak(text, i);
            const bool endsInCr = next.length && next.kind == Cr && next.at + 1 == text.size();
            if (!end && (!next.length || endsInCr))
                return text.sliced(i + lineStart(text.sliced(i, next.at - i))).toString();
            line(text.sliced(i, next.at - i));
            if (!next.length)
                return {};
            m_pending = next.kind;
            m_breakPending = true;
            i = next.at + next.length;
        }
    }

private:
    void line(QStringView line)
    {
        placeBreak(line.size());
        writeLine(m_out, line, m_length);
    }

    // The start of a line whose end has not come yet: writes as much of it
    // as line() would write whatever follows, and returns how many of its
    // characters that is.
    qsizetype lineStart(QStringView line)
    {
        if (m_breakPending && m_packed && m_length + 1 + line.size() <= kMaxPackedParagraph)
            return 0; // whether its break packs waits for the line's length
        placeBreak(line.size());
        return writeLineStart(m_out, line, m_length);
    }

    // The break before a line of `size` characters joins it to the
    // paragraph when the lines are packed and it fits.
    void placeBreak(qsizetype size)
    {
        if (!std::exchange(m_breakPending, false))
            return;
        if (m_packed && m_length + 1 + size <= kMaxPackedParagraph) {
            m_out.packedBreak(m_pending);
            ++m_length;
        } else {
            m_out.boundary(m_pending);
            m_length = 0;
        }
    }

    Writer &m_out;
    const bool m_packed;
    // Characters in the paragraph being written, as far as this text goes.
    qsizetype m_length = 0;
    // The break after the line before, not yet written.
    bool m_breakPending = false;
    Kind m_pending = CrLf;
};

qsizetype countBreaks(QStringView text, qsizetype enough)
{
    qsizetype count = 0;
    for (Break at = nextBreak(text, 0); at.length && count < enough; at = nextBreak(text, at.at + at.length))
        ++count;
    return count;
}

// The breaks in the text that `pieces` make one after another, counted up
// to `enough`: a CR ending one piece and an LF starting the next are one.
qsizetype countBreaks(const std::vector<QString> &pieces, qsizetype enough)
{
    qsizetype count = 0;
    bool afterCr = false;
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            continue;
        if (afterCr && piece.front() == u'\n')
            --count;
        count += countBreaks(piece, enough - count + 1);
        if (count > enough)
            break;
        afterCr = piece.back() == u'\r';
    }
    return count;
}

struct Cut {
    int position;
    // The packed break at `position` that becomes a boundary; none for a
    // soft boundary inserted there.
    std::optional<Kind> packed;
};

// The document positions of the packed breaks in `block`, with their kinds.
std::vector<std::pair<int, Kind>> packedBreaks(const QTextBlock &block)
{
    std::vector<std::pair<int, Kind>> breaks;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const std::optional<Kind> kind = packedKind(fragment.charFormat());
        if (!kind)
            continue;
        const QString text = fragment.text();
        for (qsizetype i = text.indexOf(QChar(kLineSeparator)); i >= 0;
             i = text.indexOf(QChar(kLineSeparator), i + 1))
            breaks.emplace_back(fragment.position() + int(i), *kind);
    }
    return breaks;
}

// Where `block` must be split, if it holds more than a paragraph may.
std::optional<Cut> overflow(const QTextBlock &block)
{
    const int length = block.length() - 1;
    if (length <= kMaxPackedParagraph)
        return std::nullopt;
    const std::vector<std::pair<int, Kind>> breaks = packedBreaks(block);
    if (!breaks.empty()) {
        const int middle = block.position() + length / 2;
        auto best = breaks.front();
        for (const auto &candidate : breaks)
            if (std::abs(candidate.first - middle) < std::abs(best.first - middle))
                best = candidate;
        return Cut{best.first, best.second};
    }
    if (length <= kMaxParagraph)
        return std::nullopt;
    return Cut{block.position() + int(cutBefore(block.text(), kMaxParagraph)), std::nullopt};
}

// Text read out of the document, written straight into its buffer.
class Output {
public:
    explicit Output(qsizetype expected) : m_text(expected, Qt::Uninitialized)
    {
        m_at = reinterpret_cast<char16_t *>(m_text.data());
    }

    void append(QStringView part)
    {
        room(part.size());
        std::copy(part.utf16(), part.utf16() + part.size(), m_at);
        m_at += part.size();
    }

    // `part` with each line separator in it written as `replacement`.
    void appendReplacing(QStringView part, QStringView replacement)
    {
        room(part.size() * qMax<qsizetype>(1, replacement.size()));
        char16_t *out = m_at;
        qsizetype done = 0;
        for (qsizetype i = part.indexOf(QChar(kLineSeparator)); i >= 0;
             i = part.indexOf(QChar(kLineSeparator), done)) {
            out = std::copy(part.utf16() + done, part.utf16() + i, out);
            out = std::copy(replacement.utf16(), replacement.utf16() + replacement.size(), out);
            done = i + 1;
        }
        m_at = std::copy(part.utf16() + done, part.utf16() + part.size(), out);
    }

    QString take()
    {
        m_text.resize(m_at - reinterpret_cast<char16_t *>(m_text.data()));
        return std::move(m_text);
    }

private:
    void room(qsizetype more)
    {
        char16_t *const base = reinterpret_cast<char16_t *>(m_text.data());
        const qsizetype used = m_at - base;
        if (m_text.size() - used >= more)
            return;
        m_text.resize(qMax(used + more, m_text.size() + m_text.size() / 2));
        m_at = reinterpret_cast<char16_t *>(m_text.data()) + used;
    }

    QString m_text;
    char16_t *m_at = nullptr;
};

// The packed kind of each character format, looked up once per format: a
// long text has a few formats and millions of fragments.
class PackedKinds {
public:
    std::optional<Kind> of(const QTextFragment &fragment)
    {
        const int formatIndex = fragment.charFormatIndex();
        for (const auto &[index, kind] : m_seen)
            if (index == formatIndex)
                return kind;
        const std::optional<Kind> kind = packedKind(fragment.charFormat());
        m_seen.emplace_back(formatIndex, kind);
        return kind;
    }

private:
    std::vector<std::pair<int, std::optional<Kind>>> m_seen;
};

// The text of `block`, which starts at `start`, from `from` to `to`, its
// packed breaks read back as their breaks.
void appendContent(Output &result, const QTextBlock &block, int start, int from, int to, PackedKinds &kinds)
{
    const QString content = block.text();
    const QStringView part = QStringView(content).sliced(from - start, to - from);
    if (!part.contains(QChar(kLineSeparator))) {
        result.append(part);
        return;
    }
    // A block's fragments follow one another from its start.
    int position = start;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int low = qMax(from, position);
        position += fragment.length();
        const int high = qMin(to, position);
        if (high <= low)
            continue;
        const QStringView piece = QStringView(content).sliced(low - start, high - low);
        if (const std::optional<Kind> kind = kinds.of(fragment))
            result.appendReplacing(piece, kBreakText[*kind]);
        else
            result.append(piece);
    }
}

QString textOf(const QTextDocument &document, int start, int end)
{
    Output result(end - start + (end - start) / 16);
    PackedKinds kinds;
    // Runs of lines share a boundary format; look each up once.
    int formatIndex = -1;
    Kind kind = CrLf;
    QTextBlock block = document.findBlock(start);
    // Blocks follow one another: each starts where the one before ended.
    for (int blockStart = block.position(); block.isValid(); block = block.next()) {
        const int boundary = blockStart + block.length() - 1;
        const int from = qMax(start, blockStart);
        const int to = qMin(end, boundary);
        if (to > from)
            appendContent(result, block, blockStart, from, to, kinds);
        if (boundary >= end)
            break;
        blockStart = boundary + 1;
        // A boundary's character format is the next block's character
        // format.
        const QTextBlock next = block.next();
        if (next.charFormatIndex() != formatIndex) {
            formatIndex = next.charFormatIndex();
            kind = boundaryKind(next.charFormat());
        }
        result.append(kBreakText[kind]);
    }
    return result.take();
}

// Reading a long text in parts: at most this many threads, each with at
// least this many characters.
constexpr qsizetype kMaxReadingThreads = 16;
constexpr qsizetype kReadPerThread = 256 * 1024;

// Calls work(0) to work(count - 1), on as many threads (on this one alone
// when no more can be started), and throws what the first that failed
// threw, once all have ended.
template <typename Work>
void inParallel(size_t count, const Work &work)
{
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&](size_t i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    size_t started = 1;
    try {
        for (; started < count; ++started)
            threads.emplace_back(run, started);
    } catch (const std::system_error &) {
    }
    run(0);
    for (std::thread &thread : threads)
        thread.join();
    for (size_t i = started; i < count; ++i)
        run(i);
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace

bool hasBreak(QStringView text)
{
    return nextBreak(text, 0).length != 0;
}

qsizetype positionsFor(qsizetype size)
{
    // Each soft boundary ends a paragraph of at least kMaxParagraph - 32
    // characters, and the fitting at the two ends adds at most two more.
    return size + size / (kMaxParagraph / 2) + 2;
}

qsizetype insert(QTextCursor &cursor, QStringView text)
{
    return insert(cursor, std::vector<QString>{QString::fromRawData(text.data(), text.size())});
}

qsizetype insert(QTextCursor &cursor, std::vector<QString> pieces)
{
    QTextCharFormat base = cursor.charFormat();
    base.clearProperty(kBreakProperty);
    base.clearProperty(kPackedProperty);
    const bool packed = countBreaks(pieces, kPackedFromBreaks) >= kPackedFromBreaks;

    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int from = cursor.position();
    Writer out(cursor, base);
    LineWriter lines(out, packed);
    // The line the pieces so far leave unfinished, and a CR at their end
    // that may be the start of a CR LF.
    QString unfinished;
    // No pieces at all are an empty text, written as one empty piece.
    for (std::size_t p = 0; p < pieces.size() || p == 0; ++p) {
        const bool last = p + 1 >= pieces.size();
        const QString piece = p < pieces.size() ? std::exchange(pieces[p], QString()) : QString();
        QStringView rest = piece;
        // The unfinished line goes on in this piece: it is finished in a
        // short copy of the two, and the rest of the piece read in place.
        while (!unfinished.isEmpty() && !rest.isEmpty()) {
            const qsizetype taken = qMin(rest.size(), kJoinChars);
            const QString joined = std::exchange(unfinished, QString()) + rest.first(taken).toString();
            rest = rest.sliced(taken);
            unfinished = lines.write(joined, false);
        }
        if (unfinished.isEmpty())
            unfinished = lines.write(rest, last);
        else if (last)
            lines.write(std::exchange(unfinished, QString()), true);
        // The piece goes as soon as it is in.
    }
    out.flush();
    // The cursor ends after the text; a soft boundary that fitting the
    // paragraphs puts right there goes after it, not before.
    int end = cursor.position();
    const qsizetype stored = out.stored() + fit(*cursor.document(), from, end, &end);
    cursor.setPosition(end);
    cursor.endEditBlock();
    return stored;
}

bool fits(const QTextDocument &document, int from, int to)
{
    for (QTextBlock block = document.findBlock(from); block.isValid(); block = block.next()) {
        if (overflow(block))
            return false;
        if (block.position() + block.length() > to)
            break;
    }
    return true;
}

qsizetype fit(QTextDocument &document, int from, int to, int *end)
{
    qsizetype stored = 0;
    QTextBlock block = document.findBlock(from);
    while (block.isValid()) {
        const std::optional<Cut> cut = overflow(block);
        if (!cut) {
            if (block.position() + block.length() > to)
                break;
            block = block.next();
            continue;
        }
        const int start = block.position();
        QTextCursor cursor(&document);
        cursor.setPosition(cut->position);
        if (cut->packed) {
            // The packed break becomes the boundary, with the same break.
            cursor.setPosition(cut->position + 1, QTextCursor::KeepAnchor);
            cursor.insertText(QString(QChar(kBoundary)), formatFor(cursor.charFormat(), *cut->packed, std::nullopt));
        } else {
            cursor.insertText(QString(QChar(kBoundary)), formatFor(cursor.charFormat(), Soft, std::nullopt));
            ++to;
            if (end && cut->position < *end)
                ++*end;
        }
        stored += 2;
        block = document.findBlock(start);
    }
    return stored;
}

QString text(const QTextDocument &document, int start, int end)
{
    if (end <= start)
        return {};
    // A long text is read in parts at once, each from a block's start to
    // the next part's; the document is only read meanwhile, as the caller
    // waits.
    const int parts = int(std::min<qsizetype>(
        {kMaxReadingThreads, qsizetype(QThread::idealThreadCount()), (end - start) / kReadPerThread}));
    if (parts < 2)
        return textOf(document, start, end);
    std::vector<int> cuts{start};
    for (int i = 1; i < parts; ++i) {
        const int at = document.findBlock(start + int(qint64(end - start) * i / parts)).position();
        if (at > cuts.back() && at < end)
            cuts.push_back(at);
    }
    cuts.push_back(end);
    const size_t count = cuts.size() - 1;
    std::vector<QString> pieces(count);
    inParallel(count, [&](size_t i) { pieces[i] = textOf(document, cuts[i], cuts[i + 1]); });
    std::vector<qsizetype> offsets{0};
    for (const QString &piece : pieces)
        offsets.push_back(offsets.back() + piece.size());
    QString whole(offsets.back(), Qt::Uninitialized);
    char16_t *const out = reinterpret_cast<char16_t *>(whole.data());
    inParallel(count, [&](size_t i) {
        std::copy(pieces[i].utf16(), pieces[i].utf16() + pieces[i].size(), out + offsets[i]);
        pieces[i] = QString();
    });
    return whole;
}

bool startsInsideLine(const QTextBlock &block)
{
    return block.isValid() && block.position() > 0 && boundaryKind(block.charFormat()) == Soft;
}

std::pair<int, int> lineAround(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid())
        return {position, position};
    // Back to the break before `position`, across soft boundaries; the
    // packed breaks of a block come in document order.
    int start = block.position();
    for (QTextBlock part = block; part.isValid(); part = part.previous()) {
        std::optional<int> after;
        for (const auto &[at, kind] : packedBreaks(part))
            if (at < position)
                after = at + 1;
        if (after) {
            start = *after;
            break;
        }
        start = part.position();
        if (!startsInsideLine(part))
            break;
    }
    // On to the break that ends the line.
    int end = block.position() + block.length() - 1;
    for (QTextBlock part = block; part.isValid(); part = part.next()) {
        std::optional<int> at;
        for (const auto &[breakAt, kind] : packedBreaks(part)) {
            if (breakAt >= position) {
                at = breakAt;
                break;
            }
        }
        if (at) {
            end = *at;
            break;
        }
        end = part.position() + part.length() - 1;
        if (!startsInsideLine(part.next()))
            break;
    }
    return {start, end};
}

} // namespace platform::line_breaks
