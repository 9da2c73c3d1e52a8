/*
 * Checks a tree view through its node interface, through simulated mouse and keyboard input, and
 * through the pixels it draws. The structural tests build a tree and compare it with a one-line
 * text from shape() or with the flat list from order(), so that a wrong parent and a wrong
 * position both show up. The input tests first ask the tree for a node's text rectangle and place
 * their clicks relative to it, which requires the window to be shown. Node pointers are kept
 * across sorting and renaming, because a node has to keep its identity, data and images when it
 * moves.
 */
#include "ui/image_list.h"
#include "ui/tree_view.h"

#include "qt_print.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using ui::TreeNode;
using ui::TreeView;

// The tree's texts, children in brackets after their parent.
QString shape(TreeView& tree)
{
    // Held in a std::function so that the lambda can call itself through the captured reference. A
    // parent "a" with children "a1" and "a2" becomes "a(a1 a2)".
    std::function<QString(TreeNode*)> walk = [&](TreeNode* node) {
        QString out = node->text();
        if (node->hasChildren()) {
            QStringList children;
            for (int i = 0; i < node->childCount(); ++i) children << walk(node->child(i));
            out += "(" + children.join(' ') + ")";
        }
        return out;
    };
    QStringList tops;
    // item() runs over nodes of every level, so those with a parent are skipped here; walk() has
    // already written them inside their parent's brackets.
    for (int i = 0; i < tree.count(); ++i)
        if (!tree.item(i)->parent()) tops << walk(tree.item(i));
    return tops.join(' ');
}

// Texts in the order of item(), parents before their children. Unlike shape() it does not show the
// levels, but it checks the numbering itself.
QStringList order(TreeView& tree)
{
    QStringList texts;
    for (int i = 0; i < tree.count(); ++i) texts << tree.item(i)->text();
    return texts;
}

class TreeViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Text rectangles, mouse positions and grabbed pixels make sense only once the window is
        // laid out and exposed, so the setup waits for that.
        tree.resize(300, 400);
        tree.setImages(&images);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    }

    // Declared before the tree, which is given a pointer to it: members are destroyed in reverse
    // order, so the images outlive the tree.
    ui::ImageList images = ui::tickImages();
    TreeView tree;
};

// add() takes a sibling and addChild() a parent. Both put the new node last on its level, so the
// node passed to add() picks the level and not the position: "a3", added by way of a1, comes after
// a2.
TEST_F(TreeViewTest, AddAndAddChildPlaceNewNodesLast)
{
    TreeNode* a = tree.add(nullptr, "a");
    TreeNode* b = tree.add(a, "b");          // sibling top-level: last top-level
    TreeNode* a1 = tree.addChild(a, "a1");
    TreeNode* a2 = tree.addChild(a, "a2");
    tree.add(a1, "a3");                      // last child of a1's parent, not after a1
    tree.addChild(a1, "a1x");
    tree.add(nullptr, "c");                  // none: last top-level
    tree.addChild(nullptr, "d");             // child of none: last top-level
    tree.add(a2, "0");                       // not sorted into place
    EXPECT_EQ(shape(tree), "a(a1(a1x) a2 a3 0) b c d");
    EXPECT_EQ(a1->parent(), a);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(tree.firstNode(), a);
    EXPECT_EQ(a->data(), 0u);
    EXPECT_EQ(a->imageIndex(), 0);
    EXPECT_EQ(a->selectedIndex(), 0);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(tree.selected(), nullptr) << "adding selects nothing";
}

TEST_F(TreeViewTest, ItemsRunInTreeOrderThroughCollapsedBranches)
{
    EXPECT_EQ(tree.count(), 0);
    EXPECT_EQ(tree.firstNode(), nullptr);
    // A place outside the tree gives null instead of failing, both in an empty tree and, further
    // down, just before the first and just after the last of 7 nodes.
    EXPECT_EQ(tree.item(0), nullptr);

    TreeNode* a = tree.add(nullptr, "A");
    TreeNode* a1 = tree.addChild(a, "A1");
    tree.addChild(a1, "A1a");
    tree.addChild(a, "A2");
    TreeNode* b = tree.add(nullptr, "B");
    tree.addChild(b, "B1");
    tree.add(nullptr, "C");
    // One branch is open and one closed, so the list can match only if numbering ignores what is
    // visible: B1 counts although it is hidden.
    a->setExpanded(true); // B stays collapsed
    EXPECT_EQ(order(tree), QStringList({"A", "A1", "A1a", "A2", "B", "B1", "C"}));
    EXPECT_EQ(tree.item(-1), nullptr);
    EXPECT_EQ(tree.item(7), nullptr);

    // The cached order follows every change of shape.
    tree.addChild(a1, "A1b");
    EXPECT_EQ(order(tree), QStringList({"A", "A1", "A1a", "A1b", "A2", "B", "B1", "C"}));
    // A node takes its whole branch with it, so this removes A1a and A1b too and leaves 5 of the 8
    // nodes.
    tree.deleteNode(a1);
    EXPECT_EQ(order(tree), QStringList({"A", "A2", "B", "B1", "C"}));
    tree.deleteNode(b);
    EXPECT_EQ(order(tree), QStringList({"A", "A2", "C"}));
    EXPECT_TRUE(a->hasChildren());
    // Place 1 is now A2, the last child of A. Removing it must also make A report that it has no
    // children.
    tree.deleteNode(tree.item(1));
    EXPECT_FALSE(a->hasChildren());
    tree.clear();
    EXPECT_EQ(tree.count(), 0);
    EXPECT_EQ(tree.firstNode(), nullptr);
}

TEST_F(TreeViewTest, LargeTreeKeepsItsOrder)
{
    // 100 top-level nodes with 99 children each, walked by consecutive places.
    std::vector<TreeNode*> expected;
    for (int i = 0; i < 100; ++i) {
        TreeNode* top = tree.add(nullptr, QString::number(i));
        // The data is the node's place plus one: the top node for i = 2 stands at place 200 and
        // gets 201, and its child for j = 3 stands at 204 and gets 205.
        top->setData(quintptr(i * 100 + 1));
        expected.push_back(top);
        for (int j = 0; j < 99; ++j) {
            TreeNode* child = tree.addChild(top, QString::number(j));
            child->setData(quintptr(i * 100 + j + 2));
            expected.push_back(child);
        }
    }
    ASSERT_EQ(tree.count(), 10000);
    // An assertion and not an expectation, so the first wrong place ends the test; one shift would
    // otherwise report thousands of nodes.
    for (int i = 0; i < tree.count(); ++i) ASSERT_EQ(tree.item(i), expected[std::size_t(i)]) << i;
}

// Changes the default locale for the life of the object. The setting is global to the process, so
// it has to be put back even when an assertion leaves the test early.
class LocaleScope {
public:
    // The old default is copied in the initializer, which runs before the body replaces it.
    explicit LocaleScope(const QLocale& locale) : m_old(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

TEST_F(TreeViewTest, AlphaSortIsACaseSensitiveWordSortOfTheLocale)
{
    LocaleScope russian(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList shuffled{"яблоко", "Banana", "Ёлка", "2", "арбуз", "Zebra", "елка", "Арбуз",
                               "apple", "ёлка", "banana", "10", "Елена"};
    for (const QString& text : shuffled) tree.add(nullptr, text);
    tree.alphaSort(true);
    // Case only decides between words that are otherwise equal, the small letter first, so
    // "banana" precedes "Banana" and both precede "Zebra". By character codes the capitals would
    // come first. Digits are compared as text, which puts "10" before "2", and the two forms of
    // the Russian letter stand together instead of at opposite ends.
    EXPECT_EQ(order(tree), QStringList({"10", "2", "apple", "banana", "Banana", "Zebra", "арбуз", "Арбуз", "Елена",
                                        "елка", "ёлка", "Ёлка", "яблоко"}));
    EXPECT_LT(TreeView::compareTexts("a", "A"), 0);
    EXPECT_LT(TreeView::compareTexts("A", "b"), 0);
    EXPECT_EQ(TreeView::compareTexts("Ж", "Ж"), 0);
}

TEST_F(TreeViewTest, AlphaSortKeepsTiesExpansionAndSelection)
{
    TreeNode* b = tree.add(nullptr, "b");
    TreeNode* x1 = tree.addChild(b, "x");
    tree.addChild(b, "c");
    TreeNode* x2 = tree.addChild(b, "x");
    TreeNode* deep = tree.addChild(x1, "z");
    tree.addChild(x1, "y");
    tree.add(nullptr, "a");
    // The two "x" nodes cannot be told apart by text, so their data shows which came first.
    x1->setData(1);
    x2->setData(2);
    b->setExpanded(true);
    // Selecting the deep node also opens its ancestors, which is why x1 is expected to be expanded
    // later without a call of its own.
    tree.select(deep);

    tree.alphaSort(false);
    EXPECT_EQ(shape(tree), "a b(x(z y) c x)") << "without recursion only the top level is sorted";

    tree.alphaSort(true);
    // Sorting now reaches every level: c moves ahead of the two x nodes, and y ahead of z inside
    // the first. The nodes are moved and not rebuilt, so the pointers, the open branches and the
    // selection still hold.
    EXPECT_EQ(shape(tree), "a b(c x(y z) x)");
    EXPECT_EQ(b->child(1)->data(), 1u) << "equal texts keep their order";
    EXPECT_EQ(b->child(2)->data(), 2u);
    EXPECT_TRUE(b->isExpanded());
    EXPECT_TRUE(x1->isExpanded());
    EXPECT_EQ(tree.selected(), deep);
}

// Selecting a hidden node has to make it visible, so both levels above it open. A rectangle from
// displayRect() is empty while the node is inside a closed branch, which gives a direct check of
// visibility.
TEST_F(TreeViewTest, SelectExpandsTheAncestorsAndFullExpandCollapseAllLevels)
{
    TreeNode* a = tree.add(nullptr, "a");
    TreeNode* a1 = tree.addChild(a, "a1");
    TreeNode* a1a = tree.addChild(a1, "a1a");
    TreeNode* leaf = tree.add(nullptr, "leaf");
    tree.select(a1a);
    EXPECT_EQ(tree.selected(), a1a);
    EXPECT_TRUE(a1a->isSelected());
    EXPECT_TRUE(a->isExpanded());
    EXPECT_TRUE(a1->isExpanded());

    tree.fullCollapse();
    EXPECT_FALSE(a->isExpanded());
    EXPECT_FALSE(a1->isExpanded());
    EXPECT_TRUE(tree.displayRect(a1, true).isEmpty()) << "hidden in a collapsed branch";
    tree.fullExpand();
    EXPECT_TRUE(a->isExpanded());
    EXPECT_TRUE(a1->isExpanded());
    EXPECT_FALSE(leaf->isExpanded()) << "a node without children is left alone";
    EXPECT_FALSE(tree.displayRect(a1a, true).isEmpty());

    tree.select(nullptr);
    EXPECT_EQ(tree.selected(), nullptr);
}

// Pixels of the drawn tree where `image` should stand, compared on the
// image's opaque pixels.
bool drawnAt(TreeView& tree, const QPoint& topLeft, const QPixmap& image)
{
    // Both images are brought to the same format so that pixels can be compared as plain numbers.
    // Coordinates are used as device pixels, which assumes a pixel ratio of 1, and the image has
    // to lie inside the viewport.
    QImage shot = tree.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage want = image.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            QRgb w = want.pixel(x, y);
            // A partly transparent pixel is blended with the background on screen, so its colour
            // would not match the source.
            if (qAlpha(w) < 255) continue;
            if (shot.pixel(topLeft.x() + x, topLeft.y() + y) != w) return false;
        }
    return true;
}

TEST_F(TreeViewTest, TheNodeImageIsDrawnJustLeftOfItsTextAndFollowsTheSelection)
{
    TreeNode* a = tree.add(nullptr, "alpha");
    TreeNode* b = tree.add(nullptr, "beta");
    // The two indexes differ, so the picture tells which one is in use. Events are processed
    // afterwards to let the tree lay out and paint before it is measured.
    a->setImageIndex(2);
    a->setSelectedIndex(0);
    b->setImageIndex(0);
    QApplication::processEvents();

    QRect r = tree.displayRect(a, true);
    ASSERT_FALSE(r.isEmpty());
    // The image starts 19 pixels left of the text and 7 above its middle. With the text at x = 40
    // it starts at 21, so the strip checked below runs from 22 to 35.
    QPoint imageTopLeft(r.left() - 19, r.center().y() - 7);
    EXPECT_TRUE(drawnAt(tree, imageTopLeft, images.pixmap(2))) << "unselected: the image index";

    tree.select(a);
    QApplication::processEvents();
    EXPECT_TRUE(drawnAt(tree, imageTopLeft, images.pixmap(0))) << "selected: the selected index";

    // Changing the index of a node that is already selected has to repaint it at once, without a
    // change of selection.
    a->setSelectedIndex(2);
    QApplication::processEvents();
    EXPECT_TRUE(drawnAt(tree, imageTopLeft, images.pixmap(2)));

    // The whole strip from 18 to 5 pixels left of the text lies on the image
    // and belongs to the node; Y only picks the node.
    for (int x = r.left() - 18; x <= r.left() - 5; ++x) {
        EXPECT_EQ(tree.nodeAt(QPoint(x, r.top())), a) << x;
        EXPECT_EQ(tree.nodeAt(QPoint(x, r.bottom())), a) << x;
    }
    // The X lies over the text of the first node but the Y in the second row, so the second node
    // is expected.
    EXPECT_EQ(tree.nodeAt(QPoint(r.left() + 2, tree.displayRect(b, true).center().y())), b);
    EXPECT_EQ(tree.nodeAt(QPoint(r.left(), tree.viewport()->height() - 2)), nullptr);
    // Without the text flag the rectangle covers the row from the left edge of the viewport.
    EXPECT_EQ(tree.displayRect(a, false).left(), 0);
}

// The selection is stored at the moment of the signal, because reading it after the click could
// not show whether it changed before or after the handler ran.
struct Press {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    QPoint point;
    TreeNode* selectedThen;
};

TEST_F(TreeViewTest, MouseDownComesAfterALeftPressSelectedTheNode)
{
    TreeNode* a = tree.add(nullptr, "alpha");
    TreeNode* b = tree.add(nullptr, "beta");
    std::vector<Press> presses;
    QObject::connect(&tree, &TreeView::mouseDown, [&](Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint p) {
        presses.push_back({button, mods, p, tree.selected()});
    });
    QRect ra = tree.displayRect(a, true);
    QRect rb = tree.displayRect(b, true);
    // 10 pixels left of the text falls on the node's image.
    QPoint onImageOfB(rb.left() - 10, rb.center().y());

    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::ShiftModifier, onImageOfB);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].button, Qt::LeftButton);
    EXPECT_EQ(presses[0].modifiers, Qt::ShiftModifier);
    EXPECT_EQ(presses[0].point, onImageOfB);
    EXPECT_EQ(presses[0].selectedThen, b) << "the press on the image selected the node first";

    // Both presses are on the first node while the second stays selected: a handler sees the
    // button and the point, but must not take the selection for the node under the mouse.
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, ra.center());
    QTest::mouseClick(tree.viewport(), Qt::MiddleButton, {}, ra.center());
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[1].button, Qt::RightButton);
    EXPECT_EQ(presses[1].selectedThen, b) << "other buttons leave the selection";
    EXPECT_EQ(presses[2].button, Qt::MiddleButton);

    // A press on the empty area below the nodes is reported too, so a handler has to be ready for
    // a point without a node.
    QPoint belowNodes(ra.left(), tree.viewport()->height() - 3);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, belowNodes);
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[3].point, belowNodes);

    // Each press of a double click reaches the handler once.
    presses.clear();
    // Waiting past the double click interval keeps the earlier clicks from being joined with the
    // next press.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QPoint onImageOfA(ra.left() - 10, ra.center().y());
    // Through the window, as the platform delivers it: press, release,
    // double click, release.
    QTest::mouseDClick(tree.windowHandle(), Qt::LeftButton, {}, tree.viewport()->mapTo(&tree, onImageOfA));
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].selectedThen, a);
    EXPECT_EQ(presses[1].selectedThen, a);
}

// Finds the text editor of a rename in progress, or null. Events are processed first so that
// opening and closing have taken effect, and hidden editors are skipped because a closed one may
// still be waiting for deletion.
QLineEdit* openEditor(TreeView& tree)
{
    QApplication::processEvents();
    for (QLineEdit* e : tree.findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

// Renames a node as a user would: select, F2, replace the text, finish. Return takes the text and
// Escape abandons it. A failed assertion in here leaves this function alone, and the calling test
// goes on.
void typeAndConfirm(TreeView& tree, TreeNode* node, const QString& text, Qt::Key finish = Qt::Key_Return)
{
    tree.select(node);
    QTest::keyClick(&tree, Qt::Key_F2);
    QLineEdit* editor = openEditor(tree);
    ASSERT_NE(editor, nullptr) << "F2 opens the editor";
    EXPECT_EQ(editor->text(), node->text());
    editor->selectAll();
    // Typing an empty string would send no keys and leave the old text, so the selected text is
    // deleted instead.
    if (text.isEmpty())
        QTest::keyClick(editor, Qt::Key_Delete);
    else
        QTest::keyClicks(editor, text);
    QTest::keyClick(editor, finish);
    QApplication::processEvents();
}

TEST_F(TreeViewTest, RenamingInATextSortedTreeSortsThatLevelOnly)
{
    // The sort type acts when a node is renamed, not when one is added: z stays before y below,
    // and a later "a" goes last.
    tree.setSortType(TreeView::SortType::Text);
    TreeNode* b = tree.add(nullptr, "b");
    TreeNode* d = tree.add(nullptr, "d");
    tree.add(nullptr, "f");
    tree.addChild(d, "z");
    tree.addChild(d, "y");
    b->setData(42);
    b->setImageIndex(2);
    b->setSelectedIndex(2);
    std::vector<TreeNode*> edited;
    QObject::connect(&tree, &TreeView::edited, [&](TreeNode* node) { edited.push_back(node); });

    typeAndConfirm(tree, b, "e");
    // The level b, d, f is re-sorted after b becomes e. The children of d were out of order before
    // and stay so, because only the renamed node's level is touched.
    EXPECT_EQ(shape(tree), "d(z y) e f");
    EXPECT_EQ(b->text(), "e");
    EXPECT_EQ(b->data(), 42u) << "the data stays";
    EXPECT_EQ(b->imageIndex(), 2) << "the image stays";
    EXPECT_EQ(edited, std::vector<TreeNode*>{b});

    // A child level: its siblings are sorted, the parent level stays.
    TreeNode* z = d->child(0);
    tree.add(nullptr, "a"); // unsorted top level: a is last
    typeAndConfirm(tree, z, "x");
    EXPECT_EQ(shape(tree), "d(x y) e f a");

    // Confirming the same text, or abandoning, changes nothing.
    typeAndConfirm(tree, d, "d");
    typeAndConfirm(tree, d, "zzz", Qt::Key_Escape);
    EXPECT_EQ(shape(tree), "d(x y) e f a");
    EXPECT_EQ(edited.size(), 2u);

    // An empty text is taken.
    typeAndConfirm(tree, tree.item(5), "");
    EXPECT_EQ(shape(tree), QString(" d(x y) e f"));
    EXPECT_EQ(tree.item(0)->text(), "");
}

// No sort type is set here, so z stays ahead of c although it would sort after it.
TEST_F(TreeViewTest, RenamingInAnUnsortedTreeKeepsThePlace)
{
    TreeNode* b = tree.add(nullptr, "b");
    tree.add(nullptr, "c");
    typeAndConfirm(tree, b, "z");
    EXPECT_EQ(shape(tree), "z c");
}

TEST_F(TreeViewTest, ASlowClickEditsTheTextButNeverTheImage)
{
    TreeNode* a = tree.add(nullptr, "alpha");
    // The node is selected beforehand, because a single click opens the editor only on a node that
    // was already selected.
    tree.select(a);
    QRect r = tree.displayRect(a, true);
    QTest::qWait(QApplication::doubleClickInterval() + 50);

    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(r.left() - 10, r.center().y()));
    // The editor opens with a delay, to leave time for a double click. Checking earlier would find
    // none even if the press on the image had started one.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(openEditor(tree), nullptr) << "a press on the tick box opened the editor";

    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, r.center());
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_NE(openEditor(tree), nullptr);
}

// Screen readers get their texts from the model behind the view, so the node's text and image have
// to be there and not just be painted.
TEST_F(TreeViewTest, NodesAreExposedToAccessibilityWithTheirTexts)
{
    tree.add(nullptr, "Программы");
    QAbstractItemModel* model = tree.model();
    EXPECT_EQ(model->data(model->index(0, 0), Qt::DisplayRole).toString(), "Программы");
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).isNull());
}

} // namespace
