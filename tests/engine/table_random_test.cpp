// Random sequences of every table operation, checked against a model of the
// rows and by check() after each step; and foreign indexes rebuilt by reindex.
#include "engine/table.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace engine;
using namespace tabletest;

namespace {

// Drives one URL table through 400 pseudo-random steps while a vector of plain rows takes the same
// changes, then compares the two after each step. The row at index r - 1 stands for record r, so
// an append goes to the end, pack erases the deleted rows and zap empties the vector. The
// generators supply texts and memos, rawOf turns a row into a record buffer, and expectModel reads
// the table back and checks its tags. A second test copies the sample tables and compares the walk
// of each tag before and after reindex.
struct UrlRow {
    std::string url;
    std::string name;
    std::string descr;
    double id = 0;
    bool deleted = false;
};

class RandomOperations : public UrlTableTest {
protected:
    std::string text(std::mt19937& rng)
    {
        // All these letters exist in code page 866, which the fixture's table uses, so setText has
        // no character to refuse.
        static const std::vector<std::string> words = {"alpha", "Zeta", "Пример", "щука", "Ёлки", "x", ""};
        std::string s;
        // At most three words of six letters and a blank each, 21 characters, so the 100 wide
        // fields never cut a text.
        for (int n = int(rng() % 4); n > 0; --n)
            s += words[rng() % words.size()] + (rng() % 2 ? " " : "");
        // Text fields read back without the blanks that pad them.
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    std::string memo(std::mt19937& rng)
    {
        // The last case repeats a 14 character phrase up to 199 times. Its final blank is not
        // trimmed, because a memo must come back exactly as it was given.
        switch (rng() % 4) {
        case 0: return "";
        case 1: return "коротко";
        case 2: return std::string(40 + rng() % 60, 'm');
        default: {
            std::string s;
            for (int i = int(rng() % 200); i > 0; --i)
                s += "длинный текст ";
            return s;
        }
        }
    }
    // DESCR is left blank here; memo texts go to append and update separately, as MemoValues.
    std::string rawOf(const UrlRow& row)
    {
        std::string raw = table.blankRecord();
        table.setText(raw, field("URL"), row.url);
        table.setText(raw, field("NAME"), row.name);
        table.setText(raw, field("ADRESTYPE"), "1");
        table.setNumber(raw, field("URL_ID"), row.id);
        return raw;
    }
    void expectModel(const std::vector<UrlRow>& model, const char* step)
    {
        SCOPED_TRACE(step);
        // Fatal, because the loop below reads as many records as the model has. It leaves only
        // this function, so the caller has to ask HasFailure.
        ASSERT_EQ(table.recordCount(), model.size());
        for (uint32_t r = 1; r <= model.size(); ++r) {
            const std::string raw = table.readRecord(r);
            const UrlRow& m = model[r - 1];
            EXPECT_EQ(table.getText(raw, field("URL")), m.url) << "record " << r;
            EXPECT_EQ(table.getText(raw, field("NAME")), m.name) << "record " << r;
            EXPECT_EQ(table.getText(raw, field("DESCR")), m.descr) << "record " << r;
            EXPECT_EQ(table.getNumber(raw, field("URL_ID")), m.id) << "record " << r;
            EXPECT_EQ(Table::isDeleted(raw), m.deleted) << "record " << r;
        }
        expectSound(table);
    }
};

TEST_F(RandomOperations, EveryOperationLeavesTheRecordsAndEveryTagAsTheModelSays)
{
    // The fixed seed makes a failing step come back when the same build runs again.
    std::mt19937 rng(20261219);
    std::vector<UrlRow> model;
    double nextId = 1;
    for (int step = 0; step < 400; ++step) {
        const unsigned op = rng() % 100;
        const char* name = "";
        // An empty model forces an append, since the branches for update and delete take rng()
        // modulo its size.
        if (op < 45 || model.empty()) {
            name = "append";
            UrlRow row{text(rng), text(rng), memo(rng), nextId++, false};
            table.append(rawOf(row), {{field("DESCR"), row.descr}});
            model.push_back(row);
        } else if (op < 70) {
            name = "update";
            const uint32_t r = uint32_t(rng() % model.size()) + 1;
            UrlRow& row = model[r - 1];
            if (rng() % 2)
                row.name = text(rng);
            // Ids run from -500 to 499 and may repeat, which gives the URL_ID tag negative and
            // equal keys.
            if (rng() % 2)
                row.id = double(rng() % 1000) - 500;
            // When this stays empty the model keeps its old descr, so update must preserve the
            // stored memo although raw has a blank memo field.
            Table::MemoValues memos;
            if (rng() % 2) {
                row.descr = memo(rng);
                memos.push_back({field("DESCR"), row.descr});
            }
            std::string raw = rawOf(row);
            // rawOf starts from a blank record; without the flag an update would recall a deleted
            // row.
            raw[0] = row.deleted ? '*' : ' ';
            table.update(r, raw, memos);
        } else if (op < 88) {
            name = "delete or recall";
            const uint32_t r = uint32_t(rng() % model.size()) + 1;
            model[r - 1].deleted = !model[r - 1].deleted;
            table.setDeleted(r, model[r - 1].deleted);
        } else if (op < 94) {
            name = "pack";
            table.pack();
            // The remaining rows keep their order: with record 2 of 3 deleted, record 3 becomes
            // record 2.
            std::erase_if(model, [](const UrlRow& row) { return row.deleted; });
        } else if (op < 98) {
            name = "reindex";
            table.reindex();
        } else {
            name = "zap";
            table.zap();
            model.clear();
        }
        expectModel(model, name);
        if (HasFailure())
            FAIL() << "at step " << step << " (" << name << ")";
        // Steps 49, 99 and so on to 399 also compare what a newly opened table reads from disk.
        if (step % 50 == 49) {
            reopen();
            expectModel(model, "reopen");
        }
    }
}

// The foreign samples: every tag gives the same order of rows before and
// after our reindex rebuilt it.
TEST(ForeignIndexes, ReindexKeepsTheOrderOfRowsOfEveryTag)
{
    TempDir dir;
    for (const auto& e : std::filesystem::directory_iterator(LINVORA_SAMPLES_DIR))
        if (e.path().extension() != ".md")
            std::filesystem::copy_file(e.path(), dir.path() / e.path().filename());
    const std::pair<const char*, CharType> tables[] = {
        {"TEM.dbf", CharType::Ansi}, {"TYPE.DBF", CharType::Ansi},
        {"URLIN.DBF", CharType::Ansi}, {"urls.DBF", CharType::Oem}};
    for (const auto& [file, type] : tables) {
        SCOPED_TRACE(file);
        Table t = openExclusive(dir.path(), file, type);
        std::vector<std::vector<uint32_t>> before;
        for (size_t i = 0; i < t.tags().size(); ++i)
            before.push_back(order(t, int(i)));
        // Without any tag the comparison below would pass without testing anything.
        ASSERT_FALSE(before.empty());
        t.reindex();
        for (size_t i = 0; i < t.tags().size(); ++i)
            EXPECT_EQ(order(t, int(i)), before[i]) << "tag " << t.tags()[i].name;
        expectSound(t);
    }
}

} // namespace
