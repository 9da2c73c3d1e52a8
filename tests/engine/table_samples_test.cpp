// The sample catalogue written by another xBase engine, read through Table.
#include "engine/table.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

using namespace engine;
using namespace tabletest;

namespace {

// Reads sample tables and compares their rows, tag walks and seeks with literal values. SetUp
// copies the samples into a temporary directory for each test, so the one test that writes leaves
// the originals alone. The reading tests open a table shared, list fields through column, find
// records through seek and finish with check(). The last test opens exclusively, appends, packs
// and reindexes, and tests the tags after each of these steps.
class Samples : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& e : std::filesystem::directory_iterator(LINVORA_SAMPLES_DIR))
            if (e.path().extension() != ".md")
                std::filesystem::copy_file(e.path(), dir.path() / e.path().filename());
    }
    // Opened shared, as a reader that changes nothing.
    Table open(const char* name, CharType type)
    {
        return Table::open(dir.path(), name, {OpenMode::Shared, type});
    }
    // Walks the rows with order(), so the default tag of -1 gives record order and a tag index
    // gives key order. Deleted rows are listed too.
    std::vector<std::string> column(const Table& t, const char* field, int tag = -1)
    {
        std::vector<std::string> r;
        for (uint32_t recno : order(t, tag))
            r.push_back(t.getText(t.readRecord(recno), t.fieldIndex(field)));
        return r;
    }
    // Turns the value into a key of the tag before seeking. Record numbers start at 1, so 0 can
    // stand for a key that is not found.
    uint32_t seek(const Table& t, const char* tag, const Value& v)
    {
        int i = t.tagIndex(tag);
        // Not an ASSERT, because those can only be used in functions that return void.
        EXPECT_GE(i, 0) << tag;
        Table::Cursor c = t.cursor(i);
        if (!c.seekKey(t.searchKey(i, v, false)))
            return 0;
        return c.recno();
    }
    TempDir dir;
};

TEST_F(Samples, TopicsReadAndSeek)
{
    Table t = open("TEM.dbf", CharType::Ansi);
    EXPECT_EQ(t.recordCount(), 5u);
    EXPECT_EQ(column(t, "INID"), (std::vector<std::string>{"1", "2", "3", "-2147483648", "5"}));
    EXPECT_EQ(column(t, "INNAME"), (std::vector<std::string>{"Новости", "Наука", "Физика", "Big id", "Удалённая"}));
    EXPECT_EQ(column(t, "PREIN"), (std::vector<std::string>{"0", "0", "2", "2", "1"}));
    EXPECT_TRUE(Table::isDeleted(t.readRecord(5)));
    EXPECT_EQ(seek(t, "INID", Value::ofNumber(3)), 3u);
    EXPECT_EQ(seek(t, "INID", Value::ofNumber(-2147483648.0)), 4u);
    EXPECT_EQ(seek(t, "INNAME", Value::ofString("Физика")), 3u);
    // Numeric order puts the negative id of record 4 first. Record 5 is deleted but keeps its
    // entry in the tag.
    EXPECT_EQ(order(t, t.tagIndex("INID")), (std::vector<uint32_t>{4, 1, 2, 3, 5}));
    EXPECT_EQ(t.check(), std::vector<std::string>{});
}

TEST_F(Samples, LinkTypesReadAndSeek)
{
    Table t = open("TYPE.DBF", CharType::Ansi);
    EXPECT_EQ(column(t, "TYPE_ID"), (std::vector<std::string>{"1", "2", "10"}));
    EXPECT_EQ(column(t, "TYPE_NAME"),
              (std::vector<std::string>{"Веб-страница", "Электронная почта", "Очень длинное название типа ссылки"}));
    EXPECT_EQ(column(t, "TYPRPRESTR"), (std::vector<std::string>{"", "mailto:", "http://"}));
    // This id is a text field, so the search value is a string and not a number.
    EXPECT_EQ(seek(t, "TYPE_ID", Value::ofString("10")), 3u);
    // Text order: "1" < "10" < "2".
    EXPECT_EQ(column(t, "TYPE_ID", t.tagIndex("TYPE_ID")), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(t.check(), std::vector<std::string>{});
}

TEST_F(Samples, TopicLinksReadSeekAndLocate)
{
    Table t = open("URLIN.DBF", CharType::Ansi);
    ASSERT_EQ(t.recordCount(), 12u);
    // The rows follow a pattern in their record number. For record 7, 7 % 4 is 3 and gives
    // -2147483648, while 7 % 5 + 1 gives URL_ID 3.
    const double tems[] = {1, 2, 3, -2147483648.0};
    for (uint32_t i = 1; i <= 12; ++i) {
        std::string raw = t.readRecord(i);
        EXPECT_EQ(*t.getNumber(raw, t.fieldIndex("TEM_ID")), tems[i % 4]) << i;
        EXPECT_EQ(*t.getNumber(raw, t.fieldIndex("URL_ID")), double(i % 5 + 1)) << i;
        EXPECT_EQ(Table::isDeleted(raw), i == 7) << i;
    }
    // Both tags hold repeated or combined ids, so the expected walk is computed by sorting (key,
    // record number) pairs instead of being listed.
    EXPECT_EQ(order(t, t.tagIndex("TEM_URL")), expectedOrder(t, t.tagIndex("TEM_URL")));
    EXPECT_EQ(order(t, t.tagIndex("TEMURL")), expectedOrder(t, t.tagIndex("TEMURL")));
    // linkTags keys a tag of this name on URL_ID. Records 2, 7 and 12 hold 3 there, and the seek
    // must stop at the lowest of them.
    EXPECT_EQ(seek(t, "TEM_URL", Value::ofNumber(3)), 2u);
    Table::Cursor c = t.cursor(t.tagIndex("TEM_ID"));
    ASSERT_TRUE(c.first());
    // The search follows the cursor's tag. The lowest TEM_ID belongs to records 3, 7 and 11 with
    // URL_IDs 4, 3 and 2, so record 3 is passed before 7 matches; record order would have given 2.
    ASSERT_TRUE(t.locateExpression(t.compile("URL_ID=3"), c));
    EXPECT_EQ(c.recno(), 7u); // TEM_ID order: the deleted (-2147483648, 3) row comes first
    EXPECT_EQ(t.check(), std::vector<std::string>{});
}

TEST_F(Samples, UrlsReadWithMemosAndTheirTagsSeek)
{
    Table t = open("urls.DBF", CharType::Oem);
    ASSERT_EQ(t.recordCount(), 5u);
    EXPECT_EQ(column(t, "URL"), (std::vector<std::string>{"example.org", "user@example.org", "www.example.net/a",
                                                         "HTTP://EXAMPLE.COM", "deleted.example"}));
    std::string repeated;
    // Forty times 14 characters make a memo of 560, whose last blank must survive reading.
    for (int i = 0; i < 40; ++i)
        repeated += "длинный текст ";
    EXPECT_EQ(column(t, "DESCR"),
              (std::vector<std::string>{"Описание первой ссылки, переписанное длиннее прежнего, чтобы не уместиться в "
                                        "старые блоки памятки",
                                        "", repeated, "", "gone"}));
    // The order is that of the bytes in code page 866 and not of a dictionary: "Z" is 0x5A and "a"
    // 0x61, and the Cyrillic letters lie above 0x7F.
    EXPECT_EQ(column(t, "NAME", t.tagIndex("NAME")),
              (std::vector<std::string>{"Zeta", "alpha", "Почта автора", "Пример", "Удалённая ссылка"}));
    EXPECT_EQ(seek(t, "NAME", Value::ofString("Пример")), 1u);
    EXPECT_EQ(seek(t, "URL_ID", Value::ofNumber(4)), 4u);
    EXPECT_EQ(seek(t, "URL", Value::ofString("user@example.org")), 2u);
    EXPECT_EQ(seek(t, "ADRESTYPE", Value::ofString("7")), 4u);
    EXPECT_EQ(t.check(), std::vector<std::string>{});
}

TEST_F(Samples, ForeignFilesTakeWritesPackAndReindex)
{
    Table t = Table::open(dir.path(), "urls.DBF", {OpenMode::Exclusive, CharType::Oem});
    std::string raw = t.blankRecord();
    t.setText(raw, t.fieldIndex("URL"), "новый.рф");
    t.setNumber(raw, t.fieldIndex("URL_ID"), 6);
    t.append(raw, {{t.fieldIndex("DESCR"), "добавлено"}});
    expectSound(t);
    t.pack();
    // The append made six records and pack removed the deleted one. The new row, last before, is
    // now record 5, which the final line reads.
    EXPECT_EQ(t.recordCount(), 5u);
    expectSound(t);
    t.reindex();
    expectSound(t);
    // The memo must still belong to its row after pack has renumbered the records.
    EXPECT_EQ(t.getText(t.readRecord(5), t.fieldIndex("DESCR")), "добавлено");
}

} // namespace
