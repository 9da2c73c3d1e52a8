#pragma once
// Helpers for the table tests: a fresh temporary directory, a small link
// table and URL table of the catalogue's shape, and what a tag holds.
#include "engine/table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tabletest {

// The shared temporary directory, its path as a path.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("linvora-table") {}
    const std::filesystem::path& path() const { return dir(); }
};

inline std::vector<engine::FieldDef> linkFields()
{
    return {{"TEM_ID", engine::FieldType::Numeric, 11, 0}, {"URL_ID", engine::FieldType::Numeric, 11, 0}};
}
inline std::vector<engine::TagDef> linkTags()
{
    return {{"TEMURL", "STR(TEM_ID,11)+STR(URL_ID,11)", ""}, {"TEM_ID", "TEM_ID", ""}, {"TEM_URL", "URL_ID", ""}};
}
inline std::vector<engine::FieldDef> urlFields()
{
    return {{"URL", engine::FieldType::Character, 100, 0},
            {"NAME", engine::FieldType::Character, 100, 0},
            {"DESCR", engine::FieldType::Memo, 10, 0},
            {"ADRESTYPE", engine::FieldType::Character, 10, 0},
            {"URL_ID", engine::FieldType::Numeric, 11, 0}};
}
inline std::vector<engine::TagDef> urlTags()
{
    return {{"URL", "URL", ""}, {"URL_ID", "URL_ID", ""}, {"NAME", "NAME", ""}, {"ADRESTYPE", "ADRESTYPE", ""}};
}

inline engine::Table openExclusive(const std::filesystem::path& dir, const std::string& file,
                                   engine::CharType type = engine::CharType::Ansi)
{
    return engine::Table::open(dir, file, {engine::OpenMode::Exclusive, type});
}

// Record numbers of a tag (or record order for -1) as a walk gives them.
inline std::vector<uint32_t> order(const engine::Table& t, int tag)
{
    std::vector<uint32_t> r;
    engine::Table::Cursor c = t.cursor(tag);
    for (bool ok = c.first(); ok; ok = c.next())
        r.push_back(c.recno());
    return r;
}

// The order a tag must have: records sorted by (key, record number).
inline std::vector<uint32_t> expectedOrder(const engine::Table& t, int tag)
{
    std::vector<std::pair<std::string, uint32_t>> keyed;
    for (uint32_t r = 1; r <= t.recordCount(); ++r)
        keyed.push_back({t.keyOf(tag, t.readRecord(r)), r});
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> out;
    for (auto& k : keyed)
        out.push_back(k.second);
    return out;
}

// Every entry of every tag holds the key that its record gives.
inline void expectTagsHoldTheRecordsKeys(const engine::Table& t)
{
    for (int tag = 0; tag < int(t.tags().size()); ++tag) {
        SCOPED_TRACE(t.tags()[tag].name);
        engine::Table::Cursor c = t.cursor(tag);
        for (bool ok = c.first(); ok; ok = c.next())
            ASSERT_EQ(c.key(), t.keyOf(tag, t.readRecord(c.recno()))) << "record " << c.recno();
    }
}

// Every tag in the order of its keys and check() without faults.
inline void expectSound(const engine::Table& t)
{
    EXPECT_EQ(t.check(), std::vector<std::string>{});
    for (size_t i = 0; i < t.tags().size(); ++i)
        EXPECT_EQ(order(t, int(i)), expectedOrder(t, int(i))) << "tag " << t.tags()[i].name;
}

// A URL table of the catalogue's shape (memo field, four tags, code page 866)
// in a fresh directory, held exclusively.
class UrlTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::Table::create(dir.path(), "urls.DBF", urlFields(), urlTags(), engine::CharType::Oem);
        reopen();
    }
    void reopen()
    {
        table = engine::Table();
        table = openExclusive(dir.path(), "urls.DBF", engine::CharType::Oem);
    }
    int field(const char* name) const { return table.fieldIndex(name); }
    TempDir dir;
    engine::Table table;
};

} // namespace tabletest
