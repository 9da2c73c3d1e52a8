/*
 * Gives dataset tests a temporary catalogue, helpers that fill it below the dataset layer, and
 * tables ready to be opened on it. SetUp creates the files and connects; a test then writes rows,
 * asks table() or urls() for a table, and opens it. The writers hold their engine table just for
 * the call. The dataset tables live in the fixture and point to its connection, so they are
 * dropped before it.
 */
#pragma once
// A fresh catalogue directory with the four tables (empty, or with rows
// written straight through the engine), and the dataset tables over it set up
// as the program sets them up.
#include "dataset/connection.h"
#include "dataset/data_set_error.h"
#include "dataset/table.h"
#include "engine/table.h"
#include "tests/support/catalogue_tables.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_catalogue {

namespace fs = std::filesystem;

struct UrlRow {
    std::string url;
    std::string name;
    std::string type; // ADRESTYPE
    double id;
    bool deleted = false;
    std::string descr;
};

struct TypeRow {
    std::string id;
    std::string name;
    std::string prefix;
};

inline void createCatalogue(const fs::path& dir)
{
    testsupport::createUrlTable(dir);
    testsupport::createLinkTable(dir);
    testsupport::createTypeTable(dir);
    testsupport::createTopicTable(dir);
}

inline void writeUrls(const fs::path& dir, const std::vector<UrlRow>& rows)
{
    engine::TableOptions o;
    // The same character type that urls() sets, so that non-ASCII text is read back as it was
    // written.
    o.charType = engine::CharType::Oem;
    engine::Table t = engine::Table::open(dir, "urls.DBF", o);
    for (const UrlRow& r : rows) {
        std::string raw = t.blankRecord();
        t.setText(raw, t.fieldIndex("URL"), r.url);
        t.setText(raw, t.fieldIndex("NAME"), r.name);
        t.setText(raw, t.fieldIndex("ADRESTYPE"), r.type);
        t.setNumber(raw, t.fieldIndex("URL_ID"), r.id);
        engine::Table::MemoValues memos;
        // An empty description passes no memo value, so the field stays as blankRecord made it.
        if (!r.descr.empty())
            memos.emplace_back(t.fieldIndex("DESCR"), r.descr);
        uint32_t n = t.append(raw, memos);
        // Deleting sets a mark on the record that append just numbered; the row stays in the file,
        // which lets tests check the "not deleted()" filter.
        if (r.deleted)
            t.setDeleted(n, true);
    }
}

// In each pair the topic id comes first, then the URL id: {5, 7} links URL 7 to topic 5.
inline void writeLinks(const fs::path& dir, const std::vector<std::pair<double, double>>& temUrl)
{
    engine::Table t = engine::Table::open(dir, "URLIN.DBF", {});
    for (auto [tem, url] : temUrl) {
        std::string raw = t.blankRecord();
        t.setNumber(raw, t.fieldIndex("TEM_ID"), tem);
        t.setNumber(raw, t.fieldIndex("URL_ID"), url);
        t.append(raw);
    }
}

inline void writeTypes(const fs::path& dir, const std::vector<TypeRow>& rows)
{
    engine::Table t = engine::Table::open(dir, "TYPE.DBF", {});
    for (const TypeRow& r : rows) {
        std::string raw = t.blankRecord();
        t.setText(raw, t.fieldIndex("TYPE_ID"), r.id);
        t.setText(raw, t.fieldIndex("TYPE_NAME"), r.name);
        t.setText(raw, t.fieldIndex("TYPRPRESTR"), r.prefix);
        t.append(raw);
    }
}

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        createCatalogue(dir);
        connection.setConnectPath(dir);
        connection.connect();
    }
    void TearDown() override { tables.clear(); }

    dataset::Table& table(std::string fileName, engine::CharType type = engine::CharType::Ansi)
    {
        // The tables are held by pointer so that references handed out earlier stay valid when the
        // vector grows.
        tables.push_back(std::make_unique<dataset::Table>(&connection, std::move(fileName)));
        tables.back()->setCharType(type);
        return *tables.back();
    }
    // The URL table as the program opens it: OEM, standing filter on.
    dataset::Table& urls()
    {
        dataset::Table& t = table("urls.DBF", engine::CharType::Oem);
        t.setFilter("not deleted()");
        t.setFiltered(true);
        return t;
    }

    // URL_ID values of the rows first .. eof.
    static std::vector<int> ids(dataset::Table& t, const char* field = "URL_ID")
    {
        std::vector<int> r;
        // Moves the table's own cursor and leaves it at the end; a filter that is on limits the
        // rows seen.
        for (t.first(); !t.eof(); t.next())
            r.push_back(t.fieldByName(field).asInteger());
        return r;
    }

    // Declared first because `dir` is initialised from it, and destroyed last, after the tables
    // and the connection.
    testsupport::TempDir temp{"linvora-dataset"};
    fs::path dir = temp.dir();
    dataset::Connection connection;
    std::vector<std::unique_ptr<dataset::Table>> tables;
};

// Runs f and expects a DataSetError with exactly this message.
inline void expectError(const std::function<void()>& f, const std::string& message)
{
    // An exception of another type is not caught here and passes on to the test.
    try {
        f();
        ADD_FAILURE() << "no error; expected \"" << message << "\"";
    } catch (const dataset::DataSetError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

} // namespace testing_catalogue
