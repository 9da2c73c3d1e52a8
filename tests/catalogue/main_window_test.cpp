/*
 * Drives the catalogue window on fixture tables and checks what it shows, then what its close
 * leaves in vyx.ini and the tables. A test writes its rows first, builds the window with open(),
 * acts through key, mouse or dataset calls, closes it, and reads the files back. The fixture makes
 * the temporary catalogue the working directory and collects the texts of message boxes in a list
 * that tests compare. The window and the engine helpers contend for the same files, so rows are
 * written before the window is built, and the form is destroyed before urlFile reads.
 */
#include "catalogue/Unit1.h"
#include "catalogue/start_up.h"

#include "catalogue_dir.h"

#include "ui/application.h"
#include "ui/db_grid.h"
#include "ui/db_memo.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/tree_view.h"

#include "dataset/fields.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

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

// Appends the rows through the engine, each with link type "1", whose name the grid shows in its
// third column. The exclusively opened table is released on return, so the window can take the
// file afterwards.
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
        // A deleted row gets a leading "*", so one that a pack left behind shows up as "*b.example
        // B 2" and fails a comparison with the plain strings.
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

// Types `text` into `widget` key by key; QTest's own typing knows only ASCII.
void typeText(QWidget* widget, const QString& text)
{
    // Each event carries one UTF-16 unit as its text, enough for the Cyrillic used here. sendEvent
    // delivers at once, so the widget has handled the text when this returns.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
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
            // The answer to the box: true counts as consent, so the "Delete record?" question of
            // Ctrl+Delete goes through.
            return true;
        });
    }
    void TearDown() override
    {
        // The window goes first, while its directory and the hooks are still there. The hook that
        // records boxes points into this fixture and must not outlive it, and the process leaves
        // the temporary directory before `dir` removes it.
        form.reset();
        ui::setMessageHook(nullptr);
        SetCloseWithoutSavingHook(nullptr);
        fs::current_path(m_oldDir);
    }
    TForm1& open()
    {
        // The new window is built before the assignment destroys the one held before. A test that
        // opens twice must therefore call form.reset() first, or the new window may find the
        // tables still in use.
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
    EXPECT_EQ(f.DBGrid1->horizontalHeader()->font(), f.font()) << "title font as the window's";
    EXPECT_EQ(f.DBMemo1->dataField(), "DESCR");
    EXPECT_EQ(f.DBMemo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.DBMemo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.DBMemo1->height(), 55);
    EXPECT_GT(f.DBGrid1->y() + f.DBGrid1->height(), 0);
    EXPECT_LT(f.DBGrid1->y(), f.DBMemo1->y()) << "the memo below the list";
    const int listHeight = f.DBGrid1->height();
    f.resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(f.DBMemo1->height(), 55) << "the list takes the new height";
    EXPECT_EQ(f.DBGrid1->height(), listHeight + 700 - 374);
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
        // 0x64 is read as 100. "wide" is no number, so column 1 gets the default 200, as does
        // column 2, which has no key; key 3 matches none of the three columns.
        out << "[Other]\nx=1\n[Grid]\n0=0x64\n1=wide\n3=50\n";
    }
    TForm1& f = open();
    EXPECT_EQ(columnWidths(f), (std::vector<int>{100, 200, 200}));
    f.DBGrid1->setColumnWidth(2, 77); // as a drag would
    EXPECT_TRUE(f.close());
    // Close rewrites the values in place: 0x64 comes back as decimal 100, the bad "wide" as 200,
    // and the new key 2 is added at the end of its section. Section [Other] and the spare key 3
    // stay.
    EXPECT_EQ(fileText(settings()), "[Other]\nx=1\n[Grid]\n0=100\n1=200\n3=50\n2=77\n");

    form.reset();
    EXPECT_EQ(columnWidths(open()), (std::vector<int>{100, 200, 77})) << "the widths come back at the next start";
}

TEST_F(MainWindowTest, TopicsAndUrlsAreShownAtStartAndWrittenBackAtClose)
{
    // Topic 3 names parent 42, which no row has, so it becomes a top-level node and is saved with
    // parent 0. Siblings are ordered by name, which puts "orphan" before "top", and "child"
    // follows its parent.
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

    // Row 3 is still in edit state here. Close has to post it and also pack the table, which
    // removes row 2 from the file instead of leaving it marked.
    EXPECT_TRUE(f.close());
    form.reset();
    EXPECT_EQ(urlFile(dir), (std::vector<std::string>{"a.example A 1", "c.example edited 3"}));
}

TEST_F(MainWindowTest, AnErrorAtCreationIsShownAndTheWindowOpensWithWhatOpened)
{
    writeTopics(dir, {{1, 0, "kept"}});
    // The link types open, then this missing file stops the rest: the URL table stays closed and
    // the topics are not read.
    fs::remove(dir.path / "URLIN.DBF");
    TForm1& f = open();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("URLIN.DBF"), std::string::npos) << boxes[0];
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.QelType.isActive());
    EXPECT_FALSE(f.QelUrls.isActive());
    EXPECT_EQ(f.TreeView1->count(), 0);

    // The tree is empty only because it was never loaded, and saving it would wipe TEM.dbf, so
    // close has to skip the save.
    EXPECT_TRUE(f.close()) << "nothing to pack; the unread topics are not overwritten";
    EXPECT_EQ(readTopics(dir), (std::vector<TopicRow>{{1, 0, "kept"}}));
}

TEST_F(MainWindowTest, ASecondCopyOnTheSameDirectoryIsRefusedAtTheLinkTypes)
{
    writeTopics(dir, {{1, 0, "kept"}});
    TForm1& first = open();
    ASSERT_TRUE(boxes.empty());
    // The second window opens the same files while the first still holds them. It stops at
    // TYPE.DBF with a single box, and its close adds none and must leave the topics alone.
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

    // From the second failure in a row the hook is asked as well: false keeps the window open,
    // true lets it close. Each of the three attempts still shows its own box.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(asked, 1);
    answer = true;
    EXPECT_TRUE(f.close());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(MainWindowTest, StartUpSetsTheApplicationTitleApartFromTheCaptions)
{
    QPointer<TForm1> f = StartUp();
    ASSERT_TRUE(f);
    EXPECT_EQ(Form1, f.data());
    EXPECT_EQ(ui::Application::title(), "Linvora 2.0");
    EXPECT_EQ(f->windowTitle(), "Linvora 2.01");
    EXPECT_TRUE(f->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->close());
    // The window is deleted through a posted event, and no event loop is running here to deliver
    // it, so it is sent by hand. Only then does the QPointer turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.isNull()) << "the window goes when it closes";
    EXPECT_TRUE(fs::exists(settings()));
}

// What the user does in the list before the first New URL of the run: every
// way of beginning a new row in the grid is dropped at once, without a box.
TEST_F(MainWindowTest, NewRowsBegunInTheGridAreDroppedUntilInsertsAreAllowed)
{
    struct Case {
        const char* what;
        std::function<void(TForm1&)> act;
    };
    auto key = [](int k) { return [k](TForm1& f) { QTest::keyClick(f.DBGrid1, Qt::Key(k)); }; };
    const std::vector<Case> cases = {
        {"Insert key", key(Qt::Key_Insert)},
        {"Down on the last row", [](TForm1& f) {
             if (rowCount(f) > 0) f.DBGrid1->setCurrentIndex(f.DBGrid1->model()->index(rowCount(f) - 1, 0));
             QTest::keyClick(f.DBGrid1, Qt::Key_Down);
         }},
        {"typing into the description of an empty list", [](TForm1& f) {
             // Acts only in the pass without rows. With two rows, typing would start an ordinary
             // edit, so there the case just opens and closes the window.
             if (rowCount(f) == 0) typeText(f.DBMemo1, "текст");
         }},
    };
    for (int rows : {0, 2}) {
        // The first pass ends with a file that is still empty, so the two rows are appended once
        // and serve all cases of the second pass.
        if (rows) writeUrls(dir, {{"a.example", "A", 1}, {"b.example", "B", 2}});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (rows ? ", two rows" : ", no rows"));
            TForm1& f = open();
            c.act(f);
            EXPECT_EQ(f.QelUrls.state(), dataset::DataSetState::Browse);
            EXPECT_EQ(rowCount(f), rows);
            EXPECT_TRUE(boxes.empty()) << boxes.front();
            EXPECT_TRUE(f.close());
            form.reset();
            EXPECT_EQ(urlFile(dir).size(), size_t(rows));
        }
    }
}

TEST_F(MainWindowTest, ClosingWhileTypingInTheGridPostsTheRowBeforeThePack)
{
    writeUrls(dir, {{"a.example", "A", 1}, {"b.example", "B", 2}, {"c.example", "C", 3}});
    TForm1& f = open();
    QAbstractItemModel* rows = f.DBGrid1->model();

    f.DBGrid1->setCurrentIndex(rows->index(1, 0));
    QTest::keyClick(f.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(boxes, (std::vector<std::string>{"Delete record?"}));
    ASSERT_EQ(rowCount(f), 2) << "hidden at once";
    EXPECT_EQ(cell(f, 1, 0), "c.example");

    f.DBGrid1->setCurrentIndex(rows->index(1, 1));
    QTest::keyClick(f.DBGrid1, 'X'); // opens the cell editor on the typed key
    auto* editor = f.DBGrid1->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The first key replaced the old title "C", and these two letters follow it, so the row holds
    // "Xюз".
    typeText(editor, "юз");
    EXPECT_EQ(f.QelUrls.state(), dataset::DataSetState::Edit);

    // The cell editor is still open, with no Enter pressed. Close has to take over its text and
    // post the row; otherwise the title in the file would stay "C".
    EXPECT_TRUE(f.close());
    form.reset();
    EXPECT_EQ(urlFile(dir), (std::vector<std::string>{"a.example A 1", "c.example Xюз 3"}))
        << "the typed title kept, the deleted row packed away";
}

TEST_F(MainWindowTest, ADescriptionTypedIntoTheMemoIsStoredAtClose)
{
    writeUrls(dir, {{"a.example", "A", 1}, {"b.example", "B", 2}});
    TForm1& f = open();
    // The memo follows the grid's current row, so this sends the text to URL_ID 2 and leaves
    // URL_ID 1 without a description.
    f.DBGrid1->setCurrentIndex(f.DBGrid1->model()->index(1, 0));
    EXPECT_FALSE(f.DBMemo1->isReadOnly());
    typeText(f.DBMemo1, "о сайте");
    EXPECT_EQ(f.QelUrls.state(), dataset::DataSetState::Edit);
    EXPECT_TRUE(f.close());
    form.reset();

    TForm1& again = open();
    ASSERT_TRUE(again.QelUrls.locate("URL_ID", 2.0));
    EXPECT_EQ(again.QelUrls.fieldByName("DESCR").asString(), "о сайте");
    EXPECT_EQ(again.DBMemo1->toPlainText(), "о сайте");
    ASSERT_TRUE(again.QelUrls.locate("URL_ID", 1.0));
    EXPECT_EQ(again.DBMemo1->toPlainText(), "");
}

TEST_F(MainWindowTest, AColumnWidthDraggedInTheTitlesOutlivesARereadAndComesBackAtTheNextStart)
{
    writeUrls(dir, {{"a.example", "A", 1}, {"b.example", "B", 2}});
    TForm1& f = open();
    QHeaderView* titles = f.DBGrid1->horizontalHeader();
    // The last pixel of column 1, where a press grabs its right border. With three columns of 200
    // that is 200 + 200 - 1 = 399, and dragging to 339 leaves 200 - 60 = 140.
    const int edge = titles->sectionViewportPosition(1) + titles->sectionSize(1) - 1;
    const int y = titles->height() / 2;
    QTest::mousePress(titles->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(titles->viewport(), QPoint(edge - 60, y));
    QTest::mouseRelease(titles->viewport(), Qt::LeftButton, {}, QPoint(edge - 60, y));
    ASSERT_EQ(columnWidths(f), (std::vector<int>{200, 140, 200}));

    f.QelUrls.setIndexName("NAME"); // the list is read again
    EXPECT_EQ(columnWidths(f), (std::vector<int>{200, 140, 200}));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(fileText(settings()), "[Grid]\n2=200\n1=140\n0=200\n");
    form.reset();
    EXPECT_EQ(columnWidths(open()), (std::vector<int>{200, 140, 200}));
}

} // namespace
