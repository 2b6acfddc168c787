// Helpers shared by the common dialog tests: what a file dialog shows, and
// answering it as the user does.

#pragma once

#include "app/frm_menu.h"
#include "support/modal_answerer.h"

#include "platform/common_dialog.h"
#include "platform/runtime.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using platform::CommonDialog;

namespace dialog_test {

constexpr qint32 OFN_READONLY = CommonDialog::OFN_READONLY;
constexpr qint32 OFN_OVERWRITEPROMPT = CommonDialog::OFN_OVERWRITEPROMPT;
constexpr qint32 OFN_HIDEREADONLY = CommonDialog::OFN_HIDEREADONLY;

const QString kProjectFilter = u"工程文件 vbp|*.vbp|All Files(*.*)|*.*"_s;
const QStringList kProjectTypes = {u"工程文件 vbp"_s, u"All Files(*.*)"_s};

inline bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

inline QByteArray readFile(const QString &path)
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

inline QCheckBox *readOnlyBoxOf(QFileDialog *dialog)
{
    return dialog->findChild<QCheckBox *>(u"readOnlyCheckBox"_s);
}

inline QComboBox *typeList(QFileDialog *dialog)
{
    return dialog->findChild<QComboBox *>(u"fileTypeCombo"_s);
}

inline FileDialogView look(QWidget *modal)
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
inline QStringList listedNames(QFileDialog *dialog)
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
inline void typeName(QFileDialog *dialog, const QString &path)
{
    if (auto *edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s))
        edit->setText(path);
}

// Presses the dialog's Open or Save button, as the user confirms a name.
inline void pressAccept(QFileDialog *dialog)
{
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    const auto which =
        dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save;
    if (QPushButton *button = buttons ? buttons->button(which) : nullptr)
        button->click();
}

// Picks `path` in the file dialog and confirms it, answering an overwrite
// question with `reply`. Returns whether the question was asked.
inline bool pickFile(QWidget *modal, const QString &path, QMessageBox::StandardButton reply = QMessageBox::Yes)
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


// A window with a line edit that has the focus and a component of the stored
// settings, on a drive E: of the test's own; its folder VB is made empty for
// each test.
class DialogFixture {
public:
    void initTestCase()
    {
        // As at start-up: Chinese words, and no settings written by the dialogs.
        platform::installChineseTranslations();
        platform::installDialogTranslations();
        platform::writeNoSettings();
        QVERIFY(m_drive.isValid());
        qputenv("MENUDESIGN_DRIVE_E", QFile::encodeName(m_drive.path()));
        projectFolder = m_drive.filePath(u"VB"_s);
    }

    void init()
    {
        QDir(projectFolder).removeRecursively();
        QVERIFY(QDir().mkpath(projectFolder));
        window = std::make_unique<QWidget>();
        edit = new QLineEdit(window.get());
        dialog = new CommonDialog(frmMenuDefinition().dialogs.front().settings, window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
    }

    void cleanup()
    {
        window.reset();
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->metaObject()->className()));
    }

    QString drivePath() const { return m_drive.path(); }

    QString projectFolder; // where "E:\\VB" leads
    std::unique_ptr<QWidget> window;
    QLineEdit *edit = nullptr;
    CommonDialog *dialog = nullptr;

private:
    QTemporaryDir m_drive;
};

} // namespace dialog_test

using namespace dialog_test;
