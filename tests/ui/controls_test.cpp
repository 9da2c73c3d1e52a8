/*
 * Checks the image lists, the panel and the tool bar through pixels, simulated mouse input and
 * accessibility data. The tool bar takes its icons from an image list by index, so the counts and
 * order of the images matter to the buttons too. The widgets are shown and exposed before the
 * mouse acts on them.
 */
#include "ui/image_list.h"
#include "ui/panel.h"
#include "ui/tool_bar.h"

#include "qt_print.h"

#include <QAccessible>
#include <QImage>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

TEST(ImageListTest, TheProgramsListsHoldTheirImages)
{
    struct Case {
        const char* name;
        ui::ImageList list;
        int count;
    };
    const Case cases[] = {
        {"ticks", ui::tickImages(), 3},
        {"url toolbar", ui::urlToolbarImages(), 8},
        {"topic toolbar", ui::topicToolbarImages(), 5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.list.count(), c.count) << c.name;
        // Each image is compared with the ones before it, so every pair is met once: a list of 8
        // gives 28 comparisons.
        for (int i = 0; i < c.count; ++i) {
            QImage image = c.list.pixmap(i).toImage();
            EXPECT_EQ(image.size(), QSize(16, 16)) << c.name << " " << i;
            for (int j = 0; j < i; ++j)
                EXPECT_NE(image, c.list.pixmap(j).toImage()) << c.name << ": images " << j << " and " << i << " are one";
            // The tree shows a node's box the same whether selected or not.
            QImage selected = c.list.icon(i).pixmap(QSize(16, 16), QIcon::Selected).toImage();
            // QImage counts images of different pixel formats as unequal, so both are brought to
            // ARGB32 first.
            EXPECT_EQ(selected.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32))
                << c.name << " " << i;
        }
        // The first index past the end and -1 must give null images, not a neighbour's picture.
        EXPECT_TRUE(c.list.pixmap(c.count).isNull());
        EXPECT_TRUE(c.list.pixmap(-1).isNull());
        EXPECT_TRUE(c.list.icon(c.count).isNull());
    }
    EXPECT_FALSE(ui::applicationIcon().isNull());
}

TEST(PanelTest, CaptionIsTheAccessibleNameAndAClickIsPressAndReleaseInside)
{
    ui::Panel panel;
    panel.resize(137, 23);
    panel.setOuterBevel(ui::Panel::Bevel::Raised);
    panel.setCaption("Фильтр выключен");
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&panel);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->text(QAccessible::Name), "Фильтр выключен");
    EXPECT_EQ(panel.caption(), "Фильтр выключен");

    int clicks = 0;
    QObject::connect(&panel, &ui::Panel::clicked, [&] { ++clicks; });
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
    // Neither action below adds a click: the first uses the right button, and the second presses
    // inside but releases at x = 300, beyond the panel's width of 137.
    QTest::mouseClick(&panel, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(clicks, 1);
}

TEST(ToolBarTest, AButtonsHintIsItsTooltipAndAccessibleText)
{
    // The bar is given the address of this list, so the list is declared first and is destroyed
    // after the bar.
    ui::ImageList images = ui::topicToolbarImages();
    ui::ToolBar bar;
    bar.setImages(&images);
    // The first argument is the index of the image, not the position of the button: image 2 stands
    // second on this bar.
    QToolButton* add = bar.addButton(0, "Добавить в текущий уровень");
    QToolButton* del = bar.addButton(2, "Удалить");
    EXPECT_EQ(add->toolTip(), "Добавить в текущий уровень");
    EXPECT_EQ(add->accessibleDescription(), "Добавить в текущий уровень");
    EXPECT_EQ(del->accessibleName(), "Удалить");
    EXPECT_EQ(add->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
              images.pixmap(0).toImage().convertToFormat(QImage::Format_ARGB32));
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_LT(add->x(), del->x()) << "buttons stand in the order they were added";

    int clicked = 0;
    QObject::connect(del, &QToolButton::clicked, [&] { ++clicked; });
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(clicked, 1);
}

} // namespace
