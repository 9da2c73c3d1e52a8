/*
 * Checks how field values convert between what a record holds and the integers, floats and text a
 * caller reads or sets. Rows are written to a file first or appended through the table, then
 * reached through field objects that read the current row. Setting a value needs edit or insert
 * state; post() writes the row and cancel() drops the changes. The lookup tests join two open
 * tables: a code in one shows as a name from the other, and setting the name stores its code.
 */
#include "catalogue_fixture.h"

#include <cmath>

using namespace testing_catalogue;
using dataset::DataSetError;

namespace {

class FieldsTest : public CatalogueTest {};

TEST_F(FieldsTest, NumberFieldReadsRoundHalfToEvenAndKeepTheLow32Bits)
{
    struct Case {
        double stored;
        int32_t asInteger;
        const char* asString;
    };
    // Halves go to the even neighbour: 2.5 gives 2 while 3.5 gives 4. The last value is 2^32 + 5,
    // so as an integer only its low 32 bits, 5, remain, while asFloat() and asString() still give
    // the whole number.
    const Case cases[] = {
        {12, 12, "12"},
        {2.5, 2, "2.5"},
        {3.5, 4, "3.5"},
        {-2.5, -2, "-2.5"},
        {2.4, 2, "2.4"},
        {-2147483648.0, int32_t(0x80000000u), "-2147483648"},
        {4294967296.0 + 5, 5, "4294967301"},
    };
    engine::Table::create(dir, "N.DBF", {{"V", engine::FieldType::Numeric, 15, 1}}, {}, engine::CharType::Ansi);
    {
        // The engine's table lives only in this block, so it is destroyed before the dataset table
        // opens the same file.
        engine::Table e = engine::Table::open(dir, "N.DBF", {});
        for (const Case& c : cases) {
            std::string raw = e.blankRecord();
            e.setNumber(raw, 0, c.stored);
            e.append(raw);
        }
        e.append(e.blankRecord()); // no value
    }
    dataset::Table& t = table("N.DBF");
    t.open();
    dataset::Field& v = t.fieldByName("v");
    EXPECT_EQ(v.kind(), dataset::FieldKind::Float);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(v.asInteger(), c.asInteger);
        EXPECT_EQ(v.asFloat(), c.stored);
        EXPECT_EQ(v.asString(), c.asString);
        t.next();
    }
    // Seven cases mean seven next() calls, from row 1 to row 8, the blank one. Only moving past
    // the last row sets eof(), so it is still false here.
    EXPECT_FALSE(t.eof());
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.asInteger(), 0);
    EXPECT_EQ(v.asFloat(), 0);
    EXPECT_EQ(v.asString(), "");
}

TEST_F(FieldsTest, TopicIdsRoundTripThroughSignedNumbers)
{
    dataset::Table& tem = table("TEM.dbf");
    tem.open();
    // Ids from 0x80000000 up do not fit a signed integer, so they are stored as negative numbers
    // and cast back after reading. The last row posted stays current, which is why asFloat() after
    // the loop reads 0xffffffff as -1.
    for (uint32_t id : {1u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        tem.append();
        tem.fieldByName("INID").setAsInteger(int32_t(id));
        tem.post();
        EXPECT_EQ(uint32_t(tem.fieldByName("INID").asInteger()), id);
    }
    EXPECT_EQ(tem.fieldByName("INID").asFloat(), -1.0);
}

TEST_F(FieldsTest, TextWrittenBeyondItsWidthIsCutAndReadsWithoutPadding)
{
    dataset::Table& u = urls();
    dataset::Table& tem = table("TEM.dbf");
    u.open();
    tem.open();
    u.append();
    u.fieldByName("URL").setAsString(std::string(120, 'u'));
    u.fieldByName("NAME").setAsString("  leading blanks stay   ");
    u.fieldByName("ADRESTYPE").setAsInteger(-42);
    u.post();
    tem.append();
    tem.fieldByName("INNAME").setAsString(std::string(60, 'n'));
    tem.post();

    EXPECT_EQ(u.fieldByName("URL").asString(), std::string(100, 'u'));
    EXPECT_EQ(u.fieldByName("NAME").asString(), "  leading blanks stay");
    EXPECT_EQ(u.fieldByName("ADRESTYPE").asString(), "-42");
    EXPECT_EQ(u.fieldByName("DESCR").asString(), "");
    EXPECT_EQ(tem.fieldByName("INNAME").asString(), std::string(50, 'n'));

    // Cyrillic text crosses the OEM table both ways.
    u.edit();
    u.fieldByName("NAME").setAsString("Привет, мир");
    u.post();
    EXPECT_EQ(u.fieldByName("NAME").asString(), "Привет, мир");
}

TEST_F(FieldsTest, TextReadAsIntegerAcceptsOnlyDecimalWholeNumbers)
{
    struct Case {
        const char* text;
        bool valid;
        int32_t value;
    };
    const Case cases[] = {
        {"17", true, 17},     {"  5", true, 5},   {"-3", true, -3},       {"+8", true, 8},
        {"2147483647", true, 2147483647},          {"2147483648", false, 0},
        {"", false, 0},       {"abc", false, 0},  {"12a", false, 0},      {"1 2", false, 0},
        {"1.5", false, 0},    {"-", false, 0},
    };
    dataset::Table& type = table("TYPE.DBF");
    type.open();
    type.append();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same pending row, so nothing reaches the file. Setting text
        // that is no number succeeds; the error comes when it is read as an integer. 2147483648,
        // one above the largest value, is refused rather than wrapped.
        type.fieldByName("TYPE_ID").setAsString(c.text);
        if (c.valid)
            EXPECT_EQ(type.fieldByName("TYPE_ID").asInteger(), c.value);
        else
            expectError([&] { type.fieldByName("TYPE_ID").asInteger(); },
                        "'" + type.fieldByName("TYPE_ID").asString() + "' is not a valid integer value");
    }
    // Dropping the row leaves the table empty again, as the check below needs.
    type.cancel();
    // An empty table has no last row: its code reads as the empty text.
    type.last();
    expectError([&] { type.fieldByName("TYPE_ID").asInteger(); }, "'' is not a valid integer value");
}

TEST_F(FieldsTest, WritingNeedsEditOrInsertState)
{
    writeUrls(dir, {{"a", "b", "1", 1}});
    dataset::Table& u = urls();
    u.open();
    expectError([&] { u.fieldByName("URL").setAsString("x"); }, DataSetError::kNotEditing);
    // An unknown name makes fieldByName() throw, where findField() returns null.
    expectError([&] { u.fieldByName("NOPE"); }, "Field 'NOPE' not found");
    EXPECT_EQ(u.findField("nope"), nullptr);
    EXPECT_EQ(&u.fieldByName("url_id"), &u.fieldByName("URL_ID"));
}

TEST_F(FieldsTest, MemoIsWrittenWithThePostAndDroppedWithACancel)
{
    writeUrls(dir, {{"a", "b", "1", 1, false, "first text"}});
    dataset::Table& u = urls();
    u.open();
    dataset::Field& d = u.fieldByName("DESCR");
    EXPECT_EQ(d.kind(), dataset::FieldKind::Memo);
    EXPECT_EQ(d.asString(), "first text");
    u.edit();
    d.setAsString("changed");
    EXPECT_EQ(d.asString(), "changed");
    u.cancel();
    EXPECT_EQ(d.asString(), "first text");
    u.edit();
    // Closing and reopening after the post makes the final read come from the file, not from
    // values left over from the edit.
    d.setAsString(std::string(3000, 'm') + " Описание");
    u.post();
    u.close();
    u.open();
    EXPECT_EQ(u.fieldByName("DESCR").asString(), std::string(3000, 'm') + " Описание");
}

// ---- the lookup field URL_TYPE ----

class LookupTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        writeTypes(dir, {{"1", "Web", "http://"},
                         {"2", "A name of thirty characters..", ""},
                         {"10", "Ten", ""},
                         {"a", "lower a", ""}});
        // The last three codes find no name: 7 is not in the type table, A differs from a in case,
        // and the sixth is empty.
        writeUrls(dir, {{"u1", "", "1", 1}, {"u2", "", "2", 2}, {"u3", "", "10", 3},
                        {"u4", "", "7", 4}, {"u5", "", "A", 5}, {"u6", "", "", 6}});
        type = &table("TYPE.DBF");
        u = &urls();
        lookup = &u->addLookupField("URL_TYPE", "ADRESTYPE", *type, "TYPE_ID", "TYPE_NAME", 20);
        type->open();
        u->open();
        u->setIndexName("URL_ID");
    }
    dataset::Table* type = nullptr;
    dataset::Table* u = nullptr;
    dataset::LookupField* lookup = nullptr;
};

TEST_F(LookupTest, ShowsTheTypeNameCutTo20OrNothing)
{
    EXPECT_EQ(lookup->size(), 20);
    EXPECT_EQ(lookup->keyFields(), "ADRESTYPE");
    std::vector<std::string> shown;
    for (u->first(); !u->eof(); u->next())
        shown.push_back(lookup->asString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Web", "A name of thirty cha", "Ten", "", "", ""}));
}

TEST_F(LookupTest, DoesNotMoveTheTypeTableAndFollowsItsChanges)
{
    type->last();
    const int32_t typeRow = type->recNo();
    EXPECT_EQ(u->fieldTextAt(1, *lookup), "Web");
    EXPECT_EQ(type->recNo(), typeRow);

    // A post on the type table shows at once in the other table's row, and once the type is
    // deleted and packed away the same row shows empty text.
    ASSERT_TRUE(type->locate("TYPE_ID", "1"));
    type->edit();
    type->fieldByName("TYPE_NAME").setAsString("Renamed");
    type->post();
    EXPECT_EQ(u->fieldTextAt(1, *lookup), "Renamed");

    type->deleteRow();
    type->pack();
    EXPECT_EQ(u->fieldTextAt(1, *lookup), "");
}

TEST_F(LookupTest, SettingItStoresTheChosenCode)
{
    u->first();
    u->edit();
    // setKeyValue() takes the code itself, while setAsString() takes a shown name and finds its
    // code. A name that is not found throws and leaves the code set before it, so the post still
    // writes a.
    lookup->setKeyValue("10");
    EXPECT_EQ(u->fieldByName("ADRESTYPE").asString(), "10");
    EXPECT_EQ(lookup->asString(), "Ten");
    lookup->setAsString("lower a");
    EXPECT_EQ(u->fieldByName("ADRESTYPE").asString(), "a");
    expectError([&] { lookup->setAsString("no such type"); },
                "'no such type' is not a valid value for field 'URL_TYPE'");
    EXPECT_TRUE(u->modified());
    u->post();
    EXPECT_EQ(u->fieldTextAt(1, *lookup), "lower a");
}

} // namespace
