#pragma once
// The class library's tree view on QTreeWidget: nodes with a text, a data
// value, an image index and a selected image index, reached in tree order.
//
// Tree order is depth first, each node before its children, siblings in their
// order in the tree, collapsed branches included. count() and item(i) walk it;
// the order is cached and built afresh after any change of the tree's shape,
// so a walk over all places costs O(n).
//
// Presses: the control acts on a press first (a left press selects the node
// under it) and then emits mouseDown, so a mouseDown handler sees the new
// selection. The second press of a double click is a press of its own.
//
// Labels are edited in place (F2, or a click on the text of the selected
// node). With sortType() Text a confirmed edit that changed the text sorts the
// edited node's siblings - that level only.
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <vector>

namespace ui {

class ImageList;
class TreeView;

class TreeNode : private QTreeWidgetItem {
public:
    QString text() const { return QTreeWidgetItem::text(0); }
    void setText(const QString& text);

    // The node's value: the program keeps a topic id in it. 0 for a new node.
    quintptr data() const { return m_data; }
    void setData(quintptr data) { m_data = data; }

    // Indexes into the tree's image list: imageIndex is drawn while the node
    // is not selected, selectedIndex while it is. Both 0 for a new node; -1
    // draws no image.
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int index);
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);

    // None for a top-level node.
    TreeNode* parent() const;
    int childCount() const { return QTreeWidgetItem::childCount(); }
    TreeNode* child(int i) const;
    bool hasChildren() const { return childCount() > 0; }

    // Only a node with children is ever expanded.
    bool isExpanded() const { return hasChildren() && QTreeWidgetItem::isExpanded(); }
    void setExpanded(bool expanded) { QTreeWidgetItem::setExpanded(expanded); }
    bool isSelected() const { return QTreeWidgetItem::isSelected(); }

    TreeView* treeView() const;

private:
    friend class TreeView;
    friend class TreeNodeDelegate;
    explicit TreeNode(const QString& text);

    QVariant data(int column, int role) const override;
    bool operator<(const QTreeWidgetItem& other) const override;

    static TreeNode* of(QTreeWidgetItem* item) { return static_cast<TreeNode*>(item); }
    QTreeWidgetItem* item() { return this; }
    const QTreeWidgetItem* item() const { return this; }

    quintptr m_data = 0;
    int m_imageIndex = 0;
    int m_selectedIndex = 0;
};

class TreeView : public QTreeWidget {
    Q_OBJECT
public:
    enum class SortType { None, Text };

    explicit TreeView(QWidget* parent = nullptr);
    ~TreeView() override;

    // The number of nodes at all levels.
    int count() const;
    // The node at place i of tree order, counted from 0; none outside 0..count()-1.
    TreeNode* item(int i) const;
    // The first top-level node, or none.
    TreeNode* firstNode() const;

    // A new node as the last child of sibling's parent; as the last top-level
    // node when sibling is a top-level node or none. Not sorted into place.
    TreeNode* add(TreeNode* sibling, const QString& text);
    // A new node as the last child of parent (the last top-level node for none).
    TreeNode* addChild(TreeNode* parent, const QString& text);
    // Removes the node together with its children; the handle dies.
    // (QTreeWidget::clear() removes every node.)
    void deleteNode(TreeNode* node);

    // Sorts the top-level nodes by text and, when recursive, the children of
    // every node at every depth. Texts compare as a case-sensitive word sort
    // of the user's locale (lower case before upper case of the same letter,
    // Latin before Cyrillic); nodes of equal text keep their order. Expanded
    // state and selection stay.
    void alphaSort(bool recursive = true);
    // Negative, zero or positive as `a` sorts before, with or after `b`.
    static int compareTexts(const QString& a, const QString& b);

    void fullExpand();
    void fullCollapse();

    // The node whose row holds the point (viewport coordinates), or none.
    TreeNode* nodeAt(const QPoint& point) const;
    // The node's rectangle in viewport coordinates: with textOnly the
    // rectangle of its text alone, otherwise its whole row. The node's image
    // is drawn in the 16 pixels that end 3 pixels left of the text. Empty
    // while the node is hidden in a collapsed branch.
    QRect displayRect(TreeNode* node, bool textOnly) const;

    // The selected node, or none.
    TreeNode* selected() const;
    // Selects the node, expanding its ancestors so that it shows; none clears
    // the selection.
    void select(TreeNode* node);

    void setImages(const ImageList* images);
    const ImageList* images() const { return m_images; }

    void setSortType(SortType type) { m_sortType = type; }
    SortType sortType() const { return m_sortType; }

    // Starts editing the node's label in place.
    void editText(TreeNode* node);

signals:
    // After the control has acted on a press; `point` in viewport coordinates.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint point);
    // After a confirmed label edit changed a node's text (and its level was
    // re-sorted).
    void edited(ui::TreeNode* node);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    friend class TreeNodeDelegate;
    void invalidateOrder() { m_orderValid = false; }
    void buildOrder() const;
    void finishEdit(TreeNode* node, const QString& text);
    QModelIndex indexOf(TreeNode* node) const { return indexFromItem(node->item()); }
    TreeNode* nodeFromIndex(const QModelIndex& index) const;
    static TreeNode* nodeOf(QTreeWidgetItem* item) { return item ? TreeNode::of(item) : nullptr; }

    const ImageList* m_images = nullptr;
    SortType m_sortType = SortType::None;
    mutable std::vector<TreeNode*> m_order;
    mutable bool m_orderValid = false;
    // Dropped in the destructor: the base class clears its model after this
    // part of the object is gone, and must not call back into it.
    std::vector<QMetaObject::Connection> m_modelConnections;
    bool m_inDoubleClick = false;
};

} // namespace ui
