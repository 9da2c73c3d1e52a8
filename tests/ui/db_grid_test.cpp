/*
 * Drives a data grid with simulated keys and clicks in a shown window and compares what it
 * displays with the table's state and the stored records. A test writes its rows, calls open(),
 * builds the grid on the URL data source and then acts on the grid or directly on the table, so
 * both directions of the link are exercised. An edit passes through three places: the open cell
 * editor, the table's record buffer and, once the row is posted, the file; many checks tell these
 * apart. The grid is a local of the test, so it is destroyed before the tables it shows.
 */
#include "ui/db_grid.h"
#include "ui/db_grid_model.h"
#include "ui/message_box.h"

#include "db_fixture.h"
#include "qt_print.h"

#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

using dataset::DataSetState;
using db_fixture::Url;

// Grid rows count from 0 and record numbers from 1. open() sets the URL_ID order and writeUrls()
// numbers the rows as it writes them, so until a test changes the order or adds a row, grid row 1
// is record 2.
class DbGridTest : public db_fixture::DbTest {
protected:
    void SetUp() override
    {
        // The base creates the two empty tables, so it has to run before types can be appended. A
        // test that calls fresh() loses these type rows and writes them again.
        DbTest::SetUp();
        writeTypes({{"1", "Сайт"}, {"2", "Файл"}});
    }

    void TearDown() override
    {
        // A hook set by a test captures locals of the test body by reference, and those are gone
        // by now. It is cleared before the tables close so that nothing during closing can reach
        // them.
        ui::setMessageHook({});
        DbTest::TearDown();
    }

    // The URL grid of the main window over the opened tables.
    void makeGrid(ui::DbGrid& grid)
    {
        // Needs open() first, because urlSource is null until then. The third column is given no
        // width and takes one from its field. Focus is set last, once the window is active, since
        // key() and type() send their input to the focused widget.
        grid.addColumn("URL", 164);
        grid.addColumn("NAME", 147);
        grid.addColumn("URL_TYPE");
        grid.setDataSource(urlSource.get());
        grid.resize(600, 300);
        showWindow(grid);
        grid.setFocus();
    }

    // The display text, not the stored value: while a row is being edited it comes from the record
    // buffer, and for URL_TYPE it is the name found in the type table instead of the key.
    QString cell(ui::DbGrid& grid, int row, int column)
    {
        return grid.model()->index(row, column).data().toString();
    }

    // The row indicator is the text of the vertical header. A row that is not the current one
    // gives an empty string.
    QString marker(ui::DbGrid& grid, int row)
    {
        return grid.model()->headerData(row, Qt::Vertical).toString();
    }

    // The receiver is looked up at each call: an open cell editor gets the key if it has the
    // focus, otherwise the grid does. The same key can therefore act on the editor first and on
    // the row the next time.
    void key(ui::DbGrid& grid, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(focused(&grid), k, mods);
        QCoreApplication::processEvents(); // an editor closed by Enter commits queued
    }

    // Focus is asked for again before each character, because the first one goes to the grid and
    // opens the cell editor, and the rest have to go to that editor. Sending the whole text to one
    // widget would miss the change of focus.
    void type(ui::DbGrid& grid, const QString& text)
    {
        for (QChar c : text)
            typeText(focused(&grid), QString(c));
    }

    // visualRect() answers in viewport coordinates, so the click is sent to the viewport and not
    // to the grid, whose origin includes the headers. The row has to be scrolled into view
    // already.
    void clickCell(ui::DbGrid& grid, int row, int column)
    {
        QRect r = grid.visualRect(grid.model()->index(row, column));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST_F(DbGridTest, ShowsTheRowsWithTitlesLookupValuesAndTheRowIndicator)
{
    // Type "9" has no row in the type table, so the lookup column of the third row must come out
    // empty rather than show the key or fail.
    writeUrls({{"http://a.ru", "Альфа", "1"}, {"http://b.ru", "Бета", "2"}, {"http://c.ru", "Гамма", "9"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);

    ASSERT_EQ(grid.model()->rowCount(), 3);
    ASSERT_EQ(grid.columnCount(), 3);
    EXPECT_EQ(grid.columnTitle(0), "URL");
    EXPECT_EQ(grid.columnTitle(1), "Название");
    EXPECT_EQ(grid.columnTitle(2), "Тип");
    EXPECT_EQ(grid.model()->headerData(2, Qt::Horizontal).toString(), "Тип");
    const char* expected[3][3] = {
        {"http://a.ru", "Альфа", "Сайт"}, {"http://b.ru", "Бета", "Файл"}, {"http://c.ru", "Гамма", ""}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(grid, r, c), QString::fromUtf8(expected[r][c])) << r << "," << c;
    EXPECT_EQ(grid.columnField(2)->fieldName(), "URL_TYPE");
    EXPECT_TRUE(grid.columnField(2)->isLookup());

    // The indicator marks the current row by state.
    EXPECT_EQ(marker(grid, 0), ui::DbGridModel::kBrowseMarker);
    EXPECT_EQ(marker(grid, 1), "");
    EXPECT_EQ(grid.currentIndex().row(), 0);
    // The calls go to the table, not the grid, so the markers can change only if the grid learns
    // of the new state through the data source.
    urls->edit();
    EXPECT_EQ(marker(grid, 0), ui::DbGridModel::kEditMarker);
    urls->cancel();
    // The appended row exists only in the table's buffer, yet the grid counts it: three stored
    // rows plus the new one give 4, and it stands at row 3 until cancel() removes it.
    urls->append();
    ASSERT_EQ(grid.model()->rowCount(), 4);
    EXPECT_EQ(marker(grid, 3), ui::DbGridModel::kInsertMarker);
    EXPECT_EQ(marker(grid, 0), "");
    EXPECT_EQ(grid.currentIndex().row(), 3);
    urls->cancel();
    EXPECT_EQ(grid.model()->rowCount(), 3);

    // Cells reach assistive technology with their texts.
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_NE(acc, nullptr);
    ASSERT_NE(acc->tableInterface(), nullptr);
    QAccessibleInterface* c = acc->tableInterface()->cellAt(1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->text(QAccessible::Name), "Бета");
}

// Widths belong to the grid's columns and not to the rows, so a change of order or a close and
// reopen of the table must leave them alone, whether they were set by code, by the header or taken
// from the field.
TEST_F(DbGridTest, ColumnWidthsInPixelsSurviveReReads)
{
    writeUrls({{"http://a.ru", "A", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    EXPECT_EQ(grid.columnWidth(0), 164);
    EXPECT_EQ(grid.columnWidth(1), 147);
    // Without a width the column is as wide as the field's 20 characters.
    const int auto2 = grid.columnWidth(2);
    EXPECT_GE(auto2, 20 * grid.fontMetrics().horizontalAdvance('0'));
    grid.setColumnWidth(1, 100);
    grid.horizontalHeader()->resizeSection(0, 90); // as a drag does
    urls->setIndexName("NAME");                    // re-reads the rows
    urls->close();
    urls->open();
    EXPECT_EQ(grid.columnWidth(0), 90);
    EXPECT_EQ(grid.columnWidth(1), 100);
    EXPECT_EQ(grid.columnWidth(2), auto2);
}

TEST_F(DbGridTest, TitleClickReportsTheColumnOnlyForALeftClick)
{
    writeUrls({{"http://a.ru", "A", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    QSignalSpy spy(&grid, &ui::DbGrid::titleClick);
    QHeaderView* h = grid.horizontalHeader();
    // The middle of a title in header viewport coordinates. Column 1 starts at 164 and is 147
    // wide, so its centre is at 164 + 73 = 237, well away from the borders where a press would
    // start a resize.
    auto centre = [&](int c) { return QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2); };

    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, centre(1));
    ASSERT_EQ(spy.count(), 1);
    // takeFirst() also empties the spy, so the next count of 1 stands for the next click alone.
    const int column = spy.takeFirst().at(0).toInt();
    EXPECT_EQ(column, 1);
    EXPECT_EQ(grid.columnFieldName(column), "NAME");
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, centre(2));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 2);

    QTest::mouseClick(h->viewport(), Qt::RightButton, {}, centre(0));
    EXPECT_EQ(spy.count(), 0);
    // A drag on the border between two titles resizes and is no click.
    const int border = h->sectionViewportPosition(1) - 1;
    // The press is one pixel left of where column 1 starts, inside the zone where the header
    // resizes. Moving 30 pixels right widens column 0 from 164 to 194. This comes last because it
    // shifts the titles that centre() measures.
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(border, h->height() / 2));
    QTest::mouseMove(h->viewport(), QPoint(border + 30, h->height() / 2));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(border + 30, h->height() / 2));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(grid.columnWidth(0), 164 + 30);
}

TEST_F(DbGridTest, TypingInACellEditsAndMovingOffPosts)
{
    writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    int posts = 0;
    // Counts posts as they begin, which tells a row that was really posted from one that merely
    // left the edit state.
    urls->beforePost = [&](dataset::Table&) { ++posts; };

    clickCell(grid, 0, 1);
    type(grid, "Новый");
    EXPECT_EQ(urls->state(), DataSetState::Edit);
    EXPECT_EQ(marker(grid, 0), ui::DbGridModel::kEditMarker);
    EXPECT_EQ(stored(1, "NAME"), "A"); // nothing written until the cell is left
    // One key does three things in order: the editor's text goes into the buffer, the row is
    // posted, and the table moves to record 2. The grid keeps the column, so typing can go on in
    // the row below.
    key(grid, Qt::Key_Down);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(urls->state(), DataSetState::Browse);
    EXPECT_EQ(stored(1, "NAME"), "Новый");
    EXPECT_EQ(urls->recNo(), 2);
    EXPECT_EQ(grid.currentIndex().row(), 1);
    EXPECT_EQ(grid.currentIndex().column(), 1);
    EXPECT_EQ(cell(grid, 0, 1), "Новый");

    // Enter closes the editor into the record buffer; the row is posted when
    // the table finishes the edit (here a click on another row).
    type(grid, "Второй");
    key(grid, Qt::Key_Return);
    EXPECT_EQ(urls->state(), DataSetState::Edit);
    EXPECT_EQ(cell(grid, 1, 1), "Второй");
    EXPECT_TRUE(urls->modified());
    clickCell(grid, 0, 0);
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(stored(2, "NAME"), "Второй");
    EXPECT_EQ(urls->recNo(), 1);

    // An editor that was opened and left unchanged writes nothing.
    key(grid, Qt::Key_F2);
    key(grid, Qt::Key_Down);
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(urls->state(), DataSetState::Browse);
    EXPECT_EQ(urls->recNo(), 2);
}

TEST_F(DbGridTest, CellEditorTakesAtMostTheFieldsWidth)
{
    writeUrls({{"http://a.ru", "A", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    clickCell(grid, 0, 0);
    key(grid, Qt::Key_F2);
    // The editor has the focus once F2 has opened it, so it is found through the application
    // instead of the grid. Its limit of 100 characters comes from the URL field and stops a longer
    // text while it is being typed.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 100);
}

TEST_F(DbGridTest, TheTableFinishingTheEditTakesTheOpenCellEditorsText)
{
    writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    clickCell(grid, 0, 1);
    // The text is now in the editor alone; no key has closed it and the record buffer does not
    // have it yet.
    type(grid, "Z");
    ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
    // A search (or a Save button) while the cell editor is still open.
    EXPECT_TRUE(urls->locate("URL", "http://b.ru"));
    EXPECT_EQ(stored(1, "NAME"), "Z");
    EXPECT_EQ(grid.currentIndex().row(), 1);
    EXPECT_EQ(urls->state(), DataSetState::Browse);
}

TEST_F(DbGridTest, EscapeUndoesTheCellTextThenCancelsTheEdit)
{
    writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    int posts = 0;
    urls->beforePost = [&](dataset::Table&) { ++posts; };

    clickCell(grid, 0, 1);
    type(grid, "X");
    // With the editor open, Escape reaches the editor and drops its text, but the row stays in the
    // edit state. It takes a second Escape, now received by the grid, to cancel that.
    key(grid, Qt::Key_Escape); // the editor's text
    EXPECT_EQ(urls->state(), DataSetState::Edit);
    EXPECT_EQ(cell(grid, 0, 1), "A");
    key(grid, Qt::Key_Escape); // the edit
    EXPECT_EQ(urls->state(), DataSetState::Browse);
    EXPECT_EQ(marker(grid, 0), ui::DbGridModel::kBrowseMarker);

    // A value already closed into the buffer is undone as well.
    type(grid, "Y");
    key(grid, Qt::Key_Return);
    EXPECT_EQ(cell(grid, 0, 1), "Y");
    // Return has already closed the editor, so a single Escape is enough here: it goes straight to
    // the grid and cancels the row together with the "Y" in its buffer.
    key(grid, Qt::Key_Escape);
    EXPECT_EQ(urls->state(), DataSetState::Browse);
    EXPECT_EQ(cell(grid, 0, 1), "A");
    key(grid, Qt::Key_Down);
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(stored(1, "NAME"), "A");
}

// A new row is kept only if something was typed into it. Insert puts it at the current place, row
// 1 here, and pushes the others down; Down on the last row puts it after them, at row 3. Leaving
// an untouched row discards it, so 3 rows remain instead of 4.
TEST_F(DbGridTest, NewRowsFromInsertOrDownPastTheLastRow)
{
    struct Case {
        const char* name;
        bool startOnLastRow;
        Qt::Key begin;
        bool typed;
        Qt::Key leave;
        int newRowAt;  // where the new row shows
        int rowsAfter; // rows that pass once the new row is left
    };
    const Case cases[] = {
        {"Insert, typed, Up", false, Qt::Key_Insert, true, Qt::Key_Up, 1, 4},
        {"Insert, untouched, Up", false, Qt::Key_Insert, false, Qt::Key_Up, 1, 3},
        {"Insert, untouched, Down", false, Qt::Key_Insert, false, Qt::Key_Down, 1, 3},
        {"Down on last, typed, Up", true, Qt::Key_Down, true, Qt::Key_Up, 3, 4},
        {"Down on last, untouched, Up", true, Qt::Key_Down, false, Qt::Key_Up, 3, 3},
        {"Down on last, typed, Down", true, Qt::Key_Down, true, Qt::Key_Down, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp() ran once for the whole test, so the cases after the first would otherwise see
        // the rows added by the previous one. The grid lives in an inner block and is gone before
        // fresh() closes the tables it is bound to.
        fresh();
        writeTypes({{"1", "Сайт"}, {"2", "Файл"}});
        writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}, {"http://c.ru", "C", "1"}});
        open();
        {
            ui::DbGrid grid;
            makeGrid(grid);
            clickCell(grid, c.startOnLastRow ? 2 : 1, 1);
            key(grid, c.begin);
            ASSERT_EQ(urls->state(), DataSetState::Insert);
            EXPECT_EQ(grid.model()->rowCount(), 4);
            EXPECT_EQ(grid.currentIndex().row(), c.newRowAt);
            EXPECT_EQ(marker(grid, c.newRowAt), ui::DbGridModel::kInsertMarker);
            EXPECT_EQ(cell(grid, c.newRowAt, 1), "");
            if (c.begin == Qt::Key_Down && !c.typed) {
                // Down on the last row normally begins a new one. An untouched new row is an
                // exception, or holding the key down would go on discarding and adding empty rows.
                key(grid, Qt::Key_Down); // an untouched new row at the end stays alone
                EXPECT_EQ(urls->state(), DataSetState::Insert);
                EXPECT_EQ(grid.model()->rowCount(), 4);
            }
            if (c.typed) {
                type(grid, "Новая");
                key(grid, Qt::Key_Return);
            }
            key(grid, c.leave);
            // Down from a typed new row at the end posts it and begins another. That second row is
            // not stored yet, so passingRecords() gives 4 while the grid shows 5.
            const bool appendedAnother = c.typed && c.begin == Qt::Key_Down && c.leave == Qt::Key_Down;
            EXPECT_EQ(urls->state(), appendedAnother ? DataSetState::Insert : DataSetState::Browse);
            EXPECT_EQ(int(urls->passingRecords().size()), c.rowsAfter);
            EXPECT_EQ(grid.model()->rowCount(), c.rowsAfter + (appendedAnother ? 1 : 0));
            if (c.typed) {
                EXPECT_EQ(stored(4, "NAME"), "Новая");
                EXPECT_NE(std::find(column("NAME").begin(), column("NAME").end(), "Новая"), column("NAME").end());
            }
            // The grid shows the table's current row.
            EXPECT_EQ(grid.currentIndex().row(), static_cast<ui::DbGridModel*>(grid.model())->currentRow());
            if (appendedAnother)
                urls->cancel();
        }
    }
}

TEST_F(DbGridTest, InsertRefusedByTheTablesHandlerLeavesNoRow)
{
    writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}});
    open();
    // The handler cancels from inside the insert, so the table is back in the browse state before
    // the grid's own call returns. The grid must not assume that a new row exists after asking for
    // one.
    urls->afterInsert = [](dataset::Table& t) { t.cancel(); };
    ui::DbGrid grid;
    makeGrid(grid);
    key(grid, Qt::Key_Insert);
    EXPECT_EQ(urls->state(), DataSetState::Browse);
    EXPECT_EQ(grid.model()->rowCount(), 2);
    // Ctrl+End goes to the last row, where Down also tries to begin a row. That attempt is refused
    // in the same way, and the current row stays at 1.
    key(grid, Qt::Key_End, Qt::ControlModifier);
    key(grid, Qt::Key_Down);
    EXPECT_EQ(grid.model()->rowCount(), 2);
    EXPECT_EQ(grid.currentIndex().row(), 1);
}

TEST_F(DbGridTest, CtrlDeleteDeletesAfterTheConfirmation)
{
    struct Case {
        bool answer;
        int rowsAfter;
    };
    // The first round uses the type rows written by SetUp(); the end of the loop resets the tables
    // for the second.
    for (const Case c : {Case{false, 3}, Case{true, 2}}) {
        SCOPED_TRACE(c.answer ? "OK" : "Cancel");
        writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}, {"http://c.ru", "C", "1"}});
        open();
        {
            ui::DbGrid grid;
            makeGrid(grid);
            std::vector<ui::MessageRequest> asked;
            // The hook takes the place of the dialog: it records the request, and its return value
            // is the user's answer. It refers to locals of this block and is therefore removed
            // before the block ends.
            ui::setMessageHook([&](const ui::MessageRequest& r) {
                asked.push_back(r);
                return c.answer;
            });
            clickCell(grid, 1, 0);
            key(grid, Qt::Key_Delete, Qt::ControlModifier);
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].kind, ui::MessageKind::Confirm);
            EXPECT_EQ(asked[0].text, "Delete record?");
            EXPECT_EQ(grid.model()->rowCount(), c.rowsAfter);
            EXPECT_EQ(column("NAME"), c.answer ? std::vector<std::string>({"A", "C"})
                                               : std::vector<std::string>({"A", "B", "C"}));
            // The current row number is 1 in both cases, but the record differs: after deleting B
            // the next row moves up, so row 1 is C; after a refusal it is still B.
            EXPECT_EQ(grid.currentIndex().row(), 1);
            EXPECT_EQ(stored(uint32_t(urls->recNo()), "NAME"), c.answer ? "C" : "B");
            // Plain Delete deletes nothing.
            key(grid, Qt::Key_Delete);
            EXPECT_EQ(asked.size(), 1u);
            ui::setMessageHook({});
        }
        fresh();
        writeTypes({{"1", "Сайт"}, {"2", "Файл"}});
    }
}

TEST_F(DbGridTest, TheCurrentRowFollowsTheTableAndASearchCentresIt)
{
    // 300 rows are far more than the window shows, so scrolling matters. Row i holds site 1000 +
    // i, name N followed by i, and record i + 1.
    std::vector<Url> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back({"http://site" + std::to_string(1000 + i) + ".ru", "N" + std::to_string(i), "1"});
    writeUrls(rows);
    open();
    ui::DbGrid grid;
    makeGrid(grid);

    // A click moves the table.
    clickCell(grid, 3, 0);
    EXPECT_EQ(urls->recNo(), 4);

    // A search moves the grid and shows the row in the middle.
    ASSERT_TRUE(urls->locate("URL", "http://site1150", {true, true}));
    ASSERT_EQ(grid.currentIndex().row(), 150);
    const int rowHeight = grid.rowHeight(0);
    const int visible = grid.viewport()->height() / rowHeight;
    const int place = grid.visualRect(grid.currentIndex()).top() / rowHeight;
    // With 11 rows visible the found row should be sixth, place 5; with 10 there is no exact
    // middle and the upper of the two, place 4, is expected.
    EXPECT_EQ(place, (visible - 1) / 2) << visible << " rows visible";

    // Near the top the rows before it do not allow the middle.
    ASSERT_TRUE(urls->locate("URL", "http://site1002", {true, true}));
    EXPECT_EQ(grid.currentIndex().row(), 2);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);

    // A new order keeps the current row current and the grid on it.
    ASSERT_TRUE(urls->locate("URL", "http://site1010", {true, true}));
    urls->setIndexName("NAME"); // N0, N1, N10, N100, ...
    // The names sort as text, so the row number changes although the record does not: N10 is still
    // record 11, but now comes right after N0 and N1. The row is read from the grid and checked by
    // its contents.
    const int row = grid.currentIndex().row();
    EXPECT_EQ(cell(grid, row, 0), "http://site1010.ru");
    EXPECT_EQ(row, static_cast<ui::DbGridModel*>(grid.model())->currentRow());
    EXPECT_EQ(urls->recNo(), 11);
}

TEST_F(DbGridTest, AnEditedRowThatMovesInTheOrderIsFollowed)
{
    writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}, {"http://c.ru", "C", "1"}});
    open();
    urls->setIndexName("NAME");
    ui::DbGrid grid;
    makeGrid(grid);
    clickCell(grid, 0, 1);
    type(grid, "Z");
    // The target is the row that followed before the post. Going by row number would be wrong: B
    // moves up to row 0 once A has become Z, so a step from row 0 to row 1 would land on C.
    key(grid, Qt::Key_Down); // posts A as Z, which now stands last, then goes to B
    EXPECT_EQ(column("NAME"), std::vector<std::string>({"B", "C", "Z"}));
    EXPECT_EQ(urls->recNo(), 2);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(cell(grid, 2, 1), "Z");
}

// The lookup column shows a name but owns no data of its own. Choosing an entry in its box writes
// the matching TYPE_ID into ADRESTYPE, here "2" for the second type.
TEST_F(DbGridTest, LookupColumnEditsTheKeyField)
{
    writeUrls({{"http://a.ru", "A", "1"}});
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    clickCell(grid, 0, 2);
    key(grid, Qt::Key_F2);
    auto* box = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentText(), "Сайт");
    // The box has the focus, so Down changes its entry and does not leave the row as it would in a
    // text cell. The choice alone puts the table into the edit state; Return then moves the key
    // into the buffer, and post() stores it.
    key(grid, Qt::Key_Down); // the box's next entry
    EXPECT_EQ(urls->state(), DataSetState::Edit);
    key(grid, Qt::Key_Return);
    EXPECT_EQ(urls->fieldByName("ADRESTYPE").asString(), "2");
    EXPECT_EQ(cell(grid, 0, 2), "Файл");
    urls->post();
    EXPECT_EQ(stored(1, "ADRESTYPE"), "2");
}

TEST_F(DbGridTest, AnEmptyTableBeginsARowOnDown)
{
    open();
    ui::DbGrid grid;
    makeGrid(grid);
    EXPECT_EQ(grid.model()->rowCount(), 0);
    // With no rows there is no last row to stand on, yet Down must still begin one. The typed text
    // lands in the URL column, the first.
    key(grid, Qt::Key_Down);
    ASSERT_EQ(urls->state(), DataSetState::Insert);
    EXPECT_EQ(grid.model()->rowCount(), 1);
    type(grid, "http://x.ru");
    key(grid, Qt::Key_Return);
    urls->post();
    EXPECT_EQ(column("URL"), std::vector<std::string>({"http://x.ru"}));
    EXPECT_EQ(grid.model()->rowCount(), 1);
    EXPECT_EQ(grid.currentIndex().row(), 0);
}

} // namespace

namespace {

TEST_F(DbGridTest, AFailedPostOnLeavingTheRowIsShownAndTheRowStays)
{
    writeUrls({{"http://a.ru", "A", "1"}, {"http://b.ru", "B", "1"}});
    open();
    // The exception is thrown inside the grid's key handling, so the grid has to catch it and turn
    // it into an error message; it must not escape into the event loop.
    urls->beforePost = [](dataset::Table&) { throw dataset::DataSetError("Нельзя сохранить"); };
    std::vector<ui::MessageRequest> shown;
    ui::setMessageHook([&](const ui::MessageRequest& r) {
        shown.push_back(r);
        return true;
    });
    ui::DbGrid grid;
    makeGrid(grid);
    clickCell(grid, 0, 1);
    type(grid, "X");
    // Both keys have to post the row before they can act. The second round starts from the row
    // that the failed first one left in edit, so it also shows that the failure can be repeated,
    // with one message per attempt and no typed text lost.
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Insert}) {
        key(grid, k);
        ASSERT_EQ(shown.size(), 1u) << k;
        EXPECT_EQ(shown[0].kind, ui::MessageKind::Error);
        EXPECT_EQ(shown[0].text, "Нельзя сохранить");
        shown.clear();
        EXPECT_EQ(urls->state(), DataSetState::Edit);
        EXPECT_EQ(urls->recNo(), 1);
        EXPECT_EQ(grid.currentIndex().row(), 0);
        EXPECT_EQ(grid.model()->rowCount(), 2);
        EXPECT_EQ(cell(grid, 0, 1), "X");
    }
}

} // namespace
