#include "picture_box.h"

#include "backend/control_style.h"
#include "control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>


namespace platform {

namespace {

// A screen reader hears a picture box as an image, and whether it shows a
// picture and how large, after what the form says the box is for.
class AccessiblePictureBox : public QAccessibleWidget {
public:
    explicit AccessiblePictureBox(PictureBox *box) : QAccessibleWidget(box, QAccessible::Graphic) {}

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Description)
            return text;
        const QSize size = static_cast<const PictureBox *>(widget())->picture().size();
        if (!text.isEmpty())
            text += u'；';
        return text + (size.isEmpty() ? QStringLiteral("没有图片")
                                      : QStringLiteral("显示一幅 %1 × %2 像素的图片").arg(size.width()).arg(size.height()));
    }
};

QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (className == QLatin1StringView(PictureBox::staticMetaObject.className()))
        return new AccessiblePictureBox(static_cast<PictureBox *>(object));
    return nullptr;
}

} // namespace

PictureBox::PictureBox(QWidget *parent) : QFrame(parent)
{
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFor), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void PictureBox::setPicture(const platform::Picture &picture)
{
    m_picture = picture;
    const QImage &image = picture.image();
    const bool paintsFast = image.format() == QImage::Format_RGB32
        || image.format() == QImage::Format_ARGB32_Premultiplied;
    m_shown = paintsFast || image.isNull()
        ? image
        : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                        : QImage::Format_RGB32);
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QString PictureBox::fontName() const
{
    return font().family();
}

void PictureBox::setFontName(const QString &name)
{
    setFont(control_style::withFamily(font(), name));
}

float PictureBox::fontSize() const
{
    return float(font().pointSizeF());
}

void PictureBox::setFontSize(float points)
{
    setFont(control_style::withPointSize(font(), points));
}

void PictureBox::setForeColor(qint32 color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, control_style::fromColorValue(color));
    setPalette(colours);
    m_foreColor = color;
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    // The picture keeps one pixel from the frame, so that the frame and that
    // pixel make a ring of two for the focus mark.
    const QRect inside = contentsRect().marginsRemoved(QMargins(1, 1, 1, 1));
    if (!m_shown.isNull()) {
        painter.setClipRect(inside);
        // Only the part that the box can show is drawn.
        const QRect source = inside.intersected(event->rect())
                                 .translated(-inside.topLeft())
                                 .intersected(m_shown.rect());
        if (!source.isEmpty())
            painter.drawImage(inside.topLeft() + source.topLeft(), m_shown, source);
    }
    if (hasFocus()) {
        // The focus mark is drawn around the picture only. The style's focus
        // rectangle would lay a translucent fill over the picture whenever
        // the focus came by the keyboard.
        painter.setClipRegion(QRegion(rect()).subtracted(QRegion(inside)));
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void PictureBox::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void PictureBox::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

} // namespace platform
