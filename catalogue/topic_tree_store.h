#pragma once
// The topic tree's stored form and its working copy in a tree view.
//
// A topic is one node: its text is the topic name, its data the topic id (an
// unsigned 32-bit number, 1 or more; 0 in a parent field means "top level").
// In a table a topic is one row: id field, parent id field, name field (50
// characters). Ids go into the number fields as the signed reading of their 32
// bits, so an id of 2^31 or more is stored negative, and come back by rounding
// the stored number and keeping its low 32 bits.
//
// Tree order is the tree view's item order: depth first, parents before their
// children, collapsed branches included. Every walk here follows it.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace dataset {
class Table;
}
namespace ui {
class TreeNode;
class TreeView;
}

// One row of the topic table while a tree is filled from it.
struct TMyItem {
    uint32_t Id = 0;
    uint32_t ParentId = 0;
    QString Name;
};
using TMyItemCollection = std::vector<TMyItem>;

// Node data of a topic id and back; the id passes unchanged.
quintptr TopicIdToData(uint32_t Id);
uint32_t DataToTopicId(quintptr Data);

// The first node in tree order whose data stands for Id, or none.
ui::TreeNode* FindTopicNode(const ui::TreeView& Tree, uint32_t Id);

// One more than the largest id of the tree's nodes, compared unsigned; 1 for
// a tree without nodes. When the largest id is already 2^32 - 1 no id is left
// and the result is 0: the caller must then refuse the new topic, showing
// kNoTopicIdLeft.
uint32_t NextTopicId(const ui::TreeView& Tree);
extern const char* const kNoTopicIdLeft;

// Replaces every node of Tree with the topics of the open Table, read in its
// current order: each topic under its parent, nodes unticked (image and
// selected index 0), nothing selected or expanded; then sorts every level by
// text. Every row of the table gets its node, so the next save writes all of
// them back: a row whose parent id names no row becomes a top-level topic, and
// where parents run in a ring (a row that is its own parent included) the
// first row of the ring in table order becomes a top-level topic and the rest
// of the ring follows under it. A parent id of 0 always means top level, even
// where some row bears the id 0.
// Errors of the table (a missing field, a closed table) pass to the caller;
// the tree may then hold part of the topics.
void LoadTopicTree(dataset::Table& Table, ui::TreeView& Tree, const std::string& IdField,
                   const std::string& ParentField, const std::string& NameField);

// Replaces every row of Table with one row per node of Tree, in tree order:
// id, parent's id (0 for a top-level node) and the text cut to the name
// field's width. Empties the table while holding it exclusively, then writes
// the rows and leaves it open for shared use on the last row written.
// When the exclusive open fails the table is left closed and untouched; when a
// later step fails, the rows the table held before are written back (as far as
// the table lets them be) and the error passes to the caller.
void SaveTopicTree(dataset::Table& Table, const ui::TreeView& Tree, const std::string& IdField,
                   const std::string& ParentField, const std::string& NameField);
