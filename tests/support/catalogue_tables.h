/*
 * Each function creates one empty table in the given folder from a file name, a field list, index
 * tags and a character type. The functions don't depend on each other, so a test can make just the
 * tables it needs.
 */
#pragma once
// The catalogue's tables, made empty through the engine with the fields, tags
// and code pages the program expects; for test targets that link the engine.
#include "engine/table.h"

#include <filesystem>

namespace testsupport {

inline void createUrlTable(const std::filesystem::path& dir)
{
    using engine::FieldType;
    // This table is Oem while the other three are Ansi. The 10 of DESCR is no limit on its text,
    // because a memo's text is kept outside the record.
    engine::Table::create(dir, "urls.DBF",
                          {{"URL", FieldType::Character, 100, 0},
                           {"NAME", FieldType::Character, 100, 0},
                           {"DESCR", FieldType::Memo, 10, 0},
                           {"ADRESTYPE", FieldType::Character, 10, 0},
                           {"URL_ID", FieldType::Numeric, 11, 0}},
                          {{"URL", "URL", ""}, {"URL_ID", "URL_ID", ""}, {"NAME", "NAME", ""},
                           {"ADRESTYPE", "ADRESTYPE", ""}},
                          engine::CharType::Oem);
}

inline void createLinkTable(const std::filesystem::path& dir)
{
    using engine::FieldType;
    // TEMURL joins both numbers, each padded to 11 characters: 5 and 12 give ten blanks and "5",
    // then nine blanks and "12". The padding orders the keys by TEM_ID, then URL_ID, and keeps the
    // pairs 1, 12 and 11, 2 apart.
    engine::Table::create(dir, "URLIN.DBF",
                          {{"TEM_ID", FieldType::Numeric, 11, 0}, {"URL_ID", FieldType::Numeric, 11, 0}},
                          {{"TEMURL", "STR(TEM_ID,11)+STR(URL_ID,11)", ""},
                           {"TEM_ID", "TEM_ID", ""},
                           {"TEM_URL", "URL_ID", ""}},
                          engine::CharType::Ansi);
}

inline void createTypeTable(const std::filesystem::path& dir)
{
    using engine::FieldType;
    // TYPE_ID has the type and width of ADRESTYPE in urls.DBF, which holds its values.
    engine::Table::create(dir, "TYPE.DBF",
                          {{"TYPE_ID", FieldType::Character, 10, 0},
                           {"TYPE_NAME", FieldType::Character, 100, 0},
                           {"TYPRPRESTR", FieldType::Character, 30, 0}},
                          {{"TYPE_ID", "TYPE_ID", ""}, {"TYPE_NAME", "TYPE_NAME", ""}},
                          engine::CharType::Ansi);
}

inline void createTopicTable(const std::filesystem::path& dir)
{
    using engine::FieldType;
    engine::Table::create(dir, "TEM.dbf",
                          {{"INID", FieldType::Numeric, 11, 0},
                           {"INNAME", FieldType::Character, 50, 0},
                           {"PREIN", FieldType::Numeric, 11, 0}},
                          {{"INID", "INID", ""}, {"INNAME", "INNAME", ""}}, engine::CharType::Ansi);
}

} // namespace testsupport
