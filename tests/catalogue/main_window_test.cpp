#include "catalogue/Unit1.h"

#include "catalogue_dir.h"

#include "ui/db_grid.h"
#include "ui/db_memo.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/tree_view.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

using catalogue_test::CatalogueDir;
using catalogue_test::readTopics;
using catalogue_test::TopicRow;
using catalogue_test::writeTopics;
namespace fs = std::filesystem;

namespace {

struct UrlRow {
    std::string url;
    std::string name;
    double id;
};

void writeUrls(const CatalogueDir& dir, const std::vector<UrlRow>& rows)
{
    engine::Table t = dir.open("urls.DBF");
    for (const UrlRow& r : rows) {
        std::string raw = t.blankRecord();
        t.setText(raw, t.fieldIndex("URL"), r.url);
        t.setText(raw, t.fieldIndex("NAME"), r.name);
        t.setText(raw, t.fieldIndex("ADRESTYPE"), "1");
        t.setNumber(raw, t.fieldIndex("URL_ID"), r.id);
        t.append(raw);
    }
}

// Every row of the URL file, deleted ones included, as "url name id".
std::vector<std::string> urlFile(const CatalogueDir& dir)
{
    engine::Table t = dir.open("urls.DBF");
    std::vector<std::string> rows;
    for (uint32_t n = 1; n <= t.recordCount(); ++n) {
        std::string raw = t.readRecord(n);
        rows.push_back((engine::Table::isDeleted(raw) ? "*" : "") + t.getText(raw, t.fieldIndex("URL")) + " "
                       + t.getText(raw, t.fieldIndex("NAME")) + " " + t.getText(raw, t.fieldIndex("URL_ID")));
    }
    return rows;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<int> columnWidths(const TForm1& form)
{
    std::vector<int> widths;
    for (int i = 0; i < form.DBGrid1->columnCount(); ++i)
        widths.push_back(form.DBGrid1->columnWidth(i));
    return widths;
}

int rowCount(const TForm1& form)
{
    return form.DBGrid1->model()->rowCount();
}

QString cell(const TForm1& form, int row, int column)
{
    return form.DBGrid1->model()->index(row, column).data().toString();
}

// The program runs in its catalogue directory; the boxes it shows are recorded.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldDir = fs::current_path();
        fs::current_path(dir.path);
        ui::setMessageHook([this](const ui::MessageRequest& r) {
            boxes.push_back(r.text.toStdString());
            return true;
        });
    }
    void TearDown() override
    {
        form.reset();
        ui::setMessageHook(nullptr);
        SetCloseWithoutSavingHook(nullptr);
        fs::current_path(m_oldDir);
    }
    TForm1& open()
    {
        form = std::make_unique<TForm1>();
        form->show();
        return *form;
    }
    fs::path settings() const { return dir.path / "vyx.ini"; }

    CatalogueDir dir;
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> form;

private:
    fs::path m_oldDir;
};

TEST_F(MainWindowTest, FirstStartShowsTheEmptyCatalogueAndCloseWritesTheWidthsLastColumnFirst)
{
    TForm1& f = open();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(Form1, &f);
    EXPECT_EQ(DataDir, fs::canonical(dir.path).string());
    EXPECT_EQ(f.windowTitle(), "Linvora 2.01");
    EXPECT_EQ(f.Panel2->caption(), "Фильтр выключен");
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(14, 156, 149));
    EXPECT_EQ(columnWidths(f), (std::vector<int>{200, 200, 200})) << "not the designed 164 and 147";
    EXPECT_EQ(f.DBGrid1->columnTitle(1), "Название");
    EXPECT_EQ(f.DBGrid1->columnTitle(2), "Тип");
    EXPECT_FALSE(InsertAllowed);
    EXPECT_EQ(f.QelUrls.indexName(), "URL_ID");
    EXPECT_EQ(f.QelUrlIn.indexName(), "TEM_ID");
    EXPECT_TRUE(f.QelUrls.filtered());
    EXPECT_TRUE(f.QelTem.isActive() && f.QelType.isActive());

    // The URL toolbar, left to right: hints in this order.
    std::vector<QString> hints;
    for (QToolButton* b : {f.ToolButton1, f.ToolButton2, f.ToolButton3, f.ToolButton4, f.ToolButton6, f.ToolButton5,
                           f.ToolButton7})
        hints.push_back(b->toolTip());
    EXPECT_EQ(hints, (std::vector<QString>{"Новый URL", "Редактировать URL", "Удалить URL", "Сохранить URL",
                                           "Справочник типов ссылок", "Просмотреть URL в браузере", "О программе"}));
    EXPECT_LT(f.ToolButton6->x(), f.ToolButton5->x());

    EXPECT_TRUE(f.close());
    EXPECT_EQ(fileText(settings()), "[Grid]\n2=200\n1=200\n0=200\n");
}

TEST_F(MainWindowTest, SettingsValuesHexBadAndExtraKeys)
{
    {
        std::ofstream out(settings());
        out << "[Other]\nx=1\n[Grid]\n0=0x64\n1=wide\n3=50\n";
    }
    TForm1& f = open();
    EXPECT_EQ(columnWidths(f), (std::vector<int>{100, 200, 200}));
    f.DBGrid1->setColumnWidth(2, 77); // as a drag would
    EXPECT_TRUE(f.close());
    EXPECT_EQ(fileText(settings()), "[Other]\nx=1\n[Grid]\n0=100\n1=200\n3=50\n2=77\n");

    form.reset();
    EXPECT_EQ(columnWidths(open()), (std::vector<int>{100, 200, 77})) << "the widths come back at the next start";
}

TEST_F(MainWindowTest, TopicsAndUrlsAreShownAtStartAndWrittenBackAtClose)
{
    writeTopics(dir, {{2, 1, "child"}, {1, 0, "top"}, {3, 42, "orphan"}});
    writeUrls(dir, {{"b.example", "B", 2}, {"a.example", "A", 1}});
    TForm1& f = open();
    ASSERT_EQ(f.TreeView1->count(), 3);
    EXPECT_EQ(f.TreeView1->item(0)->text(), "orphan");
    EXPECT_EQ(f.TreeView1->item(1)->text(), "top");
    EXPECT_EQ(f.TreeView1->item(2)->text(), "child");
    ASSERT_EQ(rowCount(f), 2);
    EXPECT_EQ(cell(f, 0, 0), "a.example") << "URL_ID order";
    EXPECT_EQ(cell(f, 0, 2), "Веб-страница") << "the link type's name";
    EXPECT_EQ(f.DBMemo1->toPlainText(), "");

    EXPECT_TRUE(f.close());
    EXPECT_EQ(readTopics(dir), (std::vector<TopicRow>{{3, 0, "orphan"}, {1, 0, "top"}, {2, 1, "child"}}));
}

TEST_F(MainWindowTest, CloseStoresAPendingEditAndRemovesDeletedUrls)
{
    writeUrls(dir, {{"a.example", "A", 1}, {"b.example", "B", 2}, {"c.example", "C", 3}});
    TForm1& f = open();
    ASSERT_TRUE(f.QelUrls.locate("URL_ID", 2.0));
    f.QelUrls.deleteRow();
    EXPECT_EQ(rowCount(f), 2) << "hidden at once";
    ASSERT_TRUE(f.QelUrls.locate("URL_ID", 3.0));
    f.QelUrls.edit();
    f.QelUrls.fieldByName("NAME").setAsString("edited");

    EXPECT_TRUE(f.close());
    form.reset();
    EXPECT_EQ(urlFile(dir), (std::vector<std::string>{"a.example A 1", "c.example edited 3"}));
}

TEST_F(MainWindowTest, AnErrorAtCreationIsShownAndTheWindowOpensWithWhatOpened)
{
    writeTopics(dir, {{1, 0, "kept"}});
    fs::remove(dir.path / "URLIN.DBF");
    TForm1& f = open();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("URLIN.DBF"), std::string::npos) << boxes[0];
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.QelType.isActive());
    EXPECT_FALSE(f.QelUrls.isActive());
    EXPECT_EQ(f.TreeView1->count(), 0);

    EXPECT_TRUE(f.close()) << "nothing to pack; the unread topics are not overwritten";
    EXPECT_EQ(readTopics(dir), (std::vector<TopicRow>{{1, 0, "kept"}}));
}

TEST_F(MainWindowTest, ASecondCopyOnTheSameDirectoryIsRefusedAtTheLinkTypes)
{
    writeTopics(dir, {{1, 0, "kept"}});
    TForm1& first = open();
    ASSERT_TRUE(boxes.empty());
    TForm1 second;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "TYPE.DBF: the file is in use by another program");
    EXPECT_FALSE(second.QelType.isActive());
    EXPECT_EQ(second.TreeView1->count(), 0);
    EXPECT_TRUE(second.close());
    EXPECT_EQ(boxes.size(), 1u);

    EXPECT_TRUE(first.close());
    EXPECT_EQ(readTopics(dir), (std::vector<TopicRow>{{1, 0, "kept"}}));
}

TEST_F(MainWindowTest, ACloseThatKeepsFailingLetsTheUserLeaveWithoutSaving)
{
    fs::create_directory(settings()); // the settings file cannot be written
    int asked = 0;
    bool answer = false;
    SetCloseWithoutSavingHook([&] {
        ++asked;
        return answer;
    });
    TForm1& f = open();

    EXPECT_FALSE(f.close());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Unable to write to " + (fs::canonical(dir.path) / "vyx.ini").string());
    EXPECT_EQ(asked, 0) << "the first failure only keeps the window open";
    EXPECT_TRUE(f.isVisible());

    EXPECT_FALSE(f.close());
    EXPECT_EQ(asked, 1);
    answer = true;
    EXPECT_TRUE(f.close());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(boxes.size(), 3u);
}

} // namespace
