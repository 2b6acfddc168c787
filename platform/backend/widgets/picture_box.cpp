#include "picture_box.h"

#include "platform/backend/pictures/background_decode.h"
#include "platform/backend/pictures/shown_part.h"
#include "control_style.h"
#include "error_report.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>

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
        const QSize size = static_cast<const PictureBox *>(widget())->pictureSize();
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

PictureBox::~PictureBox()
{
    if (m_showing)
        if (const auto &decode = m_showing->picture.decode()) {
            decode->clearReceiver();
            decode->cancel();
        }
}

Picture PictureBox::picture() const
{
    return standingFor(m_showing);
}

// What a use of the box's picture gets: the picture it shows, which while
// its decode may still fail falls back to what the box would go back to.
Picture PictureBox::standingFor(const std::shared_ptr<Showing> &showing)
{
    if (!showing)
        return Picture();
    if (showing->whole)
        return showing->picture;
    return showing->picture.orElse(standingFor(showing->previous));
}

QSize PictureBox::partSize() const
{
    const QSizeF inside = QSizeF(contentsRect().marginsRemoved(QMargins(1, 1, 1, 1)).size()) * devicePixelRatioF();
    return QSize(int(std::ceil(inside.width())), int(std::ceil(inside.height())));
}

void PictureBox::setPicture(const platform::Picture &picture)
{
    auto next = std::make_shared<Showing>();
    next->picture = picture;
    if (m_showing && !m_showing->whole) {
        const auto &decode = m_showing->picture.decode();
        decode->clearReceiver();
        decode->cancel();
    }
    next->pixels = picture.shownPart(partSize());
    next->exact = picture.shownPartIsExact();
    const bool shows = !next->pixels.isNull();
    if (picture.decode()) {
        picture.decode()->resume(); // in case it was the picture just cancelled
        next->previous = m_showing;
        showNow(std::move(next));
        watchDecode();
        settle();
    } else {
        next->whole = true;
        showNow(std::move(next));
    }
    // What the user waits for is painted now, not once the command is over.
    if (shows)
        repaint();
}

void PictureBox::showNow(std::shared_ptr<Showing> showing)
{
    m_showing = std::move(showing);
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void PictureBox::watchDecode()
{
    m_showing->picture.decode()->whenFinished(
        this, [this](const void *decode, const RuntimeError *failure) { decodeEnded(decode, failure); });
}

void PictureBox::decodeEnded(const void *decode, const RuntimeError *failure)
{
    if (m_showing && m_showing->picture.decode().get() == decode)
        settle();
    // The failure is the command's that set the picture, even when the box
    // went back to its previous picture already, while a use waited.
    if (failure)
        reportError(*failure);
}

void PictureBox::settle()
{
    if (!m_showing || m_showing->whole || !m_showing->picture.decode()->isFinished())
        return;
    const auto &decode = m_showing->picture.decode();
    if (!decode->failure()) {
        // What the box shows of the whole picture is the part it showed
        // already, pixel for pixel: nothing to redraw, unless it showed
        // nothing yet or a preview.
        const bool redraw = m_showing->pixels.isNull() || !m_showing->exact;
        m_showing->whole = true;
        m_showing->exact = true;
        m_showing->pixels = decode->result().shown;
        m_showing->previous.reset();
        if (redraw)
            update();
        return;
    }
    std::shared_ptr<Showing> back = m_showing->previous;
    while (back && !back->whole && back->picture.decode()->isFinished() && back->picture.decode()->failure())
        back = back->previous;
    showNow(std::move(back));
    // A picture whose decode was cancelled when this one came is decoded
    // again.
    if (m_showing && !m_showing->whole) {
        m_showing->picture.decode()->resume();
        watchDecode();
        settle();
    }
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    // The picture keeps one pixel from the frame, so that the frame and that
    // pixel make a ring of two for the focus mark.
    const QRect inside = contentsRect().marginsRemoved(QMargins(1, 1, 1, 1));
    // Until a picture has pixels to show, the box goes on showing the one
    // before it.
    const Showing *showing = m_showing.get();
    while (showing && showing->pixels.isNull() && !showing->whole)
        showing = showing->previous.get();
    const QImage shown = showing ? showing->pixels : QImage();
    if (!shown.isNull()) {
        painter.setClipRect(inside);
        // Only the part that the box can show is drawn.
        const QRect source = inside.intersected(event->rect())
                                 .translated(-inside.topLeft())
                                 .intersected(shown.rect());
        if (!source.isEmpty())
            painter.drawImage(inside.topLeft() + source.topLeft(), shown, source);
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

void PictureBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    backend::noteShownPartSize(partSize());
}

void PictureBox::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    backend::noteShownPartSize(partSize()); // now on its screen, at its pixel ratio
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

} // namespace platform
