/*
 * Tests how values enter a record buffer and come back from it, and which files a table consists
 * of. The Values fixture creates a new URL table for each test and code page, holds it exclusively
 * and offers a blank record in raw. Setting a field changes only that buffer; append carries it
 * into the table. Values that do not fit must raise an EngineError that names the field. The last
 * test works without the fixture on file names, companion files and exclusive opening.
 */
#include "engine/engine_error.h"
#include "engine/table.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

using namespace engine;
using namespace tabletest;

namespace {

// Repeats a whole string because a Cyrillic letter takes two bytes in UTF-8, which the fill
// constructor of std::string cannot repeat.
std::string utf8Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

class Values : public ::testing::TestWithParam<CharType> {
protected:
    void SetUp() override
    {
        Table::create(dir.path(), "urls.DBF", urlFields(), urlTags(), GetParam());
        table = openExclusive(dir.path(), "urls.DBF", GetParam());
        raw = table.blankRecord();
    }
    int field(const char* name) { return table.fieldIndex(name); }
    TempDir dir;
    Table table;
    std::string raw;
};

TEST_P(Values, CyrillicTextRoundTripsThroughTheTablesCodePage)
{
    const std::string text = "Привет, Ёжик и ёлка: ABC";
    table.setText(raw, field("NAME"), text);
    EXPECT_EQ(table.getText(raw, field("NAME")), text);
    // 'П' is 0x8F in 866 and 0xCF in 1251.
    const uint32_t at = table.fields()[field("NAME")].offset;
    // The cast matters where char is signed: 0x8F would otherwise compare as a negative number.
    EXPECT_EQ(uint8_t(raw[at]), GetParam() == CharType::Oem ? 0x8F : 0xCF);

    uint32_t r = table.append(raw, {{field("DESCR"), "Описание\r\nв две строки"}});
    // The old handle must go first. In a single assignment the new open would run while the file
    // is still held exclusively, and be refused.
    table = Table();
    // The other letter case is deliberate: the name must still find urls.DBF.
    table = openExclusive(dir.path(), "URLS.dbf", GetParam());
    std::string stored = table.readRecord(r);
    EXPECT_EQ(table.getText(stored, field("NAME")), text);
    EXPECT_EQ(table.getText(stored, field("DESCR")), "Описание\r\nв две строки");
}

TEST_P(Values, TextIsCutToTheFieldWidthInCharactersAndPaddedWithBlanks)
{
    // Width counts characters, not UTF-8 bytes: 120 letters "ж" are 240 bytes, and 100 letters
    // remain in a field 100 wide.
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {utf8Repeat("ж", 120), utf8Repeat("ж", 100)},
        {utf8Repeat("a", 100), utf8Repeat("a", 100)},
        {"  leading blanks stay", "  leading blanks stay"},
        {"trailing blanks go   ", "trailing blanks go"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The same buffer serves all cases, so a short text must also blank out what a longer one
        // left behind.
        table.setText(raw, field("URL"), c.text);
        EXPECT_EQ(table.getText(raw, field("URL")), c.stored);
    }
    table.setText(raw, field("ADRESTYPE"), "12345678901234");
    EXPECT_EQ(raw.substr(table.fields()[field("ADRESTYPE")].offset, 10), "1234567890");
}

TEST_P(Values, ACharacterTheCodePageLacksIsRefusedNamingTheField)
{
    // The euro sign is in 1251 but not in 866; 'ä' is in neither.
    std::vector<std::string> refused = {"price 5 ä"};
    // Only the 866 run expects the euro sign to be refused.
    if (GetParam() == CharType::Oem)
        refused.push_back("5 €");
    // A refused text must leave the whole buffer as it was, without a part already written.
    const std::string before = raw;
    for (const std::string& text : refused) {
        try {
            table.setText(raw, field("NAME"), text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("NAME"), std::string::npos) << e.what();
        }
        EXPECT_EQ(raw, before);
    }
    // The same holds for memo texts, which are refused before anything is written.
    EXPECT_THROW(table.append(raw, {{field("DESCR"), "ä"}}), EngineError);
    // The refused append must not leave a record without its memo.
    EXPECT_EQ(table.recordCount(), 0u);
}

TEST_P(Values, NumbersReadInShortestFormAndTooWideOnesAreRefusedNamingTheField)
{
    const int id = field("URL_ID");
    struct Case {
        double value;
        std::string text;
    } cases[] = {{12, "12"}, {-2147483648.0, "-2147483648"}, {99999999999.0, "99999999999"}, {0, "0"}, {-0.0, "0"}};
    // The longest cases fill all 11 places, the minus sign included. Negative zero must be stored
    // as plain "0"; the number comparison still holds because 0.0 equals -0.0.
    for (const Case& c : cases) {
        table.setNumber(raw, id, c.value);
        EXPECT_EQ(table.getText(raw, id), c.text);
        EXPECT_EQ(*table.getNumber(raw, id), c.value);
    }
    // No value is stored as blanks and reads back as empty, which is distinct from 0.
    table.setNumber(raw, id, std::nullopt);
    EXPECT_EQ(table.getText(raw, id), "");
    EXPECT_FALSE(table.getNumber(raw, id));

    // The first has 12 digits, the second 11 digits and a sign, so both miss the 11 wide field by
    // one place.
    for (double tooWide : {100000000000.0, -10000000000.0, 1e300}) {
        try {
            table.setNumber(raw, id, tooWide);
            ADD_FAILURE() << "accepted " << tooWide;
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("URL_ID"), std::string::npos) << e.what();
        }
    }
    // A number given as text.
    table.setText(raw, id, "42");
    EXPECT_EQ(*table.getNumber(raw, id), 42);
    EXPECT_THROW(table.setText(raw, id, "4x2"), EngineError);
}

// The lambda gives each run a readable suffix in place of a number.
INSTANTIATE_TEST_SUITE_P(CodePages, Values, ::testing::Values(CharType::Oem, CharType::Ansi),
                         [](const auto& info) { return info.param == CharType::Oem ? "Oem866" : "Ansi1251"; });

TEST(TableFiles, CreateWritesCompanionsInTheTablesCaseAndRefusesAnExistingTable)
{
    TempDir dir;
    Table::create(dir.path(), "urls.DBF", urlFields(), urlTags(), CharType::Oem);
    // The memo field calls for the FPT and the tags for the CDX; both endings follow the upper
    // case of DBF.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "urls.FPT"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "urls.CDX"));
    // A name that differs only in case counts as the same table, even where the file system tells
    // them apart.
    EXPECT_THROW(Table::create(dir.path(), "URLS.dbf", urlFields(), urlTags(), CharType::Oem), EngineError);

    Table::create(dir.path(), "TEM.dbf", {{"INID", FieldType::Numeric, 11, 0}}, {}, CharType::Ansi);
    // With neither memo fields nor tags there is no companion. Lower case is tested because this
    // table's ending is lower case.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TEM.cdx"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TEM.fpt"));
    // Stays open to the end of the test, since the last check needs the file to be held.
    Table tem = openExclusive(dir.path(), "tem.DBF");
    EXPECT_TRUE(tem.tags().empty());

    try {
        Table::open(dir.path(), "TYPE.DBF", {});
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("TYPE.DBF"), std::string::npos);
    }
    // A second exclusive opener is refused.
    EXPECT_THROW(openExclusive(dir.path(), "TEM.dbf"), EngineError);
}

} // namespace
