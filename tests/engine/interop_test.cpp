// Catalogue tables written by the engine, read by independent xBase software
// from Debian: every CDX tag through Perl's XBase::Index (walk and seeks),
// the DBF and FPT contents through pgdbf. Each table is checked as first
// filled, after changes made row by row, and after a pack.
#include "engine/file_name.h"
#include "engine/table.h"
#include "tests/engine/file_test_support.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace engine;
using filetest::run;

namespace {

bool haveCommand(const std::string& probe)
{
    // The probe runs in the shell with its output discarded, and nothing but exit status 0 counts
    // as found.
    return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::filesystem::path& p)
{
    // The quotes keep a path with blanks in one piece for the shell, so the path itself must not
    // hold a single quote.
    return "'" + p.string() + "'";
}

// pgdbf drops the trailing blanks of text and memo fields alike.
std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// "" when the texts are equal, else their first differing line.
std::string firstDifference(const std::string& got, const std::string& expected)
{
    size_t line = 1, a = 0, b = 0;
    while (a < got.size() || b < expected.size()) {
        size_t ea = got.find('\n', a), eb = expected.find('\n', b);
        std::string la = got.substr(a, ea == std::string::npos ? std::string::npos : ea - a);
        std::string lb = expected.substr(b, eb == std::string::npos ? std::string::npos : eb - b);
        if (la != lb || (ea == std::string::npos) != (eb == std::string::npos))
            return "line " + std::to_string(line) + ": got '" + la + "', expected '" + lb + "'";
        // Neither text has another newline, so both are used up. Going on would add 1 to npos,
        // which wraps to 0 and restarts the comparison at the top.
        if (ea == std::string::npos)
            break;
        a = ea + 1, b = eb + 1, ++line;
    }
    return "";
}

// pgdbf writes COPY text: the usual backslash escapes.
std::string copyEscaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // The backslash has to be escaped too, or a backslash followed by the letter t would look
        // like an escaped tab. Working on the source characters one by one keeps the added
        // backslashes from being doubled again.
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// pgdbf's data line for a row that is not deleted: fields by tabs.
std::string copyLine(const std::vector<std::string>& values)
{
    std::string out;
    // Blanks are trimmed before escaping. An empty value still gets its tab, so the number of
    // columns stays the same.
    for (size_t f = 0; f < values.size(); ++f)
        out += (f ? "\t" : "") + copyEscaped(rtrim(values[f]));
    return out + "\n";
}

// What read_cdx.pl is to find, per tag of `t`: the entries in the order of
// (key bytes, record number), each with its key (hex for character tags, the
// field's number, as `numberOf` gives it, for numeric ones). Checks first
// that our own walk gives this order.
std::string tagListing(const Table& t, const std::filesystem::path& cdx, int minLevels,
                       const std::function<std::string(uint32_t recno, int field)>& numberOf)
{
    tabletest::expectSound(t);
    std::string out;
    for (size_t i = 0; i < t.tags().size(); ++i) {
        const TagInfo& tag = t.tags()[i];
        const bool numeric = tag.keyType == KeyType::Numeric;
        // A numeric tag must have a bare field name as its key expression, because the field is
        // looked up by it. Character tags may be computed, such as STR(TEM_ID,11)+STR(URL_ID,11),
        // and take their bytes from keyOf instead.
        const int field = numeric ? t.fieldIndex(tag.keyExpression) : -1;
        // The head line of a tag gives the index path, the tag name, N or C, the key length and
        // the least number of levels. Its entries follow, one to a line.
        out += "tag " + cdx.string() + " " + tag.name + (numeric ? " N " : " C ") + std::to_string(tag.keyLength)
               + " " + std::to_string(minLevels) + "\n";
        for (uint32_t recno : tabletest::expectedOrder(t, int(i)))
            out += std::to_string(recno) + " "
                   + (numeric ? numberOf(recno, field) : filetest::hex(t.keyOf(int(i), t.readRecord(recno)))) + "\n";
    }
    return out;
}

// read_cdx.pl's report when every tag of `t` is read as expected.
std::string allTagsRead(const Table& t)
{
    std::string out;
    // The count includes deleted rows: deleting marks a record, and its keys stay in the tags
    // until a pack.
    for (const TagInfo& tag : t.tags())
        out += "ok " + tag.name + " " + std::to_string(t.recordCount()) + "\n";
    return out;
}

// Every table below, once filled, has enough rows that each of its tags is a
// root over several leaves at least.
const int kMinLevels = 2;

// One table and what it should hold: every row as field texts (numbers as
// their decimal text, memos as their text), all UTF-8.
struct Row {
    std::vector<std::string> values;
    // A deleted row stays in the list, since its record keeps its number until the table is
    // packed.
    bool deleted = false;
};

// Applies each change to a table and to a copy of its rows in memory, so that the expected
// contents do not come from the table under test. Record n is rows[n - 1]. Changes to rows must go
// through the methods here, or the two drift apart.
class Mirror {
public:
    Mirror(const std::filesystem::path& dir, std::string file, CharType charType, std::vector<FieldDef> fields,
           std::vector<TagDef> tags)
        : m_dir(dir), m_file(std::move(file)), m_charType(charType), m_fields(std::move(fields))
    {
        // The members are passed on because `fields` has been moved from by now.
        Table::create(dir, m_file, m_fields, tags, charType);
        open();
    }
    void open() { table = Table::open(m_dir, m_file, {OpenMode::Exclusive, m_charType}); }
    // Replacing the table with an empty one lets go of the open one, so that the peers read files
    // this process no longer holds.
    void close() { table = Table(); }

    uint32_t append(std::vector<std::string> values)
    {
        Row row{std::move(values), false};
        std::string raw = table.blankRecord();
        Table::MemoValues memos = fill(raw, row, nullptr);
        rows.push_back(row);
        uint32_t recno = table.append(raw, memos);
        // The row was pushed before the table was asked to append, so the new record number must
        // equal the row count: 1 for the first.
        EXPECT_EQ(recno, rows.size());
        return recno;
    }
    void update(uint32_t recno, size_t field, const std::string& value)
    {
        Row& row = rows.at(recno - 1);
        // The copy must be taken before the value changes, as fill compares against it to find the
        // memos that differ.
        Row before = row;
        row.values.at(field) = value;
        // Starting from the stored record keeps what fill does not set: the deletion mark and the
        // pointers of unchanged memos.
        std::string raw = table.readRecord(recno);
        Table::MemoValues memos = fill(raw, row, &before);
        table.update(recno, raw, memos);
    }
    void setDeleted(uint32_t recno, bool deleted)
    {
        rows.at(recno - 1).deleted = deleted;
        table.setDeleted(recno, deleted);
    }
    void pack()
    {
        table.pack();
        // The remaining rows close up in their old order and so take the numbers the packed
        // records should have. With row 2 of 3 deleted, row 3 becomes row 2.
        std::erase_if(rows, [](const Row& r) { return r.deleted; });
    }

    const std::string& file() const { return m_file; }
    // The name is looked up on each call, since its case follows the file on disk or else the
    // table's extension: urls.DBF goes with urls.CDX.
    std::filesystem::path cdxPath() const { return companionFile(m_dir / m_file, ".CDX"); }
    std::filesystem::path fptPath() const { return companionFile(m_dir / m_file, ".FPT"); }
    bool hasMemo() const
    {
        for (const FieldDef& f : m_fields)
            if (f.type == FieldType::Memo)
                return true;
        return false;
    }
    const char* codePage() const { return m_charType == CharType::Oem ? "cp866" : "cp1251"; }

    std::string listing() const
    {
        // An empty table has no keys to spread over several leaves, so no least depth is asked of
        // it.
        return tagListing(table, cdxPath(), rows.empty() ? 0 : kMinLevels,
                          [&](uint32_t recno, int field) { return rows[recno - 1].values.at(size_t(field)); });
    }
    std::string copyLines() const
    {
        std::string out;
        // Deleted rows are left out here although listing() includes them: pgdbf skips such
        // records, while their index entries remain.
        for (const Row& row : rows)
            if (!row.deleted)
                out += copyLine(row.values);
        return out;
    }

    Table table;
    std::vector<Row> rows;

private:
    // Writes the row's fields into `raw` and returns the memo texts the table still has to store.
    // With `before` null, as for an append, each memo is returned, even an empty one; otherwise
    // those whose text changed. Memo pointers in `raw` are left alone here.
    Table::MemoValues fill(std::string& raw, const Row& row, const Row* before) const
    {
        Table::MemoValues memos;
        for (size_t f = 0; f < m_fields.size(); ++f) {
            const std::string& v = row.values.at(f);
            switch (m_fields[f].type) {
            case FieldType::Memo:
                if (!before || before->values[f] != v)
                    memos.push_back({int(f), v});
                break;
            case FieldType::Numeric:
                // stod throws on empty text, so a numeric value must be given as a number such as
                // "0".
                table.setNumber(raw, int(f), std::stod(v));
                break;
            default:
                table.setText(raw, int(f), v);
            }
        }
        return memos;
    }

    std::filesystem::path m_dir;
    std::string m_file;
    CharType m_charType;
    std::vector<FieldDef> m_fields;
};

std::string num(double v)
{
    char buf[32];
    // This format never uses an exponent, so 99999999999 comes out digit by digit, as the field
    // stores it.
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

// The empty word gives keys made of blanks alone, and "Наука" is a prefix of another word, so the
// padding decides their order. In code page 1251 Ё and ё lie outside the run of the other letters,
// which sets byte order apart from alphabetical order.
const std::vector<std::string> kWords1251 = {
    "Новости", "Наука", "Наука и жизнь", "Физика", "Ёлки", "ёжик", "Алгебра", "Яблоко", "Щука",
    "Big id", "Эхо", "Юла", "Жук", "Царь", "",
};
// In code page 866 the small letters are split into two runs, with Ё and ё after the second, so
// byte order differs from the alphabet here too.
const std::vector<std::string> kWords866 = {
    "Пример", "Пример ссылки", "Почта автора", "Zeta", "alpha", "Ёж", "ёлка", "Удалённая ссылка",
    "Яндекс", "Щит", "Эра", "Юг", "я", "",
};
// 99999999999 and, with its sign, -9999999999 fill an 11-character field exactly. The tests pick
// entries by position, such as kIds[3] for -1 and kIds[20] for 13, so new values belong at the
// end.
const std::vector<double> kIds = {
    -2147483648.0, 4294967295.0, 2147483647.0, -1, 0, 1, 2, 3, -12, 12, 100, -100, 5, 99999999999.0,
    -9999999999.0, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
    31, 32,
};

std::string longText(int repeats)
{
    // Each line ends in a newline, which gives the escaping work to do. As single bytes, 30
    // repeats make 740 and 40 make 990, so replacing the one by the other needs more blocks.
    std::string s;
    for (int i = 0; i < repeats; ++i)
        s += "длинный текст, строка " + std::to_string(i) + "\n";
    return s;
}

class InteropTest : public filetest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A skip in SetUp also keeps the test body from running, so a machine without the peers
        // reports skipped tests and not failures.
        if (!haveCommand("perl -MXBase::Index -e 1"))
            GTEST_SKIP() << "Perl's XBase::Index (libdbd-xbase-perl) is not installed";
        if (!haveCommand("command -v pgdbf"))
            GTEST_SKIP() << "pgdbf is not installed";
    }

    // XBase::Index walks and seeks every tag as `listing` says.
    void expectTagsRead(const std::string& name, const std::string& listing, const std::string& report)
    {
        // The listing is too long for a command line, so the script gets it as a file named after
        // the table.
        const std::filesystem::path file = dir / (name + ".expected");
        filetest::writeBytes(file, listing);
        const std::string perl = run("perl " LINVORA_TEST_SOURCE_DIR "/interop/read_cdx.pl " + quoted(file));
        // run() collects the error stream as well, so a warning from Perl shows up as a difference
        // too.
        if (std::string d = firstDifference(perl, report); !d.empty())
            ADD_FAILURE() << "XBase::Index: " << d;
    }
    // pgdbf gives these data lines for the table (and its memo file).
    void expectContentRead(const std::filesystem::path& dbf, const std::filesystem::path& fpt, const char* codePage,
                           const std::string& lines)
    {
        // The code page lets pgdbf turn the stored bytes into UTF-8, the form in which the rows
        // are kept.
        std::string command = std::string("pgdbf -s ") + codePage;
        if (!fpt.empty())
            command += " -m " + quoted(fpt);
        std::string sql = run(command + " " + quoted(dbf));
        // The data lies between the \COPY line and the line holding just "\.". `begin` is the
        // newline ending the first and `end` the newline before the second, so the slice keeps the
        // newline of the last row. For an empty table both are the same newline and the slice is
        // empty. No data row can pass for the end mark, because backslashes in values are doubled.
        const size_t copy = sql.find("\\COPY");
        const size_t begin = copy == std::string::npos ? std::string::npos : sql.find('\n', copy);
        const size_t end = sql.find("\n\\.\n");
        // Printing the whole output shows pgdbf's own error message when it wrote no data.
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin <= end) << sql;
        if (std::string d = firstDifference(sql.substr(begin + 1, end - begin), lines); !d.empty())
            ADD_FAILURE() << "pgdbf: " << d;
    }
    // Both peers, on the table as it stands on disk.
    void expectPeersAgree(Mirror& m, const std::string& stage)
    {
        SCOPED_TRACE(m.file() + " " + stage);
        // Both texts need the open table, so they are built before it is closed. The content lines
        // come from the rows in memory and can wait.
        const std::string listing = m.listing(), report = allTagsRead(m.table);
        m.close();
        expectTagsRead(m.file(), listing, report);
        expectContentRead(dir / m.file(), m.hasMemo() ? m.fptPath() : std::filesystem::path(), m.codePage(),
                          m.copyLines());
        // A failed ASSERT in expectContentRead leaves that function alone, so the table is
        // reopened for later stages even then. Those stages start from what was on disk, not from
        // state kept in memory.
        m.open();
    }
};

} // namespace

// The peers first read the files of another FoxPro-compatible writer as we do.
TEST_F(InteropTest, PeersReadForeignSamplesAsWeDo)
{
    struct Sample {
        const char* file;
        CharType charType;
        const char* memo;
    };
    for (const Sample& s : {Sample{"TEM.dbf", CharType::Ansi, nullptr}, Sample{"TYPE.dbf", CharType::Ansi, nullptr},
                            Sample{"URLIN.dbf", CharType::Ansi, nullptr}, Sample{"urls.dbf", CharType::Oem, "urls.fpt"}}) {
        SCOPED_TRACE(s.file);
        const std::string base = std::string(s.file).substr(0, std::string(s.file).rfind('.'));
        // Not each sample has a memo file, so what is missing is passed over.
        for (const char* ext : {".dbf", ".cdx", ".fpt"})
            if (std::filesystem::exists(std::string(LINVORA_SAMPLES_DIR) + "/" + base + ext))
                std::filesystem::copy_file(std::string(LINVORA_SAMPLES_DIR) + "/" + base + ext, dir / (base + ext));
        std::string listing, report, lines;
        {
            // The inner block closes the table before the peers open its files; what they should
            // find is kept as text.
            Table t = Table::open(dir, s.file, {OpenMode::Exclusive, s.charType});
            // The samples are small, so a tag may consist of a single level.
            listing = tagListing(t, dir / (base + ".cdx"), 1, [&](uint32_t recno, int field) {
                return t.getText(t.readRecord(recno), field);
            });
            report = allTagsRead(t);
            for (uint32_t r = 1; r <= t.recordCount(); ++r) {
                const std::string raw = t.readRecord(r);
                std::vector<std::string> values;
                for (size_t f = 0; f < t.fields().size(); ++f)
                    values.push_back(t.getText(raw, int(f)));
                if (!Table::isDeleted(raw))
                    lines += copyLine(values);
            }
        }
        expectTagsRead(base, listing, report);
        expectContentRead(dir / s.file, s.memo ? dir / s.memo : std::filesystem::path(),
                          s.charType == CharType::Oem ? "cp866" : "cp1251", lines);
    }
}

TEST_F(InteropTest, CatalogueTablesOpenInOtherXbaseSoftware)
{
    const FieldDef id{"", FieldType::Numeric, 11, 0};
    auto number = [&](const char* name) { FieldDef f = id; f.name = name; return f; };
    auto text = [](const char* name, uint8_t length) { return FieldDef{name, FieldType::Character, length, 0}; };

    Mirror tem(dir, "TEM.dbf", CharType::Ansi, {number("INID"), text("INNAME", 50), number("PREIN")},
               {{"INID", "INID", ""}, {"INNAME", "INNAME", ""}});
    Mirror types(dir, "TYPE.DBF", CharType::Ansi,
                 {text("TYPE_ID", 10), text("TYPE_NAME", 100), text("TYPRPRESTR", 30)},
                 {{"TYPE_ID", "TYPE_ID", ""}, {"TYPE_NAME", "TYPE_NAME", ""}});
    // The TEMURL key joins two numbers of 11 characters into 22 bytes, and so is a character key
    // although both fields are numeric. The tag TEM_URL indexes URL_ID, so a tag's name need not
    // match its field.
    Mirror links(dir, "URLIN.DBF", CharType::Ansi, {number("TEM_ID"), number("URL_ID")},
                 {{"TEMURL", "STR(TEM_ID,11)+STR(URL_ID,11)", ""}, {"TEM_ID", "TEM_ID", ""}, {"TEM_URL", "URL_ID", ""}});
    // This is the one table with a memo field and the one in code page 866, so it alone covers the
    // memo file and that conversion.
    Mirror urls(dir, "urls.DBF", CharType::Oem,
                {text("URL", 100), text("NAME", 100), {"DESCR", FieldType::Memo, 10, 0}, text("ADRESTYPE", 10),
                 number("URL_ID")},
                {{"URL", "URL", ""}, {"URL_ID", "URL_ID", ""}, {"NAME", "NAME", ""}, {"ADRESTYPE", "ADRESTYPE", ""}});
    std::vector<Mirror*> all = {&tem, &types, &links, &urls};
    for (Mirror* m : all)
        expectPeersAgree(*m, "empty");

    // First fill: row by row, except the link table, which is bulk loaded.
    for (int i = 0; i < 400; ++i) {
        // The first 200 rows go through the 40 ids five times, giving equal keys that the record
        // number must put in order. From row 201 on the id is the loop counter.
        const std::string& word = kWords1251[size_t(i) % kWords1251.size()];
        tem.append({num(i < 200 ? kIds[size_t(i) % kIds.size()] : i),
                    i % 3 ? word : word + " " + std::to_string(i), num(kIds[size_t(i * 7) % kIds.size()])});
    }
    for (int i = 0; i < 150; ++i)
        types.append({std::to_string(i + 1), kWords1251[size_t(i) % kWords1251.size()] + " тип " + std::to_string(i),
                      i % 2 ? "mailto:" : "http://"});
    // Loading is started and ended on the table itself, while the rows still go through the mirror
    // and so stay in step.
    links.table.beginBulkLoad();
    // 7919 and 3001 share no factor, so the computed ids are all different, lie in 1..3001 and
    // arrive out of order: i = 1 gives 1918. Each 97th row takes one of the first three ids
    // instead, which adds extreme values and repeats.
    for (int i = 0; i < 3000; ++i)
        links.append({num(kIds[size_t(i) % kIds.size()]), num(i % 97 == 0 ? kIds[size_t(i) % 3] : (i * 7919) % 3001 + 1)});
    links.table.endBulkLoad();
    for (int i = 0; i < 600; ++i) {
        std::string descr;
        // The short texts carry a backslash, a tab and a trailing blank to exercise the escaping
        // and trimming in copyLine. The remaining rows have no memo.
        if (i % 50 == 1)
            descr = longText(30); // many blocks
        else if (i % 7 == 0)
            descr = "описание " + std::to_string(i) + " \\ с табуляцией\tи концом "; // one block
        const std::string& word = kWords866[size_t(i) % kWords866.size()];
        urls.append({"http://сайт" + std::to_string(i % 250) + ".example/" + std::to_string(i),
                     i % 4 ? word : word + "  " + std::to_string(i), descr, std::vector<std::string>{"1", "2", "10"}[size_t(i) % 3],
                     num(i % 101 == 0 ? kIds[size_t(i) % 5] : i + 1)});
    }
    // This marks rows 5, 18, 31 and so on; they must vanish from pgdbf's data yet stay in each
    // tag.
    for (Mirror* m : {&tem, &links, &urls})
        for (uint32_t r = 5; r <= m->rows.size(); r += 13)
            m->setDeleted(r, true);
    for (Mirror* m : all)
        expectPeersAgree(*m, "as filled");

    // Changes row by row: appends, keys moved, memos grown, shrunk, cleared
    // and set, rows deleted and recalled.
    for (int i = 0; i < 500; ++i)
        links.append({num(i % 2 ? kIds[size_t(i * 3) % kIds.size()] : 4000 + i), num(3001 + i)});
    // Rows holding -1, and each ninth row, all move to id 13. That takes many keys out of their
    // places and builds a long run of equal ones.
    for (uint32_t r = 1; r <= links.rows.size(); ++r)
        if (links.rows[r - 1].values[0] == num(kIds[3]) || r % 9 == 0)
            links.update(r, 0, num(kIds[20]));
    // The mark is toggled, so a row deleted in the first round comes back: row 57 is in both
    // series.
    for (uint32_t r = 2; r <= links.rows.size(); r += 11)
        links.setDeleted(r, !links.rows[r - 1].deleted);
    // 134 rows share 40 new names, so the changed keys hold many repeats.
    for (uint32_t r = 1; r <= tem.rows.size(); r += 3)
        tem.update(r, 1, "Переименовано " + std::to_string(r % 40));
    for (uint32_t r = 1; r <= tem.rows.size(); r += 17)
        tem.update(r, 0, num(-2147483648.0));
    for (int i = 0; i < 60; ++i)
        tem.append({num(5000 + i), kWords1251[size_t(i) % kWords1251.size()], "0"});
    for (uint32_t r = 1; r <= urls.rows.size(); ++r) {
        const std::string& descr = urls.rows[r - 1].values[2];
        // Record r was filled with i = r - 1, so records 2, 102, ... and 52, 152, ... are the ones
        // that got longText(30).
        if (r % 100 == 2)
            urls.update(r, 2, longText(40)); // grown past its blocks
        else if (r % 100 == 52)
            urls.update(r, 2, "коротко"); // shrunk in place
        else if (r % 14 == 0 && !descr.empty())
            urls.update(r, 2, ""); // cleared
        else if (r % 10 == 3)
            urls.update(r, 2, "новое описание " + std::to_string(r)); // set where there was none
        // This stands outside the chain above so that one row can have both its memo and its key
        // changed, as record 102 does.
        if (r % 6 == 0)
            urls.update(r, 1, kWords866[r % kWords866.size()] + " изменено");
    }
    for (int i = 0; i < 100; ++i)
        urls.append({"https://new" + std::to_string(i) + ".example", kWords866[size_t(i) % kWords866.size()],
                     i % 5 ? "" : longText(3), "2", num(10000 + i)});
    // Among the first 600 rows these are the ones that just got a new memo, so the pack meets
    // deleted rows that own memo blocks.
    for (uint32_t r = 3; r <= urls.rows.size(); r += 10)
        urls.setDeleted(r, true);
    for (Mirror* m : all)
        expectPeersAgree(*m, "after changes");

    // The TYPE table has no deleted rows, so a pack that drops nothing is covered as well.
    for (Mirror* m : all)
        m->pack();
    for (Mirror* m : all)
        expectPeersAgree(*m, "after pack");
}
