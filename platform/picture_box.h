#pragma once

#include "picture.h"

#include <QFrame>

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

    platform::Picture picture() const { return m_picture; }
    void setPicture(const platform::Picture &picture);

    QString fontName() const;
    void setFontName(const QString &name);
    float fontSize() const;
    void setFontSize(float points);
    qint32 foreColor() const { return m_foreColor; }
    void setForeColor(qint32 color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    platform::Picture m_picture;
    QImage m_shown; // m_picture's pixels in a format that paints fast
    qint32 m_foreColor = 0;
};

} // namespace platform
