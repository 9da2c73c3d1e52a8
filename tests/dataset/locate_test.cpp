#include "catalogue_fixture.h"

using namespace testing_catalogue;
using dataset::DataSetError;
using dataset::LocateOptions;

namespace {

constexpr LocateOptions kSearchBox{true, true}; // ignore case, partial key

class LocateTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        writeUrls(dir, {{"http://zeta", "Zeta", "1", 5},
                        {"HTTP://alpha", "Привет мир", "2", 3},
                        {"ftp://files", "ПРИВЕТ", "10", 4},
                        {"", "no address", "", 9},
                        {"http://gone", "gone", "", 1, true},
                        {"Http://beta", "привет", "1", 7}});
        u = &urls();
        u->open();
        u->setIndexName("URL_ID");
    }
    int currentId() { return u->fieldByName("URL_ID").asInteger(); }
    dataset::Table* u = nullptr;
};

TEST_F(LocateTest, SearchBoxFindsTheFirstMatchInTheCurrentOrder)
{
    struct Case {
        const char* field;
        std::string text;
        int id; // 0: not found
    };
    const Case cases[] = {
        {"URL", "ht", 3},                   // id order: HTTP://alpha (3) first
        {"URL", "hTTp://B", 7},
        {"URL", "http://zeta", 5},
        {"URL", "http://zeta" + std::string(95, ' '), 5}, // trailing blanks do not count
        {"URL", "http://zetaa", 0},
        {"URL", "http://gone", 0},          // the standing filter hides it
        {"URL", "", 9},                     // an empty key finds only an empty field
        {"URL", "   ", 9},
        {"NAME", "привет", 3},              // Cyrillic folds in the OEM table
        {"NAME", "ПРИВЕТ М", 3},
        {"NAME", "при", 3},
        {"NAME", "\"", 0},
        {"URL", std::string(100, 'h') + "ttp", 0}, // searched by its first 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
        u->first();
        u->next(); // somewhere else than the first row
        const int before = currentId();
        EXPECT_EQ(u->locate(c.field, c.text, kSearchBox), c.id != 0);
        EXPECT_EQ(currentId(), c.id != 0 ? c.id : before);
    }
    u->setIndexName("URL");
    EXPECT_TRUE(u->locate("URL", "HT", kSearchBox));
    EXPECT_EQ(currentId(), 3); // "HTTP://alpha" < "Http://beta" < "http://zeta" in byte order
    u->setIndexName("NAME");
    EXPECT_TRUE(u->locate("NAME", "ПРИВЕТ", kSearchBox));
    EXPECT_EQ(currentId(), 4); // "ПРИВЕТ" is first in NAME order
}

TEST_F(LocateTest, KeyCutToTheFieldWidthBeforeAPartialSearch)
{
    u->first();
    u->edit();
    u->fieldByName("URL").setAsString(std::string(100, 'q'));
    u->post();
    EXPECT_TRUE(u->locate("URL", std::string(100, 'Q') + "rest", kSearchBox));
    EXPECT_EQ(u->fieldByName("URL").asString(), std::string(100, 'q'));
}

TEST_F(LocateTest, WithoutOptionsTheComparisonIsExact)
{
    struct Case {
        const char* field;
        std::string text;
        int id;
    };
    const Case cases[] = {
        {"ADRESTYPE", "1", 5},  {"ADRESTYPE", "10", 4}, {"ADRESTYPE", "1 ", 0},
        {"NAME", "Zeta", 5},    {"NAME", "zeta", 0},    {"NAME", "Zet", 0},
        {"URL", "", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        u->first();
        EXPECT_EQ(u->locate(c.field, c.text), c.id != 0);
        if (c.id) {
            EXPECT_EQ(currentId(), c.id);
        }
    }
    EXPECT_TRUE(u->locate("URL_ID", 7.0));
    EXPECT_EQ(u->fieldByName("URL").asString(), "Http://beta");
    EXPECT_FALSE(u->locate("URL_ID", 1.0)); // marked deleted
    expectError([&] { u->locate("NOPE", "x"); }, "Field 'NOPE' not found");
}

TEST_F(LocateTest, KeyedSearchFindsTheFirstInTheTagOrderAmongRowsTheFilterAdmits)
{
    writeLinks(dir, {{5, 42}, {3, 42}, {7, 42}, {3, 8}});
    dataset::Table& in = table("URLIN.DBF");
    in.open();
    in.setIndexName("TEM_ID");
    EXPECT_TRUE(in.locate("URL_ID", 42.0));
    EXPECT_EQ(in.recNo(), 1); // TEM_URL order: equal keys by record number
    in.setFilter("(TEM_ID=3) OR (TEM_ID=7)");
    in.setFiltered(true);
    EXPECT_TRUE(in.locate("URL_ID", 42));
    EXPECT_EQ(in.recNo(), 2);
    in.setFilter("(TEM_ID=7)");
    EXPECT_TRUE(in.locate("URL_ID", 42.0));
    EXPECT_EQ(in.recNo(), 3);
    in.first();
    EXPECT_FALSE(in.locate("URL_ID", 8.0));
    EXPECT_EQ(in.recNo(), 3); // the current row stays
    in.setFilter("TEM_ID=1 and TEM_ID=2");
    EXPECT_FALSE(in.locate("URL_ID", 42.0));
}

TEST_F(LocateTest, ARowTheRecordFilterRefusesGivesWayToTheNextThatPasses)
{
    std::vector<int> refused = {3};
    int asked = 0;
    u->onFilterRecord = [&](dataset::Table& t, bool& accept) {
        ++asked;
        const int id = t.fieldByName("URL_ID").asInteger();
        accept = std::find(refused.begin(), refused.end(), id) == refused.end();
    };
    u->setFiltered(true);
    // id order: 3 4 5 7 9; 3 is refused, so the search for it rests on 4.
    EXPECT_TRUE(u->locate("URL", "http://alpha", kSearchBox));
    EXPECT_EQ(currentId(), 4);
    // The candidates are not put to the record filter: 3 is the first match.
    u->last();
    EXPECT_EQ(currentId(), 9);
    asked = 0;
    EXPECT_TRUE(u->locate("URL", "ht", kSearchBox));
    EXPECT_EQ(currentId(), 4);
    EXPECT_EQ(asked, 2); // the found row (refused) and the one after it

    // No row after the refused one passes: "Record not found", the row stays.
    u->first();
    refused = {3, 4, 5, 7, 9};
    const int32_t before = u->recNo();
    expectError([&] { u->locate("URL_ID", 7.0); }, DataSetError::kRecordNotFound);
    EXPECT_EQ(u->recNo(), before);
}

TEST_F(LocateTest, RecordFilterMakingOneKeyedSearchPerUrl)
{
    writeLinks(dir, {{3, 5}, {12, 4}, {3, 7}, {7, 7}, {9, 9}});
    dataset::Table& in = table("URLIN.DBF");
    in.open();
    in.setIndexName("TEM_ID");
    bool filterOn = false;
    u->onFilterRecord = [&](dataset::Table& t, bool& accept) {
        if (filterOn)
            accept = in.locate("URL_ID", t.fieldByName("URL_ID").asFloat());
    };
    auto applyTicks = [&](const std::string& filter) {
        in.setIndexName("TEM_ID");
        in.setFiltered(false);
        in.setFilter(filter);
        in.setFiltered(true);
        u->setFiltered(false);
        u->setFiltered(true);
    };
    applyTicks("(TEM_ID=3) OR (TEM_ID=7)");
    EXPECT_EQ(ids(*u), (std::vector<int>{3, 4, 5, 7, 9}));
    filterOn = true;
    applyTicks("(TEM_ID=3) OR (TEM_ID=7)");
    EXPECT_EQ(ids(*u), (std::vector<int>{5, 7})); // 7 is under both, listed once
    applyTicks("(TEM_ID=12)");
    EXPECT_EQ(ids(*u), (std::vector<int>{4}));
    EXPECT_EQ(u->passingRecords(), (std::vector<uint32_t>{3}));
    applyTicks("TEM_ID=1 and TEM_ID=2");
    EXPECT_TRUE(u->isEmpty());
}

TEST_F(LocateTest, PendingEditIsPostedBeforeTheSearchMoves)
{
    u->first();
    u->edit();
    u->fieldByName("URL").setAsString("http://changed");
    EXPECT_TRUE(u->locate("URL", "HTTP://CH", kSearchBox));
    EXPECT_EQ(u->state(), dataset::DataSetState::Browse);
    EXPECT_EQ(currentId(), 3);
}

} // namespace

namespace {

// Past the first rows of the order the search reads the file straight
// through; the first match in the order must still win, and a change to the
// rows must show in the next search.
TEST_F(CatalogueTest, SearchBeyondTheFirstRowsOfTheOrderKeepsTheOrder)
{
    std::vector<UrlRow> rows;
    for (int i = 1; i <= 1500; ++i) // file order runs against URL_ID order
        rows.push_back({"row" + std::to_string(i), "", "", double(3000 - i)});
    rows[50 - 1].url = "target-a";    // URL_ID 2950
    rows[400 - 1].url = "TARGET-b";   // URL_ID 2600: first in URL_ID order
    rows[450 - 1].url = "Target-x";   // URL_ID 2550, but marked deleted
    rows[450 - 1].deleted = true;
    writeUrls(dir, rows);
    dataset::Table& u = urls();
    u.open();
    u.setIndexName("URL_ID");
    const LocateOptions searchBox{true, true};
    ASSERT_TRUE(u.locate("URL", "tArGeT", searchBox));
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 2600);
    EXPECT_FALSE(u.locate("URL", "targets", searchBox));
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 2600);

    ASSERT_TRUE(u.locate("URL_ID", 2590.0));
    u.edit();
    u.fieldByName("URL").setAsString("target-c");
    u.post();
    u.first();
    ASSERT_TRUE(u.locate("URL", "TARGET", searchBox));
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 2590);
    // In file order the first match in the file wins.
    u.setIndexName("");
    ASSERT_TRUE(u.locate("URL", "TARGET", searchBox));
    EXPECT_EQ(u.fieldByName("URL_ID").asInteger(), 2950);
}

} // namespace
