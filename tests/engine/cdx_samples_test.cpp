// Index files written by another xBase engine (tests/data/samples, values in
// its README): every tag reads in the right order, seeks land, and our writes
// keep them readable.
#include "engine/cdx_index.h"
#include "engine/engine_error.h"

#include "cdx_test_util.h"

#include <algorithm>
#include <cstdio>

using namespace engine;
using namespace cdxtest;

namespace {

// Reading tests open the samples in place, in shared mode. The test that writes works on a copy,
// so the originals stay as the other engine left them.
const std::filesystem::path kSamples = LINVORA_SAMPLES_DIR;

// Reads a whole tag through a cursor as (key, record number) pairs. A backward walk starts at the
// last entry and is reversed at the end, so both directions give the same ascending list and can
// be held against one expectation.
std::vector<std::pair<std::string, uint32_t>> walk(const CdxIndex& index, int tag, bool backwards = false)
{
    std::vector<std::pair<std::string, uint32_t>> out;
    CdxIndex::Cursor c = index.cursor(tag);
    for (bool ok = backwards ? c.last() : c.first(); ok; ok = backwards ? c.prev() : c.next())
        out.emplace_back(std::string(c.key()), c.recno());
    if (backwards)
        std::reverse(out.begin(), out.end());
    return out;
}

std::vector<uint32_t> recnos(const std::vector<std::pair<std::string, uint32_t>>& entries)
{
    std::vector<uint32_t> r;
    for (const auto& e : entries)
        r.push_back(e.second);
    return r;
}

// Right-aligns the number in 11 characters without decimals: str11(3) is ten spaces and a 3, while
// -2147483648 fills the width exactly. A longer number would not be cut and would break the fixed
// key length.
std::string str11(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%11.0f", v);
    return buf;
}

// Rows of URLIN.dbf by the README's formula.
std::vector<std::pair<double, double>> urlinRows()
{
    const double tem[] = {1, 2, 3, -2147483648.0};
    std::vector<std::pair<double, double>> rows;
    // Row i takes tem[i % 4] and i % 5 + 1, so row 1 is (2, 2), row 4 is (1, 5) and row 12 is (1,
    // 3).
    for (int i = 1; i <= 12; ++i)
        rows.emplace_back(tem[i % 4], (i % 5) + 1);
    return rows;
}

// Orders by key bytes, then by record number among equal keys, which is the order a tag must hold.
// std::string compares bytes as unsigned values, so code page letters from 0x80 up come after
// ASCII. The list is taken by value, so the caller's own order is kept.
std::vector<std::pair<std::string, uint32_t>> sorted(std::vector<std::pair<std::string, uint32_t>> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

class CdxSamples : public TempDir {};

TEST_F(CdxSamples, UrlinTagsHoldEveryRowInKeyOrder)
{
    CdxIndex index = CdxIndex::open(kSamples / "URLIN.cdx", OpenMode::Shared);
    ASSERT_EQ(index.tags().size(), 3u);
    EXPECT_EQ(index.tags()[0].name, "TEMURL");
    EXPECT_EQ(index.tags()[0].keyExpression, "Str( TEM_ID, 11 ) + Str( URL_ID, 11 )");
    EXPECT_EQ(index.tags()[0].keyLength, 22);
    EXPECT_EQ(index.tags()[0].keyType, KeyType::Character);
    EXPECT_EQ(index.tags()[1].name, "TEM_ID");
    EXPECT_EQ(index.tags()[1].keyType, KeyType::Numeric);
    EXPECT_EQ(index.tags()[2].name, "TEM_URL");
    EXPECT_EQ(index.tags()[2].keyExpression, "URL_ID");
    EXPECT_EQ(index.tagIndex("tem_url"), 2);
    EXPECT_EQ(index.tagIndex("NOPE"), -1);

    std::vector<std::pair<std::string, uint32_t>> temurl, temId, temUrl;
    uint32_t rec = 1;
    for (const auto& [t, u] : urlinRows()) {
        // As text the negative topic sorts last, since its '-' comes after the leading space of
        // the others; as a numeric key it sorts first. The same rows therefore give different
        // orders in tags 0 and 1.
        temurl.emplace_back(str11(t) + str11(u), rec);
        temId.emplace_back(numericKey(t), rec);
        temUrl.emplace_back(numericKey(u), rec);
        ++rec;
    }
    const std::vector<std::pair<std::string, uint32_t>> expected[] = {sorted(temurl), sorted(temId), sorted(temUrl)};
    for (int tag = 0; tag < 3; ++tag) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(walk(index, tag), expected[tag]);
        EXPECT_EQ(walk(index, tag, true), expected[tag]);
        CdxIndex::Cursor c = index.cursor(tag);
        for (const auto& [key, r] : expected[tag]) {
            // Keys repeat in the numeric tags, so the seek passes the record number too and must
            // land on that very entry, not just on the first one with the key.
            ASSERT_TRUE(c.seek(key, r));
            EXPECT_EQ(c.recno(), r);
        }
    }
    // The deleted row 7 (-2147483648, 3) stays in the tags.
    EXPECT_EQ(walk(index, 1).front().second, 3u);
    CdxIndex::Cursor c = index.cursor(1);
    // Rows 3, 7 and 11 share this key. Without a record number the seek lands on the lowest, and
    // two steps forward reach 11.
    ASSERT_TRUE(c.seek(numericKey(-2147483648.0)));
    EXPECT_EQ(c.recno(), 3u);
    ASSERT_TRUE(c.next() && c.next());
    EXPECT_EQ(c.recno(), 11u);
    // A prefix seek on the composite key.
    CdxIndex::Cursor p = index.cursor(0);
    // Only 11 of the 22 key bytes are given. Rows 2, 6 and 10 have topic 3, with second parts 3, 2
    // and 1, so the first match is row 10.
    ASSERT_TRUE(p.seek(str11(3)));
    EXPECT_EQ(p.key(), str11(3) + str11(1));
    EXPECT_TRUE(index.check().empty());
}

TEST_F(CdxSamples, UrlsTagsOrderCodePageBytes)
{
    CdxIndex index = CdxIndex::open(kSamples / "urls.cdx", OpenMode::Shared);
    ASSERT_EQ(index.tags().size(), 4u);
    const struct {
        const char* tag;
        std::vector<uint32_t> order;
    } cases[] = {
        {"URL", {4, 5, 1, 2, 3}},
        {"URL_ID", {1, 2, 3, 4, 5}},
        {"NAME", {3, 4, 2, 1, 5}},
        {"ADRESTYPE", {1, 5, 3, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const int tag = index.tagIndex(c.tag);
        ASSERT_GE(tag, 0);
        const auto entries = walk(index, tag);
        EXPECT_EQ(recnos(entries), c.order);
        EXPECT_EQ(walk(index, tag, true), entries);
    }
    const auto names = walk(index, index.tagIndex("NAME"));
    // The order goes by raw bytes with no case folding: 'Z' (0x5A) precedes 'a' (0x61), and the
    // Cyrillic capitals of code page 866 (0x8F, 0x93) follow both.
    EXPECT_EQ(names[0].first, characterKey("Zeta", 100));
    EXPECT_EQ(names[1].first, characterKey("alpha", 100));
    EXPECT_EQ(names[2].first, characterKey("\x8f\xae\xe7\xe2\xa0 \xa0\xa2\xe2\xae\xe0\xa0", 100)); // Почта автора
    EXPECT_EQ(static_cast<unsigned char>(names[4].first[0]), 0x93u); // У
    const auto ids = walk(index, index.tagIndex("URL_ID"));
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(ids[i].first, numericKey(i + 1));
    EXPECT_TRUE(index.check().empty());
}

TEST_F(CdxSamples, TemAndTypeTagsReadInOrder)
{
    // Record 4 of TEM holds -2147483648 and so leads INID. TYPE_ID sorts as text: records 1, 2 and
    // 3 hold 1, 2 and 10, and "10" comes before "2", which gives 1, 3, 2.
    const struct {
        const char* file;
        const char* tag;
        std::vector<uint32_t> order;
    } cases[] = {
        {"TEM.cdx", "INID", {4, 1, 2, 3, 5}},
        {"TEM.cdx", "INNAME", {4, 2, 1, 5, 3}},
        {"TYPE.cdx", "TYPE_ID", {1, 3, 2}},
        {"TYPE.cdx", "TYPE_NAME", {1, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        CdxIndex index = CdxIndex::open(kSamples / c.file, OpenMode::Shared);
        const int tag = index.tagIndex(c.tag);
        ASSERT_GE(tag, 0);
        EXPECT_EQ(recnos(walk(index, tag)), c.order);
        EXPECT_TRUE(index.check().empty());
    }
}

TEST_F(CdxSamples, ForeignFileStaysSoundUnderInsertsAndRemoves)
{
    const auto file = dir / "URLIN.cdx";
    std::filesystem::copy_file(kSamples / "URLIN.cdx", file);
    const std::string before = readFile(file);
    {
        CdxIndex index = CdxIndex::open(file, OpenMode::Exclusive);
        // The model is a plain list that gets the same changes as tag 0; once sorted, it must
        // equal a walk of the tag. 12 entries plus 388 inserts less 6 removals leave 394.
        auto model = walk(index, 0);
        for (uint32_t r = 13; r <= 400; ++r) {
            const std::string key = str11(r % 7) + str11(r);
            index.insert(0, key, r);
            model.emplace_back(key, r);
        }
        for (uint32_t r = 1; r <= 12; r += 2) {
            // Removal needs the key as well as the record number, so the key is looked up in the
            // model. Removing the same entry again must report false.
            auto it = std::find_if(model.begin(), model.end(), [r](const auto& e) { return e.second == r; });
            ASSERT_NE(it, model.end());
            EXPECT_TRUE(index.remove(0, it->first, r));
            EXPECT_FALSE(index.remove(0, it->first, r));
            model.erase(it);
        }
        EXPECT_EQ(walk(index, 0), sorted(model));
        index.insert(1, numericKey(9), 500);
        EXPECT_TRUE(index.check().empty());
    }
    // The block above has closed the index, so this open checks what reached the file.
    CdxIndex again = CdxIndex::open(file, OpenMode::Exclusive);
    EXPECT_TRUE(again.check().empty());
    const std::string after = readFile(file);
    // The foreign header markers survive; the change counter moved.
    EXPECT_EQ(after.substr(16, 8), before.substr(16, 8));
    EXPECT_NE(after.substr(8, 4), before.substr(8, 4));
}
