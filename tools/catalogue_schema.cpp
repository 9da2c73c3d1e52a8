/*
 * Holds the catalogue's table layouts as one static list and builds a new catalogue from it.
 * findTable() and createCatalogue() read the same list, so a changed field or tag reaches lookups
 * and newly created tables alike. createCatalogue() looks for existing files first, then creates
 * the tables, and last opens the link type table to append its starting rows.
 */
#include "tools/catalogue_schema.h"

#include "engine/engine_error.h"
#include "engine/file_name.h"

#include <cctype>

namespace schema {

using engine::CharType;
using engine::FieldDef;
using engine::FieldType;

namespace {

FieldDef number(const char* name) { return {name, FieldType::Numeric, 11, 0}; }
FieldDef text(const char* name, uint8_t length) { return {name, FieldType::Character, length, 0}; }
FieldDef memo(const char* name) { return {name, FieldType::Memo, 10, 0}; }

// Cuts the name at its last dot and upper-cases the rest, so "urls.DBF", "URLS" and "urls" all
// compare as "URLS".
std::string baseName(std::string_view name)
{
    std::string r(name);
    if (auto dot = r.rfind('.'); dot != std::string::npos)
        r.resize(dot);
    // The cast keeps bytes above 127 from reaching toupper() as negative values, for which its
    // behaviour is undefined.
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

} // namespace

const std::vector<TableSchema>& catalogueTables()
{
    // Built on the first call and kept until exit, so the pointers findTable() hands out stay
    // valid.
    static const std::vector<TableSchema> tables = {
        {"TEM.dbf", CharType::Ansi,
         {number("INID"), text("INNAME", 50), number("PREIN")},
         {{"INID", "INID", ""}, {"INNAME", "INNAME", ""}}},
        {"TYPE.DBF", CharType::Ansi,
         {text("TYPE_ID", 10), text("TYPE_NAME", 100), text("TYPRPRESTR", 30)},
         {{"TYPE_ID", "TYPE_ID", ""}, {"TYPE_NAME", "TYPE_NAME", ""}}},
        {"URLIN.DBF", CharType::Ansi,
         {number("TEM_ID"), number("URL_ID")},
         {{"TEMURL", "STR(TEM_ID,11)+STR(URL_ID,11)", ""}, {"TEM_ID", "TEM_ID", ""}, {"TEM_URL", "URL_ID", ""}}},
        {"urls.DBF", CharType::Oem,
         {text("URL", 100), text("NAME", 100), memo("DESCR"), text("ADRESTYPE", 10), number("URL_ID")},
         {{"URL", "URL", ""}, {"URL_ID", "URL_ID", ""}, {"NAME", "NAME", ""}, {"ADRESTYPE", "ADRESTYPE", ""}}},
    };
    return tables;
}

const TableSchema* findTable(std::string_view name)
{
    std::string wanted = baseName(name);
    for (const TableSchema& t : catalogueTables())
        if (baseName(t.fileName) == wanted)
            return &t;
    return nullptr;
}

const std::vector<LinkType>& initialLinkTypes()
{
    static const std::vector<LinkType> types = {
        {"1", "Веб-страница", ""},
        {"2", "Электронная почта", "mailto:"},
    };
    return types;
}

void createCatalogue(const std::filesystem::path& dir)
{
    // A separate pass: if the test sat in the creating loop, a clash on the fourth table would
    // leave three new ones behind.
    for (const TableSchema& t : catalogueTables())
        if (auto existing = engine::findFile(dir, t.fileName))
            throw engine::EngineError(existing->filename().string() + ": a catalogue table already exists in "
                                      + dir.string());
    for (const TableSchema& t : catalogueTables())
        engine::Table::create(dir, t.fileName, t.fields, t.tags, t.charType);

    // Taken by position: TYPE.DBF must stay second in catalogueTables().
    const TableSchema& typeSchema = catalogueTables()[1];
    engine::Table types = engine::Table::open(dir, typeSchema.fileName, {engine::OpenMode::Exclusive, typeSchema.charType});
    const int id = types.fieldIndex("TYPE_ID"), name = types.fieldIndex("TYPE_NAME"),
              prefix = types.fieldIndex("TYPRPRESTR");
    for (const LinkType& lt : initialLinkTypes()) {
        std::string raw = types.blankRecord();
        types.setText(raw, id, lt.id);
        types.setText(raw, name, lt.name);
        types.setText(raw, prefix, lt.prefix);
        types.append(raw);
    }
}

} // namespace schema
