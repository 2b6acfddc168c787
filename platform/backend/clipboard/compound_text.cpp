/*
 * Decodes in a single pass that keeps two designated sets: left for bytes below 0x80, right for
 * bytes from 0xA1 up. An escape sequence either changes one of the two or opens a UTF-8 segment
 * that is copied out whole; the other bytes are read through the set of their half. Runs of
 * two-byte characters go to a helper that moves the caller's index itself.
 */
#include "compound_text.h"

#include <QStringDecoder>

namespace platform::backend {

namespace {

enum class Set { Ascii, Latin1Upper, Gb2312, Jis0208, Ksc5601, UnknownDoubleByte, Unknown };

// The 94x94 sets decode as their EUC forms: both bytes with the high bit set.
const char *eucName(Set set)
{
    switch (set) {
    case Set::Gb2312:
        return "GB2312";
    case Set::Jis0208:
        return "EUC-JP";
    case Set::Ksc5601:
        return "EUC-KR";
    default:
        return nullptr;
    }
}

bool isDoubleByte(Set set)
{
    // An unknown two-byte set still counts, so that each of its characters is consumed as a pair
    // and gives one U+FFFD, not two.
    return eucName(set) != nullptr || set == Set::UnknownDoubleByte;
}

Set doubleByteSet(char final)
{
    switch (final) {
    case 'A':
        return Set::Gb2312;
    case 'B':
        return Set::Jis0208;
    case 'C':
        return Set::Ksc5601;
    default:
        return Set::UnknownDoubleByte;
    }
}

// The run of two-byte characters of `set` at `i`, all in the same half.
QString takeDoubleBytes(const QByteArray &bytes, qsizetype &i, Set set)
{
    const bool high = uchar(bytes[i]) >= 0x80;
    QByteArray euc;
    // The run ends at a control, a space, an escape or a change of half, because each of these
    // fails inHalf; the caller then looks at that byte afresh.
    while (i + 1 < bytes.size()) {
        const uchar first = uchar(bytes[i]), second = uchar(bytes[i + 1]);
        const auto inHalf = [high](uchar c) { return (c >= 0x80) == high && (c & 0x7F) >= 0x21 && (c & 0x7F) < 0x7F; };
        if (!inHalf(first) || !inHalf(second))
            break;
        // Left-half bytes 0x30 0x21 become 0xB0 0xA1, the form the right half has already, so one
        // decoder serves both.
        euc.append(char(first | 0x80)).append(char(second | 0x80));
        i += 2;
    }
    // Nothing was consumed, so one byte must be skipped here or the caller's loop would never move
    // on.
    if (euc.isEmpty()) {
        ++i; // a lone byte where a pair was due
        return QString(QChar::ReplacementCharacter);
    }
    // Two bytes make one character: six bytes of an unknown set, or of one Qt has no decoder for,
    // give three U+FFFD.
    const QString unknown(euc.size() / 2, QChar::ReplacementCharacter);
    if (!eucName(set))
        return unknown;
    QStringDecoder decoder(eucName(set));
    return decoder.isValid() ? QString(decoder(euc)) : unknown;
}

} // namespace

QString fromCompoundText(const QByteArray &bytes)
{
    QString out;
    Set left = Set::Ascii, right = Set::Latin1Upper;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const uchar c = uchar(bytes[i]);
        if (c == 0x1B) {
            const QByteArrayView rest(bytes.constData() + i, size - i);
            if (rest.startsWith("\x1B%G")) {
                // A UTF-8 segment, up to the sequence that returns to ISO 2022.
                const qsizetype end = bytes.indexOf("\x1B%@", i + 3);
                const qsizetype stop = end < 0 ? size : end;
                out += QString::fromUtf8(bytes.constData() + i + 3, stop - i - 3);
                // Both designations outlive the segment: text after it is read with the sets in
                // force before it.
                i = end < 0 ? size : end + 3;
            } else if (rest.startsWith("\x1B(") && rest.size() >= 3) {
                left = rest[2] == 'B' ? Set::Ascii : Set::Unknown;
                i += 3;
            } else if (rest.startsWith("\x1B-") && rest.size() >= 3) {
                right = rest[2] == 'A' ? Set::Latin1Upper : Set::Unknown;
                i += 3;
            } else if (rest.startsWith("\x1B$(") && rest.size() >= 4) {
                left = doubleByteSet(rest[3]);
                i += 4;
            } else if (rest.startsWith("\x1B$)") && rest.size() >= 4) {
                right = doubleByteSet(rest[3]);
                i += 4;
            } else {
                // Another escape sequence: intermediate bytes, then a final one.
                ++i;
                while (i < size && uchar(bytes[i]) >= 0x20 && uchar(bytes[i]) <= 0x2F)
                    ++i;
                // On a cut-off sequence this may step one past the end, as with ESC ( as the last
                // two bytes; the loop's i < size still ends it.
                ++i;
            }
            continue;
        }
        const bool high = c >= 0xA0;
        // 0xA0 lies outside the 94-character sets, so it counts as Ascii here, yet high stays true
        // and it comes out as U+00A0 whatever right holds.
        const Set set = c < 0x21 || c == 0x7F || (c >= 0x80 && c < 0xA1) ? Set::Ascii : high ? right : left;
        if (c < 0x21 || c == 0x7F) {
            out += QChar(c); // controls and space, whatever is designated
            ++i;
        } else if (c >= 0x80 && c < 0xA0) {
            out += QChar::ReplacementCharacter; // C1 controls have no place here
            ++i;
        } else if (isDoubleByte(set)) {
            out += takeDoubleBytes(bytes, i, set);
        } else if (set == Set::Ascii || set == Set::Latin1Upper) {
            out += QChar(high ? c : c & 0x7F);
            ++i;
        } else {
            out += QChar::ReplacementCharacter;
            ++i;
        }
    }
    return out;
}

} // namespace platform::backend
