// The common dialog component on its own: its stored settings, its Action
// values, and how every dialog is shown.

#include "tst_common_dialog_support.h"
#include "support/form_fixture.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QFontDialog>
#include <QLabel>
#include <QValidator>

class tst_CommonDialog : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first _data slot. storedSettings_data() reads m_f.projectFolder before
    // init() has run at all, so the folder must be known by the end of this call.
    void initTestCase() { m_f.initTestCase(); }
    // Runs before each data row, and cleanup() after it, so rows do not share a dialog state left
    // by the one before.
    void init() { m_f.init(); }
    void cleanup() { m_f.cleanup(); }

    void storedSettings_data();
    void storedSettings();
    void unsupportedAction_data();
    void unsupportedAction();
    void dialogsAreModalAndChinese_data();
    void dialogsAreModalAndChinese();
    void cancelError_data();
    void cancelError();
    void fontSizeEntry_data();
    void fontSizeEntry();
    void fractionalSizeStartsNextShowing();
    void dialogWordsAreChinese_data();
    void dialogWordsAreChinese();

private:
    // Shared by the slots; supplies the project folder, a parent window, its edit field and a
    // dialog.
    DialogFixture m_f;
};

namespace {

// Where a dialog starts, as the user sees it: a file dialog's title, folder
// and name box, the font dialog's face and size, the colour dialog's colour.
QString startShownBy(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        // The name Qt gives the name box inside its own widget-based file dialog. A missing box is
        // spelled out below, so it cannot pass for an empty name.
        const auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        // Passing the three values in one arg() call fills them in a single pass, so a percent
        // sign in a path is not taken for a placeholder.
        return u"%1 | %2 | %3"_s.arg(dialog->windowTitle(), dialog->directory().absolutePath(),
                                     name ? name->text() : u"<no name box>"_s);
    }
    if (auto *dialog = qobject_cast<QFontDialog *>(modal))
        return u"%1 %2pt"_s.arg(dialog->currentFont().family()).arg(dialog->currentFont().pointSizeF());
    if (auto *dialog = qobject_cast<QColorDialog *>(modal))
        return dialog->currentColor().name();
    // A dialog of another kind gives its class name, which makes the failed comparison readable.
    return u"<%1>"_s.arg(QLatin1StringView(modal->metaObject()->className()));
}

// Every text that the dialog shows: captions, titles, the texts of its
// fields and the entries of its lists as their views draw them. Names of
// font faces, numbers and colour codes are left out: they are the same in
// every language.
QStringList wordsShownBy(QWidget *dialog)
{
    QStringList texts;
    for (auto *label : dialog->findChildren<QLabel *>())
        if (label->isVisible())
            texts.append(label->text());
    for (auto *group : dialog->findChildren<QGroupBox *>())
        if (group->isVisible())
            texts.append(group->title());
    for (auto *button : dialog->findChildren<QAbstractButton *>())
        if (button->isVisible())
            texts.append(button->text());
    for (auto *edit : dialog->findChildren<QLineEdit *>())
        if (edit->isVisible())
            texts.append(edit->text());
    for (auto *box : dialog->findChildren<QComboBox *>())
        if (box->isVisible())
            texts.append(box->currentText());
    for (auto *view : dialog->findChildren<QAbstractItemView *>()) {
        if (!view->isVisible() || !view->model())
            continue;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForIndex(index));
            texts.append(delegate ? delegate->displayText(index.data(), view->locale()) : index.data().toString());
        }
    }
    static const QRegularExpression number(u"^[0-9.]*$"_s);
    static const QRegularExpression colourCode(u"^#[0-9a-fA-F]{6}$"_s);
    const QStringList faces = QFontDatabase::families();
    QStringList words;
    for (const QString &text : std::as_const(texts))
        if (!text.contains(number) && !text.contains(colourCode) && !faces.contains(text))
            words.append(text);
    return words;
}

} // namespace

void tst_CommonDialog::storedSettings_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<QString>("picked"); // empty: the first showing is cancelled
    QTest::addColumn<QString>("start");

    // The title and folder reach the file dialogs, with no name yet; no face
    // and 8 points are the font dialog's first choice; Color 0 is black.
    const QString files = u"保存文件 | %1 | "_s.arg(m_f.projectFolder);
    QTest::newRow("Open cancelled") << qint16(1) << QString() << files;
    QTest::newRow("Save As cancelled") << qint16(2) << QString() << files;
    QTest::newRow("colour cancelled") << qint16(3) << QString() << QColor(Qt::black).name();
    // The default face of the application stands in where the settings name none.
    QTest::newRow("font cancelled")
        << qint16(4) << QString() << u"%1 8pt"_s.arg(QApplication::font().family());
    // MaxFileSize limits nothing: a name far longer is kept whole.
    const QString folder = u"%1/%2/%3/%4"_s.arg(m_f.projectFolder, QString(90, u'a'),
                                                QString(80, QChar(0x6587)), QString(90, u'b'));
    QTest::newRow("Save As confirmed with a name past MaxFileSize")
        << qint16(2) << folder + u"/工程文件.vbp"_s << files;
}

// Each dialog is shown twice from the stored settings: the first showing is
// cancelled or confirmed, the second cancelled. With CancelError off neither
// cancel raises, and both showings start where the stored settings say.
void tst_CommonDialog::storedSettings()
{
    QFETCH(qint16, action);
    QFETCH(QString, picked);
    QFETCH(QString, start);

    FormFixture fixture;
    // Belongs to the form, so the reference is good for as long as the fixture lives.
    CommonDialog &cmnDialog1 = fixture.form().commonDialog("CmnDialog1");
    if (!picked.isEmpty()) {
        // Guards the row itself: a path that fitted within MaxFileSize would prove nothing.
        QVERIFY(picked.size() > cmnDialog1.maxFileSize());
        // The folders must exist before the dialog can confirm a file in them; the file itself is
        // not created.
        QVERIFY(QDir().mkpath(QFileInfo(picked).path()));
    }

    QStringList starts;
    QString raised;
    // An error is caught and kept as text, so an unexpected one appears in the comparison below
    // with its message.
    try {
        for (int showing = 0; showing < 2; ++showing) {
            // The second showing is cancelled in each row. After a confirmed first one it shows
            // whether the picked folder or name has leaked into the starting point.
            const bool pick = showing == 0 && !picked.isEmpty();
            QVERIFY(answered([&] { cmnDialog1.setAction(action); },
                             [&](QWidget *modal) {
                                 // Recorded before the dialog is answered, since picking a file
                                 // changes the folder and the name box.
                                 starts.append(startShownBy(modal));
                                 if (pick)
                                     pickFile(modal, picked);
                                 else
                                     ModalAnswerer::reject(modal);
                             }));
        }
    } catch (const platform::RuntimeError &error) {
        raised = error.message();
    }
    QCOMPARE(raised, QString());
    QCOMPARE(starts, QStringList({start, start}));
    // After a pick, the cancelled second showing must leave FileName as the first one set it. In
    // the rows that cancel twice both sides are empty.
    QCOMPARE(cmnDialog1.fileName(), QDir::toNativeSeparators(picked));
}

void tst_CommonDialog::unsupportedAction_data()
{
    QTest::addColumn<qint16>("action");
    // The values are wrapped in qint16 because the type of a cell must match its column exactly; a
    // plain number would be an int.
    QTest::newRow("0, no dialog") << qint16(0);
    QTest::newRow("5, printer") << qint16(5);
    QTest::newRow("6, help") << qint16(6);
    QTest::newRow("7, past the last") << qint16(7);
    QTest::newRow("-1, negative") << qint16(-1);
    QTest::newRow("32767, largest") << qint16(32767);
}

void tst_CommonDialog::unsupportedAction()
{
    QFETCH(qint16, action);
    // Closes a dialog that should not have appeared, so the test fails on fired() instead of
    // hanging in a modal loop.
    ModalAnswerer answerer(ModalAnswerer::reject);
    QString message;
    try {
        m_f.dialog->setAction(action);
    } catch (const platform::RuntimeError &error) {
        message = error.message();
    }
    QVERIFY2(!answerer.fired(), "a dialog was shown");
    // The message has to name the refused value, sign included: "-1" for the negative row.
    QVERIFY2(message.contains(QString::number(action)), qPrintable(message));
    QVERIFY(hasChinese(message));
}

void tst_CommonDialog::dialogsAreModalAndChinese_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("Action 1, Open") << qint16(1) << QByteArray("QFileDialog");
    QTest::newRow("Action 2, Save As") << qint16(2) << QByteArray("QFileDialog");
    QTest::newRow("Action 3, colour") << qint16(3) << QByteArray("QColorDialog");
    QTest::newRow("Action 4, font") << qint16(4) << QByteArray("QFontDialog");
}

void tst_CommonDialog::dialogsAreModalAndChinese()
{
    QFETCH(qint16, action);
    QFETCH(QByteArray, className);

    QByteArray shownClass;
    // Stays false for a dialog of an unexpected class, so that case fails too.
    bool widgetBased = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
    QString title;
    QStringList buttons;
    QVERIFY(answered([&] { m_f.dialog->setAction(action); },
                     [&](QWidget *modal) {
                         shownClass = modal->metaObject()->className();
                         // Each dialog class has its own option type, so the same question is
                         // asked three times. The title and button texts can be read from widgets
                         // because the dialog is drawn by Qt and not by the desktop.
                         if (auto *d = qobject_cast<QFileDialog *>(modal))
                             widgetBased = d->testOption(QFileDialog::DontUseNativeDialog);
                         else if (auto *d = qobject_cast<QFontDialog *>(modal))
                             widgetBased = d->testOption(QFontDialog::DontUseNativeDialog);
                         else if (auto *d = qobject_cast<QColorDialog *>(modal))
                             widgetBased = d->testOption(QColorDialog::DontUseNativeDialog);
                         // Read while the dialog is open; the modal pointer is not used after the
                         // handler returns.
                         modality = modal->windowModality();
                         parent = modal->parentWidget();
                         title = modal->windowTitle();
                         // Hidden buttons are skipped, as their texts never reach the user.
                         for (auto *box : modal->findChildren<QDialogButtonBox *>())
                             for (QAbstractButton *button : box->buttons())
                                 if (button->isVisible())
                                     buttons.append(button->text());
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(shownClass, className);
    QVERIFY(widgetBased);
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(parent, m_f.window.get());
    QVERIFY2(hasChinese(title), qPrintable(title));
    // With no buttons found, the loop below would pass without checking anything.
    QVERIFY(!buttons.isEmpty());
    for (const QString &text : std::as_const(buttons))
        QVERIFY2(hasChinese(text), qPrintable(text));
    // Focus comes back when the window system activates the parent window again, which may take a
    // few turns of the event loop, hence the retry.
    QTRY_COMPARE(QApplication::focusWidget(), m_f.edit);
}

void tst_CommonDialog::cancelError_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("raises");
    QTest::newRow("Open cancelled") << qint16(1) << false << true;
    QTest::newRow("Save As cancelled") << qint16(2) << false << true;
    QTest::newRow("colour cancelled") << qint16(3) << false << true;
    QTest::newRow("font cancelled") << qint16(4) << false << true;
    QTest::newRow("Open confirmed") << qint16(1) << true << false;
    QTest::newRow("font confirmed") << qint16(4) << true << false;
}

void tst_CommonDialog::cancelError()
{
    QFETCH(qint16, action);
    QFETCH(bool, confirm);
    QFETCH(bool, raises);

    // A copy of the form's first dialog settings. Turning CancelError on here leaves both the
    // definition and the fixture's own dialog unchanged.
    CommonDialog::Settings settings = frmMenuDefinition().dialogs.front().settings;
    settings.cancelError = true;
    CommonDialog strict(settings, m_f.window.get());
    const QString picked = m_f.projectFolder + u"/picked.vbp"_s;

    QString message;
    bool shown = false;
    try {
        shown = answered([&] { strict.setAction(action); },
                         [&](QWidget *modal) {
                             // A file dialog needs a name before it can be confirmed; the font
                             // dialog can be accepted as it stands.
                             if (!confirm)
                                 ModalAnswerer::reject(modal);
                             else if (qobject_cast<QFileDialog *>(modal))
                                 pickFile(modal, picked);
                             else
                                 ModalAnswerer::accept(modal);
                         });
    } catch (const platform::RuntimeError &error) {
        // The exception passes through answered(), so its result is never assigned to shown and
        // has to be set here.
        shown = true;
        message = error.message();
    }
    QVERIFY(shown);
    // Checks both directions at once: a cancel must raise, and a confirmed dialog must not.
    QCOMPARE(!message.isEmpty(), raises);
    if (raises)
        QVERIFY2(hasChinese(message), qPrintable(message));
}

void tst_CommonDialog::fontSizeEntry_data()
{
    // What the user types into the size entry, reached with its access key
    // as a user does: whether the note below it says that a key was refused,
    // what the entry then shows, and what a confirmed dialog leaves in
    // FontSize (0: the dialog is cancelled).
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<float>("size");
    QTest::newRow("whole size") << u"12"_s << false << u"12"_s << 12.0f;
    QTest::newRow("largest listed size") << u"72"_s << false << u"72"_s << 72.0f;
    QTest::newRow("largest size") << u"512"_s << false << u"512"_s << 512.0f;
    QTest::newRow("ten and a half, 五号") << u"10.5"_s << false << u"10.5"_s << 10.5f;
    QTest::newRow("seven and a half, 六号") << u"7.5"_s << false << u"7.5"_s << 7.5f;
    QTest::newRow("fraction of the largest size") << u"511.5"_s << false << u"511.5"_s << 511.5f;
    QTest::newRow("fraction still being typed") << u"10."_s << false << u"10."_s << 10.0f;
    QTest::newRow("second decimal") << u"10.25"_s << true << u"10.2"_s << 10.2f;
    QTest::newRow("fraction with a comma") << u"10,"_s << true << u"10"_s << 10.0f;
    QTest::newRow("a letter") << u"9x"_s << true << u"9"_s << 9.0f;
    QTest::newRow("a minus sign") << u"-"_s << true << u"8"_s << 0.0f;
    QTest::newRow("past the largest size") << u"600"_s << true << u"60"_s << 60.0f;
    QTest::newRow("below the smallest size") << u"0.5"_s << true << u"0."_s << 8.0f;
}

void tst_CommonDialog::fontSizeEntry()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(QString, shown);
    QFETCH(float, size);

    bool noteShown = false;
    QString note;
    QString entryText;
    qreal sample = 0;
    QVERIFY(answered([&] { m_f.dialog->ShowFont(); },
                     [&](QWidget *modal) {
                         // The size's access key, 大小(&S), puts the focus in
                         // its entry with the size selected.
                         QTest::keyClick(modal, Qt::Key_S, Qt::AltModifier);
                         auto *entry = qobject_cast<QLineEdit *>(QApplication::focusWidget());
                         if (!entry)
                             return ModalAnswerer::reject(modal);
                         QTest::keyClicks(entry, typed);
                         // Our own label in the dialog, below the entry.
                         if (auto *label = modal->findChild<QLabel *>(u"sizeNote"_s)) {
                             noteShown = label->isVisible();
                             note = label->text();
                         }
                         entryText = entry->text();
                         sample = qobject_cast<QFontDialog *>(modal)->currentFont().pointSizeF();
                         if (size > 0.0f)
                             QTest::keyClick(entry, Qt::Key_Return);
                         else
                             ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(noteShown, refused);
    if (refused)
        QVERIFY2(hasChinese(note) && note.contains(u"1"_s), qPrintable(note));
    QCOMPARE(entryText, shown);
    if (size > 0.0f) {
        // The sample shows the size the dialog will give.
        QCOMPARE(float(sample), size);
        QCOMPARE(m_f.dialog->fontSize(), size);
    }
}

// The next showing of the font dialog starts at the size typed before,
// fraction and all, and a cancelled one leaves it.
void tst_CommonDialog::fractionalSizeStartsNextShowing()
{
    QVERIFY(answered([&] { m_f.dialog->ShowFont(); },
                     [&](QWidget *modal) {
                         QTest::keyClick(modal, Qt::Key_S, Qt::AltModifier);
                         QTest::keyClicks(QApplication::focusWidget(), u"10.5"_s);
                         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                     }));
    QString shown;
    qreal sample = 0;
    QVERIFY(answered([&] { m_f.dialog->ShowFont(); },
                     [&](QWidget *modal) {
                         QTest::keyClick(modal, Qt::Key_S, Qt::AltModifier);
                         if (auto *entry = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
                             shown = entry->text();
                         sample = qobject_cast<QFontDialog *>(modal)->currentFont().pointSizeF();
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(shown, u"10.5"_s);
    QCOMPARE(sample, 10.5);
    QCOMPARE(m_f.dialog->fontSize(), 10.5f);
}

void tst_CommonDialog::dialogWordsAreChinese_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<QString>("face"); // chosen in the font dialog first
    QTest::newRow("colour dialog") << qint16(3) << QString();
    QTest::newRow("font dialog") << qint16(4) << QString();
    // The program's own face: Regular, Bold and the weights between.
    QTest::newRow("font dialog on Noto Sans CJK SC") << qint16(4) << u"Noto Sans CJK SC"_s;
    // Styles such as Book, Condensed Bold Oblique, ExtraLight.
    QTest::newRow("font dialog on DejaVu Sans") << qint16(4) << u"DejaVu Sans"_s;
    QTest::newRow("font dialog on DejaVu Serif") << qint16(4) << u"DejaVu Serif"_s;
}

// Every word the font and colour dialogs show is Chinese: the font styles,
// the sample, each caption.
void tst_CommonDialog::dialogWordsAreChinese()
{
    QFETCH(qint16, action);
    QFETCH(QString, face);
    if (!face.isEmpty() && !QFontDatabase::families().contains(face))
        QSKIP("the face is not installed");

    QStringList words;
    QVERIFY(answered([&] { m_f.dialog->setAction(action); },
                     [&](QWidget *modal) {
                         if (auto *dialog = qobject_cast<QFontDialog *>(modal); dialog && !face.isEmpty())
                             dialog->setCurrentFont(QFont(face, 12));
                         words = wordsShownBy(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(!words.isEmpty());
    // An access key such as "(&N)" is the one Latin letter a caption may
    // have; a sample shows Latin letters beside Chinese ones.
    static const QRegularExpression accessKey(u"\\(&[A-Z]\\)"_s);
    QStringList english;
    for (const QString &word : std::as_const(words))
        if (!hasChinese(QString(word).remove(accessKey)))
            english.append(word);
    QVERIFY2(english.isEmpty(), qPrintable(english.join(u" | "_s)));
}

QTEST_MAIN(tst_CommonDialog)
#include "tst_common_dialog.moc"
