#include "catalogue_fixture.h"

#include "dataset/data_source.h"

using namespace testing_catalogue;
using dataset::DataSetError;
using dataset::DataSetState;

namespace {

class EditingTest : public CatalogueTest {};

TEST_F(EditingTest, PostedRowStandsWhereTheIndexOrderPutsIt)
{
    writeUrls(dir, {{"a", "", "", 10}, {"b", "", "", 30}});
    dataset::Table& u = urls();
    u.open();
    u.setIndexName("URL_ID");
    u.append();
    EXPECT_EQ(u.state(), DataSetState::Insert);
    EXPECT_EQ(u.currentIndex(), 2); // shown after the last row
    u.fieldByName("URL_ID").setAsInteger(20);
    u.post();
    EXPECT_EQ(u.state(), DataSetState::Browse);
    EXPECT_EQ(u.recNo(), 3);
    EXPECT_EQ(u.currentIndex(), 1);
    u.next();
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 30);
    EXPECT_EQ(ids(u), (std::vector<int>{10, 20, 30}));

    // insert() shows the new row at the current row.
    u.first();
    u.next();
    u.insert();
    EXPECT_EQ(u.currentIndex(), 1);
    u.cancel();
    EXPECT_EQ(u.recNo(), 3);
}

TEST_F(EditingTest, EditCancelRestoresTheSavedCopyAndPostWritesTheFile)
{
    writeUrls(dir, {{"a", "name", "", 1}});
    dataset::Table& u = urls();
    u.open();
    u.edit();
    EXPECT_FALSE(u.modified());
    u.fieldByName("NAME").setAsString("changed");
    EXPECT_TRUE(u.modified());
    EXPECT_EQ(u.fieldByName("NAME").asString(), "changed");
    u.cancel();
    EXPECT_EQ(u.fieldByName("NAME").asString(), "name");
    u.edit();
    u.fieldByName("NAME").setAsString("posted");
    u.post();
    u.post(); // nothing in browse state
    u.close();
    engine::TableOptions o;
    o.charType = engine::CharType::Oem;
    engine::Table e = engine::Table::open(dir, "urls.DBF", o);
    EXPECT_EQ(e.getText(e.readRecord(1), e.fieldIndex("NAME")), "posted");
    EXPECT_EQ(e.recordCount(), 1u);
}

TEST_F(EditingTest, MovingFinishesAPendingEditPostingOnlyWhenModified)
{
    writeUrls(dir, {{"a", "", "", 1}, {"b", "", "", 2}});
    dataset::Table& u = urls();
    int posts = 0;
    u.beforePost = [&](dataset::Table&) { ++posts; };
    u.open();
    const std::vector<std::function<void()>> moves = {
        [&] { u.first(); }, [&] { u.last(); }, [&] { u.next(); },
        [&] { u.locate("URL", "b"); }, [&] { u.setFiltered(true); }, [&] { u.setIndexName("URL"); },
        [&] { u.gotoRecord(1); }, [&] { u.reindex(); },
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(i);
        u.first();
        u.edit();
        moves[i]();
        EXPECT_EQ(u.state(), DataSetState::Browse);
        EXPECT_EQ(posts, 0); // unmodified: cancelled
        u.first();
        u.edit();
        u.fieldByName("NAME").setAsString("n" + std::to_string(i));
        moves[i]();
        EXPECT_EQ(posts, 1);
        posts = 0;
        EXPECT_EQ(u.fieldTextAt(1, u.fieldByName("NAME")), "n" + std::to_string(i));
    }
    // A pending new row that nobody typed into is dropped.
    u.append();
    u.first();
    EXPECT_EQ(u.passingRecords().size(), 2u);
}

// A control that keeps its own text and hands it over when asked.
struct EditControl : dataset::DataLink {
    dataset::Field* field = nullptr;
    std::string text;
    bool typed = false;
    int reread = 0, moved = 0, values = 0, states = 0;
    void updateRecord() override
    {
        if (typed) {
            typed = false;
            field->setAsString(text);
        }
    }
    void rowsReread() override { ++reread; }
    void currentRowMoved() override { ++moved; }
    void valuesChanged(const dataset::Field*) override { ++values; }
    void stateChanged() override { ++states; }
};

TEST_F(EditingTest, TypedValuesAreTakenOverBeforeThePost)
{
    writeUrls(dir, {{"a", "", "", 1}, {"b", "", "", 2}});
    dataset::Table& u = urls();
    u.open();
    dataset::DataSource source(&u);
    EditControl control;
    control.field = &u.fieldByName("NAME");
    source.addLink(&control);

    u.edit();
    control.text = "typed";
    control.typed = true;
    u.next(); // finishing the edit: taken over, so modified, so posted
    EXPECT_EQ(u.fieldTextAt(1, u.fieldByName("NAME")), "typed");

    // post() takes them over too, before beforePost sees the row.
    std::string seen;
    u.beforePost = [&](dataset::Table& t) { seen = t.fieldByName("NAME").asString(); };
    u.edit();
    control.text = "second";
    control.typed = true;
    u.post();
    EXPECT_EQ(seen, "second");
    source.removeLink(&control);
}

TEST_F(EditingTest, DataSourceTellsItsLinksWhatHappened)
{
    writeUrls(dir, {{"a", "", "", 1}, {"b", "", "", 2}});
    dataset::Table& u = urls();
    dataset::DataSource source(&u);
    EditControl c;
    source.addLink(&c);
    u.open();
    EXPECT_EQ(c.states, 1);
    EXPECT_EQ(c.reread, 1);
    u.next();
    EXPECT_EQ(c.moved, 1);
    u.edit();
    EXPECT_EQ(c.states, 2);
    u.fieldByName("NAME").setAsString("x");
    EXPECT_EQ(c.values, 1);
    u.cancel();
    EXPECT_EQ(c.states, 3);
    EXPECT_EQ(c.values, 2);
    u.setFiltered(false);
    EXPECT_EQ(c.reread, 2);

    // A link may leave while being told; a second one still hears.
    struct Leaver : dataset::DataLink {
        dataset::DataSource* s;
        int told = 0;
        void currentRowMoved() override { ++told; s->removeLink(this); }
    } leaver;
    leaver.s = &source;
    source.addLink(&leaver);
    source.addLink(&c);
    u.last();
    EXPECT_EQ(leaver.told, 1);
    EXPECT_EQ(c.moved, 2);
    u.first();
    EXPECT_EQ(leaver.told, 1);
    source.removeLink(&c);
}

TEST_F(EditingTest, InsertEventsAndAHandlerThatThrows)
{
    writeUrls(dir, {{"a", "", "", 1}});
    dataset::Table& u = urls();
    std::vector<std::string> events;
    bool refuse = false;
    u.beforeInsert = [&](dataset::Table& t) {
        events.push_back("beforeInsert");
        if (refuse)
            throw DataSetError("refused");
        EXPECT_EQ(t.state(), DataSetState::Browse);
    };
    u.afterInsert = [&](dataset::Table& t) {
        events.push_back("afterInsert");
        EXPECT_EQ(t.state(), DataSetState::Insert);
        t.fieldByName("URL_ID").setAsInteger(7);
    };
    u.open();
    u.append();
    EXPECT_EQ(events, (std::vector<std::string>{"beforeInsert", "afterInsert"}));
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 7);
    u.post();

    refuse = true;
    expectError([&] { u.append(); }, "refused");
    EXPECT_EQ(u.state(), DataSetState::Browse);

    // afterInsert may cancel the new row.
    refuse = false;
    u.afterInsert = [&](dataset::Table& t) { t.cancel(); };
    u.insert();
    EXPECT_EQ(u.state(), DataSetState::Browse);
    // ... and one that throws leaves no new row either.
    u.afterInsert = [&](dataset::Table&) { throw DataSetError("after"); };
    expectError([&] { u.append(); }, "after");
    EXPECT_EQ(u.state(), DataSetState::Browse);
    EXPECT_EQ(u.passingRecords().size(), 2u);

    // beforePost throwing keeps the row in insert state with its values.
    u.afterInsert = nullptr;
    u.beforePost = [&](dataset::Table&) { throw DataSetError("not now"); };
    u.append();
    u.fieldByName("URL").setAsString("kept");
    expectError([&] { u.post(); }, "not now");
    EXPECT_EQ(u.state(), DataSetState::Insert);
    EXPECT_EQ(u.fieldByName("URL").asString(), "kept");
}

TEST_F(EditingTest, AppendInAFilteredTable)
{
    writeLinks(dir, {{3, 1}, {5, 2}, {3, 3}});
    dataset::Table& in = table("URLIN.DBF");
    in.open();
    in.setIndexName("TEM_ID");
    in.setFilter("(TEM_ID=3)");
    in.setFiltered(true);
    // A row that passes stays current where its key puts it.
    in.append();
    in.fieldByName("TEM_ID").setAsInteger(3);
    in.fieldByName("URL_ID").setAsInteger(9);
    in.post();
    EXPECT_EQ(in.recNo(), 4);
    EXPECT_EQ(ids(in), (std::vector<int>{1, 3, 9}));
    // One that does not pass is in the file, and the table rests on a row that does.
    in.first();
    in.append();
    in.fieldByName("TEM_ID").setAsInteger(4);
    in.fieldByName("URL_ID").setAsInteger(8);
    in.post();
    EXPECT_EQ(in.fieldByName("TEM_ID").asInteger(), 3);
    EXPECT_EQ(ids(in), (std::vector<int>{1, 3, 9}));
    in.setFiltered(false);
    EXPECT_EQ(ids(in, "TEM_ID"), (std::vector<int>{3, 3, 3, 4, 5}));
}

TEST_F(EditingTest, DeleteMarksTheRowAndPackRemovesIt)
{
    writeUrls(dir, {{"a", "", "", 1}, {"b", "", "", 2}, {"c", "", "", 3}});
    dataset::Table& u = urls();
    std::vector<std::string> events;
    u.beforeDelete = [&](dataset::Table& t) { events.push_back("before " + std::to_string(t.recNo())); };
    u.afterDelete = [&](dataset::Table& t) { events.push_back("after " + std::to_string(t.recNo())); };
    u.open();
    u.next();
    u.deleteRow();
    EXPECT_EQ(events, (std::vector<std::string>{"before 2", "after 3"}));
    EXPECT_EQ(ids(u), (std::vector<int>{1, 3}));
    // Deleting the last row rests on the row before it.
    u.last();
    u.deleteRow();
    EXPECT_EQ(u.recNo(), 1);

    // In insert state delete drops the new row, without events.
    events.clear();
    u.append();
    u.deleteRow();
    EXPECT_EQ(u.state(), DataSetState::Browse);
    EXPECT_TRUE(events.empty());

    // Still in the file until the pack.
    u.setFiltered(false);
    EXPECT_EQ(ids(u), (std::vector<int>{1, 2, 3}));
    u.pack();
    EXPECT_EQ(ids(u), (std::vector<int>{1}));
    u.deleteRow();
    u.setFiltered(true);
    EXPECT_TRUE(u.isEmpty());
    expectError([&] { u.deleteRow(); }, DataSetError::kEmptyDataset);
}

TEST_F(EditingTest, GotoRecordRules)
{
    writeUrls(dir, {{"a", "", "", 10}, {"b", "", "", 40, true}, {"c", "", "", 20}, {"d", "", "", 30},
                    {"e", "", "", 50, true}});
    dataset::Table& u = urls();
    u.open();
    u.setIndexName("URL_ID");
    struct Case {
        int64_t n;
        int32_t recNo;
    };
    const Case cases[] = {
        {1, 1}, {4, 4},
        {2, 4}, // hidden (URL_ID 40): none after it passes, so the last row, 30
        {5, 4}, // hidden, last in the order
        {0, 4}, {99, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        u.first();
        u.gotoRecord(c.n);
        EXPECT_EQ(u.recNo(), c.recNo);
    }
    // A hidden row in the middle of the order gives way to the one after it.
    u.setIndexName("");
    u.gotoRecord(2);
    EXPECT_EQ(u.recNo(), 3);

    u.first();
    expectError([&] { u.gotoRecord(-1); }, DataSetError::kRangeCheck);
    EXPECT_EQ(u.recNo(), 1);

    u.setFilter("URL_ID=99");
    u.gotoRecord(1);
    EXPECT_EQ(u.recNo(), 0);
    EXPECT_TRUE(u.isEmpty());
}

// How the topic links of a URL are removed: a search by expression from the
// first row, then delete, pack, and search again.
TEST_F(EditingTest, LocateExpressionDeleteRecordAndPack)
{
    writeLinks(dir, {{1, 42}, {2, 7}, {3, 42}, {4, 8}, {5, 42}});
    dataset::Table& in = table("URLIN.DBF");
    in.open();
    in.setIndexName("TEM_ID");
    in.setFilter("(TEM_ID=2)");
    in.setFiltered(true);
    in.setFiltered(false);
    in.first();
    int removed = 0;
    while (in.locateExpression("URL_ID=42")) {
        EXPECT_EQ(in.fieldByName("URL_ID").asInteger(), 42);
        in.deleteRecord();
        in.pack();
        EXPECT_EQ(in.recNo(), 1);
        ++removed;
    }
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(ids(in, "TEM_ID"), (std::vector<int>{2, 4}));
    EXPECT_THROW(in.locateExpression("URL_ID=>1"), DataSetError);

    // The search goes from the current row on.
    in.last();
    EXPECT_FALSE(in.locateExpression("URL_ID=7"));
    EXPECT_EQ(in.fieldByName("TEM_ID").asInteger(), 4);
}

// How the topic table is rewritten: exclusive zap, then shared for good.
TEST_F(EditingTest, ZapUnderExclusiveUseThenAppendShared)
{
    dataset::Table& tem = table("TEM.dbf");
    tem.open();
    for (int i = 1; i <= 3; ++i) {
        tem.append();
        tem.fieldByName("INID").setAsInteger(i);
        tem.post();
    }
    tem.close();
    tem.setExclusive(true);
    tem.open();
    tem.zap();
    EXPECT_TRUE(tem.isEmpty());
    tem.close();
    tem.setExclusive(false);
    tem.open();
    dataset::Table& other = table("TEM.dbf");
    other.setExclusive(false);
    other.open(); // shared openers share
    tem.append();
    tem.fieldByName("INID").setAsInteger(9);
    tem.fieldByName("INNAME").setAsString("topic");
    tem.post();
    EXPECT_EQ(ids(tem, "INID"), (std::vector<int>{9}));
    EXPECT_THROW(tem.zap(), DataSetError); // not exclusive
}

TEST_F(EditingTest, EditOnAnEmptyTableBeginsAnInsert)
{
    dataset::Table& type = table("TYPE.DBF");
    type.open();
    type.edit();
    EXPECT_EQ(type.state(), DataSetState::Insert);
}

TEST_F(EditingTest, GridViewOfThePassingRows)
{
    writeUrls(dir, {{"c", "", "", 30}, {"a", "", "", 10}, {"x", "", "", 5, true}, {"b", "", "", 20}});
    dataset::Table& u = urls();
    u.open();
    u.setIndexName("URL");
    EXPECT_EQ(u.passingRecords(), (std::vector<uint32_t>{2, 4, 1}));
    u.last();
    EXPECT_EQ(u.currentIndex(), 2);
    EXPECT_EQ(u.fieldTextAt(4, u.fieldByName("URL")), "b");
    EXPECT_EQ(u.recNo(), 1); // reading did not move
    u.moveTo(4);
    EXPECT_EQ(u.currentIndex(), 1);
    u.edit();
    u.fieldByName("URL").setAsString("z");
    EXPECT_EQ(u.fieldTextAt(4, u.fieldByName("URL")), "z"); // the row being edited
    u.post();
    EXPECT_EQ(u.passingRecords(), (std::vector<uint32_t>{2, 1, 4}));
    EXPECT_EQ(u.currentIndex(), 2);
}

} // namespace
