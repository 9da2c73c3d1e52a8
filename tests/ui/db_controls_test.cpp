/*
 * Drives the data-bound edits, memo, lookup box and grid with simulated keys, and compares what
 * they show with the dataset and the stored records. The controls share one data source: a move of
 * the dataset refreshes them, typing puts the row into Edit, and a post first collects their
 * values. Edits and memo hand their text over only when the edit is finished, while the lookup box
 * writes its key at once. Many checks on modified() and on the count of posts rest on that
 * difference.
 */
#include "ui/db_edit.h"
#include "ui/db_grid.h"
#include "ui/db_lookup_combo_box.h"
#include "ui/db_memo.h"
#include "ui/message_box.h"

#include "db_fixture.h"
#include "qt_print.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace {

using dataset::DataSetState;

// The URL editor's controls over one data source, as the editor lays them out.
struct Editor {
    QWidget window;
    ui::DbEdit* url;
    ui::DbEdit* name;
    ui::DbLookupComboBox* type;
    ui::DbMemo* descr;

    explicit Editor(dataset::DataSource* source)
    {
        auto* layout = new QVBoxLayout(&window);
        url = new ui::DbEdit;
        name = new ui::DbEdit;
        type = new ui::DbLookupComboBox;
        descr = new ui::DbMemo;
        // Adding the controls to the layout makes them children of window, which deletes them, so
        // the plain pointers are valid as long as the Editor lives.
        for (QWidget* w : std::initializer_list<QWidget*>{url, name, type, descr})
            layout->addWidget(w);
        url->setDataSource(source);
        url->setDataField("URL");
        name->setDataSource(source);
        name->setDataField("NAME");
        type->setDataSource(source);
        // URL_TYPE shows the name of the link type, while its key is kept in ADRESTYPE; a choice
        // in this box therefore changes ADRESTYPE.
        type->setDataField("URL_TYPE");
        descr->setDataSource(source);
        descr->setDataField("DESCR");
        window.resize(400, 300);
    }
};

class DbControlsTest : public db_fixture::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        writeTypes({{"1", "Сайт"}, {"2", "Файл"}, {"3", "Почта"}});
        // The rows differ on purpose: a memo of two lines, an empty memo, and the type key 7,
        // which is not among the types above.
        writeUrls({{"http://a.ru", "Альфа", "1", "первая строка\r\nвторая"},
                   {"http://b.ru", "Бета", "2", ""},
                   {"http://c.ru", "Гамма", "7", "описание"}});
        open();
        // Counts the posts that get as far as storing. A post that fails while a control hands
        // over its value does not reach this, and neither does leaving an unchanged row.
        urls->beforePost = [this](dataset::Table&) { ++posts; };
    }

    void typeInto(QWidget* w, const QString& text)
    {
        w->setFocus();
        typeText(w, text);
    }

    int posts = 0;
};

TEST_F(DbControlsTest, ControlsShowTheCurrentRowAndFollowItsMoves)
{
    Editor e(urlSource.get());
    showWindow(e.window);
    struct Row {
        const char* url;
        const char* name;
        const char* type;
        const char* key;
        const char* memo;
    };
    // The memo shows "\n" where the record has "\r\n". For the unknown key 7 the box gives an
    // empty key as well as an empty text, although the record still holds 7.
    const Row rows[] = {
        {"http://a.ru", "Альфа", "Сайт", "1", "первая строка\nвторая"},
        {"http://b.ru", "Бета", "Файл", "2", ""},
        {"http://c.ru", "Гамма", "", "", "описание"}, // a key no link type has
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            urls->next();
        EXPECT_EQ(e.url->text(), rows[i].url);
        EXPECT_EQ(e.name->text(), rows[i].name);
        EXPECT_EQ(e.type->currentText(), rows[i].type);
        EXPECT_EQ(e.type->keyValue(), rows[i].key);
        EXPECT_EQ(e.descr->toPlainText(), rows[i].memo);
    }
    EXPECT_EQ(e.type->count(), 3);
    EXPECT_EQ(e.type->itemText(2), "Почта");
    // The limit is the width of the URL field.
    EXPECT_EQ(e.url->maxLength(), 100);

    // A write of the key field shows in the lookup box.
    urls->edit();
    urls->fieldByName("ADRESTYPE").setAsString("3");
    EXPECT_EQ(e.type->currentText(), "Почта");
    urls->cancel();
    // The cancel brings back key 7, which has no entry in the list, so nothing is selected.
    EXPECT_EQ(e.type->currentIndex(), -1);

    // A new row shows empty values; its cancel shows the row again.
    urls->append();
    EXPECT_EQ(e.url->text(), "");
    EXPECT_EQ(e.type->currentIndex(), -1);
    EXPECT_EQ(e.descr->toPlainText(), "");
    urls->cancel();
    // Cancelling the new row returns to the third row, which was current before the append.
    EXPECT_EQ(e.url->text(), "http://c.ru");

    // Closed: nothing shown, nothing typed.
    urls->close();
    EXPECT_EQ(e.url->text(), "");
    EXPECT_TRUE(e.url->isReadOnly());
    EXPECT_TRUE(e.descr->isReadOnly());
}

TEST_F(DbControlsTest, TypingEditsAndThePostStoresEveryControlsValue)
{
    Editor e(urlSource.get());
    showWindow(e.window);
    typeInto(e.url, "/x");
    EXPECT_EQ(urls->state(), DataSetState::Edit);
    EXPECT_FALSE(urls->modified()); // handed over only when the edit is finished
    typeInto(e.name, "!");
    e.descr->setFocus();
    // Moves the cursor to the end of the whole text, so that the new line follows the last one.
    QTest::keyClick(e.descr, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(e.descr, Qt::Key_Return);
    typeText(e.descr, "третья");
    e.type->setFocus();
    QTest::keyClick(e.type, Qt::Key_Down); // Сайт -> Файл, stored at once
    EXPECT_EQ(urls->fieldByName("ADRESTYPE").asString(), "2");
    EXPECT_TRUE(urls->modified());

    urls->post();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(urls->state(), DataSetState::Browse);
    EXPECT_EQ(stored(1, "URL"), "http://a.ru/x");
    EXPECT_EQ(stored(1, "NAME"), "Альфа!");
    EXPECT_EQ(stored(1, "ADRESTYPE"), "2");
    // The line break typed with Return is stored as "\r\n" like the two others' own, so the memo
    // converts in both directions.
    EXPECT_EQ(stored(1, "DESCR"), "первая строка\r\nвторая\r\nтретья");
    EXPECT_EQ(e.type->currentText(), "Файл");
    EXPECT_EQ(e.descr->toPlainText(), "первая строка\nвторая\nтретья");
}

TEST_F(DbControlsTest, ARowIsModifiedOnlyByARealChange)
{
    Editor e(urlSource.get());
    showWindow(e.window);
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"typed and taken back in the edit",
         [&] {
             typeInto(e.url, "z");
             QTest::keyClick(e.url, Qt::Key_Backspace);
         }},
        {"typed and taken back in the memo",
         [&] {
             e.descr->setFocus();
             QTest::keyClick(e.descr, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(e.descr, "z");
             QTest::keyClick(e.descr, Qt::Key_Backspace);
         }},
        {"the shown link type chosen again",
         [&] {
             // Down and Up lead from key 1 to 2 and back to 1. The row has been written to by
             // then, so the case drops those writes and opens the row again, which leaves next()
             // an edit to finish.
             e.type->setFocus();
             QTest::keyClick(e.type, Qt::Key_Down);
             QTest::keyClick(e.type, Qt::Key_Up);
             urls->cancel(); // the box stores at once; the cancel takes it back
             urls->edit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // Leaving a row posts it only if it was modified. Record number 2 shows that the move
        // itself took place.
        urls->next(); // finishes the edit: nothing changed, so no post
        EXPECT_EQ(posts, 0);
        EXPECT_EQ(urls->state(), DataSetState::Browse);
        EXPECT_EQ(urls->recNo(), 2);
        // Each case acts on the first row, so the cursor goes back to it.
        urls->first();
    }
    EXPECT_EQ(stored(1, "URL"), "http://a.ru");
    EXPECT_EQ(stored(1, "DESCR"), "первая строка\r\nвторая");
}

TEST_F(DbControlsTest, NewRowTypedIntoTheEditorIsStoredOrDropped)
{
    // The cancelled pass comes first because it leaves the three rows as they were. After a saved
    // pass the next append would make five rows, not four.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "cancel");
        Editor e(urlSource.get());
        ui::DbGrid grid; // the main window's list on the same source
        grid.addColumn("URL");
        grid.addColumn("URL_TYPE");
        grid.setDataSource(urlSource.get());
        urls->append();
        showWindow(e.window);
        // The grid counts the row not yet stored: three records and the new one.
        EXPECT_EQ(grid.model()->rowCount(), 4);
        typeInto(e.url, "http://new.ru");
        typeInto(e.name, "Новый");
        e.type->setFocus();
        QTest::keyClick(e.type, Qt::Key_Down); // nothing chosen yet: the first entry
        EXPECT_EQ(e.type->currentText(), "Сайт");
        e.descr->setFocus();
        typeText(e.descr, "текст");
        // Row 3, column 1 is the link type of the new row. The grid already shows it before the
        // post, because the lookup box has written its key.
        EXPECT_EQ(grid.model()->index(3, 1).data().toString(), "Сайт");
        if (save)
            urls->post();
        else
            urls->cancel();
        EXPECT_EQ(urls->state(), DataSetState::Browse);
        if (save) {
            EXPECT_EQ(stored(4, "URL"), "http://new.ru");
            EXPECT_EQ(stored(4, "NAME"), "Новый");
            EXPECT_EQ(stored(4, "ADRESTYPE"), "1");
            EXPECT_EQ(stored(4, "DESCR"), "текст");
            EXPECT_EQ(urls->recNo(), 4);
            EXPECT_EQ(e.url->text(), "http://new.ru");
        } else {
            // The cancel returns to row 1, which was current before the append.
            EXPECT_EQ(urls->recNo(), 1);
            EXPECT_EQ(e.url->text(), "http://a.ru");
        }
        EXPECT_EQ(grid.model()->rowCount(), save ? 4 : 3);
    }
}

TEST_F(DbControlsTest, AValueTheFieldRefusesIsReportedAndTheRowStaysInEdit)
{
    ui::DbEdit id;
    id.setDataSource(urlSource.get());
    id.setDataField("URL_ID");
    showWindow(id);
    // URL_ID is numeric and holds 1 here, so the edit now reads "1x", which the field can't take.
    // The post throws before anything is stored, and the edit keeps the text for the user to
    // correct.
    typeInto(&id, "x");
    EXPECT_THROW(urls->post(), dataset::DataSetError);
    EXPECT_EQ(urls->state(), DataSetState::Edit);
    EXPECT_EQ(id.text(), "1x");
    EXPECT_EQ(posts, 0);
}

TEST_F(DbControlsTest, LookupListFollowsTheLookupTable)
{
    ui::DbLookupComboBox box;
    box.setDataSource(urlSource.get());
    box.setDataField("URL_TYPE");
    EXPECT_EQ(box.count(), 3);
    // A post in the types table refills the list of the box without any call on the box itself,
    // and the entry of the current row stays selected. Closing that table empties the list.
    types->append();
    types->fieldByName("TYPE_ID").setAsString("4");
    types->fieldByName("TYPE_NAME").setAsString("Новости");
    types->post();
    ASSERT_EQ(box.count(), 4);
    EXPECT_EQ(box.itemText(3), "Новости");
    EXPECT_EQ(box.currentText(), "Сайт");
    types->close();
    EXPECT_EQ(box.count(), 0);
}

TEST_F(DbControlsTest, MemoWithoutScrollBars)
{
    ui::DbMemo memo;
    // Set before the control is bound, and both policies must still hold after the text has
    // arrived.
    memo.setScrollBarsShown(false);
    memo.setDataSource(urlSource.get());
    memo.setDataField("DESCR");
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo.toPlainText(), "первая строка\nвторая");
    // Tab moves on to the next control, so it can't be typed into the memo.
    EXPECT_TRUE(memo.tabChangesFocus());
}

} // namespace
