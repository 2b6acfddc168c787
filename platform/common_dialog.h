#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace platform {

// The invisible component that shows the standard Open, Save As, font and
// colour dialogs, modal to its window. It keeps every property between
// uses; a dialog is set up from the properties right before it shows and
// leaves its result in them.
class CommonDialog : public QObject {
    Q_OBJECT
public:
    // Standard file-dialog flags understood by Action.
    static constexpr qint32 OFN_READONLY = 0x1;
    static constexpr qint32 OFN_OVERWRITEPROMPT = 0x2;
    static constexpr qint32 OFN_HIDEREADONLY = 0x4;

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

    void setDialogTitle(const QString &title) { m_dialogTitle = title; }
    QString dialogTitle() const { return m_dialogTitle; }
    // "description|pattern|description|pattern..."; several patterns in one
    // entry are separated by ';'. A malformed filter raises RuntimeError
    // when the next file dialog is shown.
    void setFilter(const QString &filter) { m_filter = filter; }
    QString filter() const { return m_filter; }
    void setFilterIndex(qint16 index) { m_filterIndex = index; }
    qint16 filterIndex() const { return m_filterIndex; }
    void setInitDir(const QString &dir) { m_initDir = dir; }
    QString initDir() const { return m_initDir; }
    void setFlags(qint32 flags) { m_flags = flags; }
    qint32 flags() const { return m_flags; }
    QString fileName() const { return m_fileName; }
    qint32 maxFileSize() const { return m_maxFileSize; }
    bool cancelError() const { return m_cancelError; }

    // 1 shows the Open dialog, 2 the Save As dialog; returns when the user
    // has closed it. Any other value raises RuntimeError.
    void setAction(qint16 action);

    void ShowFont();
    void ShowColor();

    QString fontName() const { return m_fontName; }
    float fontSize() const { return m_fontSize; }
    // 0x00BBGGRR.
    qint32 color() const { return m_color; }

private:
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
