/*
 * Checks the bytes of memo files and how MemoFile places, rewrites and reads memos. The file opens
 * with a 512-byte header whose first four bytes are the next free block, and a memo starts at its
 * block number times the block size. write takes the memo's present block and returns the one that
 * now holds it, which the caller has to keep because it may differ. Several tests edit the raw
 * bytes between opens to stage damage or the work of another writer.
 */
#include "engine/memo_file.h"

#include "engine/byte_io.h"
#include "engine/dbf_file.h"
#include "engine/engine_error.h"
#include "engine/field_codec.h"
#include "file_test_support.h"

using namespace engine;
using filetest::errorOf;
using filetest::hex;
using filetest::readBytes;
using filetest::TempDirTest;
using filetest::writeBytes;

namespace {

uint32_t nextFreeInFile(const std::string& bytes)
{
    // The number is big-endian, and `bytes` must hold at least four bytes.
    return readBE32(reinterpret_cast<const unsigned char*>(bytes.data()));
}

} // namespace

class MemoFileTest : public TempDirTest {
protected:
    std::filesystem::path path() const { return dir / "urls.FPT"; }
};

TEST_F(MemoFileTest, CreatesTheFoxProLayoutAndWritesLengthCountedBlocks)
{
    MemoFile memo = MemoFile::create(path());
    std::string b = readBytes(path());
    ASSERT_EQ(b.size(), 512u);
    // The next free block is 8 and the block size 0x40, or 64: the 512 header bytes take up blocks
    // 0 to 7.
    EXPECT_EQ(hex(b.substr(0, 8)), "0000000800000040");
    EXPECT_EQ(b.substr(8), std::string(504, '\0'));

    // Passing block 0 means that the memo has no block yet.
    EXPECT_EQ(memo.write(0, "hello world"), 8u);
    b = readBytes(path());
    EXPECT_EQ(hex(b.substr(0, 8)), "0000000900000040");
    // Block 8 starts at 8 * 64 = 512. The memo has an 8-byte head, type 1 for text and then the
    // length 0x0B = 11, followed by its bytes.
    EXPECT_EQ(hex(b.substr(512, 19)), "000000010000000B68656C6C6F20776F726C64");
    EXPECT_EQ(b.size(), 9u * 64) << "the last block is padded";

    // 8 + 200 bytes need four blocks.
    std::string many(200, '\xAE');
    EXPECT_EQ(memo.write(0, many), 9u);
    EXPECT_EQ(memo.nextFreeBlock(), 13u);
    EXPECT_EQ(nextFreeInFile(readBytes(path())), 13u);
    EXPECT_EQ(memo.read(8), "hello world");
    EXPECT_EQ(memo.read(9), many);
    EXPECT_EQ(memo.read(0), "");
    EXPECT_EQ(memo.write(0, ""), 0u) << "an empty memo has no block";
    EXPECT_EQ(memo.nextFreeBlock(), 13u);

    // With blocks of 512 bytes the header is just block 0, so the first memo is block 1 and the
    // file ends at 1024.
    MemoFile big = MemoFile::create(dir / "big.fpt", 512);
    EXPECT_EQ(big.nextFreeBlock(), 1u);
    EXPECT_EQ(big.write(0, "x"), 1u);
    EXPECT_EQ(readBytes(dir / "big.fpt").size(), 1024u);
}

TEST_F(MemoFileTest, RewriteStaysInPlaceWhileItFitsAndMovesWhenItGrows)
{
    MemoFile memo = MemoFile::create(path());
    const uint32_t first = memo.write(0, std::string(100, 'a')); // 2 blocks
    const uint32_t after = memo.write(0, "neighbour");
    ASSERT_EQ(first, 8u);
    ASSERT_EQ(after, 10u);
    // The neighbour holds block 10, so the first free one is 11. 121 + 8 = 129 bytes need three
    // blocks, 11 to 13, and 150 still fits them. 200 + 8 = 208 need four, 14 to 17, which leaves
    // 18 as the next free block.
    struct Step {
        size_t length;
        uint32_t block;
    } steps[] = {
        {100, 8},  // same size
        {120, 8},  // 8 + 120 = 128: still two blocks
        {10, 8},   // shrink
        {121, 11}, // three blocks: moves to the next free block
        {150, 11},
        {200, 14},
    };
    uint32_t block = first;
    char fill = 'b';
    for (const Step& s : steps) {
        // Each step writes a different letter, so bytes left from an earlier step would show up in
        // the read.
        std::string value(s.length, fill++);
        block = memo.write(block, value);
        EXPECT_EQ(block, s.block) << s.length;
        EXPECT_EQ(memo.read(block), value);
        EXPECT_EQ(memo.read(after), "neighbour") << "a rewrite never touches the next memo";
    }
    // Clearing a memo returns 0 and allocates nothing, and its old blocks are not handed back.
    EXPECT_EQ(memo.write(block, ""), 0u);
    EXPECT_EQ(memo.nextFreeBlock(), 18u);

    // The old pointer of a broken memo is not written over.
    std::string beforeBad = readBytes(path());
    // Block 3 lies inside the header, so the text goes to the next free block. Of the header, the
    // first four bytes alone may change.
    EXPECT_EQ(memo.write(3, "new"), 18u);
    EXPECT_EQ(readBytes(path()).substr(0, 512).substr(4), beforeBad.substr(4, 508));
}

TEST_F(MemoFileTest, AppendsAtTheNextFreeBlockAndKeepsForeignHeaderBytes)
{
    // Another writer: its signature at 8, a secondary header at 512, next free
    // 17 but a file of only 1040 bytes (the last block not padded).
    std::string foreign(1040, '\0');
    // Block 17 starts at 1088 but the file stops at 1040, so the next write has to bridge 48
    // bytes. Offset 1024 is block 16, holding a text memo of length 3.
    auto* p = reinterpret_cast<unsigned char*>(foreign.data());
    writeBE32(p, 17);
    writeBE16(p + 6, 64);
    foreign.replace(8, 7, "Foreign");
    foreign.replace(512, 9, "FlexFile3");
    writeBE32(p + 1024, 1);
    writeBE32(p + 1028, 3);
    foreign.replace(1032, 3, "old");
    writeBytes(path(), foreign);

    MemoFile memo = MemoFile::open(path(), OpenMode::Exclusive);
    EXPECT_EQ(memo.read(16), "old");
    EXPECT_EQ(memo.write(0, "new"), 17u);
    std::string b = readBytes(path());
    EXPECT_EQ(b.size(), 18u * 64);
    EXPECT_EQ(b.substr(1040, 17 * 64 - 1040), std::string(17 * 64 - 1040, '\0')) << "the gap reads as zeros";
    EXPECT_EQ(hex(b.substr(17 * 64, 11)), "0000000100000003" + hex("new"));
    EXPECT_EQ(hex(b.substr(0, 4)), "00000012");
    EXPECT_EQ(b.substr(4, 1036), foreign.substr(4, 1036)) << "only the next free block is rewritten";

    // clear brings back the header of a new file, so the other writer's signature and secondary
    // header go too.
    memo.clear();
    b = readBytes(path());
    // The length 8 is given because the literal contains zero bytes, at which it would otherwise
    // end.
    EXPECT_EQ(hex(b), hex(std::string("\0\0\0\x08\0\0\0\x40", 8) + std::string(504, '\0')));
    EXPECT_EQ(memo.write(0, "first"), 8u);
}

TEST_F(MemoFileTest, BadReferencesAndHeadersAreErrorsThatNameTheFault)
{
    {
        // The inner block closes this handle, so the exclusive open below is not refused.
        MemoFile memo = MemoFile::create(path());
        memo.write(0, "hello world");    // block 8
        memo.write(0, std::string(100, 'x')); // blocks 9..10
    }
    const std::string sound = readBytes(path());
    MemoFile memo = MemoFile::open(path(), OpenMode::Exclusive);
    // Block 10 is the second block of memo 9, so its head is read from the text there: four
    // letters x are 0x78787878, or 2021161080. Block 11 is the first one after the end.
    struct Ref {
        uint32_t block;
        const char* message;
    } refs[] = {
        {7, "urls.FPT: memo block 7 lies inside the header"},
        {1, "urls.FPT: memo block 1 lies inside the header"},
        {11, "urls.FPT: memo block 11 lies past the end of the file"},
        {0xFFFFFFFFu, "urls.FPT: memo block 4294967295 lies past the end of the file"},
        {10, "urls.FPT: memo block 10 is not a text memo (block type 2021161080)"}, // inside memo 9's data
    };
    for (const Ref& r : refs)
        EXPECT_EQ(errorOf([&] { memo.read(r.block); }), r.message);
    // The exclusive handle has to go before the damaged files are written and opened under the
    // same name.
    memo = MemoFile();

    // Each call changes a fresh copy of the sound file, so one case holds one fault.
    auto poked = [&](size_t at, uint32_t value) {
        std::string b = sound;
        writeBE32(reinterpret_cast<unsigned char*>(b.data()) + at, value);
        return b;
    };
    // Block 9 starts at 576 and the file ends at 704. A length of 121 with its 8-byte head reaches
    // 705, one byte too far, and 0xFFFFFFFF would wrap round in a 32-bit sum. A cut within the
    // head counts as past the end, a cut after it as running past.
    struct Damage {
        std::string bytes;
        uint32_t block;
        const char* message;
    } damages[] = {
        {poked(9 * 64 + 4, 121), 9, "urls.FPT: memo block 9 runs past the end of the file"},
        {poked(9 * 64 + 4, 0xFFFFFFFFu), 9, "urls.FPT: memo block 9 runs past the end of the file"},
        {sound.substr(0, 9 * 64 + 50), 9, "urls.FPT: memo block 9 runs past the end of the file"},
        {sound.substr(0, 9 * 64 + 4), 9, "urls.FPT: memo block 9 lies past the end of the file"},
        {poked(8 * 64, 0), 8, "urls.FPT: memo block 8 is not a text memo (block type 0)"},
    };
    for (const Damage& d : damages) {
        writeBytes(path(), d.bytes);
        MemoFile m = MemoFile::open(path(), OpenMode::Exclusive);
        EXPECT_EQ(errorOf([&] { m.read(d.block); }), d.message);
    }

    struct Header {
        std::string bytes;
        const char* message;
    } headers[] = {
        {sound.substr(0, 511), "urls.FPT: header shorter than 512 bytes"},
        {"", "urls.FPT: header shorter than 512 bytes"},
        {poked(4, 0), "urls.FPT: block size 0 in the header"},
        {poked(0, 7), "urls.FPT: next free block 7 lies inside the header"},
    };

    // A next free block far past the end: the memos still read, but nothing is
    // written out there.
    writeBytes(path(), poked(0, 1000));
    {
        MemoFile m = MemoFile::open(path(), OpenMode::Exclusive);
        EXPECT_EQ(m.read(8), "hello world");
        EXPECT_EQ(errorOf([&] { m.write(0, "new"); }), "urls.FPT: next free block 1000 lies past the end of the file");
        // 8 + 8 bytes fit the block the memo already has, so the bad next free block is not
        // needed.
        EXPECT_EQ(m.write(8, "in place"), 8u);
    }

    for (const Header& h : headers) {
        writeBytes(path(), h.bytes);
        EXPECT_EQ(errorOf([&] { MemoFile::open(path(), OpenMode::Shared); }), h.message);
        // A refused open must leave the file as it was, without repairing anything.
        EXPECT_EQ(readBytes(path()), h.bytes);
    }
}

TEST_F(MemoFileTest, ExclusiveMemoRefusesASecondOpener)
{
    MemoFile memo = MemoFile::create(path());
    EXPECT_EQ(errorOf([&] { MemoFile::open(path(), OpenMode::Exclusive); }),
              "urls.FPT: the file is in use by another program");
}

TEST_F(MemoFileTest, SampleMemosReadThroughTheirTable)
{
    const std::filesystem::path samples(LINVORA_SAMPLES_DIR);
    std::filesystem::copy_file(samples / "urls.dbf", dir / "urls.dbf");
    std::filesystem::copy_file(samples / "urls.fpt", dir / "urls.fpt");
    DbfFile dbf = DbfFile::open(dir / "urls.dbf", OpenMode::Exclusive);
    MemoFile memo = MemoFile::open(dir / "urls.fpt", OpenMode::Exclusive);
    EXPECT_EQ(dbf.version(), 0xF5);
    EXPECT_EQ(memo.blockSize(), 64);
    ASSERT_EQ(dbf.recordCount(), 5u);
    const FieldDef& descr = dbf.fields()[size_t(dbf.fieldIndex("DESCR"))];
    const FieldDef& name = dbf.fields()[size_t(dbf.fieldIndex("NAME"))];
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "\xA4\xAB\xA8\xAD\xAD\xEB\xA9\x20\xE2\xA5\xAA\xE1\xE2\x20";
    // The expected texts are bytes in the table's code page, because MemoFile returns what is
    // stored without converting it.
    const std::string expected[] = {
        "\x8E\xAF\xA8\xE1\xA0\xAD\xA8\xA5\x20\xAF\xA5\xE0\xA2\xAE\xA9\x20\xE1\xE1\xEB\xAB\xAA\xA8\x2C\x20\xAF\xA5"
        "\xE0\xA5\xAF\xA8\xE1\xA0\xAD\xAD\xAE\xA5\x20\xA4\xAB\xA8\xAD\xAD\xA5\xA5\x20\xAF\xE0\xA5\xA6\xAD\xA5\xA3"
        "\xAE\x2C\x20\xE7\xE2\xAE\xA1\xEB\x20\xAD\xA5\x20\xE3\xAC\xA5\xE1\xE2\xA8\xE2\xEC\xE1\xEF\x20\xA2\x20\xE1"
        "\xE2\xA0\xE0\xEB\xA5\x20\xA1\xAB\xAE\xAA\xA8\x20\xAF\xA0\xAC\xEF\xE2\xAA\xA8",
        "", longText, "", "gone"};
    for (uint32_t r = 1; r <= 5; ++r) {
        std::string raw = dbf.readRecord(r);
        // The pointer is read as text from the record and parsed to a block number. A blank one
        // gives block 0, which reads as an empty memo.
        EXPECT_EQ(memo.read(parseMemoBlock(raw.substr(descr.offset, descr.length))), expected[r - 1]) << r;
    }
    EXPECT_EQ(dbf.readRecord(1).substr(name.offset, 6), "\x8F\xE0\xA8\xAC\xA5\xE0");
    // The first byte of a record is its deletion mark, so row 5 is deleted, yet its memo "gone"
    // could still be read.
    EXPECT_EQ(dbf.readRecord(5)[0], '*');

    // Appending to the foreign file goes to its next free block and leaves its
    // own header area alone.
    const std::string before = readBytes(dir / "urls.fpt");
    const uint32_t next = memo.nextFreeBlock();
    EXPECT_EQ(memo.write(0, "ours"), next);
    const std::string after = readBytes(dir / "urls.fpt");
    // Bytes 4 to 1023 are compared, as the first four hold the next free block and have to change.
    EXPECT_EQ(after.substr(4, 1020), before.substr(4, 1020));
    EXPECT_EQ(memo.read(27), expected[0]);
}

TEST_F(MemoFileTest, SharedWriteAllocatesAfterMemosAnotherWriterAppended)
{
    MemoFile::create(path());
    // This handle is opened while the next free block is still 8. Its later write has to read the
    // header again, or it would overwrite the other writer's memo in block 8.
    MemoFile ours = MemoFile::open(path(), OpenMode::Shared);
    {
        MemoFile theirs = MemoFile::open(path(), OpenMode::Shared);
        EXPECT_EQ(theirs.write(0, "theirs"), 8u);
    }
    EXPECT_EQ(ours.write(0, "ours"), 9u);
    EXPECT_EQ(ours.read(8), "theirs");
    EXPECT_EQ(ours.read(9), "ours");
    EXPECT_EQ(nextFreeInFile(readBytes(path())), 10u);
}
