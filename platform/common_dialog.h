#pragma once

#include <QObject>
#include <QString>

class QDialog;
class QWidget;

namespace platform {

// Installs the program's own translation of the standard dialogs' words that
// Qt's Chinese translation lacks, such as the type of a folder. Called once
// at start-up, after Qt's own translations are installed.
void installDialogTranslations();

// The invisible component that shows the standard Open, Save As, font and
// colour dialogs, modal to its window. It keeps every property between
// uses; a dialog is set up from the properties right before it shows and
// leaves its result in them. When a dialog closes, the focus goes back to
// the control of the window that had it.
class CommonDialog : public QObject {
    Q_OBJECT
public:
    // Standard file-dialog flags that the file dialogs follow; other bits
    // are ignored.
    static constexpr qint32 OFN_READONLY = 0x1;        // Read Only box starts ticked
    static constexpr qint32 OFN_OVERWRITEPROMPT = 0x2; // Save As asks before taking an existing file
    static constexpr qint32 OFN_HIDEREADONLY = 0x4;    // no Read Only box
    // Standard font-dialog flag: list the screen fonts. The font dialog
    // lists every font, whatever Flags holds.
    static constexpr qint32 CF_SCREENFONTS = 0x1;
    // Standard colour-dialog flag: start on the colour that Color holds
    // rather than on black.
    static constexpr qint32 CC_RGBINIT = 0x1;

    // Stored settings: what the component holds before its first use.
    struct Settings {
        const char16_t *dialogTitle = u"";
        const char16_t *initDir = u"";
        const char16_t *fontName = u"";
        float fontSize = 8.0f;
        qint32 maxFileSize = 260;
        bool cancelError = false;
    };

    explicit CommonDialog(const Settings &settings, QWidget *owner);

    // The title of the next file dialog; when empty, the dialog's own.
    void setDialogTitle(const QString &title) { m_dialogTitle = title; }
    QString dialogTitle() const { return m_dialogTitle; }
    // "description|pattern|description|pattern..."; several patterns in one
    // entry are separated by ';'. A malformed filter raises RuntimeError
    // when the next file dialog is shown.
    void setFilter(const QString &filter) { m_filter = filter; }
    QString filter() const { return m_filter; }
    // The file type shown first, counted from 1; a number that names no
    // entry of the filter selects the first.
    void setFilterIndex(qint16 index) { m_filterIndex = index; }
    qint16 filterIndex() const { return m_filterIndex; }
    // The start folder of the next file dialog, a path that may begin with
    // a drive letter (see resolvePath). When the folder does not exist the
    // dialog starts in the user's home folder.
    void setInitDir(const QString &dir) { m_initDir = dir; }
    QString initDir() const { return m_initDir; }
    void setFlags(qint32 flags) { m_flags = flags; }
    qint32 flags() const { return m_flags; }
    // The file picked in the last confirmed file dialog.
    QString fileName() const { return m_fileName; }
    // Kept as stored; the file dialogs put no limit on the name's length.
    qint32 maxFileSize() const { return m_maxFileSize; }
    // When on, cancelling a dialog raises RuntimeError.
    bool cancelError() const { return m_cancelError; }

    // 1 shows the Open dialog, 2 the Save As dialog, 3 the colour and 4 the
    // font dialog; returns when the user has closed it. Any other value
    // raises RuntimeError and shows nothing.
    void setAction(qint16 action);

    // Each returns when the user has closed the dialog. A confirmed dialog
    // leaves its choice in the properties below; a cancelled one leaves
    // them as they were.
    void ShowFont();
    void ShowColor();

    QString fontName() const { return m_fontName; }
    float fontSize() const { return m_fontSize; }
    // 0x00BBGGRR.
    qint32 color() const { return m_color; }

private:
    enum class FileDialogKind { Open, SaveAs };
    void showFileDialog(FileDialogKind kind);
    bool showModal(QDialog &dialog) const;
    void checkCancelled(bool confirmed, const QString &dialogName) const;

    QWidget *m_owner;
    QString m_dialogTitle;
    QString m_filter;
    qint16 m_filterIndex = 0;
    QString m_initDir;
    qint32 m_flags = 0;
    QString m_fileName;
    qint32 m_maxFileSize;
    bool m_cancelError;
    QString m_fontName;
    float m_fontSize;
    qint32 m_color = 0;
};

} // namespace platform
