/*
 * Tests table files at two levels: through DbfFile and through the raw bytes on disk. Most tests
 * build a small topic table, change it through the class or by poking its bytes, then compare the
 * file, the records read back or the exact error text. Expected records come from one builder, so
 * reads, writes and sample rows are held to the same encoding. Sample tables of another engine are
 * copied into the temporary directory before they are opened. A handle is usually closed by
 * leaving its block before the file is opened again, because an exclusive open tolerates no second
 * opener.
 */
#include "engine/dbf_file.h"

#include "engine/byte_io.h"
#include "engine/engine_error.h"
#include "engine/field_codec.h"
#include "file_test_support.h"

#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace engine;
using filetest::errorOf;
using filetest::hex;
using filetest::readBytes;
using filetest::TempDirTest;
using filetest::writeBytes;

namespace {

// The widths fix the numbers used throughout: with the deletion flag at offset 0, the fields start
// at 1, 12 and 62 and the record ends at 73.
std::vector<FieldDef> topicFields()
{
    return {
        {"INID", FieldType::Numeric, 11, 0},
        {"INNAME", FieldType::Character, 50, 0},
        {"PREIN", FieldType::Numeric, 11, 0},
    };
}

// Builds the raw record as it must stand in the file: the flag ('*' for deleted), the id in 11
// characters, the name padded to 50 with spaces, the parent in 11. The name is taken as bytes
// already in the table's code page; more than 50 bytes would be cut by the resize.
std::string topicRecord(double id, std::string_view name, double parent, bool deleted = false)
{
    std::string idText, parentText;
    EXPECT_TRUE(formatNumber(id, 11, 0, idText));
    EXPECT_TRUE(formatNumber(parent, 11, 0, parentText));
    std::string nameText(name);
    nameText.resize(50, ' ');
    return std::string(deleted ? "*" : " ") + idText + nameText + parentText;
}

// Records start at this offset. A table of n records takes 129 + 73 * n bytes plus one for the EOF
// marker, so three records make 349.
constexpr size_t kTopicHeader = 129;
constexpr size_t kTopicRecord = 73;

} // namespace

class DbfFileTest : public TempDirTest {
protected:
    // The table object is destroyed on return, so the caller gets a closed file that it may open
    // in either mode or overwrite. Records are numbered from 1, with names "topic 1", "topic 2"
    // and so on.
    std::filesystem::path makeTopics(int records)
    {
        auto path = dir / "TEM.dbf";
        DbfFile dbf = DbfFile::create(path, topicFields(), 0xC9, true);
        for (int i = 1; i <= records; ++i)
            dbf.appendRecord(topicRecord(i, "topic " + std::to_string(i), 0));
        return path;
    }
};

TEST_F(DbfFileTest, CreateWritesTheFoxProHeaderByteForByte)
{
    auto path = makeTopics(0);
    std::string b = readBytes(path);
    ASSERT_EQ(b.size(), kTopicHeader + 1);
    EXPECT_EQ(hex(b.substr(0, 1)), "03");
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    EXPECT_EQ(uint8_t(b[1]), local.tm_year) << "year byte is year - 1900";
    // tm_mon counts from 0 while the header stores months from 1.
    EXPECT_EQ(uint8_t(b[2]), local.tm_mon + 1);
    EXPECT_EQ(hex(b.substr(4, 4)), "00000000");
    EXPECT_EQ(hex(b.substr(8, 2)), "8100");  // 129 = 32 + 32 * 3 + 1
    EXPECT_EQ(hex(b.substr(10, 2)), "4900"); // 73 = 1 + 11 + 50 + 11
    EXPECT_EQ(hex(b.substr(12, 16)), std::string(32, '0'));
    // Byte 28 tells that an index file belongs to the table and byte 29 holds the code page mark,
    // the two last arguments of create in reverse order.
    EXPECT_EQ(hex(b.substr(28, 4)), "01C90000");
    // A descriptor has 11 bytes for the name, the type letter, a 4-byte offset in the record, the
    // length and the decimals. The offsets 01, 0C and 3E are 1, 12 and 62, each the sum of the
    // flag and the fields before it.
    EXPECT_EQ(hex(b.substr(32, 32)), "494E4944000000000000004E010000000B00" + std::string(28, '0'));
    EXPECT_EQ(hex(b.substr(64, 32)), "494E4E414D450000000000430C0000003200" + std::string(28, '0'));
    EXPECT_EQ(hex(b.substr(96, 32)), "505245494E0000000000004E3E0000000B00" + std::string(28, '0'));
    EXPECT_EQ(hex(b.substr(128)), "0D1A");

    // A memo field changes the version byte from 03 to F5. The second descriptor starts at 64, and
    // the explicit length 6 keeps the zero byte after the name in the comparison.
    DbfFile memo = DbfFile::create(dir / "urls.DBF",
                                   {{"URL", FieldType::Character, 100, 0}, {"descr", FieldType::Memo, 10, 0}},
                                   0x65, false);
    std::string m = readBytes(dir / "urls.DBF");
    EXPECT_EQ(hex(m.substr(0, 1)), "F5");
    EXPECT_EQ(hex(m.substr(28, 2)), "0065");
    EXPECT_EQ(m.substr(64, 6), std::string("DESCR\0", 6)) << "names are stored in upper case";
    EXPECT_TRUE(memo.hasMemoFields());
}

TEST_F(DbfFileTest, AppendRewritesTheCountAndEndsWithTheEofMarker)
{
    auto path = makeTopics(0);
    const std::string first = topicRecord(1, "\xCD\xEE\xE2\xEE\xF1\xF2\xE8", 0);
    const std::string second = topicRecord(-2147483648.0, "Big id", 2, true);
    {
        DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
        EXPECT_EQ(dbf.appendRecord(first), 1u);
        // The file is read while the table is still open, so each append must have reached it by
        // the time the call returns. The next record overwrites the old EOF marker and a new one
        // follows: 203 bytes, then 276.
        std::string b = readBytes(path);
        EXPECT_EQ(hex(b.substr(4, 4)), "01000000");
        EXPECT_EQ(b.size(), kTopicHeader + kTopicRecord + 1);
        EXPECT_EQ(b.back(), '\x1A');
        EXPECT_EQ(dbf.appendRecord(second), 2u);
        b = readBytes(path);
        EXPECT_EQ(hex(b.substr(4, 4)), "02000000");
        EXPECT_EQ(b.size(), kTopicHeader + 2 * kTopicRecord + 1);
        EXPECT_EQ(b.back(), '\x1A');
        // The id fills its 11 characters, so nothing separates it from the deletion flag. The
        // record is marked deleted and still counts.
        EXPECT_EQ(b.substr(kTopicHeader + kTopicRecord, 12), "*-2147483648");
    }
    DbfFile dbf = DbfFile::open(path, OpenMode::Shared);
    EXPECT_EQ(dbf.recordCount(), 2u);
    EXPECT_TRUE(dbf.repairNote().empty());
    EXPECT_TRUE(dbf.structuralCdx());
    EXPECT_EQ(dbf.languageDriver(), 0xC9);
    ASSERT_EQ(dbf.fields().size(), 3u);
    EXPECT_EQ(dbf.fields()[1].name, "INNAME");
    EXPECT_EQ(dbf.fields()[1].offset, 12u);
    EXPECT_EQ(dbf.fields()[2].offset, 62u);
    EXPECT_EQ(dbf.fieldIndex("prein"), 2);
    EXPECT_EQ(dbf.fieldIndex("NOPE"), -1);
    EXPECT_EQ(dbf.readRecord(1), first);
    // The caller supplies the buffer, which needs 73 bytes for each record asked for.
    std::string both(2 * kTopicRecord, '\0');
    dbf.readRecords(1, 2, both.data());
    EXPECT_EQ(both.substr(kTopicRecord), second);
    EXPECT_EQ(dbf.blankRecord(), std::string(kTopicRecord, ' '));
}

TEST_F(DbfFileTest, RewritesKeepRecordsAndUnknownHeaderBytes)
{
    auto path = makeTopics(3);
    // Bytes a FoxPro-family writer may use that we do not: reserved area,
    // an unknown code page mark, trailing reserved bytes.
    std::string b = readBytes(path);
    // Fills bytes 12 to 27 with distinct values, AC to BB, so a byte that is cleared or moved
    // shows up in the comparison.
    for (int i = 12; i < 28; ++i)
        b[size_t(i)] = char(0xA0 + i);
    b[29] = char(0x7E);
    b[30] = 'x';
    b[31] = 'y';
    writeBytes(path, b);
    {
        DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
        EXPECT_EQ(dbf.languageDriver(), 0x7E);
        // Runs each kind of change once, since any of them could rewrite the header. The count
        // goes from 3 to 4 and back to 3, so record 4 must be gone from the file too.
        dbf.writeRecord(2, topicRecord(2, "renamed", 1, true));
        dbf.appendRecord(topicRecord(4, "four", 0));
        dbf.setStructuralCdx(false);
        dbf.truncate(3);
        EXPECT_EQ(dbf.recordCount(), 3u);
    }
    std::string after = readBytes(path);
    EXPECT_EQ(after.substr(12, 16), b.substr(12, 16));
    // Only byte 28 changed, because the index flag was switched off; the mark 7E and the bytes 'x'
    // and 'y' are kept.
    EXPECT_EQ(hex(after.substr(28, 4)), "007E7879");
    EXPECT_EQ(hex(after.substr(4, 4)), "03000000");
    EXPECT_EQ(after.size(), kTopicHeader + 3 * kTopicRecord + 1);
    EXPECT_EQ(after.back(), '\x1A');
    EXPECT_EQ(after.substr(kTopicHeader + kTopicRecord, kTopicRecord), topicRecord(2, "renamed", 1, true));

    DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
    EXPECT_FALSE(dbf.structuralCdx());
    dbf.truncate(0);
    // An emptied table keeps its header and one EOF marker, 130 bytes.
    EXPECT_EQ(readBytes(path).size(), kTopicHeader + 1);
    EXPECT_EQ(dbf.recordCount(), 0u);
}

TEST_F(DbfFileTest, RecordAccessOutsideTheTableIsRefused)
{
    auto path = makeTopics(2);
    DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
    // Room for more records than are asked for, so the refusal has to come from the range check
    // and not from the buffer.
    std::string buffer(3 * kTopicRecord, '\0');
    EXPECT_EQ(errorOf([&] { dbf.readRecord(3); }), "TEM.dbf: record 3 is out of range (2 records)");
    EXPECT_THROW(dbf.readRecord(0), EngineError);
    // Record 2 exists, but two records from there would reach record 3.
    EXPECT_THROW(dbf.readRecords(2, 2, buffer.data()), EngineError);
    EXPECT_THROW(dbf.writeRecord(3, topicRecord(3, "x", 0)), EngineError);
    EXPECT_EQ(errorOf([&] { dbf.appendRecord("short"); }),
              "TEM.dbf: a record of 5 bytes does not fit records of 73");
    // Truncate only shortens; it cannot be used to add records.
    EXPECT_THROW(dbf.truncate(3), EngineError);
}

TEST_F(DbfFileTest, CreateRefusesFieldsItCannotWrite)
{
    // Each field breaks one rule. With width 3 and 2 decimals, the point and decimals leave no
    // place for a digit before them. Names stop at 10 characters because the 11-byte slot ends
    // with a zero.
    struct Case {
        FieldDef field;
        const char* message;
    } cases[] = {
        {{"PIC", FieldType(char('G')), 10, 0}, "T.DBF: field PIC has type 'G', which is not supported"},
        {{"ID", FieldType(char('I')), 4, 0}, "T.DBF: field ID has type 'I', which is not supported"},
        {{"N", FieldType::Numeric, 3, 2}, "T.DBF: field N has width 3 with 2 decimals, which no number fits"},
        {{"D", FieldType::Date, 6, 0}, "T.DBF: field D is a date field of width 6 (8 expected)"},
        {{"M", FieldType::Memo, 4, 0},
         "T.DBF: field M is a memo field of width 4 (10 expected); only text memo pointers are supported"},
        {{"C", FieldType::Character, 0, 0}, "T.DBF: field C has length 0"},
        {{"LONGERTHAN10", FieldType::Character, 1, 0},
         "T.DBF: field name \"LONGERTHAN10\" must have 1 to 10 characters"},
        {{"A B", FieldType::Character, 1, 0}, "T.DBF: field name \"A B\" is not a valid name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { DbfFile::create(dir / "T.DBF", {c.field}, 0, false); }), c.message);
        // The fields must be checked before the file is made, or a refused table would leave a
        // stub behind and the next case would meet an existing file.
        EXPECT_FALSE(std::filesystem::exists(dir / "T.DBF")) << c.message;
    }
    makeTopics(0);
    EXPECT_EQ(errorOf([&] { DbfFile::create(dir / "TEM.dbf", topicFields(), 0, false); }),
              "TEM.dbf: the file already exists");
}

TEST_F(DbfFileTest, LogicalDateAndFloatFieldsRoundTrip)
{
    auto path = dir / "KINDS.DBF";
    {
        DbfFile dbf = DbfFile::create(path,
                                      {{"OK", FieldType::Logical, 1, 0},
                                       {"WHEN", FieldType::Date, 8, 0},
                                       {"RATE", FieldType::Float, 8, 3}},
                                      0x65, false);
        // The literal must be exactly 18 bytes: flag, one logical character, eight for the date
        // and eight for the number, which is right-aligned with three decimals.
        dbf.appendRecord(" T20260219   2.250");
    }
    std::string b = readBytes(path);
    EXPECT_EQ(hex(b.substr(32 + 11, 1)), "4C");
    EXPECT_EQ(hex(b.substr(64 + 11, 1)), "44");
    // Type F, offset 10 (1 + 1 + 8), length 8 and 3 decimals.
    EXPECT_EQ(hex(b.substr(96 + 11, 7)), "46" "0A000000" "08" "03");
    DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
    EXPECT_EQ(dbf.fields()[2].type, FieldType::Float);
    EXPECT_EQ(dbf.readRecord(1), " T20260219   2.250");
}

// One damaged header per case, made by poking the bytes of a sound table.
// None may crash, and none may lead to a write.
TEST_F(DbfFileTest, DamagedHeadersAreErrorsThatNameTheFault)
{
    auto path = makeTopics(8);
    const std::string sound = readBytes(path);
    // Works on a fresh copy of the sound bytes each time, so one case's damage never carries into
    // the next.
    auto poke = [&](size_t at, std::initializer_list<int> bytes) {
        std::string b = sound;
        for (int v : bytes)
            b[at++] = char(v);
        return b;
    };
    // The poked lengths are little-endian and aim at one check each. A header of 80 ends inside
    // the second descriptor, which spans 64 to 95; 128 ends right after the third, with no byte
    // left for the terminator; 512 is more than the three descriptors account for. A count above
    // the records present is an error, while a count below them is repaired, as the test of
    // interrupted appends shows. The count of 4294967295 must also be refused, although its size
    // in bytes does not fit 32 bits.
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {sound.substr(0, 31), "TEM.dbf: header shorter than 32 bytes"},
        {"", "TEM.dbf: header shorter than 32 bytes"},
        {sound.substr(0, 100), "TEM.dbf: the file ends inside the header (header length 129, file size 100)"},
        {poke(0, {0x02}), "TEM.dbf: version byte 0x02 is not a known table format"},
        {poke(8, {0x20, 0x00}), "TEM.dbf: header length 32 leaves no room for a field"},
        {poke(8, {0x50, 0x00}), "TEM.dbf: header length 80 cuts field descriptor 2"},
        {poke(8, {0x80, 0x00}), "TEM.dbf: the field descriptors have no terminator within the header length 128"},
        {poke(8, {0x00, 0x02}), "TEM.dbf: header length 512 disagrees with the 3 field descriptors"},
        {poke(10, {0x48, 0x00}), "TEM.dbf: record length 72 disagrees with the fields (73)"},
        {poke(4, {0x09}), "TEM.dbf: the header counts 9 records but the file holds only 8"},
        {poke(4, {0xFF, 0xFF, 0xFF, 0xFF}), "TEM.dbf: the header counts 4294967295 records but the file holds only 8"},
        {poke(32 + 11, {'G'}), "TEM.dbf: field INID has type 'G', which is not supported"},
        {poke(32 + 11, {'M'}),
         "TEM.dbf: field INID is a memo field of width 11 (10 expected); only text memo pointers are supported"},
        {poke(64 + 17, {3}), "TEM.dbf: field INNAME uses the decimals byte as a length extension, which is not supported"},
        {poke(32 + 16, {0}), "TEM.dbf: field INID has length 0"},
        {poke(32, {0}), "TEM.dbf: field descriptor 1 has no name"},
        {poke(32, {0x0D}), "TEM.dbf: the table has no fields"},
    };
    for (const Case& c : cases) {
        writeBytes(path, c.bytes);
        for (OpenMode mode : {OpenMode::Exclusive, OpenMode::Shared})
            EXPECT_EQ(errorOf([&] { DbfFile::open(path, mode); }), c.message);
        // Both modes have tried the file by now; comparing all its bytes shows that neither
        // attempted a repair.
        EXPECT_EQ(readBytes(path), c.bytes) << "written after a failed open: " << c.message;
    }

    // A memo field is only at home in a table that keeps an FPT.
    std::string memo = poke(96 + 11, {'M'});
    // Length 10 is what a memo field needs, and the record shrinks from 73 to 72 to match. With
    // both corrected, only the version byte is left to object to.
    memo[96 + 16] = 10;
    memo[10] = 72;
    writeBytes(path, memo);
    EXPECT_EQ(errorOf([&] { DbfFile::open(path, OpenMode::Exclusive); }),
              "TEM.dbf: memo field PREIN in a table of version 0x03, which keeps no FPT memo file");
}

TEST_F(DbfFileTest, ForeignHeaderLayoutsAreRead)
{
    auto path = makeTopics(2);
    const std::string sound = readBytes(path);
    const std::string records = sound.substr(kTopicHeader);
    // A pad byte after the terminator, and the 263-byte backlink of the newer
    // format: records start at the header length, whatever it is.
    for (size_t extra : {size_t(1), size_t(263), size_t(264)}) {
        std::string b = sound.substr(0, kTopicHeader) + std::string(extra, '\0') + records;
        // The header length at byte 8 has to cover the extra bytes, because it alone says where
        // the first record starts. An extra of 1 gives 130, the length found in the TEM.dbf
        // sample.
        writeLE16(reinterpret_cast<unsigned char*>(b.data()) + 8, uint16_t(kTopicHeader + extra));
        // Zeroed displacements, as dBase-style writers leave them.
        for (int f = 0; f < 3; ++f)
            writeLE32(reinterpret_cast<unsigned char*>(b.data()) + 32 + 32 * f + 12, 0);
        writeBytes(path, b);
        DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
        EXPECT_EQ(dbf.headerLength(), kTopicHeader + extra);
        // The stored offsets are now zero, so 62 can only come from adding up the field lengths.
        EXPECT_EQ(dbf.fields()[2].offset, 62u);
        EXPECT_EQ(dbf.readRecord(2), topicRecord(2, "topic 2", 0));
        EXPECT_TRUE(dbf.repairNote().empty());
    }
}

// An append cut off midway leaves more bytes than the header counts. The true count is the number
// of whole records after the header, and the remainder is a torn record: in the third case 312
// bytes hold four records of 73 and 20 bytes over.
TEST_F(DbfFileTest, InterruptedAppendIsRepairedFromTheFileSize)
{
    auto path = makeTopics(3);
    const std::string sound = readBytes(path);
    const size_t end3 = kTopicHeader + 3 * kTopicRecord;
    const std::string fourth = topicRecord(4, "appended before the crash", 0);
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t count;
        std::string note;
        std::string repaired;  // the file after an exclusive open
    } cases[] = {
        {"count not yet rewritten", sound.substr(0, end3) + fourth, 4,
         "TEM.dbf: the header counted 3 records, the file holds 4;",
         sound.substr(0, 4) + "\x04" + sound.substr(5, end3 - 5) + fourth + "\x1A"},
        {"record cut short", sound.substr(0, end3) + fourth.substr(0, 30), 3,
         "TEM.dbf: a torn last record of 30 bytes was dropped;", sound},
        {"count stale and record torn", sound.substr(0, end3) + fourth + fourth.substr(0, 20), 4,
         "TEM.dbf: the header counted 3 records, the file holds 4; a torn last record of 20 bytes was dropped;",
         sound.substr(0, 4) + "\x04" + sound.substr(5, end3 - 5) + fourth + "\x1A"},
    };
    for (const Case& c : cases) {
        writeBytes(path, c.bytes);
        {
            // A shared open already works with the corrected count and reports the problem, but
            // must not write, since others may have the file open. Its block ends before the
            // exclusive open, which does the repair.
            DbfFile shared = DbfFile::open(path, OpenMode::Shared);
            EXPECT_EQ(shared.recordCount(), c.count) << c.what;
            EXPECT_EQ(shared.repairNote(), c.note + " the file was left as it is (shared use)") << c.what;
        }
        EXPECT_EQ(readBytes(path), c.bytes) << "shared open wrote: " << c.what;

        DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
        EXPECT_EQ(dbf.recordCount(), c.count) << c.what;
        EXPECT_EQ(dbf.repairNote(), c.note + " the file was repaired") << c.what;
        std::string after = readBytes(path);
        after.replace(1, 3, sound.substr(1, 3)); // the repair refreshes the date
        EXPECT_EQ(hex(after), hex(c.repaired)) << c.what;
        // The last counted record must be readable: the appended one if it was complete, otherwise
        // the third.
        EXPECT_EQ(dbf.readRecord(dbf.recordCount()), c.count == 4 ? fourth : topicRecord(3, "topic 3", 0));
    }

    // Without its EOF marker the table is sound: nothing to repair.
    writeBytes(path, sound.substr(0, end3));
    DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
    EXPECT_EQ(dbf.recordCount(), 3u);
    EXPECT_TRUE(dbf.repairNote().empty());
    dbf.appendRecord(fourth);
    EXPECT_EQ(readBytes(path).size(), end3 + kTopicRecord + 1);
    EXPECT_EQ(readBytes(path).back(), '\x1A');
}

TEST_F(DbfFileTest, ExclusiveTableRefusesASecondOpener)
{
    auto path = makeTopics(1);
    // Stays open through the check; the refusal must come even though the second open asks only
    // for shared use.
    DbfFile dbf = DbfFile::open(path, OpenMode::Exclusive);
    EXPECT_EQ(errorOf([&] { DbfFile::open(path, OpenMode::Shared); }),
              "TEM.dbf: the file is in use by another program");
}

// The sample tables come from another FoxPro-compatible engine; their values
// are listed in the samples' README.
class DbfSampleTest : public TempDirTest {
protected:
    // Copies the table first because it is opened for exclusive use, in which a table may be
    // written. The copy keeps the sample's name.
    DbfFile openSample(const char* name)
    {
        std::filesystem::copy_file(std::filesystem::path(LINVORA_SAMPLES_DIR) / name, dir / name);
        return DbfFile::open(dir / name, OpenMode::Exclusive);
    }
    static std::string field(const DbfFile& dbf, const std::string& raw, const char* name)
    {
        // The name must be a field of the table, since a result of -1 is not caught here. The
        // field offset already counts the deletion flag, so it applies directly to the raw record.
        const FieldDef& f = dbf.fields()[size_t(dbf.fieldIndex(name))];
        return raw.substr(f.offset, f.length);
    }
    // Removes only the padding on the right; leading spaces belong to the value.
    static std::string trimmed(std::string s)
    {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

TEST_F(DbfSampleTest, TopicTable)
{
    DbfFile dbf = openSample("TEM.dbf");
    EXPECT_EQ(dbf.headerLength(), 130) << "written with a pad byte";
    EXPECT_TRUE(dbf.structuralCdx());
    EXPECT_EQ(dbf.languageDriver(), 0);
    ASSERT_EQ(dbf.recordCount(), 5u);
    EXPECT_TRUE(dbf.repairNote().empty());
    // The names are Windows-1251 bytes and are compared raw, since the table's mark of 0 names no
    // code page.
    struct Row {
        double id;
        const char* name;
        double parent;
        bool deleted;
    } rows[] = {
        {1, "\xCD\xEE\xE2\xEE\xF1\xF2\xE8", 0, false},
        {2, "\xCD\xE0\xF3\xEA\xE0", 0, false},
        {3, "\xD4\xE8\xE7\xE8\xEA\xE0", 2, false},
        {-2147483648.0, "Big id", 2, false},
        {5, "\xD3\xE4\xE0\xEB\xB8\xED\xED\xE0\xFF", 1, true},
    };
    for (uint32_t r = 1; r <= 5; ++r) {
        const Row& row = rows[r - 1];
        std::string raw = dbf.readRecord(r);
        EXPECT_EQ(raw[0], row.deleted ? '*' : ' ') << r;
        EXPECT_EQ(parseNumber(field(dbf, raw, "INID")), row.id) << r;
        EXPECT_EQ(trimmed(field(dbf, raw, "INNAME")), row.name) << r;
        EXPECT_EQ(parseNumber(field(dbf, raw, "PREIN")), row.parent) << r;
        // Building the record again from its values must give the same 73 bytes, which also fixes
        // the alignment and padding that the trimmed comparisons above pass over.
        EXPECT_EQ(raw, topicRecord(row.id, row.name, row.parent, row.deleted)) << "our encoding matches theirs";
    }
}

TEST_F(DbfSampleTest, TypeAndLinkTables)
{
    DbfFile types = openSample("TYPE.dbf");
    ASSERT_EQ(types.recordCount(), 3u);
    const char* names[] = {"\xC2\xE5\xE1\x2D\xF1\xF2\xF0\xE0\xED\xE8\xF6\xE0",
                           "\xDD\xEB\xE5\xEA\xF2\xF0\xEE\xED\xED\xE0\xFF\x20\xEF\xEE\xF7\xF2\xE0",
                           "\xCE\xF7\xE5\xED\xFC\x20\xE4\xEB\xE8\xED\xED\xEE\xE5\x20\xED\xE0\xE7\xE2\xE0\xED\xE8"
                           "\xE5\x20\xF2\xE8\xEF\xE0\x20\xF1\xF1\xFB\xEB\xEA\xE8"};
    // Compared as text, so the ids must stand at the left of their field.
    const char* ids[] = {"1", "2", "10"};
    const char* prefixes[] = {"", "mailto:", "http://"};
    for (uint32_t r = 1; r <= 3; ++r) {
        std::string raw = types.readRecord(r);
        EXPECT_EQ(trimmed(field(types, raw, "TYPE_ID")), ids[r - 1]);
        EXPECT_EQ(trimmed(field(types, raw, "TYPE_NAME")), names[r - 1]);
        EXPECT_EQ(trimmed(field(types, raw, "TYPRPRESTR")), prefixes[r - 1]);
    }

    DbfFile links = openSample("URLIN.dbf");
    ASSERT_EQ(links.recordCount(), 12u);
    const double topics[] = {1, 2, 3, -2147483648.0};
    for (uint32_t i = 1; i <= 12; ++i) {
        std::string raw = links.readRecord(i);
        // The index comes down to i % 4, so record 1 has topic 2 and record 4 has topic 1, the
        // same rows that the index tests expect for URLIN.
        EXPECT_EQ(parseNumber(field(links, raw, "TEM_ID")), topics[(i % 4 + 1) - 1]) << i;
        EXPECT_EQ(parseNumber(field(links, raw, "URL_ID")), double(i % 5 + 1)) << i;
        EXPECT_EQ(raw[0], i == 7 ? '*' : ' ') << i;
    }
}

// Two handles share a table and each may append. The count a handle remembers can be out of date,
// so an append has to take the count from the file before it picks a position.
TEST_F(DbfFileTest, SharedAppendGoesAfterRecordsAnotherWriterAppended)
{
    auto path = makeTopics(2);
    DbfFile ours = DbfFile::open(path, OpenMode::Shared);
    {
        DbfFile theirs = DbfFile::open(path, OpenMode::Shared);
        theirs.appendRecord(topicRecord(3, "theirs", 0));
    }
    // The older handle still sees 2 records; its own append then returns 4, not 3, and makes the
    // other writer's record readable through it.
    EXPECT_EQ(ours.recordCount(), 2u);
    EXPECT_EQ(ours.appendRecord(topicRecord(4, "ours", 0)), 4u);
    EXPECT_EQ(ours.readRecord(3), topicRecord(3, "theirs", 0));
    std::string b = readBytes(path);
    EXPECT_EQ(hex(b.substr(4, 4)), "04000000");
    EXPECT_EQ(b.size(), kTopicHeader + 4 * kTopicRecord + 1);

    // Another program holds the header lock while it appends: our append
    // waits for it and goes after that program's record, however the two
    // happen to be scheduled.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A separate process is needed because fcntl locks belong to a process and do not conflict
    // within one. The pipe makes the parent wait until the child holds the lock.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // The locked byte lies far beyond the data, which fcntl allows. It has to be the same byte
        // that DbfFile locks when it appends, or the two writers would not see each other.
        lock.l_start = 0x7FFFFFFE;
        lock.l_len = 1;
        if (fcntl(fd, F_SETLK, &lock) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        // Holds the lock long enough for the parent to run into it before anything has been
        // written.
        usleep(100 * 1000);
        // Writes record 5 by hand at offset 421, over the EOF marker, and only then raises the
        // count, so the header never counts a record that is not there yet.
        std::string record = topicRecord(5, "other program", 0);
        unsigned char count[4];
        writeLE32(count, 5);
        (void)!pwrite(fd, record.data(), record.size(), off_t(kTopicHeader + 4 * kTopicRecord));
        (void)!pwrite(fd, count, 4, 4);
        // Ends the child without running the rest of the test program; its lock is released with
        // it, which lets the parent's append go on.
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The result 6 shows that the append read the count after getting the lock. With the earlier
    // count of 4 it would have returned 5 and overwritten the other program's record.
    EXPECT_EQ(ours.appendRecord(topicRecord(6, "ours again", 0)), 6u);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 0 means that the child did get the lock. Its writes are not checked there; reading
    // record 5 below proves them.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ours.readRecord(5), topicRecord(5, "other program", 0));
    EXPECT_EQ(ours.readRecord(6), topicRecord(6, "ours again", 0));
    close(ready[0]);
    close(ready[1]);
}
