// The common dialog component on its own, its filter parsing, and the Open
// and Save commands through the window.

#include "app/frm_menu.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"

#include "platform/runtime.h"
#include "platform/common_dialog.h"
#include "platform/file_filter.h"
#include "platform/text_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace Qt::StringLiterals;
using platform::CommonDialog;

namespace {

constexpr qint32 OFN_READONLY = CommonDialog::OFN_READONLY;
constexpr qint32 OFN_OVERWRITEPROMPT = CommonDialog::OFN_OVERWRITEPROMPT;
constexpr qint32 OFN_HIDEREADONLY = CommonDialog::OFN_HIDEREADONLY;

const QString kProjectFilter = u"工程文件 vbp|*.vbp|All Files(*.*)|*.*"_s;
const QStringList kProjectTypes = {u"工程文件 vbp"_s, u"All Files(*.*)"_s};

bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a file dialog shows when it opens.
struct FileDialogView {
    bool isFileDialog = false;
    QString title;
    QString folder;
    QStringList types;
    int currentType = -1;
    bool boxShown = false;
    bool boxTicked = false;
    bool confirmsOverwrite = false;
};

QCheckBox *readOnlyBoxOf(QFileDialog *dialog)
{
    return dialog->findChild<QCheckBox *>(u"readOnlyCheckBox"_s);
}

QComboBox *typeList(QFileDialog *dialog)
{
    return dialog->findChild<QComboBox *>(u"fileTypeCombo"_s);
}

FileDialogView look(QWidget *modal)
{
    FileDialogView view;
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog)
        return view;
    view.isFileDialog = true;
    view.title = dialog->windowTitle();
    view.folder = dialog->directory().absolutePath();
    if (QComboBox *types = typeList(dialog)) {
        for (int i = 0; i < types->count(); ++i)
            view.types.append(types->itemText(i));
        view.currentType = types->currentIndex();
    }
    if (QCheckBox *box = readOnlyBoxOf(dialog)) {
        view.boxShown = box->isVisible();
        view.boxTicked = box->isChecked();
    }
    view.confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    return view;
}

// The names the dialog lists in the folder it shows, folders included.
QStringList listedNames(QFileDialog *dialog)
{
    auto *view = dialog->findChild<QListView *>(u"listView"_s);
    if (!view)
        return {u"<no list view>"_s};
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
    names.sort(Qt::CaseInsensitive);
    return names;
}

// Types `path` into the dialog's file name box, as the user does.
void typeName(QFileDialog *dialog, const QString &path)
{
    if (auto *edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s))
        edit->setText(path);
}

// Presses the dialog's Open or Save button, as the user confirms a name.
void pressAccept(QFileDialog *dialog)
{
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    const auto which =
        dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save;
    if (QPushButton *button = buttons ? buttons->button(which) : nullptr)
        button->click();
}

// Picks `path` in the file dialog and confirms it, answering an overwrite
// question with `reply`. Returns whether the question was asked.
bool pickFile(QWidget *modal, const QString &path, QMessageBox::StandardButton reply = QMessageBox::Yes)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (!dialog) {
        ModalAnswerer::reject(modal);
        return false;
    }
    typeName(dialog, path);
    ModalAnswerer question([reply](QWidget *box) {
        auto *messageBox = qobject_cast<QMessageBox *>(box);
        if (QAbstractButton *button = messageBox ? messageBox->button(reply) : nullptr)
            button->click();
        else
            ModalAnswerer::reject(box);
    });
    pressAccept(dialog);
    return question.fired();
}

} // namespace

class tst_CommonDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedSettings();
    void unsupportedAction_data();
    void unsupportedAction();
    void dialogsAreModalAndChinese_data();
    void dialogsAreModalAndChinese();
    void cancelError_data();
    void cancelError();

    void parseFilter_data();
    void parseFilter();
    void malformedFilter_data();
    void malformedFilter();
    void wildcardMatching_data();
    void wildcardMatching();
    void fileTypesInDialog_data();
    void fileTypesInDialog();
    void malformedFilterShowsNothing();

    void readOnlyBox_data();
    void readOnlyBox();
    void readOnlyBoxAtEveryShowing();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void startFolderAndTitle_data();
    void startFolderAndTitle();
    void fileNameKeepsLastPick();

    void fileCommands_data();
    void fileCommands();
    void fileCommandsStartAfreshEachShowing();

private:
    QTemporaryDir m_drive;
    QString m_projectFolder; // where "E:\VB" leads
    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_edit = nullptr;
    CommonDialog *m_dialog = nullptr;
};

void tst_CommonDialog::initTestCase()
{
    // As at start-up: Chinese words, and no settings written by the dialogs.
    platform::installChineseTranslations();
    platform::writeNoSettings();
    QVERIFY(m_drive.isValid());
    qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(m_drive.path()));
    m_projectFolder = m_drive.filePath(u"VB"_s);
}

void tst_CommonDialog::init()
{
    QDir(m_projectFolder).removeRecursively();
    QVERIFY(QDir().mkpath(m_projectFolder));

    m_window = std::make_unique<QWidget>();
    m_edit = new QLineEdit(m_window.get());
    m_dialog = new CommonDialog(frmMenuDefinition().dialogs.front().settings, m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_edit);
}

void tst_CommonDialog::cleanup()
{
    m_window.reset();
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(widget->metaObject()->className()));
}

void tst_CommonDialog::storedSettings()
{
    FormFixture fixture;
    CommonDialog &cmnDialog1 = fixture.form().commonDialog("CmnDialog1");
    QCOMPARE(cmnDialog1.dialogTitle(), u"保存文件"_s);
    QCOMPARE(cmnDialog1.initDir(), u"E:\\VB"_s);
    QCOMPARE(cmnDialog1.fontName(), QString());
    QCOMPARE(cmnDialog1.fontSize(), 8.0f);
    QCOMPARE(cmnDialog1.maxFileSize(), 260);
    QCOMPARE(cmnDialog1.cancelError(), false);
    QCOMPARE(cmnDialog1.color(), 0);
    QCOMPARE(cmnDialog1.fileName(), QString());

    // The stored title and folder reach the first file dialog.
    FileDialogView seen;
    QVERIFY(answered([&] { cmnDialog1.setAction(2); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(seen.isFileDialog);
    QCOMPARE(seen.title, u"保存文件"_s);
    QCOMPARE(seen.folder, m_projectFolder);
}

void tst_CommonDialog::unsupportedAction_data()
{
    QTest::addColumn<qint16>("action");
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
    ModalAnswerer answerer(ModalAnswerer::reject);
    QString message;
    try {
        m_dialog->setAction(action);
    } catch (const platform::RuntimeError &error) {
        message = error.message();
    }
    QVERIFY2(!answerer.fired(), "a dialog was shown");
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
    bool widgetBased = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
    QString title;
    QStringList buttons;
    QVERIFY(answered([&] { m_dialog->setAction(action); },
                     [&](QWidget *modal) {
                         shownClass = modal->metaObject()->className();
                         if (auto *d = qobject_cast<QFileDialog *>(modal))
                             widgetBased = d->testOption(QFileDialog::DontUseNativeDialog);
                         else if (auto *d = qobject_cast<QFontDialog *>(modal))
                             widgetBased = d->testOption(QFontDialog::DontUseNativeDialog);
                         else if (auto *d = qobject_cast<QColorDialog *>(modal))
                             widgetBased = d->testOption(QColorDialog::DontUseNativeDialog);
                         modality = modal->windowModality();
                         parent = modal->parentWidget();
                         title = modal->windowTitle();
                         for (auto *box : modal->findChildren<QDialogButtonBox *>())
                             for (QAbstractButton *button : box->buttons())
                                 if (button->isVisible())
                                     buttons.append(button->text());
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(shownClass, className);
    QVERIFY(widgetBased);
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(parent, m_window.get());
    QVERIFY2(hasChinese(title), qPrintable(title));
    QVERIFY(!buttons.isEmpty());
    for (const QString &text : std::as_const(buttons))
        QVERIFY2(hasChinese(text), qPrintable(text));
    QTRY_COMPARE(QApplication::focusWidget(), m_edit);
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

    CommonDialog::Settings settings = frmMenuDefinition().dialogs.front().settings;
    settings.cancelError = true;
    CommonDialog strict(settings, m_window.get());
    const QString picked = m_projectFolder + u"/picked.vbp"_s;

    QString message;
    bool shown = false;
    try {
        shown = answered([&] { strict.setAction(action); },
                         [&](QWidget *modal) {
                             if (!confirm)
                                 ModalAnswerer::reject(modal);
                             else if (qobject_cast<QFileDialog *>(modal))
                                 pickFile(modal, picked);
                             else
                                 ModalAnswerer::accept(modal);
                         });
    } catch (const platform::RuntimeError &error) {
        shown = true;
        message = error.message();
    }
    QVERIFY(shown);
    QCOMPARE(!message.isEmpty(), raises);
    if (raises)
        QVERIFY2(hasChinese(message), qPrintable(message));
}

void tst_CommonDialog::parseFilter_data()
{
    // A parsed filter is written out as description, then its patterns
    // joined by ';', for each file type.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("types");
    QTest::newRow("the project filter")
        << kProjectFilter << QStringList{u"工程文件 vbp"_s, u"*.vbp"_s, u"All Files(*.*)"_s, u"*.*"_s};
    QTest::newRow("empty filter: no file types") << QString() << QStringList();
    QTest::newRow("several patterns in one entry")
        << u"Pictures|*.jpg;*.png;*.gif"_s << QStringList{u"Pictures"_s, u"*.jpg;*.png;*.gif"_s};
    QTest::newRow("spaces around patterns dropped")
        << u"Pictures| *.jpg ; *.png"_s << QStringList{u"Pictures"_s, u"*.jpg;*.png"_s};
    QTest::newRow("empty pieces between semicolons skipped")
        << u"A|*.a;;*.b;"_s << QStringList{u"A"_s, u"*.a;*.b"_s};
    QTest::newRow("description kept exactly as written")
        << u"  Two  spaces (x) |*.txt"_s << QStringList{u"  Two  spaces (x) "_s, u"*.txt"_s};
    QTest::newRow("same entry twice") << u"A|*.a|A|*.a"_s << QStringList{u"A"_s, u"*.a"_s, u"A"_s, u"*.a"_s};
    QTest::newRow("punctuation a file name may hold")
        << u"Odd|x[1]_a-b,c+d#e@f{g}!h$i%j&k=l^m~n:o?.*"_s
        << QStringList{u"Odd"_s, u"x[1]_a-b,c+d#e@f{g}!h$i%j&k=l^m~n:o?.*"_s};
}

void tst_CommonDialog::parseFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, types);
    QStringList parsed;
    for (const platform::FileType &type : platform::parseFileFilter(filter))
        parsed << type.description << type.patterns.join(u';');
    QCOMPARE(parsed, types);
}

void tst_CommonDialog::malformedFilter_data()
{
    // `named` is what the message must name besides the filter itself.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("named");
    QTest::newRow("odd number of items") << u"Text|*.txt|All"_s << u"3"_s;
    QTest::newRow("a pattern alone") << u"*.txt"_s << u"1"_s;
    QTest::newRow("trailing bar") << u"Text|*.txt|"_s << u"3"_s;
    QTest::newRow("lone bar") << u"|"_s << u"1"_s;
    QTest::newRow("empty description") << u"|*.txt"_s << u"1"_s;
    QTest::newRow("blank description") << u"   |*.txt"_s << u"1"_s;
    QTest::newRow("second description empty") << u"Text|*.txt||*.a"_s << u"2"_s;
    QTest::newRow("empty pattern") << u"Text|"_s << u"Text"_s;
    QTest::newRow("only semicolons and spaces") << u"Text| ; ;"_s << u"Text"_s;
    QTest::newRow("pattern with a space") << u"Text|my file.txt"_s << u"my file.txt"_s;
    QTest::newRow("pattern with a tab") << u"Text|*.a\t*.b"_s << u"*.a\t*.b"_s;
    QTest::newRow("pattern with a slash") << u"Text|sub/*.txt"_s << u"sub/*.txt"_s;
    QTest::newRow("pattern with a backslash") << u"Text|sub\\*.txt"_s << u"sub\\*.txt"_s;
    QTest::newRow("pattern with parentheses") << u"Text|*(1).txt"_s << u"*(1).txt"_s;
    QTest::newRow("pattern with Chinese") << u"文本|*.文本"_s << u"*.文本"_s;
    QTest::newRow("pattern with a quote") << u"Text|\"*.txt\""_s << u"\"*.txt\""_s;
}

void tst_CommonDialog::malformedFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, named);
    QString message;
    try {
        platform::parseFileFilter(filter);
    } catch (const platform::RuntimeError &error) {
        message = error.message();
    }
    QVERIFY2(!message.isEmpty(), "no error raised");
    QVERIFY2(message.contains(filter), qPrintable(message));
    QVERIFY2(message.contains(named), qPrintable(message));
    QVERIFY(hasChinese(message));
}

void tst_CommonDialog::wildcardMatching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("*.* matches a name without a dot") << u"*.*"_s << u"README"_s << true;
    QTest::newRow("*.* matches a name with a dot") << u"*.*"_s << u"a.vbp"_s << true;
    QTest::newRow("*.vbp matches in any case") << u"*.vbp"_s << u"B.VBP"_s << true;
    QTest::newRow("*.vbp rejects another extension") << u"*.vbp"_s << u"a.vbp.txt"_s << false;
    QTest::newRow("*.vbp rejects a name without a dot") << u"*.vbp"_s << u"vbp"_s << false;
    QTest::newRow("brackets match themselves") << u"x[1].txt"_s << u"x[1].txt"_s << true;
    QTest::newRow("brackets are no character set") << u"x[1].txt"_s << u"x1.txt"_s << false;
    QTest::newRow("? matches one character") << u"?.txt"_s << u"a.txt"_s << true;
    QTest::newRow("? matches no more than one") << u"?.txt"_s << u"ab.txt"_s << false;
}

void tst_CommonDialog::wildcardMatching()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    const platform::FileType type{u"Files"_s, {pattern}};
    QCOMPARE(QDir::match(platform::wildcardPatterns(type), name), matches);
}

void tst_CommonDialog::fileTypesInDialog_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qint16>("filterIndex");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("listed");

    const QStringList everything = {u"a.vbp"_s, u"B.VBP"_s, u"notes.txt"_s, u"README"_s, u"sub"_s};
    const QStringList projects = {u"a.vbp"_s, u"B.VBP"_s, u"sub"_s};
    QTest::newRow("project filter, index 1: project files")
        << kProjectFilter << qint16(1) << kProjectTypes << 0 << projects;
    QTest::newRow("project filter, index 2: every file")
        << kProjectFilter << qint16(2) << kProjectTypes << 1 << everything;
    QTest::newRow("index 0 selects the first type")
        << kProjectFilter << qint16(0) << kProjectTypes << 0 << projects;
    QTest::newRow("index past the end selects the first type")
        << kProjectFilter << qint16(3) << kProjectTypes << 0 << projects;
    QTest::newRow("several patterns in one entry")
        << u"Text and projects|*.txt;*.vbp"_s << qint16(1) << QStringList{u"Text and projects"_s} << 0
        << QStringList{u"a.vbp"_s, u"B.VBP"_s, u"notes.txt"_s, u"sub"_s};
    QTest::newRow("description with spaces shown as written")
        << u"  Two  spaces |*.txt"_s << qint16(1) << QStringList{u"  Two  spaces "_s} << 0
        << QStringList{u"notes.txt"_s, u"sub"_s};
    QTest::newRow("same description twice, second selected")
        << u"Files|*.vbp|Files|*.txt"_s << qint16(2) << QStringList{u"Files"_s, u"Files"_s} << 1
        << QStringList{u"notes.txt"_s, u"sub"_s};
    QTest::newRow("no filter: every file") << QString() << qint16(1) << QStringList() << -1 << everything;
}

void tst_CommonDialog::fileTypesInDialog()
{
    QFETCH(QString, filter);
    QFETCH(qint16, filterIndex);
    QFETCH(QStringList, types);
    QFETCH(int, current);
    QFETCH(QStringList, listed);

    QTemporaryDir folder;
    for (const QString &name : {u"a.vbp"_s, u"B.VBP"_s, u"notes.txt"_s, u"README"_s})
        writeFile(folder.filePath(name), "x");
    QVERIFY(QDir(folder.path()).mkdir(u"sub"_s));

    m_dialog->setFilter(filter);
    m_dialog->setFilterIndex(filterIndex);
    m_dialog->setInitDir(folder.path());
    m_dialog->setFlags(0);
    FileDialogView seen;
    QStringList seenListed;
    QVERIFY(answered([&] { m_dialog->setAction(1); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                             // The folder is read in the background.
                             [[maybe_unused]] const bool loaded = QTest::qWaitFor(
                                 [&] { return (seenListed = listedNames(dialog)) == listed; });
                         }
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(seen.types, types);
    QCOMPARE(seen.currentType, current);
    QCOMPARE(seenListed, listed);
}

void tst_CommonDialog::malformedFilterShowsNothing()
{
    m_dialog->setFilter(u"Text|*.txt|All"_s);
    ModalAnswerer answerer(ModalAnswerer::reject);
    QString message;
    try {
        m_dialog->setAction(1);
    } catch (const platform::RuntimeError &error) {
        message = error.message();
    }
    QVERIFY2(!answerer.fired(), "a dialog was shown");
    QVERIFY2(message.contains(u"Text|*.txt|All"_s), qPrintable(message));
}

void tst_CommonDialog::readOnlyBox_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<qint32>("flags");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("Open, no flags: box clear") << qint16(1) << 0 << true << false;
    QTest::newRow("Open, OFN_READONLY: box ticked") << qint16(1) << OFN_READONLY << true << true;
    QTest::newRow("Open, OFN_HIDEREADONLY: no box") << qint16(1) << OFN_HIDEREADONLY << false << false;
    QTest::newRow("Open, OFN_READONLY and OFN_HIDEREADONLY: no box")
        << qint16(1) << (OFN_READONLY | OFN_HIDEREADONLY) << false << false;
    QTest::newRow("Save As, no flags: box clear") << qint16(2) << 0 << true << false;
    QTest::newRow("Save As, OFN_READONLY: box ticked") << qint16(2) << OFN_READONLY << true << true;
    QTest::newRow("Save As, OFN_OVERWRITEPROMPT and OFN_HIDEREADONLY: no box")
        << qint16(2) << (OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) << false << false;
}

void tst_CommonDialog::readOnlyBox()
{
    QFETCH(qint16, action);
    QFETCH(qint32, flags);
    QFETCH(bool, shown);
    QFETCH(bool, ticked);

    m_dialog->setFlags(flags);
    FileDialogView seen;
    QString boxText;
    QVERIFY(answered([&] { m_dialog->setAction(action); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         if (auto *dialog = qobject_cast<QFileDialog *>(modal);
                             dialog && readOnlyBoxOf(dialog))
                             boxText = readOnlyBoxOf(dialog)->text();
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(seen.isFileDialog);
    QCOMPARE(seen.boxShown, shown);
    QCOMPARE(seen.boxTicked, ticked);
    if (shown)
        QVERIFY2(hasChinese(boxText), qPrintable(boxText));
}

void tst_CommonDialog::readOnlyBoxAtEveryShowing()
{
    const QString picked = m_projectFolder + u"/a.vbp"_s;
    writeFile(picked, "x");
    m_dialog->setFlags(OFN_READONLY);

    bool clearedFirst = false;
    QVERIFY(answered([&] { m_dialog->setAction(1); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (QCheckBox *box = dialog ? readOnlyBoxOf(dialog) : nullptr) {
                             box->click();
                             clearedFirst = !box->isChecked();
                         }
                         pickFile(modal, picked);
                     }));
    QVERIFY(clearedFirst);
    QCOMPARE(m_dialog->fileName(), QDir::toNativeSeparators(picked));

    FileDialogView second;
    QVERIFY(answered([&] { m_dialog->setAction(1); },
                     [&](QWidget *modal) {
                         second = look(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QVERIFY(second.boxShown);
    QVERIFY(second.boxTicked);
}

void tst_CommonDialog::overwriteQuestion_data()
{
    QTest::addColumn<qint16>("action");
    QTest::addColumn<qint32>("flags");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QMessageBox::StandardButton>("reply");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("accepted");
    const qint32 save = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    QTest::newRow("Save As asks for an existing file, replace")
        << qint16(2) << save << true << QMessageBox::Yes << true << true;
    QTest::newRow("Save As asks for an existing file, keep: dialog stays")
        << qint16(2) << save << true << QMessageBox::No << true << false;
    QTest::newRow("Save As does not ask for a new name")
        << qint16(2) << save << false << QMessageBox::No << false << true;
    QTest::newRow("Save As without OFN_OVERWRITEPROMPT does not ask")
        << qint16(2) << OFN_HIDEREADONLY << true << QMessageBox::No << false << true;
    QTest::newRow("Open with OFN_OVERWRITEPROMPT does not ask")
        << qint16(1) << (OFN_READONLY | OFN_OVERWRITEPROMPT) << true << QMessageBox::No << false << true;
}

void tst_CommonDialog::overwriteQuestion()
{
    QFETCH(qint16, action);
    QFETCH(qint32, flags);
    QFETCH(bool, existing);
    QFETCH(QMessageBox::StandardButton, reply);
    QFETCH(bool, asked);
    QFETCH(bool, accepted);

    QTemporaryDir folder;
    const QString path = folder.filePath(u"project.vbp"_s);
    if (existing)
        writeFile(path, "VERSION 5.00\r\n");
    m_dialog->setInitDir(folder.path());
    m_dialog->setFlags(flags);

    bool wasAsked = false;
    bool stayedOpen = false;
    QString question;
    QStringList replies;
    QVERIFY(answered([&] { m_dialog->setAction(action); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (!dialog)
                             return ModalAnswerer::reject(modal);
                         typeName(dialog, path);
                         ModalAnswerer answerer([&](QWidget *box) {
                             auto *messageBox = qobject_cast<QMessageBox *>(box);
                             if (!messageBox)
                                 return ModalAnswerer::reject(box);
                             question = messageBox->text();
                             for (QAbstractButton *button : messageBox->buttons())
                                 replies.append(button->text());
                             messageBox->button(reply)->click();
                         });
                         pressAccept(dialog);
                         wasAsked = answerer.fired();
                         stayedOpen = dialog->isVisible();
                         if (stayedOpen)
                             dialog->reject();
                     }));
    QCOMPARE(wasAsked, asked);
    QCOMPARE(!stayedOpen, accepted);
    QCOMPARE(m_dialog->fileName(), accepted ? QDir::toNativeSeparators(path) : QString());
    if (asked) {
        QCOMPARE(question,
                 QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(u"project.vbp"_s));
        QVERIFY2(hasChinese(question), qPrintable(question));
        QCOMPARE(replies.size(), 2);
        for (const QString &text : std::as_const(replies))
            QVERIFY2(hasChinese(text), qPrintable(text));
    }
    // Whatever was answered, the file is neither written nor created.
    QCOMPARE(QFileInfo::exists(path), existing);
    if (existing)
        QCOMPARE(readFile(path), QByteArray("VERSION 5.00\r\n"));
}

void tst_CommonDialog::startFolderAndTitle_data()
{
    QTest::addColumn<QString>("initDir");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("dialogTitle");
    QTest::addColumn<QString>("title");
    const QString open = u"打开文件"_s;
    QTest::newRow("drive folder") << u"E:\\VB"_s << m_projectFolder << open << open;
    QTest::newRow("drive folder in another case") << u"e:\\vb"_s << m_projectFolder << open << open;
    QTest::newRow("missing drive folder: home") << u"E:\\VB\\missing"_s << QDir::homePath() << open << open;
    QTest::newRow("empty InitDir: home") << QString() << QDir::homePath() << open << open;
    QTest::newRow("folder without a drive") << m_drive.path() << m_drive.path() << open << open;
    QTest::newRow("empty DialogTitle: the dialog's own")
        << u"E:\\VB"_s << m_projectFolder << QString() << QFileDialog::tr("Open");
}

void tst_CommonDialog::startFolderAndTitle()
{
    QFETCH(QString, initDir);
    QFETCH(QString, folder);
    QFETCH(QString, dialogTitle);
    QFETCH(QString, title);

    m_dialog->setInitDir(initDir);
    m_dialog->setDialogTitle(dialogTitle);
    FileDialogView seen;
    QVERIFY(answered([&] { m_dialog->setAction(1); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(seen.folder, folder);
    QCOMPARE(seen.title, title);
    QVERIFY2(hasChinese(seen.title), qPrintable(seen.title));
}

void tst_CommonDialog::fileNameKeepsLastPick()
{
    const QString first = m_projectFolder + u"/first.vbp"_s;
    const QString second = m_projectFolder + u"/second.vbp"_s;
    writeFile(first, "1");
    writeFile(second, "2");
    m_dialog->setInitDir(u"E:\\VB"_s);

    QVERIFY(answered([&] { m_dialog->setAction(1); }, [&](QWidget *modal) { pickFile(modal, first); }));
    QCOMPARE(m_dialog->fileName(), QDir::toNativeSeparators(first));
    QVERIFY(answered([&] { m_dialog->setAction(2); }, ModalAnswerer::reject));
    QCOMPARE(m_dialog->fileName(), QDir::toNativeSeparators(first));
    QVERIFY(answered([&] { m_dialog->setAction(2); }, [&](QWidget *modal) { pickFile(modal, second); }));
    QCOMPARE(m_dialog->fileName(), QDir::toNativeSeparators(second));
}

enum class Pick { ExistingFile, NewName, Cancel };

void tst_CommonDialog::fileCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("asked");

    const QString open = u"打开文件"_s;
    const QString save = u"保存文件"_s;
    QTest::newRow("Open, existing file confirmed")
        << QByteArray("MenuFileOpen") << Pick::ExistingFile << open << true << false;
    QTest::newRow("Open, new name confirmed")
        << QByteArray("MenuFileOpen") << Pick::NewName << open << true << false;
    QTest::newRow("Open, cancelled") << QByteArray("MenuFileOpen") << Pick::Cancel << open << true << false;
    QTest::newRow("Save, existing file replaced")
        << QByteArray("MenuFileSeve") << Pick::ExistingFile << save << false << true;
    QTest::newRow("Save, new name confirmed")
        << QByteArray("MenuFileSeve") << Pick::NewName << save << false << false;
    QTest::newRow("Save, cancelled") << QByteArray("MenuFileSeve") << Pick::Cancel << save << false << false;
}

void tst_CommonDialog::fileCommands()
{
    QFETCH(QByteArray, command);
    QFETCH(Pick, pick);
    QFETCH(QString, title);
    QFETCH(bool, boxShown);
    QFETCH(bool, asked);

    const QString existing = m_projectFolder + u"/project.vbp"_s;
    const QString newName = m_projectFolder + u"/new.vbp"_s;
    writeFile(existing, "VERSION 5.00\r\n");
    const QDateTime longAgo = QDateTime(QDate(2006, 11, 1), QTime(12, 0), Qt::UTC);
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const QStringList entriesBefore =
        QDir(m_projectFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    FormFixture fixture;
    fixture.focus("Text2");
    const QString text1Before = fixture.textBox("Text1")->text();
    FileDialogView seen;
    bool wasAsked = false;
    QVERIFY(answered([&] { fixture.choose(command.constData()); },
                     [&](QWidget *modal) {
                         seen = look(modal);
                         if (pick == Pick::ExistingFile)
                             wasAsked = pickFile(modal, existing);
                         else if (pick == Pick::NewName)
                             wasAsked = pickFile(modal, newName);
                         else
                             ModalAnswerer::reject(modal);
                     }));
    QCOMPARE(fixture.errors(), QStringList());

    // The dialog was set up for project files in E:\VB.
    QVERIFY(seen.isFileDialog);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.folder, m_projectFolder);
    QCOMPARE(seen.types, kProjectTypes);
    QCOMPARE(seen.currentType, 0);
    QCOMPARE(seen.boxShown, boxShown);
    QCOMPARE(seen.boxTicked, boxShown);
    QCOMPARE(wasAsked, asked);

    // Nothing was written, created or changed, in the folder or the window.
    QCOMPARE(readFile(existing), QByteArray("VERSION 5.00\r\n"));
    QCOMPARE(QFileInfo(existing).lastModified().toUTC(), longAgo);
    QVERIFY(!QFileInfo::exists(newName));
    QCOMPARE(QDir(m_projectFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
    QCOMPARE(fixture.textBox("Text1")->text(), text1Before);
    QCOMPARE(fixture.textBox("Text2")->text(), QString());

    QString picked;
    if (pick == Pick::ExistingFile)
        picked = existing;
    else if (pick == Pick::NewName)
        picked = newName;
    QCOMPARE(fixture.form().commonDialog("CmnDialog1").fileName(), QDir::toNativeSeparators(picked));
    QTRY_COMPARE(QApplication::focusWidget(), fixture.form().control("Text2"));
    QCOMPARE(platform::Screen::ActiveControl().name(), QStringLiteral("Text2"));
}

void tst_CommonDialog::fileCommandsStartAfreshEachShowing()
{
    const QString sub = m_projectFolder + u"/sub"_s;
    QVERIFY(QDir().mkpath(sub));
    writeFile(sub + u"/README"_s, "x");

    FormFixture fixture;
    fixture.focus("Text1");
    // The user chooses every file, goes to another folder, clears the box
    // and picks a file there.
    bool changedAll = false;
    QVERIFY(answered([&] { fixture.choose("MenuFileOpen"); },
                     [&](QWidget *modal) {
                         auto *dialog = qobject_cast<QFileDialog *>(modal);
                         if (!dialog)
                             return ModalAnswerer::reject(modal);
                         QTest::keyClick(typeList(dialog), Qt::Key_Down);
                         dialog->setDirectory(sub);
                         if (QCheckBox *box = readOnlyBoxOf(dialog))
                             box->click();
                         const FileDialogView changed = look(modal);
                         changedAll = changed.currentType == 1 && changed.folder == sub && !changed.boxTicked;
                         pickFile(modal, sub + u"/README"_s);
                     }));
    QVERIFY(changedAll);

    for (const char *command : {"MenuFileSeve", "MenuFileOpen"}) {
        FileDialogView seen;
        QVERIFY(answered([&] { fixture.choose(command); },
                         [&](QWidget *modal) {
                             seen = look(modal);
                             ModalAnswerer::reject(modal);
                         }));
        QCOMPARE(seen.currentType, 0);
        QCOMPARE(seen.folder, m_projectFolder);
        QCOMPARE(seen.boxTicked, qstrcmp(command, "MenuFileOpen") == 0);
    }
    QCOMPARE(fixture.errors(), QStringList());
}

QTEST_MAIN(tst_CommonDialog)
#include "tst_common_dialog.moc"
