#pragma once
// A toolbar of image buttons. A button's hint is its tooltip, shown when the
// mouse rests on it, and its accessible name and description.
#include <QSize>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace ui {

class ImageList;

class ToolBar : public QWidget {
    Q_OBJECT
public:
    explicit ToolBar(QWidget* parent = nullptr);

    // Images for the buttons; not owned, must outlive the toolbar's buttons.
    void setImages(const ImageList* images) { m_images = images; }
    // Size of buttons added from now on.
    void setButtonSize(QSize size) { m_buttonSize = size; }

    // Appends a button showing image `imageIndex` with `hint`.
    QToolButton* addButton(int imageIndex, const QString& hint);

private:
    const ImageList* m_images = nullptr;
    QSize m_buttonSize{23, 22};
    QHBoxLayout* m_layout;
};

} // namespace ui
