// Tables written by the engine, read back by an independent DBF reader
// (Debian's python3-dbf).
#include "engine/dbf_file.h"
#include "engine/field_codec.h"
#include "engine/memo_file.h"
#include "file_test_support.h"

#include <cstdlib>

using namespace engine;
using filetest::TempDirTest;

namespace {

const char* const kPython = "/usr/bin/python3";

// Blank-pads text to a field's full width, because a DBF record has no separators and one short
// field would shift every field after it. Longer text is cut to the width. The width counts bytes,
// so callers pass text already in the table's code page.
std::string fixed(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

// A number that does not fit is recorded as a test failure without stopping the test. The tightest
// case is -2147483648, whose 11 characters fill an 11-wide field exactly.
std::string number(double v, int length, int decimals)
{
    std::string out;
    EXPECT_TRUE(formatNumber(v, length, decimals, out)) << v;
    return out;
}

// Runs one reader process over all the tables and returns its output, so the order of the names is
// the order of the sections in the expected text. The single quotes keep a path with blanks as one
// argument.
std::string runReader(const std::filesystem::path& dir, const std::vector<std::string>& tables)
{
    std::string command = std::string(kPython) + " " + LINVORA_TEST_SOURCE_DIR + "/dbf_interop_check.py";
    for (const std::string& t : tables)
        command += " '" + (dir / t).string() + "'";
    return filetest::run(command);
}

} // namespace

class DbfInteropTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        std::string probe = std::string(kPython) + " -c 'import dbf' >/dev/null 2>&1";
        // A non-zero status means that either the interpreter or the module is unusable. The test
        // is then skipped, not failed, and its body never runs.
        if (std::system(probe.c_str()) != 0)
            GTEST_SKIP() << "python3-dbf is not installed";
    }
};

// Each table is written in its own inner block, so no table or memo object is still alive when the
// reader opens the files.
TEST_F(DbfInteropTest, EngineTablesReadBackInAnotherReader)
{
    {
        // 1251 text, the extreme ids, a deleted row.
        DbfFile tem = DbfFile::create(dir / "TEM.DBF",
                                      {{"INID", FieldType::Numeric, 11, 0},
                                       {"INNAME", FieldType::Character, 50, 0},
                                       {"PREIN", FieldType::Numeric, 11, 0}},
                                      0xC9, false);
        // Builds a whole record by hand in the order of the field list: 1 byte for the deletion
        // mark, then 11 + 50 + 11, which makes 73 bytes.
        auto row = [&](bool deleted, double id, const std::string& name, double parent) {
            tem.appendRecord(std::string(deleted ? "*" : " ") + number(id, 11, 0) + fixed(name, 50)
                             + number(parent, 11, 0));
        };
        row(false, 1, "\xCD\xEE\xE2\xEE\xF1\xF2\xE8", 0);               // Новости
        row(false, -2147483648.0, "Big id", 2);
        row(false, 2147483647.0, "", 4294967295.0);
        row(true, 5, "\xD3\xE4\xE0\xEB\xB8\xED\xED\xE0\xFF", 1);         // Удалённая
    }
    {
        // Every other kind of field, 866 text.
        DbfFile kinds = DbfFile::create(dir / "KINDS.DBF",
                                        {{"NAME", FieldType::Character, 12, 0},
                                         {"AMOUNT", FieldType::Numeric, 8, 2},
                                         {"RATE", FieldType::Float, 10, 3},
                                         {"OK", FieldType::Logical, 1, 0},
                                         {"WHEN", FieldType::Date, 8, 0}},
                                        0x65, false);
        // Both numbers lie halfway at the last decimal kept and are expected to round away from
        // zero: 2.345 reads back as 2.35 and -0.0005 as -0.001.
        kinds.appendRecord(" " + fixed("\x8F\xE0\xA8\xAC\xA5\xE0", 12) + number(2.345, 8, 2) + number(-0.0005, 10, 3)
                           + "T" + "20260219");                          // Пример
        kinds.appendRecord(" " + fixed("plain", 12) + number(-2.25, 8, 2) + number(1234.5, 10, 3) + "F"
                           + "19991231");
        // In a blank record the reader gives the text field as an empty string but the number,
        // logical and date fields as none.
        kinds.appendRecord(kinds.blankRecord());
    }
    {
        // Memos: none, one block, many blocks, grown (moved), shrunk (in place).
        DbfFile urls = DbfFile::create(dir / "urls.DBF",
                                       {{"URL", FieldType::Character, 100, 0},
                                        {"DESCR", FieldType::Memo, 10, 0},
                                        {"URL_ID", FieldType::Numeric, 11, 0}},
                                       0x65, true);
        MemoFile memo = MemoFile::create(dir / "urls.FPT");
        std::string many;
        for (int i = 0; i < 40; ++i)
            many += "\xA4\xAB\xA8\xAD\xAD\xEB\xA9\x20\xE2\xA5\xAA\xE1\xE2\x20"; // "длинный текст "
        auto row = [&](bool deleted, const std::string& url, uint32_t block, double id) {
            return std::string(deleted ? "*" : " ") + fixed(url, 100) + formatMemoBlock(block) + number(id, 11, 0);
        };
        // Passing block 0 asks for a new memo, and the block number returned must go into the
        // record, since that is the row's only link to its text.
        urls.appendRecord(row(false, "example.org", memo.write(0, ""), 1));
        urls.appendRecord(row(false, "one.example", memo.write(0, "short"), 2));
        urls.appendRecord(row(false, "many.example", memo.write(0, many), 3));
        uint32_t grown = memo.write(0, "first");
        // The text is 63 bytes, so it outgrows a 64-byte block only together with the eight-byte
        // header of an FPT memo. The result is assigned again because the memo may have moved.
        grown = memo.write(grown, "first, then rewritten longer than one block of sixty-four bytes");
        urls.appendRecord(row(false, "grown.example", grown, 4));
        uint32_t shrunk = memo.write(0, std::string(150, 'x'));
        EXPECT_EQ(memo.write(shrunk, "small now"), shrunk);
        urls.appendRecord(row(true, "deleted.example", shrunk, 5));
        // Records count from 1, so this replaces the example.org row, whose memo was empty until
        // now.
        urls.writeRecord(1, row(false, "example.org", memo.write(0, "\x8F\xE0\xA8\xAC\xA5\xE0"), 1));
    }

    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "длинный текст ";
    // The count in each heading includes deleted rows, which are marked with an asterisk. The last
    // blank of the long memo is cut here because the reader's output does not show it.
    const std::string expected =
        "table TEM.DBF cp1251 4\n"
        " |n:1|s:Новости|n:0\n"
        " |n:-2147483648|s:Big id|n:2\n"
        " |n:2147483647|s:|n:4294967295\n"
        "*|n:5|s:Удалённая|n:1\n"
        "table KINDS.DBF cp866 3\n"
        " |s:Пример|n:2.35|n:-0.001|l:T|d:2026-02-19\n"
        " |s:plain|n:-2.25|n:1234.5|l:F|d:1999-12-31\n"
        " |s:|none|none|none|none\n"
        "table urls.DBF cp866 5\n"
        " |s:example.org|s:Пример|n:1\n"
        " |s:one.example|s:short|n:2\n"
        " |s:many.example|s:" + many.substr(0, many.size() - 1) + "|n:3\n"
        " |s:grown.example|s:first, then rewritten longer than one block of sixty-four bytes|n:4\n"
        "*|s:deleted.example|s:small now|n:5\n";
    EXPECT_EQ(runReader(dir, {"TEM.DBF", "KINDS.DBF", "urls.DBF"}), expected);
}
