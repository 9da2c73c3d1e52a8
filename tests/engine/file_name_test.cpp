/*
 * Checks how a table and its companion files are found when names differ in letter case: findFile
 * picks the name as it is on disk, and companionFile derives a sibling from that path.
 */
#include "engine/file_name.h"

#include "file_test_support.h"

using namespace engine;
using filetest::TempDirTest;
using filetest::writeBytes;

class FileNameTest : public TempDirTest {};

TEST_F(FileNameTest, FindsTablesWhateverTheLetterCase)
{
    writeBytes(dir / "tem.DBF", "x");
    writeBytes(dir / "TEM.CDX", "x");
    writeBytes(dir / "tem.fpt", "x");

    auto table = findFile(dir, "TEM.dbf");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->filename(), "tem.DBF");
    EXPECT_EQ(companionFile(*table, ".CDX").filename(), "TEM.CDX");
    EXPECT_EQ(companionFile(*table, ".FPT").filename(), "tem.fpt");
    EXPECT_FALSE(findFile(dir, "TEMX.dbf"));
    EXPECT_FALSE(findFile(dir / "missing", "TEM.dbf"));
}

TEST_F(FileNameTest, ExactNameWinsOverOtherCases)
{
    // This needs a file system that tells letter case apart; elsewhere the second write would land
    // in the first file.
    writeBytes(dir / "urls.DBF", "x");
    writeBytes(dir / "URLS.dbf", "x");
    EXPECT_EQ(findFile(dir, "URLS.dbf")->filename(), "URLS.dbf");
    EXPECT_EQ(findFile(dir, "urls.DBF")->filename(), "urls.DBF");
}

TEST_F(FileNameTest, MissingCompanionTakesTheCaseOfTheTableExtension)
{
    // None of these files exists, so there is no name on disk to take over.
    struct Case {
        const char* table;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"TYPE.DBF", ".CDX", "TYPE.CDX"},
        {"TEM.dbf", ".CDX", "TEM.cdx"},
        {"urls.DBF", ".fpt", "urls.FPT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(companionFile(dir / c.table, c.extension), dir / c.expected) << c.table;
}
