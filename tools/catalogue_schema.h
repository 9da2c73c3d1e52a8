#pragma once
// The four catalogue tables as the program expects them: file names, fields,
// index tags and character types, and the link types a new catalogue starts
// with. linvora-catalogue, the benchmark generator and the program share it.
#include "engine/table.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace schema {

struct TableSchema {
    std::string fileName; // as the program opens it: "TEM.dbf", "TYPE.DBF", ...
    engine::CharType charType = engine::CharType::Ansi;
    std::vector<engine::FieldDef> fields;
    std::vector<engine::TagDef> tags;
};

// Topics, link types, topic links, URLs, in that order.
const std::vector<TableSchema>& catalogueTables();
// The table whose file name or base name ("urls", "URLS.DBF") is `name`,
// ignoring letter case; nullptr when none.
const TableSchema* findTable(std::string_view name);

struct LinkType {
    std::string id;     // TYPE_ID
    std::string name;   // TYPE_NAME
    std::string prefix; // TYPRPRESTR
};
const std::vector<LinkType>& initialLinkTypes();

// Creates the four tables empty in `dir` and fills in the initial link types.
// Throws engine::EngineError, writing nothing, when `dir` already holds one of
// the tables (in any letter case).
void createCatalogue(const std::filesystem::path& dir);

} // namespace schema
