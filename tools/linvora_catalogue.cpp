// linvora-catalogue: creates, dumps and checks a catalogue directory.
//   init DIR                     the four tables, empty, with the initial link types
//   dump DIR TABLE [--order TAG] the rows as CSV (UTF-8), deleted rows marked
//   check DIR                    headers, memo references and every tag
#include "engine/engine_error.h"
#include "engine/file_name.h"
#include "engine/table.h"
#include "tools/catalogue_schema.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Status 2 keeps a wrong command line apart from the 1 that a failed command returns.
int usage()
{
    std::cerr << "usage: linvora-catalogue init DIR\n"
                 "       linvora-catalogue dump DIR TABLE [--order TAG]\n"
                 "       linvora-catalogue check DIR\n";
    return 2;
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string csvField(std::string_view s)
{
    // Plain values pass unchanged. A value such as a"b comes out as "a""b": an opening quote, the
    // inner quote twice, a closing quote.
    if (s.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(s);
    std::string r = "\"";
    for (char c : s) {
        if (c == '"')
            r += '"';
        r += c;
    }
    r += '"';
    return r;
}

// Only tables in the schema have a known character type, such as Oem for urls; other tables are
// read as Ansi.
engine::CharType charTypeOf(std::string_view table)
{
    const schema::TableSchema* s = schema::findTable(table);
    return s ? s->charType : engine::CharType::Ansi;
}

// A bare name from the schema takes the schema's spelling, so "URLS" gives "urls.DBF". Another
// bare name gets ".DBF" appended, and a name that has an extension is used as typed.
std::string tableFileName(const std::filesystem::path& dir, std::string_view table)
{
    if (const schema::TableSchema* s = schema::findTable(table); s && std::filesystem::path(table).extension().empty())
        return s->fileName;
    if (std::filesystem::path(table).extension().empty())
        return std::string(table) + ".DBF";
    return std::string(table);
}

int init(const std::filesystem::path& dir)
{
    if (!std::filesystem::is_directory(dir)) {
        std::cerr << "linvora-catalogue: " << dir.string() << ": no such directory\n";
        return 1;
    }
    schema::createCatalogue(dir);
    return 0;
}

int dump(const std::filesystem::path& dir, std::string_view table, std::string_view order)
{
    engine::Table t = engine::Table::open(dir, tableFileName(dir, table), {engine::OpenMode::Shared, charTypeOf(table)});
    // -1 asks the cursor for no tag. A failed tagIndex() is negative too, so an unknown tag has to
    // be turned away below before it could pass for a dump without an order.
    int tag = -1;
    if (!order.empty()) {
        tag = t.tagIndex(order);
        if (tag < 0) {
            std::cerr << "linvora-catalogue: " << t.name() << " has no tag " << order << "\n";
            return 1;
        }
    }
    // The deletion mark is a column of its own before the fields, so a table of 5 fields gives 6
    // columns. In a row that is not deleted it is empty and the line starts with the comma.
    std::string out = "DELETED";
    for (const engine::FieldDef& f : t.fields())
        out += "," + csvField(f.name);
    out += "\r\n";
    engine::Table::Cursor c = t.cursor(tag);
    std::string raw;
    for (bool ok = c.first(); ok; ok = c.next()) {
        t.readRecord(c.recno(), raw);
        out += engine::Table::isDeleted(raw) ? "*" : "";
        for (size_t i = 0; i < t.fields().size(); ++i)
            out += "," + csvField(t.getText(raw, int(i)));
        out += "\r\n";
        // Rows are collected and written once they pass 1,048,576 bytes, which keeps memory
        // bounded on large tables without a write for each row. What remains goes out after the
        // loop.
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The last bytes may still sit in the stdio buffer; flushing here lets a failure to write them
    // reach the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Goes through all the tables and counts what it finds instead of stopping at the first fault. The
// findings go to standard output, and the exit status is 0 only when the count is zero.
int check(const std::filesystem::path& dir)
{
    size_t faults = 0;
    for (const schema::TableSchema& s : schema::catalogueTables()) {
        // The try block is inside the loop, so a table that cannot be opened counts as one fault
        // and the following tables are still examined.
        try {
            engine::Table t = engine::Table::open(dir, s.fileName, {engine::OpenMode::Shared, s.charType});
            // Compares presence and type only: a different width, or a field the schema does not
            // list, is not reported by this loop.
            for (const engine::FieldDef& f : s.fields) {
                int i = t.fieldIndex(f.name);
                // The missing case comes first because a negative index must not be used on
                // fields() in the next branch.
                if (i < 0) {
                    std::cout << t.name() << ": the field " << f.name << " is missing\n";
                    ++faults;
                } else if (t.fields()[i].type != f.type) {
                    std::cout << t.name() << ": the field " << f.name << " is of type "
                              << char(t.fields()[i].type) << ", not " << char(f.type) << "\n";
                    ++faults;
                }
            }
            for (const engine::TagDef& tag : s.tags)
                if (t.tagIndex(tag.name) < 0) {
                    std::cout << t.name() << ": the index tag " << tag.name << " is missing\n";
                    ++faults;
                }
            for (const std::string& fault : t.check()) {
                std::cout << fault << "\n";
                ++faults;
            }
        } catch (const engine::EngineError& e) {
            std::cout << e.what() << "\n";
            ++faults;
        }
    }
    if (faults == 0)
        std::cout << "no faults\n";
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Guards the reads of argv[1] and argv[2] below.
    if (argc < 3)
        return usage();
    std::string_view command = argv[1];
    std::filesystem::path dir = argv[2];
    try {
        if (command == "init" && argc == 3)
            return init(dir);
        if (command == "check" && argc == 3)
            return check(dir);
        // Without an order argc is 4 (program, dump, DIR, TABLE); with "--order TAG" it is 6.
        // Other counts, such as "--order" without a tag, fall through to the usage text.
        if (command == "dump" && (argc == 4 || (argc == 6 && std::string_view(argv[4]) == "--order")))
            return dump(dir, argv[3], argc == 6 ? argv[5] : "");
    } catch (const engine::EngineError& e) {
        std::cerr << "linvora-catalogue: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
