#pragma once
// A list of equally sized images picked by index, as toolbars and trees use
// them, and the program's own lists drawn in resources/.
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ui {

class ImageList {
public:
    explicit ImageList(QSize size = QSize(16, 16));

    // Appends an image; one of another size is scaled to the list's size.
    void add(const QPixmap& image);
    // Appends the image stored at a resource path such as ":/linvora/images/x.png".
    void addResource(const QString& path);

    int count() const { return m_images.size(); }
    QSize size() const { return m_size; }

    // The image at `index`; a null pixmap for an index outside the list.
    QPixmap pixmap(int index) const;
    // The image as an icon that looks the same selected or not; a null icon
    // for an index outside the list.
    QIcon icon(int index) const;

private:
    QSize m_size;
    QList<QPixmap> m_images;
};

// 0 an empty box (not ticked), 1 a grey box with a tick, 2 a box with a tick.
ImageList tickImages();
// The URL toolbar: 0 blank page, 1 page with a pencil, 2 page with a red
// cross, 3 floppy disk, 4 green tick, 5 list, 6 browser globe, 7 page with a
// question mark.
ImageList urlToolbarImages();
// The topic toolbar: 0 green plus, 1 green plus with a small folder, 2 red
// minus, 3 opened branches, 4 closed branches.
ImageList topicToolbarImages();
// The program's icon.
QIcon applicationIcon();

} // namespace ui
