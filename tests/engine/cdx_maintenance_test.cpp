// In-place maintenance: random inserts and removes against a model, with
// reopen, full walks and check() after every batch.
#include "engine/byte_io.h"
#include "engine/cdx_format.h"
#include "engine/cdx_index.h"
#include "engine/engine_error.h"

#include "cdx_test_util.h"

#include <cstdio>
#include <random>
#include <set>

using namespace engine;
using namespace cdxtest;

namespace {

using Entry = std::pair<std::string, uint32_t>;
using Model = std::set<Entry>;

// A kind of key to test with; make() must return exactly keyLength bytes, as entriesOf() joins the
// keys without separators.
struct KeyShape {
    const char* name;
    uint16_t keyLength;
    KeyType type;
    std::string (*make)(uint32_t value);
};

std::string str11(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%11.0f", v);
    return buf;
}

// The moduli make keys repeat: numeric yields 5000 values from -2500 to 2499. The long text keys
// share one prefix and end in padding, so their leaves lean on prefix and trailing compression.
const KeyShape kShapes[] = {
    {"numeric", 8, KeyType::Numeric, [](uint32_t v) { return numericKey(double(v % 5000) - 2500); }},
    {"composite", 22, KeyType::Character,
     [](uint32_t v) { return str11(double(v % 300) - 150) + str11(v % 977); }},
    {"long text", 100, KeyType::Character,
     [](uint32_t v) { return characterKey("http://example.org/" + std::to_string(v % 20011), 100); }},
};

// The model's set order, key bytes and then record number, is the order a build takes its entries
// in, so no sort is needed.
TagEntries entriesOf(const KeyShape& shape, const Model& model)
{
    TagEntries t;
    t.info.name = "T";
    t.info.keyExpression = "K";
    t.info.keyLength = shape.keyLength;
    t.info.keyType = shape.type;
    for (const auto& [key, rec] : model) {
        t.keys += key;
        t.recnos.push_back(rec);
    }
    return t;
}

std::vector<Entry> walk(const CdxIndex& index, int tag)
{
    std::vector<Entry> out;
    CdxIndex::Cursor c = index.cursor(tag);
    for (bool ok = c.first(); ok; ok = c.next())
        out.emplace_back(std::string(c.key()), c.recno());
    return out;
}

std::vector<Entry> walkBack(const CdxIndex& index, int tag)
{
    std::vector<Entry> out;
    CdxIndex::Cursor c = index.cursor(tag);
    for (bool ok = c.last(); ok; ok = c.prev())
        out.emplace_back(std::string(c.key()), c.recno());
    return {out.rbegin(), out.rend()};
}

// Both directions are compared because a wrong left sibling need not show in a forward walk. An
// ASSERT failing here leaves this helper but not the calling test.
void expectSame(const CdxIndex& index, const Model& model)
{
    const std::vector<Entry> want(model.begin(), model.end());
    ASSERT_EQ(walk(index, 0), want);
    ASSERT_EQ(walkBack(index, 0), want);
    const auto faults = index.check();
    ASSERT_TRUE(faults.empty()) << faults.front();
}

} // namespace

class CdxMaintenance : public TempDir {};

TEST_F(CdxMaintenance, RandomInsertsAndRemovesMatchTheModel)
{
    for (const KeyShape& shape : kShapes) {
        for (bool bulkStart : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (bulkStart ? ", from a bulk build" : ", from empty"));
            std::mt19937 rng(42);
            Model model;
            if (bulkStart)
                for (uint32_t r = 1; r <= 20000; ++r)
                    model.emplace(shape.make(rng()), r);
            const auto file = dir / "M.CDX";
            auto index = std::make_unique<CdxIndex>(CdxIndex::create(file, {entriesOf(shape, model)}));
            // From empty, three batches of 3000 operations at 70% inserts leave about 3600
            // entries; three more at 25% would take away about 4500, so the tree runs empty on the
            // way.
            for (int batch = 0; batch < 6; ++batch) {
                // Batches lean towards inserts, then towards removes, so trees
                // grow, shrink to few entries and grow again.
                const unsigned insertShare = batch < 3 ? 70 : 25;
                for (int op = 0; op < 3000; ++op) {
                    if (model.empty() || rng() % 100 < insertShare) {
                        // Record numbers past 65535 widen the leaves.
                        const uint32_t rec = rng() % 200000 + 1;
                        // About one key in four comes from the record number. A pair that already
                        // exists changes neither side, as both hold an entry once.
                        const std::string key = shape.make(rng() % 4 == 0 ? rec : rng());
                        index->insert(0, key, rec);
                        model.emplace(key, rec);
                    } else {
                        // Picks the first entry at or after a random position and wraps to the
                        // start past the end; the model is not empty in this branch.
                        auto it = model.lower_bound(Entry(shape.make(rng()), rng() % 200000));
                        if (it == model.end())
                            it = model.begin();
                        // The index is called first because the arguments refer into the model
                        // entry that erase() destroys.
                        ASSERT_TRUE(index->remove(0, it->first, it->second));
                        model.erase(it);
                    }
                }
                // Record numbers go up to 200000, so 999999 is never present: remove() must return
                // false and, as expectSame() shows, change nothing.
                ASSERT_FALSE(index->remove(0, shape.make(7), 999999));
                expectSame(*index, model);
                // The old index must be gone before open() runs; assigning directly would open the
                // file a second time while the first exclusive index still held it.
                index.reset();
                index = std::make_unique<CdxIndex>(CdxIndex::open(file, OpenMode::Exclusive));
                index->setKeyType(0, shape.type);
                expectSame(*index, model);
            }
            // Removing everything leaves an empty root leaf; the freed pages
            // come back for the next inserts.
            for (const auto& [key, rec] : Model(model))
                ASSERT_TRUE(index->remove(0, key, rec));
            model.clear();
            expectSame(*index, model);
            const auto size = std::filesystem::file_size(file);
            // Bytes 4 to 7 of the file hold the head of the free page list, which must not be
            // empty now.
            EXPECT_NE(hex(readFile(file).substr(4, 4)), "00000000");
            for (uint32_t r = 1; r <= 300; ++r) {
                index->insert(0, shape.make(r), r);
                model.emplace(shape.make(r), r);
            }
            expectSame(*index, model);
            // An unchanged size shows that new pages came from the free list and not from the end
            // of the file.
            EXPECT_EQ(std::filesystem::file_size(file), size);
        }
    }
}

TEST_F(CdxMaintenance, HundredThousandEntriesByInsertsAndByBuildAgree)
{
    const KeyShape& shape = kShapes[0];
    Model model;
    const auto grown = dir / "G.CDX";
    CdxIndex index = CdxIndex::create(grown, {entriesOf(shape, model)});
    // Ascending record numbers, duplicate-heavy keys: the common append case.
    for (uint32_t r = 1; r <= 100000; ++r) {
        // 7919 shares no factor with 5000, so the 100000 records cover each of the 5000 keys
        // exactly 20 times, in scattered order.
        const std::string key = shape.make(r * 7919u);
        index.insert(0, key, r);
        model.emplace(key, r);
    }
    expectSame(index, model);
    CdxIndex built = CdxIndex::create(dir / "B.CDX", {entriesOf(shape, model)});
    EXPECT_EQ(walk(built, 0), walk(index, 0));
    EXPECT_TRUE(built.check().empty());

    // Seeks find every tenth entry exactly; a key between entries lands on the next.
    CdxIndex::Cursor c = index.cursor(0);
    size_t i = 0;
    for (auto it = model.begin(); it != model.end(); ++it, ++i) {
        if (i % 10)
            continue;
        // seek() also returns true when it stops at a later entry, so the record number and key
        // are checked as well.
        ASSERT_TRUE(c.seek(it->first, it->second));
        ASSERT_EQ(c.recno(), it->second);
        ASSERT_EQ(c.key(), it->first);
    }
    const auto& lastEntry = *model.rbegin();
    // Nothing sorts after the last key with a higher record number, so the seek fails and leaves
    // the cursor off any entry.
    EXPECT_FALSE(c.seek(lastEntry.first, lastEntry.second + 1));
    EXPECT_FALSE(c.valid());
}

// Leaf pages of the only tag of a file written by create(), and how many pages
// the tag's tree has.
std::vector<std::pair<std::string, cdx::Node>> leafPages(const std::filesystem::path& file, const KeyShape& shape,
                                                         size_t* treePages = nullptr)
{
    const std::string bytes = readFile(file);
    auto at = [&](uint32_t off) { return reinterpret_cast<const unsigned char*>(bytes.data()) + off; };
    cdx::Node dirLeaf;
    EXPECT_EQ(cdx::decodeNode(at(1024), 1024, 10, ' ', dirLeaf), "");
    // In the directory leaf the record number slot holds the tag's header offset, and that header
    // starts with the root offset. at() throws if the directory is empty.
    const uint32_t header = dirLeaf.recnos.at(0);
    std::vector<uint32_t> level{readLE32(at(header))};
    std::vector<std::pair<std::string, cdx::Node>> leaves;
    size_t pages = 0;
    // Goes down one level at a time. Children are appended in node order, so the leaves come out
    // from left to right in key order.
    while (!level.empty()) {
        std::vector<uint32_t> next;
        for (uint32_t off : level) {
            ++pages;
            cdx::Node n;
            EXPECT_EQ(cdx::decodeNode(at(off), off, shape.keyLength, padByte(shape.type), n), "");
            if (n.isLeaf())
                leaves.emplace_back(std::string(bytes, off, 512), n);
            else
                next.insert(next.end(), n.children.begin(), n.children.end());
        }
        level = std::move(next);
    }
    if (treePages)
        *treePages = pages;
    return leaves;
}

// Inserts change leaf pages in place where they fit; each page must still be
// exactly what encoding its entries gives (zeroed free space included).
TEST_F(CdxMaintenance, LeavesEditedInPlaceMatchAFreshEncoding)
{
    for (const KeyShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        std::mt19937 rng(5);
        Model model;
        for (uint32_t r = 1; r <= 40; ++r)
            model.emplace(shape.make(r * 31u), r);
        const auto file = dir / "E.CDX";
        {
            CdxIndex index = CdxIndex::create(file, {entriesOf(shape, model)});
            for (int i = 0; i < 3000; ++i) {
                const uint32_t v = rng(), rec = rng() % 200000 + 1;
                index.insert(0, shape.make(v), rec);
                model.emplace(shape.make(v), rec);
                if (i % 3 == 0) {
                    const uint32_t r = rng() % 100000; // ascending tail inserts too
                    // Keys of all 0xFF bytes sort after those make() returns, so these entries
                    // gather at the end of the tree and are told apart by record number alone.
                    index.insert(0, std::string(shape.keyLength, '\xFF'), 200000 + r);
                    model.emplace(std::string(shape.keyLength, '\xFF'), 200000 + r);
                }
            }
            expectSame(index, model);
        }
        // The index is closed by now, so the file holds its final pages. Each leaf is decoded and
        // encoded again into a zeroed buffer; stale bytes left in the gap would show as a
        // difference.
        for (const auto& [bytes, node] : leafPages(file, shape)) {
            unsigned char fresh[512] = {};
            ASSERT_TRUE(cdx::encodeLeaf(node, fresh));
            ASSERT_EQ(hex(bytes), hex(std::string(reinterpret_cast<char*>(fresh), 512)))
                << "leaf at " << node.offset;
        }
    }
}

// Appending in ascending order fills pages as a build does, rather than
// leaving each split page half empty.
TEST_F(CdxMaintenance, AscendingAppendsFillPagesLikeABuild)
{
    const KeyShape shape{"ascending", 8, KeyType::Numeric, [](uint32_t v) { return numericKey(v); }};
    Model model;
    const auto grown = dir / "G.CDX";
    {
        CdxIndex index = CdxIndex::create(grown, {entriesOf(shape, model)});
        for (uint32_t r = 1; r <= 20000; ++r) {
            index.insert(0, shape.make(r), r);
            model.emplace(shape.make(r), r);
        }
        expectSame(index, model);
    }
    CdxIndex::create(dir / "B.CDX", {entriesOf(shape, model)});
    size_t grownPages = 0, builtPages = 0;
    leafPages(grown, shape, &grownPages);
    leafPages(dir / "B.CDX", shape, &builtPages);
    // The allowance is 5%, rounded down: 200 built pages permit 210 grown ones.
    EXPECT_LE(grownPages, builtPages + builtPages / 20);
}

// A build leaves room in its leaves: one key added in the middle of each
// leaf of a freshly built tag goes into that leaf, so the file gets no new
// pages; every page still matches a fresh encoding of its entries.
TEST_F(CdxMaintenance, BuiltLeavesTakeAKeyInTheMiddleWithoutSplitting)
{
    for (const KeyShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Model model;
        // Record numbers are all even, which leaves the odd number below each one free for the
        // inserts.
        for (uint32_t r = 1; r <= 6000; ++r)
            model.emplace(shape.make(r * 7u), r * 2);
        const auto file = dir / "M.CDX";
        CdxIndex::create(file, {entriesOf(shape, model)});
        const auto leaves = leafPages(file, shape);
        ASSERT_GT(leaves.size(), 10u);
        const auto sizeBefore = std::filesystem::file_size(file);
        {
            CdxIndex index = CdxIndex::open(file, OpenMode::Exclusive);
            index.setKeyType(0, shape.type);
            for (const auto& [bytes, node] : leaves) {
                if (node.count() < 2)
                    continue;
                // Between two entries of this leaf, so it can only land here.
                const size_t i = node.count() / 2;
                const std::string key(node.key(i), shape.keyLength);
                // The same key with the next lower record number sorts directly before entry i. If
                // entry i - 1 has the same key, its even record number is at least 2 lower. With 5
                // entries and record 84 at i = 2, the new entry is record 83, between entries 1
                // and 2.
                const uint32_t rec = node.recnos[i] - 1;
                index.insert(0, key, rec);
                model.emplace(key, rec);
            }
            expectSame(index, model);
            EXPECT_TRUE(index.check().empty());
        }
        // A freshly built file has no free pages to draw on, so a split would show as a larger
        // file.
        EXPECT_EQ(std::filesystem::file_size(file), sizeBefore);
        for (const auto& [bytes, node] : leafPages(file, shape)) {
            unsigned char fresh[512] = {};
            ASSERT_TRUE(cdx::encodeLeaf(node, fresh));
            ASSERT_EQ(hex(bytes), hex(std::string(reinterpret_cast<char*>(fresh), 512))) << "leaf at " << node.offset;
        }
    }
}

// Inserting an entry the tag already holds changes nothing, not even the
// change counter, whether or not its leaf was read before.
TEST_F(CdxMaintenance, InsertingAnExistingEntryLeavesTheFileAlone)
{
    for (const KeyShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Model model;
        for (uint32_t r = 1; r <= 3000; ++r)
            model.emplace(shape.make(r * 13u), r);
        const auto file = dir / "X.CDX";
        CdxIndex::create(file, {entriesOf(shape, model)});
        const std::string before = readFile(file);
        {
            CdxIndex index = CdxIndex::open(file, OpenMode::Exclusive);
            index.setKeyType(0, shape.type);
            // n runs on through both loops. The first picks every 97th entry on a newly opened
            // index, the second every 89th after the walk has read all leaves.
            size_t n = 0;
            for (const auto& [key, rec] : model)
                if (n++ % 97 == 0)
                    index.insert(0, key, rec);
            expectSame(index, model); // the walk reads every leaf
            for (const auto& [key, rec] : model)
                if (n++ % 89 == 0)
                    index.insert(0, key, rec);
            expectSame(index, model);
        }
        // Compared after the index is closed, because an exclusive index may hold back its change
        // counter until then.
        EXPECT_EQ(readFile(file), before);
    }
}

TEST_F(CdxMaintenance, CursorSeeksFirstDuplicateAndPrefixes)
{
    TagEntries t;
    t.info.name = "NAME";
    t.info.keyExpression = "NAME";
    t.info.keyLength = 8;
    const std::pair<const char*, uint32_t> rows[] = {
        {"", 4}, {"ANT", 6}, {"CAT", 1}, {"CATS", 3}, {"DOG", 2}, {"DOG", 5}, {"DOG", 9}};
    for (const auto& [name, rec] : rows) {
        t.keys += characterKey(name, 8);
        t.recnos.push_back(rec);
    }
    CdxIndex index = CdxIndex::create(dir / "C.CDX", {t});
    CdxIndex::Cursor c = index.cursor(0);
    // seek() looks for the first entry at or after the key and record number, and found says
    // whether there is one, not whether the key is equal. CAR is absent but stops at CAT, record
    // 1; DOG with 3 skips record 2 and stops at 5; DOG with 10 runs off the end. Short keys act as
    // prefixes.
    const struct {
        std::string key;
        uint32_t recno;
        bool found;
        uint32_t at;
    } cases[] = {
        {characterKey("DOG", 8), 0, true, 2},   {characterKey("DOG", 8), 3, true, 5},
        {characterKey("DOG", 8), 10, false, 0}, {characterKey("CAR", 8), 0, true, 1},
        {"CAT", 0, true, 1},                    {"CATS", 0, true, 3},
        {"D", 0, true, 2},                      {"", 0, true, 4},
        {"E", 0, false, 0},                     {characterKey("", 8), 5, true, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key + "/" + std::to_string(k.recno));
        EXPECT_EQ(c.seek(k.key, k.recno), k.found);
        EXPECT_EQ(c.valid(), k.found);
        if (k.found) {
            EXPECT_EQ(c.recno(), k.at);
        }
    }
    ASSERT_TRUE(c.first());
    EXPECT_FALSE(c.prev());
    ASSERT_TRUE(c.last());
    EXPECT_EQ(c.recno(), 9u);
    ASSERT_TRUE(c.prev());
    EXPECT_EQ(c.recno(), 5u);
    // A copied cursor keeps its own position: moving c on to record 9 leaves the copy at 5.
    CdxIndex::Cursor copy = c;
    ASSERT_TRUE(c.next());
    EXPECT_EQ(copy.recno(), 5u);
    EXPECT_FALSE(c.next());
    // An insert needs the tag's full 8 key bytes, although seek() accepts shorter keys.
    EXPECT_THROW(index.insert(0, "SHORT", 1), EngineError);
    EXPECT_THROW(index.cursor(3), EngineError);
}

TEST_F(CdxMaintenance, RebuildReplacesTheFileAtomicallyAndKeepsTheLock)
{
    const auto file = dir / "R.CDX";
    TagEntries t;
    t.info.name = "A";
    t.info.keyExpression = "A";
    t.info.keyLength = 8;
    t.info.keyType = KeyType::Numeric;
    CdxIndex index = CdxIndex::create(file, {t});
    index.insert(0, numericKey(5), 1);
    // Exclusive mode writes the bumped counter at sync() or close.
    EXPECT_EQ(hex(readFile(file).substr(8, 4)), "00000000");
    index.sync();
    const std::string counterBefore = readFile(file).substr(8, 4);
    EXPECT_EQ(hex(counterBefore), "00000001");
    for (uint32_t r = 1; r <= 1000; ++r) {
        t.keys += numericKey(r);
        t.recnos.push_back(r);
    }
    TagEntries second = t;
    second.info.name = "B";
    // The entry inserted above is not in either list: rebuild() replaces the contents with what it
    // is given and does not merge.
    index.rebuild({t, second});
    EXPECT_EQ(index.tags().size(), 2u);
    EXPECT_EQ(walk(index, 1).size(), 1000u);
    // The counter goes on from the old file's 1 instead of starting again at 0 as a new file does,
    // and it is on disk without a sync().
    EXPECT_EQ(hex(readFile(file).substr(8, 4)), "00000002");
    EXPECT_FALSE(std::filesystem::exists(dir / "R.CDX.tmp"));
    EXPECT_TRUE(index.check().empty());
    // The rebuilt file is held with the index's lock.
    EXPECT_THROW(CdxIndex::open(file, OpenMode::Shared), EngineError);
}

TEST_F(CdxMaintenance, SharedReaderSeesAnotherWritersChange)
{
    const auto file = dir / "S.CDX";
    TagEntries t;
    t.info.name = "A";
    t.info.keyExpression = "A";
    t.info.keyLength = 8;
    t.info.keyType = KeyType::Numeric;
    // The index create() returns is destroyed at once, which frees the file for the shared opens.
    CdxIndex::create(file, {t});
    CdxIndex reader = CdxIndex::open(file, OpenMode::Shared);
    CdxIndex writer = CdxIndex::open(file, OpenMode::Shared);
    reader.setKeyType(0, KeyType::Numeric);
    // Reads the empty tree first, so the reader has seen an old state that it must notice is out
    // of date.
    EXPECT_FALSE(reader.cursor(0).first());
    for (uint32_t r = 1; r <= 500; ++r)
        writer.insert(0, numericKey(r), r);
    // The writer is still open and was not synced: in shared mode its inserts must reach the other
    // index anyway.
    CdxIndex::Cursor c = reader.cursor(0);
    ASSERT_TRUE(c.seek(numericKey(250)));
    EXPECT_EQ(c.recno(), 250u);
    EXPECT_EQ(walk(reader, 0).size(), 500u);
}
