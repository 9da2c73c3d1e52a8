#pragma once
// A fresh, empty catalogue directory for one test, made as `linvora-catalogue
// init` makes it, and removed afterwards; plus direct engine access to its
// tables, to write fixtures and read back what a user's files would hold.
#include "engine/table.h"
#include "tests/support/temp_dir.h"
#include "tools/catalogue_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace catalogue_test {

namespace fs = std::filesystem;

class CatalogueDir {
public:
    CatalogueDir() : path(m_temp.dir()) { schema::createCatalogue(path); }
    CatalogueDir(const CatalogueDir&) = delete;
    CatalogueDir& operator=(const CatalogueDir&) = delete;

    engine::Table open(const std::string& fileName, engine::OpenMode mode = engine::OpenMode::Exclusive) const
    {
        const schema::TableSchema* t = schema::findTable(fileName);
        return engine::Table::open(path, t->fileName, {mode, t->charType});
    }

private:
    testsupport::TempDir m_temp{"linvora-catalogue"};

public:
    fs::path path;
};

// A topic row as stored: raw numbers, so tests see negative ids and blanks.
struct TopicRow {
    double id;
    double parent;
    std::string name;
    bool operator==(const TopicRow&) const = default;
};

inline void writeTopics(const CatalogueDir& dir, const std::vector<TopicRow>& rows)
{
    engine::Table t = dir.open("TEM.dbf");
    for (const TopicRow& r : rows) {
        std::string raw = t.blankRecord();
        t.setNumber(raw, t.fieldIndex("INID"), r.id);
        t.setNumber(raw, t.fieldIndex("PREIN"), r.parent);
        t.setText(raw, t.fieldIndex("INNAME"), r.name);
        t.append(raw);
    }
}

inline std::vector<TopicRow> readTopics(const CatalogueDir& dir)
{
    engine::Table t = dir.open("TEM.dbf", engine::OpenMode::Shared);
    std::vector<TopicRow> rows;
    for (uint32_t n = 1; n <= t.recordCount(); ++n) {
        std::string raw = t.readRecord(n);
        if (engine::Table::isDeleted(raw)) continue;
        rows.push_back({t.getNumber(raw, t.fieldIndex("INID")).value_or(0),
                        t.getNumber(raw, t.fieldIndex("PREIN")).value_or(0), t.getText(raw, t.fieldIndex("INNAME"))});
    }
    return rows;
}

} // namespace catalogue_test
