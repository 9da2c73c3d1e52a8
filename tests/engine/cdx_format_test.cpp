// Golden bytes: what an index build writes, checked against files written by
// other xBase software.
#include "engine/byte_io.h"
#include "engine/cdx_format.h"
#include "engine/cdx_index.h"

#include "cdx_test_util.h"

using namespace engine;
using namespace cdxtest;

namespace {

// A 512-byte page from "offset: bytes" lines; unlisted bytes are zero.
std::string page(uint32_t base, std::initializer_list<std::pair<uint32_t, const char*>> rows)
{
    std::string p(512, '\0');
    for (const auto& [at, bytes] : rows) {
        std::string b = unhex(bytes);
        // Rows carry file offsets, so base is subtracted. A row must end inside the page: one
        // running past it would lengthen the string beyond 512 bytes.
        p.replace(at - base, b.size(), b);
    }
    return p;
}

TagEntries tagOf(const char* name, const char* expr, uint16_t k, KeyType type,
                 std::vector<std::pair<std::string, uint32_t>> rows)
{
    // Entries are sorted by key bytes, then by record number, so the two DOG rows come out as
    // records 2 and 5.
    std::sort(rows.begin(), rows.end());
    TagEntries t;
    t.info.name = name;
    t.info.keyExpression = expr;
    t.info.keyLength = k;
    t.info.keyType = type;
    for (auto& [key, rec] : rows) {
        t.keys += key;
        t.recnos.push_back(rec);
    }
    return t;
}

// The worked table: NAME C(8) and N N(6,1) over six records.
std::vector<TagEntries> workedTags()
{
    // Record r takes element r - 1 of both arrays. DOG appears twice and CATS extends CAT, which
    // gives the leaf whole and partial shared prefixes to store.
    const char* names[] = {"CAT", "DOG", "CATS", "", "DOG", "ANT"};
    const double values[] = {2.5, -1, 0, 100, -0.5, 1};
    std::vector<std::pair<std::string, uint32_t>> byName, byValue;
    for (uint32_t r = 1; r <= 6; ++r) {
        byName.emplace_back(characterKey(names[r - 1], 8), r);
        byValue.emplace_back(numericKey(values[r - 1]), r);
    }
    // NAME is passed first and gets the lower header offset, while the directory lists N first:
    // file layout follows this order, directory order follows the names.
    return {tagOf("NAME", "NAME", 8, KeyType::Character, byName),
            tagOf("N", "N", 8, KeyType::Numeric, byValue)};
}

} // namespace

class CdxFormat : public TempDir {};

TEST_F(CdxFormat, FreshFileLaysOutTheWorkedLeavesByteForByte)
{
    const auto file = dir / "T.CDX";
    CdxIndex::create(file, workedTags());
    const std::string bytes = readFile(file);
    // Nine pages of 512 bytes: two for the compound header, one directory leaf, then header,
    // expression pool and leaf for each tag, at 0x600, 0x800, 0xA00 and at 0xC00, 0xE00, 0x1000.
    ASSERT_EQ(bytes.size(), 0x1200u);

    EXPECT_EQ(hex(bytes.substr(0xA00, 512)),
              hex(page(0xA00, {{0xA00, "03 00 06 00 FF FF FF FF FF FF FF FF CC 01 FF FF"},
                               {0xA10, "00 00 0F 0F 10 04 04 03 04 00 80 06 00 50 01 00"},
                               {0xA20, "50 03 00 43 02 00 50 05 00 53"},
                               {0xBF0, "00 00 00 00 00 00 44 4F 47 53 43 41 54 41 4E 54"}})));
    EXPECT_EQ(hex(bytes.substr(0x1000, 512)),
              hex(page(0x1000, {{0x1000, "03 00 06 00 FF FF FF FF FF FF FF FF C1 01 FF FF"},
                                {0x1010, "00 00 0F 0F 10 04 04 03 02 00 00 05 00 01 03 00"},
                                {0x1020, "70 06 00 60 01 00 60 04 00 61"},
                                {0x11E0, "00 00 00 00 00 00 00 00 00 00 00 59 C0 04 BF F0"},
                                {0x11F0, "80 1F FF FF FF FF FF FF 40 0F FF FF FF FF FF FF"}})));

    // Compound header: directory root 0x400, no free pages, counter 0, key 10,
    // options E0, signature 1, empty pool.
    EXPECT_EQ(hex(bytes.substr(0, 16)), "000400000000000000000000" "0A00E001");
    EXPECT_EQ(hex(bytes.substr(16, 8)), "0000000000000000");
    EXPECT_EQ(hex(bytes.substr(502, 10)), "00000100010000000100");
    // Directory: "N" -> 0xC00, "NAME" -> 0x600, by name.
    EXPECT_EQ(hex(bytes.substr(0x400, 24)), "030002" "00FFFFFFFFFFFFFFFF" "DE01" "FFFF00000F0F10040403");
    EXPECT_EQ(hex(bytes.substr(0x418, 6)), "000C90" "000661");
    EXPECT_EQ(bytes.substr(0x5FC, 4), "AMEN"); // "N", then "AME" below it after one shared byte
    // Tag headers: root, key length 8, options 60, signature 1, pool "NAME\0\0".
    EXPECT_EQ(hex(bytes.substr(0x600, 16)), "000A0000" "00000000" "00000000" "0800" "6001");
    EXPECT_EQ(hex(bytes.substr(0x600 + 502, 10)), "0000" "0500" "0100" "0000" "0500");
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after NAME.
    EXPECT_EQ(bytes.substr(0x800, 6), std::string("NAME\0\0", 6));
    EXPECT_EQ(hex(bytes.substr(0xC00, 16)), "00100000" "00000000" "00000000" "0800" "6001");
}

TEST_F(CdxFormat, TagHeaderPoolsFollowTheObservedExamples)
{
    const struct {
        const char* name;
        const char* key;
        const char* forText;
        uint16_t k;
        const char* fields;  // 502..511
        const char* options; // 14..15
    } cases[] = {
        {"A", "A", "", 8, "0000" "0200" "0100" "0000" "0200", "6001"},
        {"PRICE", "PRICE", "PRICE > 0", 8, "0000" "0600" "0A00" "0000" "0600", "6801"},
        {"AB", "STR( A, 11 ) + STR( B, 11 )", "", 22, "0000" "1C00" "0100" "0000" "1C00", "6001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TagEntries t = tagOf(c.name, c.key, c.k, KeyType::Character, {});
        t.info.forExpression = c.forText;
        const auto file = dir / "P.CDX";
        CdxIndex index = CdxIndex::create(file, {t});
        const std::string bytes = readFile(file);
        EXPECT_EQ(hex(bytes.substr(0x600 + 14, 2)), c.options);
        EXPECT_EQ(hex(bytes.substr(0x600 + 502, 10)), c.fields);
        // Both texts are closed by a zero byte. For PRICE that makes 6 + 10 = 16 bytes, and the
        // comparison takes in a 17th to see that a zero follows.
        const std::string pool = std::string(c.key) + '\0' + c.forText + '\0';
        EXPECT_EQ(bytes.substr(0x800, pool.size() + 1), pool + '\0');
        ASSERT_EQ(index.tags().size(), 1u);
        EXPECT_EQ(index.tags()[0].keyExpression, c.key);
        EXPECT_EQ(index.tags()[0].forExpression, c.forText);
        EXPECT_TRUE(index.check().empty());
        // An empty tag is a root leaf with no keys.
        EXPECT_EQ(hex(bytes.substr(0xA00, 4)), "03000000");
    }
}

TEST(CdxLeafCodec, DirectoryLeafOfTheObservedFiveTags)
{
    cdx::Node n;
    n.attr = cdx::kAttrRoot | cdx::kAttrLeaf;
    n.keyLength = 10;
    n.pad = ' ';
    const std::pair<const char*, uint32_t> tags[] = {
        {"AB", 7680}, {"DT", 14336}, {"NAME", 4608}, {"NUMA", 1536}, {"PRICE", 11776}};
    // In a directory leaf the record number slot holds the tag's header offset. The names are
    // listed in ascending order, as the keys of a leaf must be.
    for (const auto& [name, offset] : tags) {
        n.keys += characterKey(name, 10);
        n.recnos.push_back(offset);
    }
    // 14336 is the largest of the five offsets, so a width that holds it holds them all.
    n.recBits = cdx::bitsFor(14336);
    unsigned char out[512] = {};
    ASSERT_TRUE(cdx::encodeLeaf(n, out));
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<char*>(out), 512)),
              hex(page(0x400, {{0x400, "03 00 05 00 FF FF FF FF FF FF FF FF C9 01 FF FF"},
                               {0x410, "00 00 0F 0F 10 04 04 03"},
                               {0x418, "00 1E 80  00 38 80  00 12 60  00 06 61  00 2E 50"},
                               {0x5F0, "50 52 49 43 45 55 4D 41 4E 41 4D 45 44 54 41 42"}})));

    // Decoding gives the names back, and a wider record number widens the node.
    cdx::Node back;
    ASSERT_EQ(cdx::decodeNode(out, 0x400, 10, ' ', back), "");
    EXPECT_EQ(back.keys, n.keys);
    EXPECT_EQ(back.recnos, n.recnos);
    // 70000 needs 17 bits, more than the 16 a three-byte entry has left with 10-byte keys. recBits
    // keeps its old value, so encodeLeaf() has to find the wider layout by itself.
    n.recnos[4] = 70000;
    ASSERT_TRUE(cdx::encodeLeaf(n, out));
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<char*>(out) + 14, 10)), "FFFFFF000F0F18040404");
    // back still holds the first result, so decoding must replace the old entries, not add to
    // them.
    ASSERT_EQ(cdx::decodeNode(out, 0x400, 10, ' ', back), "");
    EXPECT_EQ(back.recnos, n.recnos);
}

// The duplicate and trailing counts each get enough bits to hold the key length, and the record
// number takes what is left of an entry of at least three bytes. For key length 240 and record
// 300, 8 + 8 + 9 = 25 bits need four bytes, so the record number gets 32 - 16 = 16 bits. With
// record 200 the sum is 24 bits, and three bytes do.
TEST(CdxLeafCodec, BitWidthsFollowTheKeyLengthRule)
{
    const struct {
        uint16_t k;
        uint32_t maxRec;
        // Expected bits for record number, duplicate count and trailing count, then the entry size
        // in bytes; r + d + t = 8 * e in each row.
        int r, d, t, e;
    } cases[] = {
        {1, 10, 22, 1, 1, 3},     {3, 70000, 20, 2, 2, 3}, {6, 10, 18, 3, 3, 3},
        {8, 65535, 16, 4, 4, 3},  {8, 70000, 24, 4, 4, 4}, {10, 65535, 16, 4, 4, 3},
        {10, 1 << 20, 24, 4, 4, 4}, {22, 300, 14, 5, 5, 3}, {240, 200, 8, 8, 8, 3}, {240, 300, 16, 8, 8, 4},
        {240, 0xFFFFFFFF, 32, 8, 8, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        const cdx::LeafLayout l = cdx::leafLayout(c.k, cdx::bitsFor(c.maxRec));
        EXPECT_EQ(l.recBits, c.r);
        EXPECT_EQ(l.dupBits, c.d);
        EXPECT_EQ(l.trailBits, c.t);
        EXPECT_EQ(l.entryBytes, c.e);
    }
}
