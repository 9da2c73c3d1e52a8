/*
 * Checks which calls a table allows in each state, which rows it shows and in what order. The row
 * tests write a small file, open the table and walk it under changing index and filter settings.
 * The index decides the order, the filters decide which rows are seen, and recNo() stays the place
 * in the file through both. Switching the filter on or off goes to the first row that passes,
 * while choosing an index keeps the current row.
 */
#include "catalogue_fixture.h"

using namespace testing_catalogue;
using dataset::DataSetError;
using dataset::DataSetState;

namespace {

class TableTest : public CatalogueTest {};

TEST_F(TableTest, ConnectionRefusesAPathThatIsNotADirectory)
{
    dataset::Connection c(dir / "urls.DBF");
    EXPECT_THROW(c.connect(), DataSetError);
    EXPECT_FALSE(c.isConnected());
    dataset::Connection missing(dir / "nowhere");
    // Caught by hand because the text matters here: it must name the missing path.
    try {
        missing.connect();
        ADD_FAILURE();
    } catch (const DataSetError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos) << e.what();
    }
    expectError([&] { connection.setConnectPath("/tmp"); }, DataSetError::kOpenDataset);
}

TEST_F(TableTest, OpenFailuresLeaveTheTableClosedWithTheEngineText)
{
    dataset::Table& missing = table("MISSING.DBF");
    EXPECT_THROW(missing.open(), DataSetError);
    EXPECT_EQ(missing.state(), DataSetState::Inactive);

    dataset::Table& bad = urls();
    // On a closed table a bad filter text is accepted without an error; the fault shows only at
    // open(), which then leaves the table closed.
    bad.setFilter("URL_ID=>1");
    EXPECT_THROW(bad.open(), DataSetError);
    EXPECT_FALSE(bad.isActive());

    // A second exclusive opener is kept away.
    dataset::Table& a = table("TYPE.DBF");
    dataset::Table& b = table("TYPE.DBF");
    a.open();
    EXPECT_THROW(b.open(), DataSetError);
}

TEST_F(TableTest, ClosedAndOpenTablesRefuseWhatTheirStateForbids)
{
    dataset::Table& t = table("TYPE.DBF");
    // These calls are wrapped so that each can run inside expectError() while the table is still
    // closed. The queries after the loop do not throw: a closed table looks like an empty one, at
    // its end with record number 0.
    const std::vector<std::function<void()>> needOpen = {
        [&] { t.first(); }, [&] { t.last(); }, [&] { t.next(); }, [&] { t.append(); },
        [&] { t.edit(); }, [&] { t.deleteRow(); }, [&] { t.locate("TYPE_ID", "1"); },
        [&] { t.pack(); }, [&] { t.zap(); }, [&] { t.reindex(); }, [&] { t.gotoRecord(1); },
        [&] { t.deleteRecord(); }, [&] { t.locateExpression("TYPE_ID='1'"); },
    };
    for (const auto& f : needOpen)
        expectError(f, DataSetError::kClosedDataset);
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.recNo(), 0);
    t.post();   // nothing in inactive state
    t.cancel(); // nothing

    t.open();
    expectError([&] { t.setExclusive(false); }, DataSetError::kOpenDataset);
    expectError([&] { t.setTableName("X.DBF"); }, DataSetError::kOpenDataset);
    expectError([&] { t.setCharType(engine::CharType::Oem); }, DataSetError::kOpenDataset);
    // On an empty set: no current row.
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recNo(), 0);
    expectError([&] { t.deleteRow(); }, DataSetError::kEmptyDataset);
    expectError([&] { t.deleteRecord(); }, DataSetError::kEmptyDataset);
}

TEST_F(TableTest, RowsComeInFileOrderUntilAnIndexIsChosen)
{
    writeUrls(dir, {{"c", "", "", 30}, {"a", "", "", 10}, {"b", "", "", 20}, {"d", "", "", 5, true}});
    dataset::Table& u = urls();
    u.open();
    EXPECT_EQ(ids(u), (std::vector<int>{30, 10, 20}));
    u.setIndexName("URL_ID");
    EXPECT_EQ(ids(u), (std::vector<int>{10, 20, 30}));
    u.last();
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 30);
    u.prior();
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 20);
    u.next();
    // From 20 the first next() reaches 30, the last row; the second finds nothing further and sets
    // eof().
    u.next();
    EXPECT_TRUE(u.eof());
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 30); // the last row stays current

    expectError([&] { u.setIndexName("NOPE"); }, "urls.DBF: the index has no tag 'NOPE'");
    EXPECT_EQ(u.indexName(), "URL_ID");
    EXPECT_EQ(ids(u), (std::vector<int>{10, 20, 30}));

    // Unfiltered, the row marked deleted shows too.
    u.setFiltered(false);
    EXPECT_EQ(ids(u), (std::vector<int>{5, 10, 20, 30}));
}

TEST_F(TableTest, RecNoIsThePlaceInTheFileThroughIndexAndFilterChanges)
{
    writeUrls(dir, {{"c", "", "", 30}, {"a", "", "", 10}, {"b", "", "", 20}});
    dataset::Table& u = urls();
    u.open();
    ASSERT_TRUE(u.locate("URL", "a"));
    EXPECT_EQ(u.recNo(), 2);
    u.setIndexName("URL_ID");
    EXPECT_EQ(u.recNo(), 2);
    EXPECT_EQ(u.fieldByName("URL").asString(), "a");
    u.setIndexName("URL");
    EXPECT_EQ(u.recNo(), 2);
    // By URL the order is a, b, c, so the row after a is b, third in the file. A new row has no
    // place there yet and reports -1.
    u.next();
    EXPECT_EQ(u.recNo(), 3);
    u.append();
    EXPECT_EQ(u.recNo(), -1);
    u.cancel();
    EXPECT_EQ(u.recNo(), 3);
}

TEST_F(TableTest, SwitchingFilteredStandsOnTheFirstRowThatPasses)
{
    writeUrls(dir, {{"x", "", "", 1, true}, {"b", "", "", 2}, {"c", "", "", 3}});
    dataset::Table& u = urls();
    u.open();
    EXPECT_EQ(u.recNo(), 2); // the first row is marked deleted
    // Leaving the first row beforehand proves that the switch moves: to record 1 when unfiltered,
    // and to record 2 once the deleted row is hidden again.
    u.last();
    u.setFiltered(false);
    EXPECT_EQ(u.recNo(), 1);
    u.last();
    u.setFiltered(true);
    EXPECT_EQ(u.recNo(), 2);
    // Setting the text while filtered applies it at once.
    u.last();
    u.setFilter("URL_ID=3");
    EXPECT_EQ(ids(u), (std::vector<int>{3}));
    EXPECT_EQ(u.recNo(), 3);
    // A bad text leaves the filter as it was.
    EXPECT_THROW(u.setFilter("URL_ID=="), DataSetError);
    EXPECT_EQ(u.filter(), "URL_ID=3");
}

TEST_F(TableTest, FilterExpressionsOfTheTopicFilter)
{
    writeLinks(dir, {{3, 1}, {7, 1}, {12, 2}, {5, 3}, {3, 4}});
    dataset::Table& in = table("URLIN.DBF");
    in.open();
    in.setIndexName("TEM_ID");
    struct Case {
        const char* filter;
        std::vector<int> urlIds;
    };
    // Links are written as TEM_ID, URL_ID and come sorted by TEM_ID, ties in file order: 3/1, 3/4,
    // 5/3, 7/1, 12/2. Keeping 3, 7 and 12 therefore gives URLs 1, 4, 1, 2. No single row can hold
    // two TEM_ID values, so the "and" cases are empty.
    const Case cases[] = {
        {"(TEM_ID=3)", {1, 4}},
        {"(TEM_ID=3) OR (TEM_ID=7) OR (TEM_ID=12)", {1, 4, 1, 2}},
        {"(TEM_ID=5) or (TEM_ID=12)", {3, 2}},
        {"TEM_ID=1 and TEM_ID=2", {}},
        {"TEM_ID=1 AND TEM_ID=2", {}},
        {"URL_ID=1", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        in.setFiltered(false);
        in.setFilter(c.filter);
        in.setFiltered(true);
        EXPECT_EQ(ids(in), c.urlIds);
        EXPECT_EQ(in.isEmpty(), c.urlIds.empty());
    }
}

TEST_F(TableTest, OnFilterRecordIsAskedEveryTimeTheRowsAreRead)
{
    writeUrls(dir, {{"a", "", "", 1}, {"b", "", "", 2}, {"c", "", "", 3}});
    dataset::Table& u = urls();
    // The handler captures this by reference, so a new value takes effect the next time rows are
    // read.
    int hidden = 2;
    int calls = 0;
    u.onFilterRecord = [&](dataset::Table& t, bool& accept) {
        ++calls;
        EXPECT_TRUE(accept);
        accept = t.fieldByName("URL_ID").asInteger() != hidden;
    };
    u.open();
    EXPECT_EQ(ids(u), (std::vector<int>{1, 3}));
    hidden = 3; // shows when the rows are read again
    calls = 0;
    EXPECT_EQ(ids(u), (std::vector<int>{1, 2}));
    EXPECT_GT(calls, 0);
    // Not asked while unfiltered.
    u.setFiltered(false);
    calls = 0;
    EXPECT_EQ(ids(u), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(calls, 0);
    // Rows marked deleted are not even offered to it.
    u.setFiltered(true);
    u.first();
    u.deleteRow();
    // No row has id 0, so the handler now accepts whatever it is shown. Two calls for two rows
    // mean that record 1, just deleted, was not put to it.
    hidden = 0;
    calls = 0;
    EXPECT_EQ(ids(u), (std::vector<int>{2, 3}));
    EXPECT_EQ(calls, 2);
}

} // namespace
