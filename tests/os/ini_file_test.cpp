/*
 * Fixes the rules by which an ini file is read and rewritten, mostly by comparing the complete
 * bytes of the file after a write. Each test has its own directory and a path to a file that does
 * not exist until the test or a write creates it. Reading never reports an error but answers with
 * the caller's default, while a failed write throws OsError and must leave the old contents and no
 * temporary file. An IniFile made before its file still sees what is written there later.
 */
#include "os/ini_file.h"
#include "os/os_error.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::readBytes;
using testsupport::writeBytes;

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir{"linvora-os"};
    // Must follow dir, because members are initialised in the order of their declaration and this
    // one asks dir for its path.
    std::string file = dir.path("vyx.ini");
};

TEST_F(IniFileTest, ReadsIntegersAsTheProfileRulesSay)
{
    struct Case {
        const char* value;
        int expected;
    };
    // 200 is the default passed below, so it marks a value that was rejected; no accepted value
    // equals it. Hexadecimal example: 0x64 is 6 * 16 + 4 = 100. The lowest int is written as a
    // difference because 2147483648 alone does not fit an int.
    const Case cases[] = {
        {"150", 150},
        {"  77  ", 77},         // blanks around the value are not part of it
        {"-12", -12},
        {"+5", 5},
        {"0x64", 100},
        {"0X1f", 31},
        {"0x0", 0},
        {"0xFFFFFFFF", -1},     // hexadecimal gives the number's 32 bits
        {"0x100000000", 200},   // more than 32 bits
        {"0x", 200},            // needs at least one more character
        {"0xg1", 200},
        {"0x 5", 200},
        {"", 200},
        {"abc", 200},
        {"12px", 200},          // the value must be a number as a whole
        {"1 2", 200},
        {"-", 200},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 200},    // out of range
        {"3.5", 200},
    };
    for (const Case& c : cases) {
        writeBytes(file, std::string("[Grid]\n0=") + c.value + "\n");
        EXPECT_EQ(os::IniFile(file).readInteger("Grid", "0", 200), c.expected) << "value '" << c.value << "'";
    }
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault)
{
    // Made while the file is missing and used again after it is written, so the absence must not
    // be remembered.
    os::IniFile ini(file);
    EXPECT_EQ(ini.readInteger("Grid", "0", 200), 200);
    EXPECT_FALSE(std::filesystem::exists(file)) << "reading must not create the file";

    writeBytes(file, "[Other]\n0=5\n[Grid]\n1=7\n");
    // The key exists, but under [Other]; a search must not run across section borders.
    EXPECT_EQ(ini.readInteger("Grid", "0", 200), 200);
    EXPECT_EQ(ini.readInteger("Missing", "1", 200), 200);
    EXPECT_EQ(ini.readInteger("Grid", "1", 200), 7);

    // A folder in the file's place counts as unreadable and gives the default as well.
    std::filesystem::create_directory(dir.path("adir"));
    EXPECT_EQ(os::IniFile(dir.path("adir")).readInteger("Grid", "0", 200), 200);
}

TEST_F(IniFileTest, NamesIgnoreLetterCaseAndTheFirstOfTwinsCounts)
{
    writeBytes(file,
               "; settings\n"
               "  [ grid ]  \n"
               "Width = 10\n"
               "width=20\n"
               "; 0=99\n"
               "noequals\n"
               "[GRID]\n"
               "other=30\n");
    os::IniFile ini(file);
    // Blanks inside the brackets and around the key are ignored, and the first of the two widths
    // wins.
    EXPECT_EQ(ini.readInteger("Grid", "WIDTH", 0), 10);
    EXPECT_EQ(ini.readInteger("Grid", "other", 0), 0) << "only the first section of a name counts";
    EXPECT_EQ(ini.readInteger("Grid", "; 0", 0), 0) << "a comment is no key";
    // A line without an equals sign is no entry, so even its exact text finds nothing.
    EXPECT_EQ(ini.readString("grid", "noequals", "none"), "none");
}

TEST_F(IniFileTest, CreatingTheObjectDoesNotTouchTheFile)
{
    os::IniFile ini(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(ini.fileName(), file);
}

TEST_F(IniFileTest, WritingANewFileKeepsTheOrderOfWrites)
{
    os::IniFile ini(file);
    ini.writeInteger("Grid", "2", 200);
    ini.writeInteger("Grid", "1", 147);
    ini.writeInteger("Grid", "0", -3);
    // Keys stay in the order they were written, not sorted, and a new file gets \n line ends.
    EXPECT_EQ(readBytes(file), "[Grid]\n2=200\n1=147\n0=-3\n");
    EXPECT_EQ(ini.readInteger("Grid", "0", 200), -3);
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLine)
{
    // The sample mixes what a rewrite could damage: \r\n ends, comments, indented keys, junk,
    // blank lines and a last line without an end.
    writeBytes(file,
               "; kept comment\r\n"
               "[First]\r\n"
               "a=1\r\n"
               "\r\n"
               "[grid]\r\n"
               "  0 = 0x64 \r\n"
               "junk line\r\n"
               "9=9\r\n"
               "\r\n"
               "[Last]\r\n"
               "z=26");
    os::IniFile ini(file);
    ini.writeInteger("Grid", "0", 120);   // replaced in place, key spelling kept
    ini.writeInteger("GRID", "1", 130);   // new key after the section's last entry
    ini.writeInteger("New", "2", 140);    // new section at the end
    ini.writeInteger("Last", "z", 1);     // a last line without terminator
    // In "  0 = 0x64 " all up to the equals sign stays and the rest is replaced, blanks included,
    // giving "  0 =120". The new key 1 lands after 9=9 and before the blank line that closes the
    // section. Added lines take the file's \r\n, the last line gains its missing end, and a blank
    // line sets off the new section.
    EXPECT_EQ(readBytes(file),
              "; kept comment\r\n"
              "[First]\r\n"
              "a=1\r\n"
              "\r\n"
              "[grid]\r\n"
              "  0 =120\r\n"
              "junk line\r\n"
              "9=9\r\n"
              "1=130\r\n"
              "\r\n"
              "[Last]\r\n"
              "z=1\r\n"
              "\r\n"
              "[New]\r\n"
              "2=140\r\n");
    EXPECT_EQ(ini.readInteger("grid", "0", 0), 120);
    EXPECT_EQ(ini.readInteger("grid", "1", 0), 130);
}

TEST_F(IniFileTest, WriteFailureNamesTheFileAndLeavesNoTrace)
{
    // A settings path that names a folder holding a file: it can be neither
    // read as a file nor replaced.
    std::filesystem::create_directory(dir.path("busy.ini"));
    writeBytes(dir.path("busy.ini/inside"), "x");
    // The first path fails because its folder does not exist, the second because a folder that is
    // not empty stands there.
    const std::string paths[] = {dir.path("no-such-dir/vyx.ini"), dir.path("busy.ini")};
    for (const std::string& path : paths) {
        try {
            os::IniFile(path).writeInteger("Grid", "0", 1);
            ADD_FAILURE() << "no error for " << path;
        } catch (const os::OsError& e) {
            // The message is compared as a whole, so callers can show it with the full path.
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
    }
    // Counts only the top level, where busy.ini must be the sole entry; the missing folder must
    // not have been created either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST_F(IniFileTest, WriteIntoAReadOnlyFolderFailsAndKeepsTheFile)
{
    // Root passes permission checks, so the write would succeed and the test would fail for no
    // reason.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    writeBytes(file, "[Grid]\n0=5\n");
    ::chmod(dir.path().c_str(), 0555);
    // The file itself is still writable. Only the folder refuses new entries, so the error shows
    // that a write depends on the folder too. Its mode is set back before the checks.
    EXPECT_THROW(os::IniFile(file).writeInteger("Grid", "0", 6), os::OsError);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readBytes(file), "[Grid]\n0=5\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST_F(IniFileTest, AnUnreadableFileIsNeverOverwritten)
{
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    writeBytes(file, "[Keep]\nsecret=1\n");
    ::chmod(file.c_str(), 0200);
    // Mode 0200 allows writing but not reading, and reading falls back to the default.
    EXPECT_EQ(os::IniFile(file).readInteger("Keep", "secret", 7), 7);
    // The write must fail although the mode permits it: the old lines could not be read, so a
    // rewrite would lose them.
    EXPECT_THROW(os::IniFile(file).writeInteger("Grid", "0", 6), os::OsError);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(readBytes(file), "[Keep]\nsecret=1\n");
}

TEST_F(IniFileTest, WritingKeepsTheFileModeAndASymbolicLink)
{
    writeBytes(file, "[Grid]\n0=5\n");
    ::chmod(file.c_str(), 0640);
    std::string link = dir.path("link.ini");
    std::filesystem::create_symlink(file, link);
    // Writing through the link must change its target; replacing the path itself would turn the
    // link into a regular file.
    os::IniFile(link).writeInteger("Grid", "0", 6);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readBytes(file), "[Grid]\n0=6\n");
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The mask drops the file type bits. Mode 0640 differs from the usual 0644 and 0600 of new
    // files, so a replacement that did not copy the mode would show.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
