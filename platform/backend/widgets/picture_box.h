#pragma once

#include "control_style.h"

#include "platform/backend/pictures/picture.h"
#include "platform/runtime_error.h"

#include <QFrame>

#include <memory>

namespace platform {

// A box that shows one picture at its top left, unscaled and clipped. It
// takes the focus by click and by Tab and shows when it has it.
class PictureBox : public QFrame {
    Q_OBJECT
    Q_PROPERTY(platform::Picture Picture READ picture WRITE setPicture)
    Q_PROPERTY(QString FontName READ fontName WRITE setFontName)
    Q_PROPERTY(float FontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(qint32 ForeColor READ foreColor WRITE setForeColor)
public:
    explicit PictureBox(QWidget *parent = nullptr);
    ~PictureBox() override;

    // The picture, without waiting for what is left of its decode: its
    // pixels are whole when used. Should that decode fail, the box goes back
    // to the picture it showed before, and that is what they are then.
    platform::Picture picture() const;
    // Shows at once what of `picture` the box has room for, as decoded
    // before the rest (or a preview of it); the whole of a picture still
    // being decoded follows when it is ready. When that decode fails, the
    // failure is reported as the one of the command that set the picture,
    // and the box goes back to its previous picture.
    void setPicture(const platform::Picture &picture);
    // The size of the picture shown, without waiting for its pixels.
    QSize pictureSize() const { return m_showing ? m_showing->picture.size() : QSize(); }

    QString fontName() const { return m_fontAndColour.fontName(); }
    void setFontName(const QString &name) { m_fontAndColour.setFontName(name); }
    float fontSize() const { return m_fontAndColour.fontSize(); }
    void setFontSize(float points) { m_fontAndColour.setFontSize(points); }
    qint32 foreColor() const { return m_fontAndColour.foreColor(); }
    void setForeColor(qint32 color) { m_fontAndColour.setForeColor(color); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    control_style::FontAndColour m_fontAndColour{*this, QPalette::WindowText};
    // A picture that the box shows, with the one shown before it for as
    // long as its decode may still fail.
    struct Showing {
        platform::Picture picture;
        QImage pixels; // what is painted, in a format that paints fast
        bool exact = false; // the pixels are no preview
        bool whole = false; // the picture's decode has ended well
        std::shared_ptr<Showing> previous;
    };

    static platform::Picture standingFor(const std::shared_ptr<Showing> &showing);
    // The size of the picture's part that the box shows, in device pixels.
    QSize partSize() const;

    void showNow(std::shared_ptr<Showing> showing);
    void watchDecode();
    void decodeEnded(const void *decode, const RuntimeError *failure);
    // Shows the whole picture once its decode has ended, or goes back to
    // the previous picture when it failed.
    void settle();

    std::shared_ptr<Showing> m_showing;
};

} // namespace platform
