#pragma once
// A URL table and a link-type table in a fresh temporary directory, written
// through the engine, opened through the data-set layer as the program opens
// them (the URL table in the OEM code page with "not deleted()" in force, the
// lookup field URL_TYPE), and a data source on each.
#include "dataset/connection.h"
#include "dataset/data_set_error.h"
#include "dataset/data_source.h"
#include "dataset/fields.h"
#include "dataset/table.h"
#include "engine/table.h"
#include "tests/support/catalogue_tables.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace db_fixture {

namespace fs = std::filesystem;

struct Url {
    std::string url;
    std::string name;
    std::string type; // ADRESTYPE
    std::string descr = {};
};

struct Type {
    std::string id;
    std::string name;
};

class DbTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    // Closes everything and starts over with two empty tables.
    void fresh()
    {
        urlSource.reset();
        typeSource.reset();
        urls.reset();
        types.reset();
        connection.reset();
        fs::remove_all(dir);
        fs::create_directories(dir);
        testsupport::createUrlTable(dir);
        testsupport::createTypeTable(dir);
    }

    void TearDown() override
    {
        urlSource.reset();
        typeSource.reset();
        urls.reset();
        types.reset();
        connection.reset();
    }

    void writeUrls(const std::vector<Url>& rows)
    {
        engine::TableOptions o;
        o.charType = engine::CharType::Oem;
        engine::Table t = engine::Table::open(dir, "urls.DBF", o);
        double id = t.recordCount();
        for (const Url& r : rows) {
            std::string raw = t.blankRecord();
            t.setText(raw, t.fieldIndex("URL"), r.url);
            t.setText(raw, t.fieldIndex("NAME"), r.name);
            t.setText(raw, t.fieldIndex("ADRESTYPE"), r.type);
            t.setNumber(raw, t.fieldIndex("URL_ID"), ++id);
            engine::Table::MemoValues memos;
            if (!r.descr.empty())
                memos.emplace_back(t.fieldIndex("DESCR"), r.descr);
            t.append(raw, memos);
        }
    }

    void writeTypes(const std::vector<Type>& rows)
    {
        engine::Table t = engine::Table::open(dir, "TYPE.DBF", {});
        for (const Type& r : rows) {
            std::string raw = t.blankRecord();
            t.setText(raw, t.fieldIndex("TYPE_ID"), r.id);
            t.setText(raw, t.fieldIndex("TYPE_NAME"), r.name);
            t.append(raw);
        }
    }

    // Opens both tables and binds a data source to each.
    void open()
    {
        connection = std::make_unique<dataset::Connection>(dir);
        types = std::make_unique<dataset::Table>(connection.get(), "TYPE.DBF");
        urls = std::make_unique<dataset::Table>(connection.get(), "urls.DBF");
        urls->setCharType(engine::CharType::Oem);
        urls->setFilter("not deleted()");
        urls->setFiltered(true);
        urls->addLookupField("URL_TYPE", "ADRESTYPE", *types, "TYPE_ID", "TYPE_NAME", 20);
        types->open();
        urls->open();
        urls->setIndexName("URL_ID");
        urls->fieldByName("NAME").setDisplayLabel("Название");
        urls->fieldByName("URL_TYPE").setDisplayLabel("Тип");
        urlSource = std::make_unique<dataset::DataSource>(urls.get());
        typeSource = std::make_unique<dataset::DataSource>(types.get());
    }

    // A field of the URL file's record, read from the file without moving.
    std::string stored(uint32_t recno, const char* field)
    {
        return urls->fieldTextAt(recno, urls->fieldByName(field));
    }

    // Values of one field over the URL rows that pass, in the current order.
    std::vector<std::string> column(const char* field)
    {
        std::vector<std::string> out;
        for (uint32_t r : urls->passingRecords())
            out.push_back(stored(r, field));
        return out;
    }

    static void showWindow(QWidget& w)
    {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QApplication::setActiveWindow(&w);
    }

    // Keys go where the user's keys would go: to the focused widget.
    static QWidget* focused(QWidget* fallback)
    {
        QWidget* f = QApplication::focusWidget();
        return f ? f : fallback;
    }

    // Types `text` key by key, letters beyond ASCII as well.
    static void typeText(QWidget* w, const QString& text)
    {
        for (QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(w, char(c.unicode()));
            } else {
                QTest::sendKeyEvent(QTest::Press, w, Qt::Key_A, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, w, Qt::Key_A, QString(c), Qt::NoModifier);
            }
        }
    }

    testsupport::TempDir temp{"linvora-ui"};
    fs::path dir = temp.dir();
    std::unique_ptr<dataset::Connection> connection;
    std::unique_ptr<dataset::Table> types;
    std::unique_ptr<dataset::Table> urls;
    std::unique_ptr<dataset::DataSource> urlSource;
    std::unique_ptr<dataset::DataSource> typeSource;
};

} // namespace db_fixture
