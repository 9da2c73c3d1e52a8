/*
 * Implements a one-column tree widget with its own drawing, label editing and text order.
 * layoutNode() supplies the geometry for painting, size hints and the editor as well as for
 * displayRect(), so hit tests agree with what is drawn. An edited label goes from the delegate's
 * setModelData() to finishEdit(), which sorts the siblings if the sort type asks for it and then
 * emits edited(). Sorts started here hold a SortScope, through which TreeNode's operator< finds
 * its collator. Access by running number uses a flat list that buildOrder() fills on demand and
 * model signals invalidate.
 */
#include "ui/tree_view.h"

#include "ui/image_list.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include <unicode/ucol.h>

namespace ui {
namespace {

// Where a node's parts stand inside its cell: the image from 2 pixels in,
// then a gap of 3 pixels, then the text's rectangle with 2 pixels of padding
// on either side of the text.
constexpr int kImageLeft = 2;
constexpr int kImageGap = 3;
constexpr int kTextPadding = 2;

struct NodeLayout {
    QRect image; // empty without an image list
    QRect text;  // padding included
};

// Places the parts from left to right; the text rectangle follows the text and may pass the cell's
// right edge. With 16x16 images, a cell at 0,0 that is 20 high and a text 30 wide, the image
// starts at 2,2 and ends at x 17, as right() is the last pixel inside. The text rectangle then
// starts at 17 + 1 + 3 = 21 and is 30 + 4 = 34 wide.
NodeLayout layoutNode(const QRect& cell, const QFontMetrics& metrics, const QString& text, const ImageList* images)
{
    NodeLayout layout;
    int left = cell.left() + kImageLeft;
    if (images) {
        QSize size = images->size();
        layout.image = QRect(QPoint(left, cell.top() + (cell.height() - size.height()) / 2), size);
        left = layout.image.right() + 1 + kImageGap;
    }
    int width = metrics.horizontalAdvance(text) + 2 * kTextPadding;
    layout.text = QRect(left, cell.top(), width, cell.height());
    return layout;
}

// The text order of the class library's tree: a case-sensitive word sort by
// the rules of the user's locale, small letters before capitals of the same
// letter. Scripts keep the common order (Latin before Cyrillic) even where the
// locale would put its own script first, as the Windows sort does. In the C
// locale the language-neutral order stands in for code-point order.
class TextCollator {
public:
    TextCollator()
    {
        QLocale locale;
        QByteArray name = locale.language() == QLocale::C ? QByteArray() : locale.name().toLatin1();
        UErrorCode error = U_ZERO_ERROR;
        // An empty name selects ICU's root collation, whereas a null pointer would select ICU's
        // default locale; constData() gives a valid pointer even for an empty array.
        m_collator = ucol_open(name.constData(), &error);
        // Warnings, such as a fallback to a more general locale, do not count as failures. After a
        // real failure compare() uses plain code unit order.
        if (U_FAILURE(error)) {
            m_collator = nullptr;
            return;
        }
        // Tertiary strength lets case decide only between texts that are otherwise equal: a, A, b,
        // B.
        ucol_setStrength(m_collator, UCOL_TERTIARY);
        const int32_t noReordering = UCOL_REORDER_CODE_NONE;
        ucol_setReorderCodes(m_collator, &noReordering, 1, &error);
    }
    ~TextCollator()
    {
        if (m_collator) ucol_close(m_collator);
    }
    TextCollator(const TextCollator&) = delete;
    TextCollator& operator=(const TextCollator&) = delete;

    int compare(const QString& a, const QString& b) const
    {
        if (!m_collator) return QString::compare(a, b);
        // The lengths are passed along, so a null character inside a text does not end the
        // comparison.
        UCollationResult r = ucol_strcoll(m_collator, reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                          reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()));
        return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }

private:
    UCollator* m_collator = nullptr;
};

// The collator of the sort in progress, so that the item comparison does not
// open one per call.
const TextCollator* g_sortCollator = nullptr;

// Provides one collator for the length of a sort. The former pointer comes back at the end, so
// scopes may nest but must end in reverse order of their start. The pointer is a plain global
// without a lock, which ties sorting to one thread.
class SortScope {
public:
    SortScope() : m_previous(g_sortCollator) { g_sortCollator = &m_collator; }
    ~SortScope() { g_sortCollator = m_previous; }

private:
    TextCollator m_collator;
    const TextCollator* m_previous;
};

// The selection highlight stays behind the text, not spread over the
// branch lines left of the node.
class TreeStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ItemView_ShowDecorationSelected) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// Draws a node as the class library's tree does: its image, then its text
// with the selection highlight behind the text alone; edits the text in place.
class TreeNodeDelegate : public QStyledItemDelegate {
public:
    explicit TreeNodeDelegate(TreeView* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TreeNode* node = m_tree->nodeFromIndex(index);
        if (!node) return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget ? opt.widget : m_tree;
        QStyle* style = widget->style();
        NodeLayout layout = layoutNode(opt.rect, opt.fontMetrics, node->text(), m_tree->images());

        // A copy without text and icon makes the style draw just the background and highlight,
        // confined to the text rectangle.
        QStyleOptionViewItem panel = opt;
        panel.rect = layout.text;
        panel.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
        panel.text.clear();
        panel.icon = QIcon();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

        if (const ImageList* images = m_tree->images()) {
            int index = node->isSelected() ? node->selectedIndex() : node->imageIndex();
            // An index outside the list gives a null pixmap: nothing is drawn, yet the text keeps
            // its place.
            QPixmap image = images->pixmap(index);
            if (!image.isNull()) painter->drawPixmap(layout.image.topLeft(), image);
        }

        bool selected = opt.state & QStyle::State_Selected;
        QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                          : QPalette::Inactive;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(layout.text.adjusted(kTextPadding, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          node->text());
        painter->restore();

        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(opt);
            focus.rect = layout.text;
            // Some styles, the Windows ones among them, draw the frame only after a keyboard focus
            // change; this state makes them draw it after a mouse click too.
            focus.state |= QStyle::State_KeyboardFocusChange;
            focus.backgroundColor = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }

    // Lays the node out in an empty cell at 0,0, so that right() measures the whole content. With
    // 16x16 images and a text 30 wide, right() is 54 and the width 56; with a font 15 high, the
    // height is the larger of 18 and 19.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TreeNode* node = m_tree->nodeFromIndex(index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        NodeLayout layout = layoutNode(QRect(0, 0, 0, 0), opt.fontMetrics, node ? node->text() : QString(),
                                       m_tree->images());
        int imageHeight = m_tree->images() ? m_tree->images()->size().height() : 0;
        return QSize(layout.text.right() + 2, std::max(imageHeight + 2, opt.fontMetrics.height() + 4));
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TreeNode* node = m_tree->nodeFromIndex(index);
        NodeLayout layout = layoutNode(option.rect, option.fontMetrics, node ? node->text() : QString(),
                                       m_tree->images());
        QRect r = layout.text;
        // The editor reaches the cell's right edge, or 40 pixels past the text where that is
        // further, which leaves room for typing.
        r.setRight(std::max(r.right() + 40, option.rect.right()));
        editor->setGeometry(r);
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            if (TreeNode* node = m_tree->nodeFromIndex(index)) line->setText(node->text());
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        TreeNode* node = m_tree->nodeFromIndex(index);
        // Leaves the write to finishEdit() instead of the model, so that sorting and the edited()
        // signal go with it.
        if (line && node) m_tree->finishEdit(node, line->text());
    }

private:
    TreeView* m_tree;
};

// --- TreeNode -----------------------------------------------------------------

TreeNode::TreeNode(const QString& text) : QTreeWidgetItem(QStringList{text})
{
    // A QTreeWidgetItem is not editable by default, and the view would open no editor for it.
    setFlags(flags() | Qt::ItemIsEditable);
}

void TreeNode::setText(const QString& text)
{
    QTreeWidgetItem::setText(0, text);
}

void TreeNode::setImageIndex(int index)
{
    if (m_imageIndex == index) return;
    m_imageIndex = index;
    emitDataChanged();
}

void TreeNode::setSelectedIndex(int index)
{
    if (m_selectedIndex == index) return;
    m_selectedIndex = index;
    emitDataChanged();
}

TreeNode* TreeNode::parent() const
{
    QTreeWidgetItem* p = QTreeWidgetItem::parent();
    return p ? of(p) : nullptr;
}

TreeNode* TreeNode::child(int i) const
{
    QTreeWidgetItem* c = QTreeWidgetItem::child(i);
    return c ? of(c) : nullptr;
}

TreeView* TreeNode::treeView() const
{
    // The cast is unchecked, so a TreeNode may be put only into a TreeView. The result is null
    // while the node is in no tree.
    return static_cast<TreeView*>(treeWidget());
}

// Works the icon out from the selection and the tree's image list at each call, so a change of
// either needs no update of stored icons. A decoration stored in the item itself is not used.
QVariant TreeNode::data(int column, int role) const
{
    if (role == Qt::DecorationRole && column == 0) {
        if (TreeView* tree = treeView()) {
            if (const ImageList* images = tree->images()) {
                QIcon icon = images->icon(isSelected() ? m_selectedIndex : m_imageIndex);
                if (!icon.isNull()) return icon;
            }
        }
        return {};
    }
    return QTreeWidgetItem::data(column, role);
}

// Qt's sorting calls this. Without a SortScope each comparison opens and closes a collator of its
// own, which is slow on a large tree.
bool TreeNode::operator<(const QTreeWidgetItem& other) const
{
    const QString a = QTreeWidgetItem::text(0), b = other.text(0);
    return (g_sortCollator ? g_sortCollator->compare(a, b) : TreeView::compareTexts(a, b)) < 0;
}

// --- TreeView -----------------------------------------------------------------

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    setIndentation(19);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setItemDelegate(new TreeNodeDelegate(this));
    auto* style = new TreeStyle;
    // setStyle() does not take ownership, so the tree is made the parent that deletes the style.
    style->setParent(this);
    setStyle(style);

    QAbstractItemModel* m = model();
    // Removal is connected twice: before it, because the flat list still points to the nodes about
    // to go, and after it, because a call in between could have rebuilt the list with them.
    m_modelConnections = {
        connect(m, &QAbstractItemModel::rowsInserted, this, &TreeView::invalidateOrder),
        connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TreeView::invalidateOrder),
        connect(m, &QAbstractItemModel::rowsRemoved, this, &TreeView::invalidateOrder),
        connect(m, &QAbstractItemModel::rowsMoved, this, &TreeView::invalidateOrder),
        connect(m, &QAbstractItemModel::layoutChanged, this, &TreeView::invalidateOrder),
        connect(m, &QAbstractItemModel::modelReset, this, &TreeView::invalidateOrder),
    };
}

TreeView::~TreeView()
{
    // The base destructor tears down the model after this class's members are gone; a signal sent
    // then must not reach invalidateOrder().
    for (const QMetaObject::Connection& c : m_modelConnections)
        disconnect(c);
}

// Lists each node ahead of its children, collapsed branches included: top nodes A and D, with B
// and C under A, give A, B, C, D. The hidden root only starts the walk and is not listed.
void TreeView::buildOrder() const
{
    if (m_orderValid) return;
    m_order.clear();
    // Depth first with an explicit stack of (item, next child to visit).
    std::vector<std::pair<QTreeWidgetItem*, int>> stack;
    stack.emplace_back(invisibleRootItem(), 0);
    while (!stack.empty()) {
        auto& [item, next] = stack.back();
        if (next >= item->childCount()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before the push below, because emplace_back may move the stack's
        // storage and leave item and next dangling.
        QTreeWidgetItem* child = item->child(next++);
        m_order.push_back(TreeNode::of(child));
        if (child->childCount() > 0) stack.emplace_back(child, 0);
    }
    m_orderValid = true;
}

int TreeView::count() const
{
    buildOrder();
    return int(m_order.size());
}

// A change of the tree between two calls makes the next one walk all nodes again, so a loop that
// inserts or deletes as it goes costs a full walk per step.
TreeNode* TreeView::item(int i) const
{
    buildOrder();
    return i >= 0 && std::size_t(i) < m_order.size() ? m_order[std::size_t(i)] : nullptr;
}

TreeNode* TreeView::firstNode() const
{
    return nodeOf(topLevelItem(0));
}

// The sibling only names the level: the new node goes to the end of it, not next to the sibling. A
// null sibling means the top level.
TreeNode* TreeView::add(TreeNode* sibling, const QString& text)
{
    return addChild(sibling ? sibling->parent() : nullptr, text);
}

// The tree owns the node once it is inserted. Nothing is sorted here, whatever the sort type.
TreeNode* TreeView::addChild(TreeNode* parent, const QString& text)
{
    auto* node = new TreeNode(text);
    if (parent)
        parent->item()->addChild(node->item());
    else
        addTopLevelItem(node->item());
    return node;
}

void TreeView::deleteNode(TreeNode* node)
{
    // Deleting an item takes it out of the tree and deletes its children, so pointers to any node
    // below it become invalid as well.
    if (node) delete node->item();
}

TreeNode* TreeView::nodeFromIndex(const QModelIndex& index) const
{
    return nodeOf(itemFromIndex(index));
}

int TreeView::compareTexts(const QString& a, const QString& b)
{
    return TextCollator().compare(a, b);
}

// The recursive form sorts every level. The other moves only the top nodes, whose children travel
// with them in their old order.
void TreeView::alphaSort(bool recursive)
{
    SortScope scope;
    if (recursive)
        sortItems(0, Qt::AscendingOrder);
    else
        invisibleRootItem()->sortChildren(0, Qt::AscendingOrder);
}

void TreeView::fullExpand()
{
    expandAll();
}

void TreeView::fullCollapse()
{
    collapseAll();
}

TreeNode* TreeView::nodeAt(const QPoint& point) const
{
    return nodeOf(itemAt(point));
}

// A node without a visible row, such as one in a collapsed branch, gives an empty rectangle.
// Coordinates are those of the viewport, and the text is measured with the view's own font.
QRect TreeView::displayRect(TreeNode* node, bool textOnly) const
{
    if (!node) return {};
    QRect cell = visualRect(indexOf(node));
    if (cell.isEmpty()) return {};
    if (!textOnly) return QRect(0, cell.top(), viewport()->width(), cell.height());
    return layoutNode(cell, fontMetrics(), node->text(), m_images).text;
}

TreeNode* TreeView::selected() const
{
    const QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? nullptr : nodeOf(items.first());
}

void TreeView::select(TreeNode* node)
{
    if (!node) {
        // Clears the highlight only; the current item stays where it was.
        clearSelection();
        return;
    }
    // The ancestors are opened first so that the node has a row to scroll to.
    for (TreeNode* p = node->parent(); p; p = p->parent()) p->setExpanded(true);
    setCurrentItem(node->item());
    scrollToItem(node->item());
}

void TreeView::setImages(const ImageList* images)
{
    m_images = images;
    // Row heights and text positions depend on the image size, so a repaint alone would not do.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void TreeView::editText(TreeNode* node)
{
    if (node) editItem(node->item(), 0);
}

// Unchanged text neither sorts nor signals. Otherwise only the node's siblings are sorted, as no
// other level depends on its text, and edited() comes last so that its slots find the node in its
// final place.
void TreeView::finishEdit(TreeNode* node, const QString& text)
{
    if (text == node->text()) return;
    node->setText(text);
    if (m_sortType == SortType::Text) {
        SortScope scope;
        if (TreeNode* parent = node->parent())
            parent->item()->sortChildren(0, Qt::AscendingOrder);
        else
            invisibleRootItem()->sortChildren(0, Qt::AscendingOrder);
    }
    emit edited(node);
}

void TreeView::mousePressEvent(QMouseEvent* event)
{
    // Only a left press acts on the tree (selects, expands, starts a drag or
    // an edit), as in the class library's tree.
    if (event->button() == Qt::LeftButton)
        QTreeWidget::mousePressEvent(event);
    else
        event->accept();
    // Sent after the base has handled the press, so slots see the new selection. During a double
    // click the handler below sends the signal instead, which avoids reporting one press twice.
    if (!m_inDoubleClick) emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The base may act on the second press as on a press of its own.
        struct Flag {
            bool& flag;
            explicit Flag(bool& f) : flag(f) { flag = true; }
            // Runs on every way out, an exception included; a flag left set would silence
            // mouseDown() for later single presses.
            ~Flag() { flag = false; }
        } flag(m_inDoubleClick);
        QTreeWidget::mouseDoubleClickEvent(event);
    } else {
        event->accept();
    }
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

bool TreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // A click on the selected node edits its label only when it hits the text,
    // so presses on the image (the tick box) never open the editor.
    if (trigger == SelectedClicked && event &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
        // Event position and displayRect() both use viewport coordinates. With the cell at x 0 and
        // 16x16 images, a click at x 10 falls on the image and is refused, while the text begins
        // at 21. Other triggers, such as the edit key, skip this test.
        QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        TreeNode* node = nodeFromIndex(index);
        if (!node || !displayRect(node, true).contains(pos)) return false;
    }
    return QTreeWidget::edit(index, trigger, event);
}

} // namespace ui
