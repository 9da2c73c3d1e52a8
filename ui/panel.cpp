/*
 * Paints a frame with a centred caption and turns a left press and release into clicked().
 * m_pressed links the two mouse events, since a release alone does not show where the press began.
 * The base handlers run before the caption is drawn and before the signal goes out.
 */
#include "ui/panel.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    setOuterBevel(Bevel::None);
}

void Panel::setCaption(const QString& caption)
{
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

void Panel::setOuterBevel(Bevel bevel)
{
    m_bevel = bevel;
    switch (bevel) {
    case Bevel::None: setFrameStyle(QFrame::NoFrame); break;
    case Bevel::Raised: setFrameStyle(QFrame::Panel | QFrame::Raised); break;
    case Bevel::Lowered: setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    }
    setLineWidth(1);
}

void Panel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_caption.isEmpty()) return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, m_caption);
}

void Panel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void Panel::mouseReleaseEvent(QMouseEvent* event)
{
    bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the signal, so a slot that runs its own event loop does not find an old
    // press.
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (click) emit clicked();
}

} // namespace ui
