// Damaged index files: every fault is an EngineError naming the file and the
// fault, check() lists it, and nothing crashes or hangs.
#include "engine/byte_io.h"
#include "engine/cdx_index.h"
#include "engine/engine_error.h"

#include "cdx_test_util.h"

#include <functional>

using namespace engine;
using namespace cdxtest;

namespace {

// Little-endian bytes of v in the string form patch() takes; the explicit length keeps zero bytes
// in the value.
std::string le32(uint32_t v)
{
    unsigned char b[4];
    writeLE32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}
std::string le16(uint16_t v)
{
    unsigned char b[2];
    writeLE16(b, v);
    return std::string(reinterpret_cast<char*>(b), 2);
}
// Child offsets in interior nodes are big-endian, unlike root and sibling offsets, so patches to
// them use this helper.
std::string be32(uint32_t v)
{
    unsigned char b[4];
    writeBE32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}
uint32_t readLE32At(const std::string& bytes, size_t at)
{
    return readLE32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
uint32_t readBE32At(const std::string& bytes, size_t at)
{
    return readBE32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// Offsets in the fixture: a three-level numeric tag A (header 0x600).
struct Layout {
    // Page offsets along the leftmost path of the tree, plus the first leaf's right neighbour;
    // fileSize doubles as the first offset past the end.
    uint32_t root, interior, leaf, secondLeaf, fileSize;
};

// Follows first children down from the root. In an interior node a 12-byte header, an 8-byte key
// and four more bytes come before the first child offset, hence 24. Leaves keep their right
// sibling at byte 8.
Layout layoutOf(const std::string& bytes)
{
    Layout l{};
    l.root = readLE32At(bytes, 0x600);
    l.interior = readBE32At(bytes, l.root + 12 + 8 + 4);
    l.leaf = readBE32At(bytes, l.interior + 12 + 8 + 4);
    l.secondLeaf = readLE32At(bytes, l.leaf + 8);
    l.fileSize = uint32_t(bytes.size());
    return l;
}

void walkAll(const CdxIndex& index)
{
    for (size_t t = 0; t < index.tags().size(); ++t) {
        CdxIndex::Cursor c = index.cursor(int(t));
        for (bool ok = c.first(); ok; ok = c.next()) {
        }
        for (bool ok = c.last(); ok; ok = c.prev()) {
        }
    }
}

} // namespace

class CdxDamage : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        file = dir / "D.CDX";
        TagEntries t;
        t.info.name = "A";
        t.info.keyExpression = "A";
        t.info.keyLength = 8;
        t.info.keyType = KeyType::Numeric;
        for (uint32_t r = 1; r <= 6000; ++r) {
            t.keys += numericKey(r);
            t.recnos.push_back(r);
        }
        CdxIndex::create(file, {t});
        pristine = readFile(file);
        layout = layoutOf(pristine);
        // The first byte holds the attributes: 1 root, 2 leaf, 0 neither. In a two-level tree the
        // second check would see a leaf, and later patches would hit the wrong fields.
        ASSERT_EQ(pristine[layout.root], 1);      // root interior
        ASSERT_EQ(pristine[layout.interior], 0);  // interior
        ASSERT_EQ(pristine[layout.leaf], 2);      // leaf
    }
    std::filesystem::path file;
    std::string pristine;
    Layout layout;
};

TEST_F(CdxDamage, TreeFaultsAreNamedByWalksAndByCheck)
{
    const Layout& l = layout;
    // The counts are measured against the room in a 512-byte page. A leaf has 488 bytes after its
    // 24-byte header: 200 entries of 3 bytes need 600 and cannot fit, while 160 need 480 and leave
    // just 8 for key data. An interior node has 500 bytes, and 40 entries of 16 bytes need 640.
    const struct {
        const char* what;
        // The 0xFF byte in the second leaf entry sets its 4-bit duplicate and trailing counts to
        // 15 each, 30 in all for an 8-byte key. The mask 0x1FFFF has 17 bits against a width of
        // 16.
        std::function<void()> poke;
        const char* fault;
    } cases[] = {
        {"root outside the file", [&] { patch(file, 0x600, le32(0x7FFF0000)); },
         "D.CDX: tag A: header at 0x600 points outside the file (to 0x7FFF0000)"},
        {"root off a page boundary", [&] { patch(file, 0x600, le32(l.root + 5)); }, "which is not a page boundary"},
        {"child outside the file", [&] { patch(file, l.interior + 12 + 12, be32(l.fileSize)); },
         "points outside the file"},
        {"child pointing to its ancestor", [&] { patch(file, l.interior + 12 + 12, be32(l.root)); }, ""},
        {"child pointing to the header", [&] { patch(file, l.interior + 12 + 12, be32(0x200)); },
         "already used by the compound header"},
        {"sibling loop", [&] { patch(file, l.secondLeaf + 8, le32(l.leaf)); }, "sibling"},
        {"leaf count too large", [&] { patch(file, l.leaf + 2, le16(200)); }, "key count 200 does not fit the node"},
        {"interior count too large", [&] { patch(file, l.interior + 2, le16(40)); },
         "key count 40 does not fit the node"},
        {"dup and trail beyond the key", [&] { patch(file, l.leaf + 24 + 3 + 2, "\xFF"); },
         "inconsistent duplicate and trailing counts"},
        {"masks disagree with widths", [&] { patch(file, l.leaf + 14, le32(0x1FFFF)); }, "bit masks do not match"},
        {"entry widths too wide", [&] { patch(file, l.leaf + 23, "\x09"); }, "inconsistent entry widths"},
        {"key bytes into the entry table", [&] { patch(file, l.leaf + 2, le16(160)); }, "run into the entry table"},
        {"unknown attributes", [&] { patch(file, l.leaf, le16(9)); }, "unknown attributes 9"},
        {"interior key not the child's last", [&] { patch(file, l.interior + 12, std::string(8, '\x01')); },
         "is not the last key of its child"},
        {"leaf free field wrong", [&] { patch(file, l.leaf + 12, le16(7)); }, "free space field says 7"},
        {"file cut short", [&] { std::filesystem::resize_file(file, l.leaf + 100); }, "outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case damaged the file, and its insert and remove may have changed more.
        writeFile(file, pristine);
        c.poke();
        // Outside the try block: tree damage must not stop the file from opening, or check() could
        // not list it.
        CdxIndex index = CdxIndex::open(file, OpenMode::Exclusive);
        // Leaves leave out trailing pad bytes, and the pad depends on the key type, so the type is
        // set before pages are decoded.
        index.setKeyType(0, KeyType::Numeric);
        const auto faults = index.check();
        ASSERT_FALSE(faults.empty());
        bool named = false;
        for (const auto& f : faults) {
            // One patch may cause several faults. All must start with the file name (rfind at
            // position 0), but one with the expected text is enough.
            EXPECT_EQ(f.rfind("D.CDX: ", 0), 0u) << f;
            named = named || f.find(c.fault) != std::string::npos;
        }
        EXPECT_TRUE(named) << faults.front();
        // Walks and seeks either read through or stop with an EngineError.
        try {
            // No throw is demanded; a call that throws skips the ones after it, and any other
            // exception type fails the test.
            walkAll(index);
            CdxIndex::Cursor s = index.cursor(0);
            s.seek(numericKey(3000));
            index.insert(0, numericKey(1.5), 9999);
            index.remove(0, numericKey(4000), 4000);
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("D.CDX: ", 0), 0u) << e.what();
        }
    }
}

// These patches hit what open() itself reads, the compound header, the tag directory and the tag
// headers, so here open() must throw.
TEST_F(CdxDamage, BrokenHeadersAndDirectoriesRefuseToOpen)
{
    const struct {
        const char* what;
        // 0x408 is the right sibling field of the directory page at 0x400, which is made to name
        // itself. The 16-bit header offset at 0x418 has room for layout.leaf, since even 0xF000 is
        // expected to lie outside the file.
        std::function<void()> poke;
        const char* fault;
    } cases[] = {
        {"signature", [&] { patch(file, 15, "\x02"); }, "D.CDX: not a compound index of a known kind"},
        {"foreign page size", [&] { patch(file, 16, std::string("\x00\x04\x00\x04RCHB", 8)); },
         "index pages of 1024 bytes are not supported"},
        {"tag header outside the file", [&] { patch(file, 0x418, le16(0xF000)); },
         "D.CDX: tag directory: tag A names a header at 0xF000, outside the file"},
        {"tag header on a node page", [&] { patch(file, 0x418, le16(uint16_t(layout.leaf))); },
         "is not a tag header"},
        {"directory root outside", [&] { patch(file, 0, le32(0x100000)); }, "points outside the file"},
        {"directory sibling loop", [&] { patch(file, 0x408, le32(0x400)); }, "sibling pointers form a loop"},
        {"too short", [&] { std::filesystem::resize_file(file, 1000); }, "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, pristine);
        c.poke();
        try {
            CdxIndex::open(file, OpenMode::Exclusive);
            ADD_FAILURE() << "opened";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
}

TEST_F(CdxDamage, FreeListIntoALiveNodeIsNotReused)
{
    // A free list head naming a live leaf must not hand that leaf out again.
    patch(file, 4, le32(layout.leaf));
    {
        CdxIndex index = CdxIndex::open(file, OpenMode::Exclusive);
        index.setKeyType(0, KeyType::Numeric);
        const auto faults = index.check();
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_NE(faults[0].find("free page at"), std::string::npos) << faults[0];
        // Half values fall between existing keys and crowd the leaves until they split and ask for
        // pages. Record numbers start at 10001, clear of the 6000 in use.
        for (uint32_t r = 1; r <= 2000; ++r)
            index.insert(0, numericKey(r + 0.5), 10000 + r);
        // The bad list head must be gone as well, since the fault seen above no longer appears.
        EXPECT_TRUE(index.check().empty());
    }
    CdxIndex again = CdxIndex::open(file, OpenMode::Exclusive);
    again.setKeyType(0, KeyType::Numeric);
    EXPECT_TRUE(again.check().empty());
    size_t n = 0;
    CdxIndex::Cursor c = again.cursor(0);
    for (bool ok = c.first(); ok; ok = c.next())
        ++n;
    // 6000 original entries plus 2000 inserted; had the live leaf been handed out again, its
    // entries would be missing.
    EXPECT_EQ(n, 8000u);
}

TEST_F(CdxDamage, SplitNeverWritesThroughABadSiblingPointer)
{
    // The first leaf's right sibling names the tag header (or a page past the
    // end): splitting that leaf must stop with an error, not patch the page.
    for (uint32_t target : {0x600u, layout.fileSize + 0x200u}) {
        SCOPED_TRACE(target);
        writeFile(file, pristine);
        patch(file, layout.leaf + 8, le32(target));
        const std::string before = readFile(file);
        bool failed = false;
        try {
            CdxIndex index = CdxIndex::open(file, OpenMode::Exclusive);
            index.setKeyType(0, KeyType::Numeric);
            // 1.001 to 1.400 all fall between keys 1 and 2, so they go to the first leaf. Its 488
            // bytes hold at most 162 entries of 3 bytes, so it must split, and a split has to
            // update the right neighbour's left pointer.
            for (uint32_t j = 1; j <= 400; ++j)
                index.insert(0, numericKey(1.0 + j / 1000.0), 10000 + j);
        } catch (const EngineError& e) {
            failed = true;
            EXPECT_EQ(std::string(e.what()).rfind("D.CDX: tag A: ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(failed);
        // The index is closed by now, so late writes count too. The range covers the tag header
        // and its expression page at 0x800; the leaf may differ, as inserts before the split are
        // allowed to change it.
        EXPECT_EQ(readFile(file).substr(0x600, 0x400), before.substr(0x600, 0x400));
    }
}
