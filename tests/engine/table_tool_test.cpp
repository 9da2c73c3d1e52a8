// linvora-catalogue run as a program on a temporary directory.
#include "engine/dbf_file.h"
#include "engine/table.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace engine;
using namespace tabletest;

namespace {

// Runs the catalogue program through the shell and judges it by its exit status and its text. Each
// test first lets init create tables in a temporary directory, then inspects or changes them
// through the library and runs dump or check. Tables that a test opens exclusively live in an
// inner block, so they are closed before the program opens the same files. The error stream is
// folded into the output, which lets the tests look for messages in one string.
struct ToolRun {
    int status;
    std::string out;
};

// A status of -1 means that the shell could not be started or did not exit normally. The arguments
// pass through the shell, so callers must quote paths.
ToolRun tool(const std::string& args)
{
    std::string command = std::string(LINVORA_CATALOGUE_TOOL) + " " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ToolRun r {-1, {}};
    if (!p)
        return r;
    char buf[4096];
    // Reads until the pipe ends, before pclose waits for the program, and appends by count so that
    // zero bytes are kept too.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(CatalogueTool, InitCreatesTheFourTablesWithTheirTagsAndLinkTypes)
{
    TempDir dir;
    const std::string d = "'" + dir.path().string() + "'";
    ASSERT_EQ(tool("init " + d).status, 0);

    // Fields and tags are compared as vectors, so their order counts as well as their names.
    struct Expect {
        const char* file;
        CharType type;
        std::vector<std::string> fields;
        std::vector<std::string> tags;
    } tables[] = {
        {"TEM.dbf", CharType::Ansi, {"INID", "INNAME", "PREIN"}, {"INID", "INNAME"}},
        {"TYPE.DBF", CharType::Ansi, {"TYPE_ID", "TYPE_NAME", "TYPRPRESTR"}, {"TYPE_ID", "TYPE_NAME"}},
        {"URLIN.DBF", CharType::Ansi, {"TEM_ID", "URL_ID"}, {"TEMURL", "TEM_ID", "TEM_URL"}},
        {"urls.DBF", CharType::Oem, {"URL", "NAME", "DESCR", "ADRESTYPE", "URL_ID"}, {"URL", "URL_ID", "NAME", "ADRESTYPE"}},
    };
    for (const Expect& e : tables) {
        ASSERT_TRUE(std::filesystem::exists(dir.path() / e.file)) << e.file;
        Table t = Table::open(dir.path(), e.file, {OpenMode::Shared, e.type});
        std::vector<std::string> fields, tags;
        for (const FieldDef& f : t.fields())
            fields.push_back(f.name);
        for (const TagInfo& tag : t.tags())
            tags.push_back(tag.name);
        EXPECT_EQ(fields, e.fields) << e.file;
        EXPECT_EQ(tags, e.tags) << e.file;
    }
    Table urlin = Table::open(dir.path(), "URLIN.DBF", {OpenMode::Shared, CharType::Ansi});
    // Two STR(...,11) parts side by side give a key of 22 bytes.
    EXPECT_EQ(urlin.tags()[0].keyLength, 22);

    ToolRun types = tool("dump " + d + " TYPE");
    EXPECT_EQ(types.status, 0);
    // A live row has an empty DELETED column, hence the leading comma.
    EXPECT_EQ(types.out, "DELETED,TYPE_ID,TYPE_NAME,TYPRPRESTR\r\n"
                         ",1,Веб-страница,\r\n"
                         ",2,Электронная почта,mailto:\r\n");
    EXPECT_EQ(tool("check " + d).status, 0);

    // A directory holding any of the tables, in any case, is refused untouched.
    TempDir other;
    Table::create(other.path(), "type.dbf", {{"X", FieldType::Character, 1, 0}}, {}, CharType::Ansi);
    ToolRun refused = tool("init '" + other.path().string() + "'");
    EXPECT_NE(refused.status, 0);
    // The message must spell the file as it stands in the directory, not as init would name it.
    EXPECT_NE(refused.out.find("type.dbf"), std::string::npos) << refused.out;
    // TEM.dbf clashes with nothing here, so its absence shows that the refusal comes before any
    // table is created.
    EXPECT_FALSE(std::filesystem::exists(other.path() / "TEM.dbf"));
}

TEST(CatalogueTool, DumpQuotesLikeRfc4180AndMarksDeletedRowsInTagOrder)
{
    TempDir dir;
    const std::string d = "'" + dir.path().string() + "'";
    ASSERT_EQ(tool("init " + d).status, 0);
    {
        Table urls = Table::open(dir.path(), "urls.DBF", {OpenMode::Exclusive, CharType::Oem});
        auto add = [&](const char* url, const char* name, const char* memo, double id) {
            std::string raw = urls.blankRecord();
            urls.setText(raw, urls.fieldIndex("URL"), url);
            urls.setText(raw, urls.fieldIndex("NAME"), name);
            urls.setText(raw, urls.fieldIndex("ADRESTYPE"), "1");
            urls.setNumber(raw, urls.fieldIndex("URL_ID"), id);
            return urls.append(raw, {{urls.fieldIndex("DESCR"), memo}});
        };
        // The comma, the line break and the quotes each force a field to be quoted.
        add("b.org", "Имя, с запятой", "строка 1\nстрока \"2\"", 2);
        // Appended second but first in URL order, so a dump in record order would fail the
        // comparison.
        uint32_t r = add("a.org", "plain", "", 1);
        urls.setDeleted(r, true);
    }
    ToolRun dump = tool("dump " + d + " urls --order URL");
    EXPECT_EQ(dump.status, 0);
    // Quotes inside a quoted field are doubled, so "2" becomes ""2"" and the closing quote
    // follows. The break inside the memo stays a bare \n while rows end in \r\n.
    EXPECT_EQ(dump.out, "DELETED,URL,NAME,DESCR,ADRESTYPE,URL_ID\r\n"
                        "*,a.org,plain,,1,1\r\n"
                        ",b.org,\"Имя, с запятой\",\"строка 1\nстрока \"\"2\"\"\",1,2\r\n");
    EXPECT_NE(tool("dump " + d + " urls --order NOSUCH").status, 0);
}

TEST(CatalogueTool, CheckReportsAnIndexThatDisagreesWithTheRecords)
{
    TempDir dir;
    const std::string d = "'" + dir.path().string() + "'";
    ASSERT_EQ(tool("init " + d).status, 0);
    {
        // Appending through DbfFile bypasses the index. init wrote two link types, so the copy
        // becomes record 3 and TYPE.CDX has no entry for it.
        DbfFile dbf = DbfFile::open(dir.path() / "TYPE.DBF", OpenMode::Exclusive);
        dbf.appendRecord(dbf.readRecord(1));
    }
    ToolRun check = tool("check " + d);
    // Exactly 1, which keeps a reported fault apart from the -1 of a program that did not exit
    // normally.
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("TYPE.CDX: tag TYPE_ID: has no entry for record 3"), std::string::npos) << check.out;
}

} // namespace
