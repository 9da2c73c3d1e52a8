/*
 * Drives appends, updates, deletes, packs, zaps, reindexing and searches on small tables and
 * compares the outcome with answers worked out apart from the engine's own result. Rows go in
 * through a fixture's add, or through blankRecord and append; soundness helpers then check the
 * table, often again after a reopen that shows what reached the files. Some tests write bytes
 * straight into the table or index file, which calls for letting go of the open table first and
 * reopening it afterwards. LinkTable covers number keys and cursors, UrlTable text keys and memos,
 * and each fixture's methods share one open table.
 */
#include "engine/byte_io.h"
#include "engine/dbf_file.h"
#include "engine/engine_error.h"
#include "engine/index_key.h"
#include "engine/table.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace engine;
using namespace tabletest;

namespace {

// Each test starts with a newly created table opened for exclusive use. Tests reach the two number
// fields through tem and url, which reopen looks up again whenever it replaces the table.
class LinkTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        Table::create(dir.path(), "URLIN.DBF", linkFields(), linkTags(), CharType::Ansi);
        reopen();
    }
    void reopen()
    {
        // The old table must be let go before the files are opened again for exclusive use. In a
        // single assignment the new one would be opened while the old one was still held.
        table = Table();
        table = openExclusive(dir.path(), "URLIN.DBF");
        tem = table.fieldIndex("TEM_ID");
        url = table.fieldIndex("URL_ID");
    }
    uint32_t add(double temId, double urlId)
    {
        std::string raw = table.blankRecord();
        table.setNumber(raw, tem, temId);
        table.setNumber(raw, url, urlId);
        return table.append(raw);
    }
    std::pair<double, double> row(uint32_t recno)
    {
        std::string raw = table.readRecord(recno);
        return {*table.getNumber(raw, tem), *table.getNumber(raw, url)};
    }
    // Checks the table as it stands and after reopening it.
    void expectSoundAndDurable()
    {
        expectSound(table);
        // The raw bytes of each record are kept across the reopen, so a change that existed in
        // memory alone shows up as a difference. Records count from 1, hence before[r - 1].
        std::vector<std::string> before;
        for (uint32_t r = 1; r <= table.recordCount(); ++r)
            before.push_back(table.readRecord(r));
        reopen();
        expectSound(table);
        ASSERT_EQ(table.recordCount(), before.size());
        for (uint32_t r = 1; r <= table.recordCount(); ++r)
            EXPECT_EQ(table.readRecord(r), before[r - 1]) << "record " << r;
    }
    // Declared before table and therefore destroyed after it, when the table no longer holds files
    // in the directory.
    TempDir dir;
    Table table;
    int tem = -1, url = -1;
};

TEST_F(LinkTable, EveryWriteKeepsEachTagInStepWithTheRecords)
{
    std::mt19937 rng(11);
    // TEM_ID gets just seven values, -2 to 4, so 300 rows give long runs of equal keys, some of
    // them negative.
    for (int i = 0; i < 300; ++i)
        add(double(rng() % 7) - 2, double(rng() % 50));
    expectSoundAndDurable();

    // Key changes in one tag only, in all tags, and in none.
    for (uint32_t r = 1; r <= table.recordCount(); r += 3) {
        // Odd records get both fields redrawn and even ones URL_ID alone: record 1 both, record 4
        // one. A redrawn value can equal the old one, which leaves the keys as they were.
        std::string raw = table.readRecord(r);
        table.setNumber(raw, url, double(rng() % 50));
        if (r % 2)
            table.setNumber(raw, tem, double(rng() % 7));
        table.update(r, raw);
    }
    expectSoundAndDurable();

    for (uint32_t r = 2; r <= table.recordCount(); r += 5)
        table.setDeleted(r, true);
    // The loop marked records 2, 7, 12 and so on; 7 is restored here while 12 stays deleted, and
    // both states must survive the reopen.
    table.setDeleted(7, false);
    expectSoundAndDurable();
    EXPECT_TRUE(Table::isDeleted(table.readRecord(12)));
    EXPECT_FALSE(Table::isDeleted(table.readRecord(7)));
    // Deleted rows keep their keys.
    EXPECT_EQ(order(table, 1).size(), 300u);
}

TEST_F(LinkTable, PackRemovesDeletedRowsAndRenumbersKeepingEveryTagOrder)
{
    std::mt19937 rng(5);
    std::vector<std::pair<double, double>> kept;
    for (int i = 1; i <= 500; ++i) {
        double t = double(rng() % 9) - 3, u = double(rng() % 40);
        add(t, u);
        // The rows to go are the first, the last and every third, so pack is tried at both ends as
        // well as in the middle. Old records 2, 4 and 5 must become 1, 2 and 3.
        if (i % 3 != 0 && i != 1 && i != 500)
            kept.push_back({t, u});
    }
    for (uint32_t r = 1; r <= 500; ++r)
        if (r % 3 == 0 || r == 1 || r == 500)
            table.setDeleted(r, true);
    table.pack();

    ASSERT_EQ(table.recordCount(), kept.size());
    for (uint32_t r = 1; r <= table.recordCount(); ++r) {
        EXPECT_EQ(row(r), kept[r - 1]) << "record " << r;
        EXPECT_FALSE(Table::isDeleted(table.readRecord(r)));
    }
    expectSoundAndDurable();
    // A finished pack must not leave this file in the directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".URLIN.DBF.pack"));

    // Nothing deleted: nothing changes.
    table.pack();
    EXPECT_EQ(table.recordCount(), kept.size());
    expectSoundAndDurable();

    // Everything deleted.
    for (uint32_t r = 1; r <= table.recordCount(); ++r)
        table.setDeleted(r, true);
    table.pack();
    EXPECT_EQ(table.recordCount(), 0u);
    expectSoundAndDurable();
    // Appending after the table has lost its last row shows that the emptied tags take keys again.
    add(1, 2);
    expectSoundAndDurable();
}

TEST_F(LinkTable, PackAndZapNeedExclusiveUse)
{
    add(1, 1);
    table = Table();
    // The exclusive table was let go above so that this open can succeed. The name is in lower
    // case although the table was created as URLIN.DBF, and must still find it.
    Table shared = Table::open(dir.path(), "urlin.dbf", {OpenMode::Shared, CharType::Ansi});
    EXPECT_THROW(shared.pack(), EngineError);
    EXPECT_THROW(shared.zap(), EngineError);
    EXPECT_EQ(shared.recordCount(), 1u);
}

TEST_F(LinkTable, ReindexRepairsAnIndexThatMissedRowsAndOpenRebuildsAfterCountRepair)
{
    for (int i = 0; i < 50; ++i)
        add(i % 4, i);
    table = Table();
    {
        // Rows appended behind the index's back, as by a program that died
        // before it updated the index.
        DbfFile dbf = DbfFile::open(dir.path() / "URLIN.DBF", OpenMode::Exclusive);
        // Copies of record 3 bring the table to 52 rows while the index still knows 50. Reopening
        // alone does not cure this, so check must report it and reindex must repair it.
        std::string raw = dbf.readRecord(3);
        dbf.appendRecord(raw);
        dbf.appendRecord(raw);
    }
    reopen();
    EXPECT_FALSE(table.check().empty());
    table.reindex();
    EXPECT_EQ(table.recordCount(), 52u);
    expectSoundAndDurable();

    // A header count that disagrees with the file size is repaired on open,
    // reported, and the index rebuilt for the recovered rows.
    table = Table();
    {
        std::fstream f(dir.path() / "URLIN.DBF", std::ios::in | std::ios::out | std::ios::binary);
        // A DBF header holds its record count as four little-endian bytes at offset 4. Writing 40
        // there makes it disagree with the 52 records in the file, and opening must get back to
        // 52.
        f.seekp(4);
        const char count[4] = {40, 0, 0, 0};
        f.write(count, 4);
    }
    reopen();
    EXPECT_FALSE(table.repairNote().empty());
    EXPECT_EQ(table.recordCount(), 52u);
    expectSound(table);
}

TEST_F(LinkTable, ZapRemovesEveryRow)
{
    for (int i = 0; i < 20; ++i)
        add(i, i);
    table.zap();
    EXPECT_EQ(table.recordCount(), 0u);
    EXPECT_TRUE(order(table, 0).empty());
    expectSoundAndDurable();
    // Record numbers start again at 1 after a zap.
    EXPECT_EQ(add(5, 6), 1u);
    expectSoundAndDurable();
}

TEST_F(LinkTable, SeekAndGoToRecordInTagAndRecordOrder)
{
    for (int i = 1; i <= 30; ++i)
        add(i % 5, 31 - i); // record r has URL_ID 31 - r
    const int temUrl = table.tagIndex("tem_url");
    ASSERT_GE(temUrl, 0);
    Table::Cursor c = table.cursor(temUrl);
    // Record 21 holds URL_ID 31 - 21 = 10, and the next key, 11, is in record 20, so this order
    // runs against the record numbers.
    ASSERT_TRUE(c.seekKey(table.searchKey(temUrl, Value::ofNumber(10), false)));
    EXPECT_EQ(c.recno(), 21u);
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.recno(), 20u);
    // Past the largest key.
    EXPECT_FALSE(c.seekKey(numericKey(31)));

    // Tag -1 stands for record order. Records 0 and 31 lie just outside the 30 rows, and a miss
    // must leave the cursor invalid even though it stood on 17 before.
    for (int tag : {-1, 0, 1, 2}) {
        Table::Cursor g = table.cursor(tag);
        ASSERT_TRUE(g.seekRecord(17)) << "tag " << tag;
        EXPECT_EQ(g.recno(), 17u);
        EXPECT_FALSE(g.seekRecord(0));
        EXPECT_FALSE(g.seekRecord(31));
        EXPECT_FALSE(g.valid());
    }

    // The composite key orders by its bytes: "    4" < "   -1" < "   12".
    add(-1, 99);
    add(12, 1);
    const int temurl = table.tagIndex("TEMURL");
    // At the byte before the last, a space (0x20) sorts before "-" (0x2D), and that before "1"
    // (0x31). So TEM_ID 12 in record 32 comes last, -1 in record 31 just before it, and 4, the
    // largest one-digit value, before both.
    Table::Cursor end = table.cursor(temurl);
    ASSERT_TRUE(end.last());
    EXPECT_EQ(end.recno(), 32u);
    ASSERT_TRUE(end.prev());
    EXPECT_EQ(end.recno(), 31u);
    ASSERT_TRUE(end.prev());
    EXPECT_EQ(*table.getNumber(table.readRecord(end.recno()), tem), 4);
}

// Keys computed from the field bytes must be the evaluator's keys, for every
// text a number field may hold in a file some other program wrote.
TEST_F(LinkTable, KeysFromFieldBytesEqualTheEvaluatorsKeys)
{
    // Each text is 11 bytes, the width of the field, so putting it in a record shifts nothing that
    // follows. Among them are blanks, asterisks, signs without digits, decimals, an inner space
    // and numbers set to the left.
    const char* texts[] = {"          5", "         -3", "12         ", "+7         ", "00000000012", "           ",
                           "***********", "        1.5", "-0         ", "99999999999", "-9999999999", "      1 2  ",
                           "        1e5", "-          "};
    for (const char* a : texts) {
        for (const char* b : {"          1", "        -12", "***********", "       2.25"}) {
            std::string raw = table.blankRecord();
            raw.replace(table.fields()[tem].offset, 11, a);
            raw.replace(table.fields()[url].offset, 11, b);
            for (int tag = 0; tag < int(table.tags().size()); ++tag) {
                const TagInfo& info = table.tags()[tag];
                // The expected key goes the long way: compile the tag's expression, evaluate it on
                // the record and convert the value with makeKey. keyOf must give the same bytes.
                Expression e = table.compile(info.keyExpression);
                std::string want = makeKey(e.evaluate(raw), info.keyType, info.keyLength);
                EXPECT_EQ(table.keyOf(tag, raw), want) << info.name << " of '" << a << "', '" << b << "'";
            }
        }
    }
}

// A rebuild computes keys from field bytes and sorts them itself: each tag
// must hold exactly the evaluator's keys in (key, record) order, also for
// number texts that only the evaluator reads and for many equal keys.
TEST_F(LinkTable, ReindexHoldsTheEvaluatorsKeysInOrder)
{
    const char* texts[] = {"          5", "         -3", "12         ", "+7         ", "00000000012", "           ",
                           "***********", "        1.5", "-0         ", "99999999999", "-9999999999", "          0",
                           "        1e5", "        -12", "       2.25", "  123456789"};
    std::mt19937 rng(17);
    table.beginBulkLoad();
    // Sixteen texts over 5000 rows put about 312 rows on each TEM_ID text, so the record order
    // among equal keys is put to the test. URL_ID takes a listed text in every third row and
    // otherwise a number from -1000 to 2999.
    for (int i = 0; i < 5000; ++i) {
        std::string raw = table.blankRecord();
        raw.replace(table.fields()[tem].offset, 11, texts[rng() % std::size(texts)]);
        if (i % 3 == 0)
            raw.replace(table.fields()[url].offset, 11, texts[rng() % std::size(texts)]);
        else
            table.setNumber(raw, url, double(rng() % 4000) - 1000);
        table.append(raw);
    }
    // The load must be ended before the tags are compared with the records.
    table.endBulkLoad();
    expectTagsHoldTheRecordsKeys(table);
    expectSoundAndDurable();
}

// locateExpression against a plain scan of the cursor's order, from several
// places, in both directions, in record order and in tag orders.
TEST_F(LinkTable, LocateExpressionFindsWhatAScanOfTheOrderFinds)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 400; ++i)
        add(double(rng() % 20), double(rng() % 60));
    // Deleted rows keep their place in the orders, so a locate may stop on one unless the
    // expression itself rules it out, as the one with not deleted() does.
    for (uint32_t r = 5; r <= 400; r += 7)
        table.setDeleted(r, true);

    // Two of these match nothing, which tests the failing search: URL_ID stays below 60, and
    // TEM_ID cannot be 1 and 2 at once.
    const char* expressions[] = {"URL_ID=17", "TEM_ID=3", "(TEM_ID=4) OR (TEM_ID=11) OR (TEM_ID=19)",
                                 "URL_ID=1000", "TEM_ID=1 and TEM_ID=2", "not deleted() and URL_ID=5",
                                 "tem_id=7 OR url_id=9"};
    for (const char* text : expressions) {
        Expression e = table.compile(text);
        for (int tag : {-1, 0, 1, 2}) {
            std::vector<uint32_t> ord = order(table, tag);
            for (bool forward : {true, false}) {
                for (size_t start : {size_t(0), size_t(57), size_t(199), ord.size() - 1}) {
                    // What a scan finds.
                    uint32_t want = 0;
                    // The scan tests the start row itself first, so locateExpression must do so
                    // too. Going backward it leaves after index 0, before the unsigned k would
                    // wrap. want stays 0 when nothing matches, which is no record's number.
                    for (size_t k = start; k < ord.size(); forward ? ++k : --k) {
                        if (e.test(table.readRecord(ord[k]))) {
                            want = ord[k];
                            break;
                        }
                        if (!forward && k == 0)
                            break;
                    }
                    Table::Cursor c = table.cursor(tag);
                    ASSERT_TRUE(c.seekRecord(ord[start]));
                    bool found = table.locateExpression(e, c, forward);
                    SCOPED_TRACE(std::string(text) + " tag " + std::to_string(tag) + " start "
                                 + std::to_string(start) + (forward ? " forward" : " backward"));
                    EXPECT_EQ(found, want != 0);
                    // A search that finds nothing must leave the cursor invalid, not on the row
                    // where it started.
                    EXPECT_EQ(c.valid(), want != 0);
                    if (found) {
                        EXPECT_EQ(c.recno(), want);
                    }
                }
            }
        }
    }
}

// Damage that the index shows only when a tag is read, and damage that keeps
// it from opening while its directory and tag headers survive.
TEST_F(LinkTable, DamagedIndexIsFoundByCheckAndRepairedByReindexOrOnOpen)
{
    for (int i = 0; i < 40; ++i)
        add(i % 6, i);
    table = Table();
    auto poke = [&](std::streamoff at, uint32_t value) {
        std::fstream f(dir.path() / "URLIN.CDX", std::ios::in | std::ios::out | std::ios::binary);
        unsigned char b[4];
        writeLE32(b, value);
        f.seekp(at);
        f.write(reinterpret_cast<const char*>(b), 4);
    };
    // Steps through the file in 512-byte pages from offset 1024 until one has these two bytes at
    // 14 and 15. 0 can mean "not found" because the scan starts beyond it; a failed read at the
    // end of the file ends the loop.
    auto firstTagHeader = [&]() -> std::streamoff {
        std::ifstream f(dir.path() / "URLIN.CDX", std::ios::binary);
        std::string page(512, '\0');
        for (std::streamoff at = 1024; f.seekg(at) && f.read(page.data(), 512); at += 512)
            if (page[14] == 0x60 && page[15] == 0x01)
                return at;
        return 0;
    };

    // A tag's root pointer far past the end.
    std::streamoff header = firstTagHeader();
    ASSERT_GT(header, 0);
    poke(header, 0x70000000);
    reopen();
    // The open above succeeds in spite of the bad pointer, so the damage has to come out here, as
    // exactly one fault that names the index file.
    std::vector<std::string> faults = table.check();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("URLIN.CDX"), std::string::npos) << faults[0];
    table.reindex();
    expectSoundAndDurable();

    // The tag directory's root leaf with a right sibling far past the end.
    table = Table();
    // The first four bytes of the index file give the position of the directory's root page, so
    // the test reads it from there instead of assuming a fixed place.
    std::streamoff directoryRoot = 0;
    {
        std::ifstream f(dir.path() / "URLIN.CDX", std::ios::binary);
        unsigned char b[4];
        f.read(reinterpret_cast<char*>(b), 4);
        directoryRoot = readLE32(b);
    }
    poke(directoryRoot + 8, 0x70000000);
    // A shared open must refuse the damaged index, while the exclusive one that follows rebuilds
    // it and says so in repairNote.
    EXPECT_THROW(Table::open(dir.path(), "URLIN.DBF", {OpenMode::Shared, CharType::Ansi}), EngineError);
    reopen();
    EXPECT_FALSE(table.repairNote().empty());
    // The rebuilt index must have its tags in the old order and with the old key lengths; 22 is
    // the width of two 11-byte number fields.
    ASSERT_EQ(table.tags().size(), 3u);
    EXPECT_EQ(table.tags()[0].name, "TEMURL");
    EXPECT_EQ(table.tags()[0].keyLength, 22);
    EXPECT_EQ(table.tags()[2].name, "TEM_URL");
    expectSoundAndDurable();
}

// Adds memo handling to the inherited fixture: add stores a memo under the field index descr, and
// memo reads it back through the record. descr is looked up after the base SetUp and is -1 until
// then.
class UrlTable : public UrlTableTest {
protected:
    void SetUp() override
    {
        UrlTableTest::SetUp();
        descr = field("DESCR");
    }
    uint32_t add(const std::string& url, const std::string& memo)
    {
        std::string raw = table.blankRecord();
        table.setText(raw, table.fieldIndex("URL"), url);
        // URL_ID gets the number the new record is about to receive.
        table.setNumber(raw, table.fieldIndex("URL_ID"), table.recordCount() + 1);
        return table.append(raw, {{descr, memo}});
    }
    std::string memo(uint32_t r) { return table.getText(table.readRecord(r), descr); }
    uintmax_t memoFileSize() { return std::filesystem::file_size(dir.path() / "urls.FPT"); }
    int descr = -1;
};

// Long character keys that share long beginnings and repeat: a rebuild
// orders them by every byte, equal ones by record number.
TEST_F(UrlTable, ReindexOrdersLongKeysByEveryByte)
{
    std::mt19937 rng(23);
    const int urlField = table.fieldIndex("URL"), nameField = table.fieldIndex("NAME");
    const int typeField = table.fieldIndex("ADRESTYPE"), idField = table.fieldIndex("URL_ID");
    table.beginBulkLoad();
    for (int i = 0; i < 4000; ++i) {
        std::string raw = table.blankRecord();
        std::string url = "http://example.org/" + std::string(size_t(rng() % 60), 'a') + std::to_string(rng() % 50);
        table.setText(raw, urlField, i % 7 == 0 ? std::string() : url);
        // Up to 89 x's are followed by one letter from A to C, so names of equal length can differ
        // in their last byte alone, and a sort that stopped comparing early would misplace them.
        std::string name = std::string(size_t(rng() % 90), 'x') + char('A' + rng() % 3);
        table.setText(raw, nameField, i % 5 == 0 ? "Новости " + std::to_string(rng() % 9) : name);
        table.setText(raw, typeField, rng() % 2 ? "1" : "2");
        table.setNumber(raw, idField, double(rng() % 100));
        table.append(raw);
    }
    table.endBulkLoad();
    expectTagsHoldTheRecordsKeys(table);
    expectSound(table);
}

TEST_F(UrlTable, MemoRewritesGrowShrinkAndEmpty)
{
    add("a.org", "first");
    add("b.org", "второй");
    const std::string longText(700, 'x');
    // The order of the cases matters, as each starts from the memo the last one left. The 700-byte
    // text outgrows its place and must move, the shorter one stays there, the empty one blanks the
    // pointer, and "back" needs a new pointer.
    struct Case {
        std::string text;
        bool sameBlocks; // rewritten where it was
    } cases[] = {
        {"short", true},
        {longText, false},
        {"shorter again: Ёлка", true},
        {"", false},
        {"back", false},
    };
    for (const Case& c : cases) {
        std::string before = table.readRecord(1);
        table.update(1, before, {{descr, c.text}});
        std::string after = table.readRecord(1);
        const FieldDef& f = table.fields()[descr];
        std::string pointerBefore = before.substr(f.offset, f.length), pointerAfter = after.substr(f.offset, f.length);
        SCOPED_TRACE(c.text.substr(0, 20));
        if (c.text.empty())
            EXPECT_EQ(pointerAfter, std::string(10, ' '));
        else if (c.sameBlocks)
            EXPECT_EQ(pointerAfter, pointerBefore);
        else
            EXPECT_NE(pointerAfter, pointerBefore);
        EXPECT_EQ(memo(1), c.text);
        // Record 2 is not written in this loop, so its memo shows whether a rewrite for record 1
        // ran into its neighbour.
        EXPECT_EQ(memo(2), "второй");
        reopen();
        EXPECT_EQ(memo(1), c.text);
        EXPECT_EQ(memo(2), "второй");
        expectSound(table);
    }

    // A record written without memo values keeps its memo; its pointer in
    // the caller's buffer does not matter.
    std::string raw = table.readRecord(2);
    table.setText(raw, table.fieldIndex("NAME"), "renamed");
    raw.replace(table.fields()[descr].offset, 10, "         1");
    table.update(2, raw);
    EXPECT_EQ(memo(2), "второй");
}

TEST_F(UrlTable, ZapEmptiesTheMemoFile)
{
    // Measured before the first memo is written; zap must bring the file back to exactly this
    // size.
    const uintmax_t empty = memoFileSize();
    for (int i = 0; i < 10; ++i)
        add("u" + std::to_string(i), std::string(300, 'm'));
    EXPECT_GT(memoFileSize(), empty);
    table.zap();
    EXPECT_EQ(memoFileSize(), empty);
    EXPECT_EQ(table.recordCount(), 0u);
    reopen();
    expectSound(table);
    add("new", "memo after zap");
    EXPECT_EQ(memo(1), "memo after zap");
    expectSound(table);
}

TEST_F(UrlTable, PackKeepsTheMemosOfTheRowsItKeeps)
{
    for (int i = 1; i <= 12; ++i)
        add("u" + std::to_string(i), "описание " + std::to_string(i));
    // The first, a middle and the last row go. Record 3 after the pack is old row 5 and must have
    // brought memo 5 along, hence left[r - 1].
    for (uint32_t r : {1u, 4u, 12u})
        table.setDeleted(r, true);
    table.pack();
    std::vector<int> left = {2, 3, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_EQ(table.recordCount(), left.size());
    for (uint32_t r = 1; r <= table.recordCount(); ++r)
        EXPECT_EQ(memo(r), "описание " + std::to_string(left[r - 1]));
    reopen();
    expectSound(table);
}

TEST_F(UrlTable, DamagedIndexIsRebuiltFromItsHeaderPagesOnExclusiveOpen)
{
    for (int i = 1; i <= 30; ++i)
        add("site" + std::to_string(i % 7) + ".org", "");
    table = Table();
    const auto cdx = dir.path() / "urls.CDX";
    {
        // The directory's root pointer points far past the end.
        std::fstream f(cdx, std::ios::in | std::ios::out | std::ios::binary);
        // These bytes are 0x70000000 in little-endian order. With the directory's root out of
        // reach, the four tags must still come back under their names and in their order.
        const char bad[4] = {0, 0, 0, 0x70};
        f.write(bad, 4);
    }
    EXPECT_THROW(Table::open(dir.path(), "urls.DBF", {OpenMode::Shared, CharType::Oem}), EngineError);
    reopen();
    EXPECT_FALSE(table.repairNote().empty());
    ASSERT_EQ(table.tags().size(), 4u);
    EXPECT_EQ(table.tags()[0].name, "URL");
    EXPECT_EQ(table.tags()[3].name, "ADRESTYPE");
    expectSound(table);
}

} // namespace
