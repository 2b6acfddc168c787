#include "support/form_fixture.h"

#include "platform/backend/widgets/text_box.h"
#include "platform/control.h"
#include "platform/backend/widgets/error_report.h"
#include "platform/backend/widgets/line_breaks.h"

#include <QTest>
#include <QTextBlock>

// Text of every size a text box may be given, from a megabyte to 500, on
// one line and in lines, put in as the Paste command does (its handler
// sets the focused box's SelText from the dispatch). Each reads back
// exactly, or is refused with a report and changes nothing; the program goes
// on, and the other box keeps its text.
//
// Text that fits from MENUDESIGN_TEXT_TEST_MB megabytes on (default 250) is
// left to a run that asks for it, as it needs two gigabytes of memory or
// more; text that is refused is built and refused in every run.

using platform::TextBox;

namespace {

enum class Shape { OneLine, Lines };

// About `megabytes` million bytes of UTF-8: letters, digits and
// punctuation, with characters of two, three and four bytes among them
// (the last a surrogate pair). In lines, the lines are 0 to 120 characters
// long, one in a thousand some 40,000, and end in runs of CR LF, LF and
// lone CR.
QString makeText(qint64 megabytes, Shape shape)
{
    const qint64 bytes = megabytes * 1000 * 1000;
    QString text(bytes, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    char16_t *const start = out;
    quint32 seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    qint64 used = 0;
    qint64 lineLeft = shape == Shape::Lines ? 40 : bytes;
    int kind = 0;
    int kindLeft = 0;
    while (used + 4 <= bytes) {
        if (lineLeft-- <= 0) {
            if (kindLeft-- <= 0) {
                kind = int(next() % 3);
                kindLeft = int(next() % 200);
            }
            if (kind == 0) {
                *out++ = u'\r';
                *out++ = u'\n';
                used += 2;
            } else {
                *out++ = kind == 1 ? u'\n' : u'\r';
                ++used;
            }
            const quint32 pick = next();
            lineLeft = pick % 1000 == 0 ? 40'000 : pick % 121;
            continue;
        }
        const quint32 pick = next() % 64;
        if (pick == 0) {
            *out++ = 0xD83D; // U+1F600
            *out++ = 0xDE00;
            used += 4;
        } else if (pick == 1) {
            *out++ = u'中';
            used += 3;
        } else if (pick == 2) {
            *out++ = u'é';
            used += 2;
        } else {
            *out++ = char16_t(u'!' + next() % 94);
            ++used;
        }
    }
    while (used < bytes) {
        *out++ = u'.';
        ++used;
    }
    text.resize(out - start);
    return text;
}

qint64 largeFrom()
{
    bool ok = false;
    const qint64 value = qEnvironmentVariableIntValue("MENUDESIGN_TEXT_TEST_MB", &ok);
    return ok ? value : 250;
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class tst_TextBoxSizes : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { verifyNoWindowLeft(); }
    void readsBackOrIsRefused_data();
    void readsBackOrIsRefused();
};

void tst_TextBoxSizes::readsBackOrIsRefused_data()
{
    QTest::addColumn<qint64>("megabytes");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<bool>("fits");
    // 250 million characters fit; 500 million do not.
    for (qint64 megabytes : {1, 10, 100, 140, 150, 250, 500}) {
        const bool fits = megabytes < 500;
        QTest::addRow("%lld MB on one line", megabytes) << megabytes << Shape::OneLine << fits;
        QTest::addRow("%lld MB in lines", megabytes) << megabytes << Shape::Lines << fits;
    }
}

void tst_TextBoxSizes::readsBackOrIsRefused()
{
    QFETCH(qint64, megabytes);
    QFETCH(Shape, shape);
    QFETCH(bool, fits);
    if (fits && megabytes >= largeFrom())
        QSKIP("Needs MENUDESIGN_TEXT_TEST_MB set to at most its size");

    FormFixture fixture;
    TextBox *other = fixture.textBox("Text1");
    TextBox *box = fixture.textBox("Text2");
    const QString otherText = other->text();
    const QString before = QStringLiteral("前\r\n后");
    box->setText(before);
    fixture.focus("Text2");
    QTextCursor caret = box->textCursor();
    caret.setPosition(2); // after the break
    box->setTextCursor(caret);

    const QString text = makeText(megabytes, shape);
    QCOMPARE(text.size() + before.size() <= TextBox::kMaxCharacters, fits);
    platform::dispatch([&] { platform::Screen::ActiveControl().set("SelText", text); });
    QTest::qWait(0);

    if (fits) {
        QVERIFY2(fixture.errors().isEmpty(), qPrintable(fixture.errors().join(u'\n')));
        const QString expected = before.left(3) + text + before.mid(3);
        const QString got = box->text();
        QVERIFY(got == expected); // QCOMPARE would print hundreds of megabytes
        box->selectAll();
        QVERIFY(box->selText() == expected);
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() <= platform::line_breaks::kMaxParagraph + 1);
    } else {
        QCOMPARE(fixture.errors().size(), 1);
        QVERIFY2(fixture.errors().front().contains(u"文本太长"), qPrintable(fixture.errors().front()));
        QCOMPARE(box->text(), before);
        QCOMPARE(box->textCursor().position(), 2);
        QVERIFY(!box->document()->isUndoAvailable());
    }
    QCOMPARE(other->text(), otherText);
}

QTEST_MAIN(tst_TextBoxSizes)
#include "tst_text_box_sizes.moc"
