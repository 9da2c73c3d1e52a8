#pragma once
// The main window: the topic tree, the URL list with its description, the
// search boxes, the topic filter switch and the two toolbars. It owns the
// connection, the four catalogue tables, DataSource1 and the image lists for
// the whole run; the other windows bind to them.
//
// Creation connects to the current directory, opens the tables and fills the
// topic tree (FormCreate); an error there is shown and the window opens with
// what did open. Closing saves the catalogue (FormCloseQuery); an error there
// is shown and the window stays open, and from the second failed close on the
// user may close without saving.
#include "dataset/connection.h"
#include "dataset/data_source.h"
#include "dataset/table.h"
#include "ui/image_list.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QSplitter;
class QToolButton;

namespace ui {
class DbGrid;
class DbMemo;
class Panel;
class ToolBar;
class TreeView;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- components without a place on screen ----
    dataset::Connection AdsConnection1;
    dataset::Table QelTem;
    dataset::Table QelType;
    dataset::Table QelUrlIn;
    dataset::Table QelUrls;
    dataset::DataSource DataSource1;
    ui::ImageList ImageList1; // URL toolbar
    ui::ImageList ImageList2; // ticks of the topic trees
    ui::ImageList ImageList3; // topic toolbars

    // ---- controls ----
    ui::Panel* Panel1;
    ui::ToolBar* ToolBar2;
    QToolButton* ToolButton8;
    QToolButton* ToolButton9;
    QToolButton* ToolButton10;
    QToolButton* ToolButton11;
    QToolButton* ToolButton12;
    ui::TreeView* TreeView1;
    ui::Panel* Panel2;
    QSplitter* Splitter2;
    ui::Panel* Panel3;
    ui::ToolBar* ToolBar1;
    QToolButton* ToolButton1;
    QToolButton* ToolButton2;
    QToolButton* ToolButton3;
    QToolButton* ToolButton4;
    QToolButton* ToolButton6;
    QToolButton* ToolButton5;
    QToolButton* ToolButton7;
    ui::Panel* Panel4;
    ui::Panel* Panel5;
    QLabel* Label1;
    QLineEdit* Edit1;
    QSplitter* Splitter4;
    ui::Panel* Panel6;
    QLabel* Label2;
    QLineEdit* Edit2;
    QSplitter* Splitter5;
    ui::DbGrid* DBGrid1;
    ui::DbMemo* DBMemo1;

    // ---- window events ----
    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void FormKeyDown(int Key, Qt::KeyboardModifiers Shift);

    // ---- topic tree, ticks and filter ----
    void ToolButton8Click();
    void ToolButton9Click();
    void ToolButton10Click();
    void ToolButton11Click();
    void ToolButton12Click();
    void TreeView1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Point);
    void Panel2Click();

    // ---- URL list ----
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton5Click();
    void ToolButton6Click();
    void ToolButton7Click();
    void Edit1Change();
    void Edit2Change();
    void DBGrid1TitleClick(int Column);
    void Panel5Resize();
    void Panel6Resize();

    // ---- table events ----
    void QelTypeBeforeInsert(dataset::Table& DataSet);
    void QelTypeBeforePost(dataset::Table& DataSet);
    void QelTypeAfterDelete(dataset::Table& DataSet);
    void QelUrls_oldBeforeInsert(dataset::Table& DataSet);
    void QelUrls_oldAfterInsert(dataset::Table& DataSet);
    void QelUrlsBeforeDelete(dataset::Table& DataSet);
    void QelUrlsAfterDelete(dataset::Table& DataSet);
    void QelUrls_old2FilterRecord(dataset::Table& DataSet, bool& Accept);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupComponents();
    void setupLayout();
    void setupConnections();

    // Whether the main tree was filled from the topic table at creation: only
    // then may closing write the tree over the table's rows.
    bool m_topicTreeLoaded = false;
    int m_failedCloses = 0;
};

// The main window, set before its creation handler runs.
extern TForm1* Form1;
// The data directory: the current directory when the main window was created.
extern std::string DataDir;
// Whether URL rows may be inserted; false from start-up.
extern bool InsertAllowed;

// The settings file: DataDir followed by "/vyx.ini".
std::string SettingsFileName();

// Asked after a close failed again: true lets the window close without saving.
// Tests replace the question with a hook; an empty hook restores the box.
bool AskCloseWithoutSaving(QWidget* parent);
void SetCloseWithoutSavingHook(std::function<bool()> hook);
