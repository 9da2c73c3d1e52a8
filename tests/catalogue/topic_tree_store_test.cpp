/*
 * Checks how a table of topic rows becomes a tree and how the tree is written back as rows.
 * Fixtures go into TEM.dbf through the engine, LoadTopicTree and SaveTopicTree work on the dataset
 * table over the same file, and the outcome is read as a shape string or as raw rows. The engine
 * helper that writes rows opens the file exclusively, so the dataset table must be closed when it
 * runs; readTopics shares the file and can run beside it.
 */
#include "catalogue/topic_tree_store.h"

#include "catalogue_dir.h"

#include "dataset/connection.h"
#include "dataset/data_set_error.h"
#include "dataset/table.h"
#include "ui/tree_view.h"

#include <gtest/gtest.h>

using catalogue_test::CatalogueDir;
using catalogue_test::readTopics;
using catalogue_test::TopicRow;
using catalogue_test::writeTopics;

namespace {

// A tree as text, in tree order: "name#id(children) next#id".
std::string shapeOf(const ui::TreeNode* node)
{
    std::string s = node->text().toStdString() + "#" + std::to_string(DataToTopicId(node->data()));
    if (node->childCount() > 0) {
        s += "(";
        for (int i = 0; i < node->childCount(); ++i)
            s += (i ? " " : "") + shapeOf(node->child(i));
        s += ")";
    }
    return s;
}

std::string shapeOf(const ui::TreeView& tree)
{
    std::string s;
    // Takes the top-level nodes alone from the flat list of nodes in tree order; the other
    // overload prints their children, which would otherwise appear twice.
    for (int i = 0; i < tree.count(); ++i)
        if (!tree.item(i)->parent()) s += (s.empty() ? "" : " ") + shapeOf(tree.item(i));
    return s;
}

ui::TreeNode* addTopic(ui::TreeView& tree, ui::TreeNode* parent, const char* name, uint32_t id)
{
    ui::TreeNode* node = tree.addChild(parent, QString::fromUtf8(name));
    node->setData(TopicIdToData(id));
    return node;
}

class TopicTreeStoreTest : public ::testing::Test {
protected:
    // The table is set up but left closed, so that a test can write its rows through the engine
    // before opening it.
    void SetUp() override
    {
        connection.setConnectPath(dir.path);
        tem.setConnection(&connection);
        tem.setTableName("TEM.dbf");
    }
    void load(ui::TreeView& into) { LoadTopicTree(tem, into, "INID", "PREIN", "INNAME"); }
    void save(const ui::TreeView& from) { SaveTopicTree(tem, from, "INID", "PREIN", "INNAME"); }

    CatalogueDir dir;
    dataset::Connection connection;
    dataset::Table tem;
    ui::TreeView tree;
};

TEST_F(TopicTreeStoreTest, SaveAndLoadKeepIdsParentsAndNamesCutTo50)
{
    const std::string longName(60, 'n');
    ui::TreeNode* zeta = addTopic(tree, nullptr, "Zeta", 5);
    // Stored as signed 32-bit numbers, 0x80000000 becomes -2147483648 and 0xFFFFFFFF, the id of
    // its child, becomes -1; loading has to turn both back.
    ui::TreeNode* high = addTopic(tree, zeta, "high", 0x80000000u);
    addTopic(tree, high, "top", 0xFFFFFFFFu);
    ui::TreeNode* alpha = addTopic(tree, nullptr, "alpha", 7);
    addTopic(tree, alpha, longName.c_str(), 3);
    addTopic(tree, alpha, "Беta", 4);

    tem.open();
    save(tree);

    // Rows in tree order, parents first; ids of 2^31 and more stored negative.
    EXPECT_EQ(readTopics(dir), (std::vector<TopicRow>{{5, 0, "Zeta"},
                                                       {-2147483648.0, 5, "high"},
                                                       {-1, -2147483648.0, "top"},
                                                       {7, 0, "alpha"},
                                                       {3, 7, std::string(50, 'n')},
                                                       {4, 7, "Беta"}}));
    EXPECT_TRUE(tem.isActive());
    EXPECT_FALSE(tem.exclusive()) << "the table stays open for shared use";

    ui::TreeView loaded;
    load(loaded);
    // Load sorts siblings by name without regard to case, so "alpha" now precedes "Zeta", though
    // the save wrote them in the tree's own order.
    EXPECT_EQ(shapeOf(loaded), "alpha#7(" + std::string(50, 'n') + "#3 Беta#4) Zeta#5(high#2147483648(top#4294967295))");
    EXPECT_EQ(loaded.selected(), nullptr);
    for (int i = 0; i < loaded.count(); ++i) {
        EXPECT_EQ(loaded.item(i)->imageIndex(), 0);
        EXPECT_EQ(loaded.item(i)->selectedIndex(), 0);
        EXPECT_FALSE(loaded.item(i)->isExpanded());
    }
}

// Tables the program does not write itself still load with every row, and the
// next save writes every row back, parents before children.
TEST_F(TopicTreeStoreTest, EveryRowOfAnyTableGetsANodeAndIsSavedBack)
{
    struct Case {
        const char* what;
        std::vector<TopicRow> rows;
        const char* shape;
        bool sameAfterSave = true; // false: the child goes under the first of the twins in the saved order
    };
    // A ring is cut at its first row: with 1 under 3, 2 under 1 and 3 under 2, row 1 becomes top
    // level and the others hang below it. For the twins with id 1, "c" goes under "b", the first
    // in the table. The save writes the sorted tree, "a" first, so the next load puts "c" under
    // "a", which is why that case skips the second comparison.
    const Case cases[] = {
        {"tree order", {{1, 0, "a"}, {2, 1, "b"}, {3, 0, "c"}}, "a#1(b#2) c#3"},
        {"children before parents", {{3, 2, "c"}, {2, 1, "b"}, {4, 0, "d"}, {1, 0, "a"}}, "a#1(b#2(c#3)) d#4"},
        {"parent names no row: top level", {{1, 0, "a"}, {2, 99, "b"}, {3, 2, "c"}}, "a#1 b#2(c#3)"},
        {"two rows name each other", {{1, 2, "a"}, {2, 1, "b"}, {3, 1, "c"}, {4, 0, "d"}}, "a#1(b#2 c#3) d#4"},
        {"a row is its own parent", {{1, 1, "a"}, {2, 1, "b"}}, "a#1(b#2)"},
        {"a ring of three", {{1, 3, "a"}, {2, 1, "b"}, {3, 2, "c"}}, "a#1(b#2(c#3))"},
        {"a row with id 0", {{0, 0, "z"}, {1, 0, "a"}, {2, 1, "b"}}, "a#1(b#2) z#0"},
        {"two rows with one id", {{1, 0, "b"}, {1, 0, "a"}, {2, 1, "c"}}, "a#1 b#1(c#2)", false},
        {"one id twice inside a ring", {{1, 2, "a"}, {2, 1, "b"}, {2, 0, "c"}}, "a#1(b#2) c#2"},
        {"ids stored negative", {{-2147483648.0, 0, "a"}, {-1, -2147483648.0, "b"}}, "a#2147483648(b#4294967295)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tem.close();
        {
            // The block ends the exclusive hold before writeTopics opens the same file again.
            engine::Table t = dir.open("TEM.dbf");
            t.zap();
        }
        writeTopics(dir, c.rows);
        // The save in the previous round left the table in shared mode, so the mode is set again
        // while it is closed.
        tem.setExclusive(true);
        tem.open();

        load(tree);
        EXPECT_EQ(shapeOf(tree), c.shape);
        EXPECT_EQ(tree.count(), int(c.rows.size()));

        save(tree);
        const std::vector<TopicRow> saved = readTopics(dir);
        ASSERT_EQ(saved.size(), c.rows.size());
        for (size_t i = 0; i < saved.size(); ++i) {
            const ui::TreeNode* node = tree.item(int(i));
            // Going through int64_t wraps a negative id: -2147483648 becomes 2147483648.
            // Converting a negative double straight to uint32_t would be undefined.
            EXPECT_EQ(uint32_t(int64_t(saved[i].parent)), node->parent() ? DataToTopicId(node->parent()->data()) : 0u)
                << "row " << i << " is written with its place in the tree";
        }
        ui::TreeView again;
        load(again);
        EXPECT_EQ(again.count(), int(c.rows.size()));
        if (c.sameAfterSave) {
            EXPECT_EQ(shapeOf(again), c.shape) << "the saved table gives the same tree";
        }
    }
}

TEST_F(TopicTreeStoreTest, EmptyTableAndEmptyTree)
{
    tem.open();
    // A node from before the load must not survive it, even when the table has no rows.
    addTopic(tree, nullptr, "stale", 9);
    load(tree);
    EXPECT_EQ(tree.count(), 0);
    EXPECT_EQ(NextTopicId(tree), 1u);

    tem.close();
    writeTopics(dir, {{1, 0, "a"}, {2, 1, "b"}});
    tem.setExclusive(true);
    tem.open();
    save(tree);
    EXPECT_TRUE(readTopics(dir).empty()) << "saving a tree without nodes empties the table";
}

TEST_F(TopicTreeStoreTest, NextTopicIdComparesUnsignedAndReportsTheLimitAsZero)
{
    struct Case {
        std::vector<uint32_t> ids;
        uint32_t next;
    };
    // As signed numbers 0x80000000 would be below 5 and the answer would be 6. After 0xFFFFFFFF no
    // greater id exists, and 0 says so.
    const Case cases[] = {
        {{}, 1},
        {{0}, 1},
        {{5, 2}, 6},
        {{5, 0x80000000u}, 0x80000001u},
        {{0xFFFFFFFEu}, 0xFFFFFFFFu},
        {{3, 0xFFFFFFFFu}, 0},
    };
    for (const Case& c : cases) {
        ui::TreeView t;
        ui::TreeNode* parent = nullptr;
        for (uint32_t id : c.ids)
            parent = addTopic(t, parent, "x", id); // each under the one before
        EXPECT_EQ(NextTopicId(t), c.next) << ::testing::PrintToString(c.ids);
    }
}

TEST_F(TopicTreeStoreTest, FindTopicNodeGivesTheFirstInTreeOrder)
{
    ui::TreeNode* a = addTopic(tree, nullptr, "a", 9);
    ui::TreeNode* b = addTopic(tree, a, "b", 4);
    addTopic(tree, nullptr, "c", 4);
    // Both "b" and "c" have id 4. Tree order goes down into the children of "a" before the next
    // top-level node, so "b" wins.
    EXPECT_EQ(FindTopicNode(tree, 4), b);
    EXPECT_EQ(FindTopicNode(tree, 9), a);
    EXPECT_EQ(FindTopicNode(tree, 5), nullptr);
    EXPECT_EQ(FindTopicNode(ui::TreeView(), 1), nullptr);
}

TEST_F(TopicTreeStoreTest, AFailedSaveKeepsTheRowsTheTableHeld)
{
    const std::vector<TopicRow> earlier = {{1, 0, "old one"}, {2, 1, "old two"}};
    writeTopics(dir, earlier);
    tem.open();
    // This first node can be stored, so the save fails partway and has to bring back the two
    // earlier rows.
    addTopic(tree, nullptr, "a", 1);
    addTopic(tree, nullptr, "日本", 2); // not in code page 1251: the append fails

    EXPECT_THROW(save(tree), dataset::DataSetError);
    EXPECT_EQ(readTopics(dir), earlier);
    ui::TreeView reloaded;
    load(reloaded);
    EXPECT_EQ(shapeOf(reloaded), "old one#1(old two#2)");

    // Someone else holds the table: the exclusive open fails, nothing changes.
    engine::Table other = dir.open("TEM.dbf", engine::OpenMode::Shared);
    ui::TreeView plain;
    addTopic(plain, nullptr, "new", 3);
    EXPECT_THROW(save(plain), dataset::DataSetError);
    // The refused open leaves the table closed, while readTopics can still share the file with
    // `other`.
    EXPECT_FALSE(tem.isActive());
    EXPECT_EQ(readTopics(dir), earlier);
}

} // namespace
