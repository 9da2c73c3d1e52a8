#include "catalogue/topic_tree_store.h"

#include "dataset/fields.h"
#include "dataset/table.h"
#include "ui/tree_view.h"

#include <unordered_map>
#include <unordered_set>

const char* const kNoTopicIdLeft =
    "Нельзя добавить раздел: все коды разделов уже заняты";

quintptr TopicIdToData(uint32_t Id)
{
    return quintptr(Id);
}

uint32_t DataToTopicId(quintptr Data)
{
    return uint32_t(Data);
}

ui::TreeNode* FindTopicNode(const ui::TreeView& Tree, uint32_t Id)
{
    const quintptr key = TopicIdToData(Id);
    const int count = Tree.count();
    for (int i = 0; i < count; ++i) {
        ui::TreeNode* node = Tree.item(i);
        if (node->data() == key) return node;
    }
    return nullptr;
}

uint32_t NextTopicId(const ui::TreeView& Tree)
{
    uint32_t max = 0;
    const int count = Tree.count();
    for (int i = 0; i < count; ++i)
        max = std::max(max, DataToTopicId(Tree.item(i)->data()));
    return max + 1; // 2^32 - 1 wraps to 0: no id left
}

namespace {

// Places the items as the tree's nodes. A pass goes over the items still
// waiting, in table order, and places each one whose parent id no waiting
// item bears (so a child goes in only after every row with its parent's id).
// A table in tree order is placed in one pass. A pass that places nothing
// means the waiting items' parents run in a ring: its first item goes to the
// top level, which lets the rest of the ring follow.
class TreeFiller {
public:
    TreeFiller(ui::TreeView& tree, TMyItemCollection& items) : m_tree(tree), m_items(items)
    {
        for (const TMyItem& item : m_items)
            if (++m_waiting[item.Id] == 2) m_shared.insert(item.Id);
    }

    void run()
    {
        while (!m_items.empty()) {
            size_t kept = 0;
            for (size_t i = 0; i < m_items.size(); ++i) {
                if (parentWaiting(m_items[i])) {
                    if (kept != i) m_items[kept] = std::move(m_items[i]);
                    ++kept;
                    continue;
                }
                place(m_items[i], parentNode(m_items[i].ParentId));
            }
            const bool placedAny = kept < m_items.size();
            m_items.resize(kept);
            if (!placedAny) {
                place(m_items.front(), nullptr);
                m_items.erase(m_items.begin());
            }
        }
    }

private:
    bool parentWaiting(const TMyItem& item) const
    {
        if (item.ParentId == 0) return false;
        auto found = m_waiting.find(item.ParentId);
        return found != m_waiting.end() && found->second > 0;
    }

    // Under an id that several rows bear, the first of them in tree order.
    ui::TreeNode* parentNode(uint32_t parentId) const
    {
        if (parentId == 0) return nullptr;
        if (m_shared.count(parentId)) return FindTopicNode(m_tree, parentId);
        auto found = m_placed.find(parentId);
        return found == m_placed.end() ? nullptr : found->second;
    }

    void place(const TMyItem& item, ui::TreeNode* parent)
    {
        ui::TreeNode* node = parent ? m_tree.addChild(parent, item.Name) : m_tree.add(m_tree.firstNode(), item.Name);
        node->setData(TopicIdToData(item.Id));
        if (!m_shared.count(item.Id)) m_placed.emplace(item.Id, node);
        --m_waiting[item.Id];
    }

    ui::TreeView& m_tree;
    TMyItemCollection& m_items;
    std::unordered_map<uint32_t, int> m_waiting;          // items not yet placed, by id
    std::unordered_set<uint32_t> m_shared;                // ids borne by more than one row
    std::unordered_map<uint32_t, ui::TreeNode*> m_placed; // nodes of the other ids
};

struct StoredTopic {
    double id = 0;
    double parentId = 0;
    std::string name;
};

void appendTopic(dataset::Table& table, const std::string& idField, const std::string& parentField,
                 const std::string& nameField, const StoredTopic& row)
{
    table.append();
    table.fieldByName(idField).setAsFloat(row.id);
    table.fieldByName(parentField).setAsFloat(row.parentId);
    table.fieldByName(nameField).setAsString(row.name);
    table.post();
}

// Writes back the rows the table held before a save that failed after the
// table was emptied. The save's own error is the one reported, so a failure
// here ends the attempt quietly.
void restoreTopics(dataset::Table& table, const std::string& idField, const std::string& parentField,
                   const std::string& nameField, const std::vector<StoredTopic>& rows)
{
    try {
        table.close();
        table.setExclusive(true);
        table.open();
        table.zap();
        for (const StoredTopic& row : rows)
            appendTopic(table, idField, parentField, nameField, row);
        table.close();
        table.setExclusive(false);
        table.open();
    } catch (...) {
    }
}

} // namespace

void LoadTopicTree(dataset::Table& Table, ui::TreeView& Tree, const std::string& IdField,
                   const std::string& ParentField, const std::string& NameField)
{
    Tree.clear();
    TMyItemCollection items;
    Table.first();
    if (!Table.eof()) {
        const dataset::Field& id = Table.fieldByName(IdField);
        const dataset::Field& parent = Table.fieldByName(ParentField);
        const dataset::Field& name = Table.fieldByName(NameField);
        for (; !Table.eof(); Table.next())
            items.push_back({uint32_t(id.asInteger()), uint32_t(parent.asInteger()),
                             QString::fromStdString(name.asString())});
    }
    TreeFiller(Tree, items).run();
    Tree.alphaSort(true);
}

void SaveTopicTree(dataset::Table& Table, const ui::TreeView& Tree, const std::string& IdField,
                   const std::string& ParentField, const std::string& NameField)
{
    Table.close();
    Table.setExclusive(true);
    Table.open();

    std::vector<StoredTopic> earlier;
    {
        const dataset::Field& id = Table.fieldByName(IdField);
        const dataset::Field& parent = Table.fieldByName(ParentField);
        const dataset::Field& name = Table.fieldByName(NameField);
        for (Table.first(); !Table.eof(); Table.next())
            earlier.push_back({id.asFloat(), parent.asFloat(), name.asString()});
    }

    try {
        Table.zap();
        Table.close();
        Table.setExclusive(false);
        Table.open();
        const int count = Tree.count();
        for (int i = 0; i < count; ++i) {
            const ui::TreeNode* node = Tree.item(i);
            const uint32_t parentId = node->parent() ? DataToTopicId(node->parent()->data()) : 0;
            const uint32_t id = DataToTopicId(node->data());
            Table.append();
            Table.fieldByName(IdField).setAsInteger(int32_t(id));
            Table.fieldByName(ParentField).setAsInteger(int32_t(parentId));
            Table.fieldByName(NameField).setAsString(node->text().toStdString());
            Table.post();
        }
    } catch (...) {
        restoreTopics(Table, IdField, ParentField, NameField, earlier);
        throw;
    }
}
