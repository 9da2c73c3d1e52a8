/*
 * Lines up flat image buttons from the left, ahead of a stretch that takes the spare width.
 */
#include "ui/tool_bar.h"

#include "ui/image_list.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace ui {

ToolBar::ToolBar(QWidget* parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 2, 0, 2);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
}

QToolButton* ToolBar::addButton(int imageIndex, const QString& hint)
{
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(m_buttonSize);
    // Size and icon are taken over now; a later setImages() leaves this button as it is.
    if (m_images) {
        button->setIconSize(m_images->size());
        button->setIcon(m_images->icon(imageIndex));
    }
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    button->setAccessibleDescription(hint);
    // The stretch stays last: with it alone, count() is 1 and the button goes to position 0.
    m_layout->insertWidget(m_layout->count() - 1, button);
    return button;
}

} // namespace ui
