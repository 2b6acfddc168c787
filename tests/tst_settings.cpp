// Font and Colour through the window: what reaches the focused control, what
// the component keeps, and where each dialog starts.

#include "platform/common_dialog.h"
#include "platform/control.h"
#include "platform/backend/widgets/picture_box.h"
#include "platform/backend/widgets/text_box.h"
#include "support/form_fixture.h"

#include "platform/control_access.h"
#include "support/modal_answerer.h"

#include "platform/runtime.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTranslator>

using namespace Qt::StringLiterals;
using platform::CommonDialog;

namespace {

constexpr int Font = 0;
constexpr int Colour = 1;

const QByteArrayList kControls = {"Text1", "Text2", "Picture1", "Picture2"};

QString describe(const QFont &font, const QColor &colour)
{
    return u"%1 %2pt%3%4 %5"_s.arg(font.family())
        .arg(font.pointSizeF())
        .arg(font.bold() ? u" bold"_s : QString(), font.italic() ? u" italic"_s : QString(), colour.name());
}

QColor textColour(QWidget *control)
{
    return control->palette().color(qobject_cast<platform::TextBox *>(control) ? QPalette::Text
                                                                               : QPalette::WindowText);
}

// What a control shows, written out so that a mismatch reads plainly. For
// a text box it is the font and colour of every run of its text and of
// what is typed next; runs that differ show as separate entries.
QString shownBy(QWidget *control)
{
    auto *box = qobject_cast<platform::TextBox *>(control);
    if (!box)
        return describe(control->font(), textColour(control));
    QStringList runs{describe(box->document()->defaultFont(), textColour(box))};
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QColor colour = format.hasProperty(QTextFormat::ForegroundBrush)
                ? format.foreground().color()
                : textColour(box);
            runs.append(describe(format.font(), colour));
        }
    }
    runs.removeDuplicates();
    return runs.join(u" | "_s);
}

// Two installed faces other than the default one, so that a choice shows.
QStringList twoFaces()
{
    QStringList faces;
    const QStringList installed = QFontDatabase::families();
    for (const QString &face : {u"DejaVu Serif"_s, u"DejaVu Sans Mono"_s, u"Noto Sans Mono"_s,
                                u"Nimbus Roman"_s, u"Nimbus Mono PS"_s, u"DejaVu Sans"_s}) {
        if (installed.contains(face) && face != QApplication::font().family())
            faces.append(face);
    }
    return faces.mid(0, 2);
}

// A choice made in the font or colour dialog, and what the dialog held
// when it was confirmed or cancelled.
struct Choice {
    QFont font;
    QColor colour;
};

void choose(QWidget *modal, const Choice &choice, Choice *made)
{
    if (auto *dialog = qobject_cast<QFontDialog *>(modal)) {
        dialog->setCurrentFont(choice.font);
        made->font = dialog->currentFont();
    } else if (auto *dialog = qobject_cast<QColorDialog *>(modal)) {
        dialog->setCurrentColor(choice.colour);
        made->colour = dialog->currentColor();
    }
}

// What the font or colour dialog starts with.
Choice startOf(QWidget *modal)
{
    Choice start;
    if (auto *dialog = qobject_cast<QFontDialog *>(modal))
        start.font = dialog->currentFont();
    else if (auto *dialog = qobject_cast<QColorDialog *>(modal))
        start.colour = dialog->currentColor();
    return start;
}

} // namespace

class tst_Settings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void fontAndColour_data();
    void fontAndColour();
    void dialogStartsFromComponent_data();
    void dialogStartsFromComponent();
    void flagsAreSetBeforeEveryShowing();
    void typedSizeReachesControl_data();
    void typedSizeReachesControl();

private:
    TemporaryDriveE m_drive;
    Choice m_seed;   // the first choice, confirmed on another control
    Choice m_choice; // the choice made on the control under test
};

void tst_Settings::initTestCase()
{
    // As at start-up: Chinese words, and no settings written by the dialogs.
    platform::installChineseTranslations();
    platform::writeNoSettings();
    QVERIFY(m_drive.isValid());
    QVERIFY(QDir(m_drive.path()).mkdir(u"VB"_s));

    const QStringList faces = twoFaces();
    QVERIFY2(faces.size() == 2, "two installed font faces are needed");
    m_seed.font = QFont(faces.at(0), 14);
    m_seed.colour = QColor(0x99, 0x66, 0x33);
    m_choice.font = QFont(faces.at(1), 20);
    m_choice.font.setBold(true);
    m_choice.font.setItalic(true);
    m_choice.colour = QColor(0x12, 0x34, 0x56);
}

void tst_Settings::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Settings::fontAndColour_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QByteArray>("seedControl");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("confirm");
    for (qsizetype i = 0; i < kControls.size(); ++i) {
        const QByteArray &control = kControls.at(i);
        const QByteArray &seed = kControls.at((i + 1) % kControls.size());
        for (const int index : {Font, Colour}) {
            for (const bool confirm : {true, false}) {
                const QByteArray name = control + (index == Font ? ", Font" : ", Colour")
                    + (confirm ? " confirmed" : " cancelled");
                QTest::newRow(name.constData()) << control << seed << index << confirm;
            }
        }
    }
}

// A confirmed dialog on another control first leaves the seed choice in the
// component; then the dialog on the control under test is given another
// choice and confirmed or cancelled.
void tst_Settings::fontAndColour()
{
    QFETCH(QByteArray, control);
    QFETCH(QByteArray, seedControl);
    QFETCH(int, index);
    QFETCH(bool, confirm);

    FormFixture fixture;
    CommonDialog &cmnDialog1 = fixture.form().commonDialog("CmnDialog1");
    QWidget *target = fixture.form().control(control.constData());

    Choice seed;
    fixture.focus(seedControl.constData());
    QVERIFY(answered([&] { fixture.choose("MenuSetting", index); },
                     [&](QWidget *modal) {
                         choose(modal, m_seed, &seed);
                         ModalAnswerer::accept(modal);
                     }));

    QMap<QByteArray, QString> before;
    for (const QByteArray &name : kControls)
        before.insert(name, shownBy(fixture.form().control(name.constData())));
    const QFont fontBefore = target->font();
    const QColor colourBefore = textColour(target);

    Choice made;
    fixture.focus(control.constData());
    QVERIFY(answered([&] { fixture.choose("MenuSetting", index); },
                     [&](QWidget *modal) {
                         choose(modal, m_choice, &made);
                         confirm ? ModalAnswerer::accept(modal) : ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(fixture.errors(), QStringList());
    const Choice &applied = confirm ? made : seed;
    const platform::Control active = platform::controlFor(target);

    if (index == Font) {
        QCOMPARE(seed.font.family(), m_seed.font.family());
        QCOMPARE(made.font.family(), m_choice.font.family());
        QVERIFY(made.font.bold() || made.font.italic());
        QCOMPARE(cmnDialog1.fontName(), applied.font.family());
        QCOMPARE(cmnDialog1.fontSize(), float(applied.font.pointSizeF()));
        QCOMPARE(active.get<QString>("FontName"), applied.font.family());
        QCOMPARE(active.get<float>("FontSize"), float(applied.font.pointSizeF()));
        // Only the face and the size arrive, on all the text.
        QFont expected = fontBefore;
        expected.setFamilies({applied.font.family()});
        expected.setPointSizeF(applied.font.pointSizeF());
        QCOMPARE(shownBy(target), describe(expected, colourBefore));
    } else {
        QCOMPARE(made.colour, m_choice.colour);
        const qint32 expected = confirm ? 0x00563412 : 0x00336699;
        QCOMPARE(cmnDialog1.color(), expected);
        QCOMPARE(active.get<qint32>("ForeColor"), expected);
        QCOMPARE(shownBy(target), describe(fontBefore, applied.colour));
    }

    for (const QByteArray &name : kControls) {
        if (name != control)
            QCOMPARE(shownBy(fixture.form().control(name.constData())), before.value(name));
    }
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QCOMPARE(platform::Screen::ActiveControl().name(), target->objectName());
}

void tst_Settings::dialogStartsFromComponent_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("first");  // confirms the seed choice
    QTest::addColumn<QByteArray>("second"); // makes another choice, cancelled
    QTest::addColumn<QByteArray>("third");  // only looks
    QTest::addColumn<QString>("storedStart");

    // The stored settings: no face, which leaves the default one, at 8
    // points; Color 0.
    const QString font = u"%1 8pt"_s.arg(QApplication::font().family());
    const QString black = QColor(Qt::black).name();
    QTest::newRow("Font, Text1 then Text2 then Picture1")
        << Font << "Text1"_ba << "Text2"_ba << "Picture1"_ba << font;
    QTest::newRow("Font, Picture2 then Text1 then Text2")
        << Font << "Picture2"_ba << "Text1"_ba << "Text2"_ba << font;
    QTest::newRow("Colour, Text1 then Picture2 then Text2")
        << Colour << "Text1"_ba << "Picture2"_ba << "Text2"_ba << black;
    QTest::newRow("Colour, Picture1 then Text2 then Picture2")
        << Colour << "Picture1"_ba << "Text2"_ba << "Picture2"_ba << black;
}

// The dialog starts from what the component holds, never from the focused
// control's own font or colour, and a cancelled dialog leaves it as it was.
void tst_Settings::dialogStartsFromComponent()
{
    QFETCH(int, index);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, third);
    QFETCH(QString, storedStart);

    const auto shown = [index](const Choice &choice) {
        return index == Font ? u"%1 %2pt"_s.arg(choice.font.family()).arg(choice.font.pointSizeF())
                             : choice.colour.name();
    };
    FormFixture fixture;
    Choice starts[3];
    Choice made;

    fixture.focus(first.constData());
    QVERIFY(answered([&] { fixture.choose("MenuSetting", index); },
                     [&](QWidget *modal) {
                         starts[0] = startOf(modal);
                         choose(modal, m_seed, &made);
                         ModalAnswerer::accept(modal);
                     }));
    QWidget *secondControl = fixture.form().control(second.constData());
    const Choice secondOwn{secondControl->font(), textColour(secondControl)};
    fixture.focus(second.constData());
    QVERIFY(answered([&] { fixture.choose("MenuSetting", index); },
                     [&](QWidget *modal) {
                         starts[1] = startOf(modal);
                         choose(modal, m_choice, &made);
                         ModalAnswerer::reject(modal);
                     }));
    fixture.focus(third.constData());
    QVERIFY(answered([&] { fixture.choose("MenuSetting", index); },
                     [&](QWidget *modal) {
                         starts[2] = startOf(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(fixture.errors(), QStringList());

    QCOMPARE(shown(starts[0]), storedStart);
    // The second control's own setting is not the dialog's start: the
    // first one's choice is.
    QVERIFY(shown(secondOwn) != shown(m_seed));
    QCOMPARE(shown(starts[1]), shown(m_seed));
    QCOMPARE(shown(starts[2]), shown(m_seed));
}

// Each command sets Flags before it shows its dialog, whatever the command
// before it left there.
void tst_Settings::flagsAreSetBeforeEveryShowing()
{
    FormFixture fixture;
    CommonDialog &cmnDialog1 = fixture.form().commonDialog("CmnDialog1");
    fixture.focus("Text1");

    struct Step {
        const char *command;
        int index;
        qint32 flags; // what Flags must hold when the dialog shows
    };
    const Step steps[] = {
        {"MenuSetting", Font, 1}, {"MenuFileOpen", -1, 1},    {"MenuSetting", Colour, 1},
        {"MenuFileSeve", -1, 6},  {"MenuSetting", Colour, 1}, {"MenuFileSeve", -1, 6},
        {"MenuSetting", Font, 1}, {"MenuFileOpen", -1, 1},
    };
    struct Seen {
        qint32 flags = -1;
        bool boxShown = false; // the Read Only box of a file dialog
        bool boxTicked = false;
        Choice start;
    };
    std::vector<Seen> seen(std::size(steps));

    for (size_t i = 0; i < std::size(steps); ++i) {
        QVERIFY(answered([&] { fixture.choose(steps[i].command, steps[i].index); },
                         [&](QWidget *modal) {
                             seen[i].flags = cmnDialog1.flags();
                             seen[i].start = startOf(modal);
                             if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                                 auto *box = dialog->findChild<QCheckBox *>(u"readOnlyCheckBox"_s);
                                 seen[i].boxShown = box && box->isVisible();
                                 seen[i].boxTicked = box && box->isChecked();
                                 ModalAnswerer::reject(modal);
                                 return;
                             }
                             Choice made;
                             choose(modal, m_seed, &made);
                             ModalAnswerer::accept(modal);
                         }));
        QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text1"));
    }
    QCOMPARE(fixture.errors(), QStringList());

    for (size_t i = 0; i < std::size(steps); ++i) {
        const QByteArray where = QByteArray::number(qulonglong(i + 1)) + ". " + steps[i].command;
        QVERIFY2(seen[i].flags == steps[i].flags, where.constData());
        const bool open = qstrcmp(steps[i].command, "MenuFileOpen") == 0;
        QVERIFY2(seen[i].boxShown == open && seen[i].boxTicked == open, where.constData());
    }
    // The second Colour followed Save, which left Flags at 6; it still
    // started on the colour that the first one chose.
    QCOMPARE(seen[4].start.colour, m_seed.colour);
}

void tst_Settings::typedSizeReachesControl_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<float>("size");
    QTest::newRow("Text1, 10.5 (五号)") << "Text1"_ba << u"10.5"_s << 10.5f;
    QTest::newRow("Text2, 7.5 (六号)") << "Text2"_ba << u"7.5"_s << 7.5f;
    QTest::newRow("Picture1, 10.5") << "Picture1"_ba << u"10.5"_s << 10.5f;
    QTest::newRow("Picture2, 14") << "Picture2"_ba << u"14"_s << 14.0f;
}

// A size typed into the font dialog, as a user types it, reaches the
// focused control's FontSize and the font it shows its text in.
void tst_Settings::typedSizeReachesControl()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, typed);
    QFETCH(float, size);

    FormFixture fixture;
    QWidget *target = fixture.form().control(control.constData());
    fixture.focus(control.constData());
    QVERIFY(answered([&] { fixture.choose("MenuSetting", Font); },
                     [&](QWidget *modal) {
                         QTest::keyClick(modal, Qt::Key_S, Qt::AltModifier);
                         QTest::keyClicks(QApplication::focusWidget(), typed);
                         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                     }));
    QCOMPARE(fixture.errors(), QStringList());
    QCOMPARE(platform::controlFor(target).get<float>("FontSize"), size);
    QCOMPARE(target->font().pointSizeF(), qreal(size));
    if (auto *box = qobject_cast<platform::TextBox *>(target)) {
        // Every run of the text is laid out at that size.
        QFont expected = box->font();
        QCOMPARE(shownBy(box), describe(expected, textColour(box)));
        QCOMPARE(QFontInfo(box->document()->defaultFont()).pointSizeF(), qreal(size));
    }
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
