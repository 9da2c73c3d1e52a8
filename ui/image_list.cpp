/*
 * Stores pixmaps of one size under running indices and fills the program's own lists from
 * compiled-in resources. addResource() and applicationIcon() register the resources before they
 * load anything. A name's position in the lists below is the index callers pass to pixmap() or
 * icon(), so names may be added at the end but not reordered.
 */
#include "ui/image_list.h"

#include <QStringList>

// Stands outside namespace ui because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initResources()
{
    // The resources live in a static library: register them before first use.
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}

namespace ui {

ImageList::ImageList(QSize size) : m_size(size) {}

void ImageList::add(const QPixmap& image)
{
    // A null pixmap is stored unscaled, so an image that fails to load keeps its slot and the
    // later indices do not shift.
    if (image.size() == m_size || image.isNull())
        m_images.append(image);
    else
        m_images.append(image.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void ImageList::addResource(const QString& path)
{
    initResources();
    add(QPixmap(path));
}

QPixmap ImageList::pixmap(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images[index] : QPixmap();
}

QIcon ImageList::icon(int index) const
{
    QPixmap image = pixmap(index);
    if (image.isNull()) return QIcon();
    QIcon result;
    // Views tint the selected mode unless it has an image of its own.
    result.addPixmap(image, QIcon::Normal);
    result.addPixmap(image, QIcon::Selected);
    result.addPixmap(image, QIcon::Active);
    return result;
}

namespace {

ImageList fromResources(const QStringList& names)
{
    ImageList list;
    for (const QString& name : names) list.addResource(":/linvora/images/" + name + ".png");
    return list;
}

} // namespace

ImageList tickImages()
{
    return fromResources({"tick_0_empty", "tick_1_grey", "tick_2_ticked"});
}

ImageList urlToolbarImages()
{
    return fromResources({"url_0_page", "url_1_page_pencil", "url_2_page_cross", "url_3_floppy",
                          "url_4_green_tick", "url_5_list", "url_6_globe", "url_7_page_question"});
}

ImageList topicToolbarImages()
{
    return fromResources({"topic_0_plus", "topic_1_plus_folder", "topic_2_minus", "topic_3_opened",
                          "topic_4_closed"});
}

QIcon applicationIcon()
{
    initResources();
    return QIcon(":/linvora/images/application.png");
}

} // namespace ui
