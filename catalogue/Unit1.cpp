#include "catalogue/Unit1.h"

#include "catalogue/grid_settings.h"
#include "catalogue/topic_tree_store.h"

#include "dataset/data_set_error.h"
#include "dataset/fields.h"
#include "os/process_paths.h"
#include "ui/application.h"
#include "ui/db_grid.h"
#include "ui/db_memo.h"
#include "ui/panel.h"
#include "ui/tool_bar.h"
#include "ui/tree_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

TForm1* Form1 = nullptr;
std::string DataDir;
bool InsertAllowed = false;

namespace {

// 9804814 in the class library's colour numbering: blue 149, green 156, red 14.
const QColor kWindowColour(14, 156, 149);

const char* const kSettingsSection = "Grid";

// The description below the URL list keeps this height; the list takes the rest.
constexpr int kMemoHeight = 55;

struct DesignedField {
    const char* name;
    const char* label; // nullptr: the field's name
    int displayWidth;  // 0: the field's size
};

// The field components each table component is designed with: a file that
// lacks one of them does not open.
const std::vector<DesignedField> kTopicFields = {
    {"INID", "Код раздела", 0}, {"INNAME", "Название раздела", 0}, {"PREIN", "Родительский раздел", 0}};
const std::vector<DesignedField> kTypeFields = {{"TYPE_ID", "Код типа", 12},
                                                {"TYPE_NAME", "Название типа", 31},
                                                {"TYPRPRESTR", "Строка перед URL для данного типа", 36}};
const std::vector<DesignedField> kLinkFields = {{"TEM_ID", nullptr, 0}, {"URL_ID", nullptr, 0}};
const std::vector<DesignedField> kUrlFields = {{"URL", nullptr, 0},
                                               {"NAME", "Название", 0},
                                               {"DESCR", "Описание", 0},
                                               {"ADRESTYPE", "Код типа адреса", 0},
                                               {"URL_ID", "Код URL", 0}};

void openTable(dataset::Table& table, const std::vector<DesignedField>& fields)
{
    table.open();
    for (const DesignedField& d : fields) {
        dataset::Field* field = table.findField(d.name);
        if (!field) {
            table.close();
            throw dataset::DataSetError::fieldNotFound(d.name);
        }
        if (d.label) field->setDisplayLabel(d.label);
        if (d.displayWidth) field->setDisplayWidth(d.displayWidth);
    }
}

ui::Panel* newPanel(QWidget* parent)
{
    auto* panel = new ui::Panel(parent);
    panel->setAutoFillBackground(true);
    return panel;
}

QSplitter* newSplitter(Qt::Orientation orientation, bool opaqueResize, QWidget* parent)
{
    auto* splitter = new QSplitter(orientation, parent);
    splitter->setHandleWidth(2);
    splitter->setOpaqueResize(opaqueResize);
    splitter->setChildrenCollapsible(false);
    return splitter;
}

std::function<bool()>& closeWithoutSavingHook()
{
    static std::function<bool()> hook;
    return hook;
}

} // namespace

std::string SettingsFileName()
{
    return DataDir + "/vyx.ini";
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      ImageList1(ui::urlToolbarImages()),
      ImageList2(ui::tickImages()),
      ImageList3(ui::topicToolbarImages())
{
    // As the class library does it: the global refers to the window before its
    // creation handler runs, so that handler may reach the window through it.
    Form1 = this;
    setupComponents();
    setupLayout();
    setupConnections();
    // The URL list and the memo are bound once creation has left the URL
    // table where it stays: bound earlier, they would follow every open,
    // reindex and change of order on the way and read the whole list anew
    // each time. An error of creation is shown with the controls bound.
    std::exception_ptr failure;
    try {
        FormCreate();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        DataSource1.setDataSet(&QelUrls);
        if (failure) std::rethrow_exception(failure);
    } catch (...) {
        ui::Application::showCurrentException();
    }
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::setupComponents()
{
    QelTem.setConnection(&AdsConnection1);
    QelTem.setTableName("TEM.dbf");
    QelType.setConnection(&AdsConnection1);
    QelType.setTableName("TYPE.DBF");
    QelUrlIn.setConnection(&AdsConnection1);
    QelUrlIn.setTableName("URLIN.DBF");
    QelUrls.setConnection(&AdsConnection1);
    QelUrls.setTableName("urls.DBF");
    QelUrls.setCharType(engine::CharType::Oem);
    QelUrls.setFilter("not deleted()");
    QelUrls.setFiltered(true);
    QelUrls.addLookupField("URL_TYPE", "ADRESTYPE", QelType, "TYPE_ID", "TYPE_NAME", 20).setDisplayLabel("Тип");
    // DataSource1 gets QelUrls at the end of creation (see the constructor).
}

void TForm1::setupLayout()
{
    setWindowTitle("Linvora 2.01");
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kWindowColour);
    setPalette(colours);
    setAutoFillBackground(true);
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);

    // Restored size, centred on the desktop; the window is shown maximized.
    resize(536, 374);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Splitter2 = newSplitter(Qt::Horizontal, true, this);
    outer->addWidget(Splitter2);

    // Left: topic toolbar, topic tree, filter switch.
    Panel1 = newPanel(Splitter2);
    Panel1->setMinimumWidth(115);
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    ToolBar2 = new ui::ToolBar(Panel1);
    ToolBar2->setFixedHeight(29);
    ToolBar2->setImages(&ImageList3);
    ToolButton8 = ToolBar2->addButton(0, "Добавить в текущий уровень");
    ToolButton9 = ToolBar2->addButton(1, "Добавить в дочерний уровень");
    ToolButton10 = ToolBar2->addButton(2, "Удалить");
    ToolButton11 = ToolBar2->addButton(3, "Развернуть все");
    ToolButton12 = ToolBar2->addButton(4, "Свернуть все");
    left->addWidget(ToolBar2);
    TreeView1 = new ui::TreeView(Panel1);
    TreeView1->setImages(&ImageList2);
    TreeView1->setIndentation(19);
    TreeView1->setSortType(ui::TreeView::SortType::Text);
    left->addWidget(TreeView1, 1);
    Panel2 = newPanel(Panel1);
    Panel2->setFixedHeight(23);
    Panel2->setOuterBevel(ui::Panel::Bevel::Raised);
    left->addWidget(Panel2);

    // Right: URL toolbar, search boxes, URL list, description.
    Panel3 = newPanel(Splitter2);
    auto* right = new QVBoxLayout(Panel3);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    ToolBar1 = new ui::ToolBar(Panel3);
    ToolBar1->setFixedHeight(29);
    ToolBar1->setImages(&ImageList1);
    ToolBar1->setButtonSize(QSize(28, 22));
    ToolButton1 = ToolBar1->addButton(0, "Новый URL");
    ToolButton2 = ToolBar1->addButton(1, "Редактировать URL");
    ToolButton3 = ToolBar1->addButton(2, "Удалить URL");
    ToolButton4 = ToolBar1->addButton(3, "Сохранить URL");
    ToolButton6 = ToolBar1->addButton(5, "Справочник типов ссылок");
    ToolButton5 = ToolBar1->addButton(6, "Просмотреть URL в браузере");
    ToolButton7 = ToolBar1->addButton(7, "О программе");
    right->addWidget(ToolBar1);

    Panel4 = newPanel(Panel3);
    Panel4->setFixedHeight(36);
    auto* search = new QHBoxLayout(Panel4);
    search->setContentsMargins(0, 0, 0, 0);
    Splitter4 = newSplitter(Qt::Horizontal, false, Panel4);
    search->addWidget(Splitter4);
    Panel5 = newPanel(Splitter4);
    Label1 = new QLabel("Поиск по URL", Panel5);
    Label1->move(4, 2);
    Edit1 = new QLineEdit(Panel5);
    Edit1->setGeometry(0, 16, 200, 21);
    Panel6 = newPanel(Splitter4);
    Label2 = new QLabel("Поиск по названию", Panel6);
    Label2->move(4, 2);
    Edit2 = new QLineEdit(Panel6);
    Edit2->setGeometry(0, 16, 200, 21);
    Splitter4->setStretchFactor(1, 1);
    Splitter4->setSizes({200, 336});
    right->addWidget(Panel4);

    Splitter5 = newSplitter(Qt::Vertical, true, Panel3);
    DBGrid1 = new ui::DbGrid(Splitter5);
    DBGrid1->horizontalHeader()->setFont(font); // title font as the window's
    // The grid has its own colours, not the window's: the parts of its
    // titles and row indicator beyond the cells are not painted teal.
    QPalette gridColours = DBGrid1->palette();
    gridColours.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    DBGrid1->setPalette(gridColours);
    DBGrid1->setDataSource(&DataSource1);
    DBGrid1->addColumn("URL", 164);
    DBGrid1->addColumn("NAME", 147);
    DBGrid1->addColumn("URL_TYPE");
    // The designed titles, shown even when the URL table did not open.
    DBGrid1->setColumnTitle(0, "URL");
    DBGrid1->setColumnTitle(1, "Название");
    DBGrid1->setColumnTitle(2, "Тип");
    DBMemo1 = new ui::DbMemo(Splitter5);
    DBMemo1->setDataSource(&DataSource1);
    DBMemo1->setDataField("DESCR");
    DBMemo1->setScrollBarsShown(false);
    // The splitter would keep a text box as high as its frame and margins
    // want (more than 55 pixels), over the memo's designed height.
    DBMemo1->setMinimumHeight(1);
    Splitter5->setStretchFactor(0, 1);
    Splitter5->setSizes({283, kMemoHeight});
    right->addWidget(Splitter5, 1);

    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({137, 397});
}

void TForm1::setupConnections()
{
    connect(ToolButton8, &QToolButton::clicked, this, &TForm1::ToolButton8Click);
    connect(ToolButton9, &QToolButton::clicked, this, &TForm1::ToolButton9Click);
    connect(ToolButton10, &QToolButton::clicked, this, &TForm1::ToolButton10Click);
    connect(ToolButton11, &QToolButton::clicked, this, &TForm1::ToolButton11Click);
    connect(ToolButton12, &QToolButton::clicked, this, &TForm1::ToolButton12Click);
    connect(ToolButton1, &QToolButton::clicked, this, &TForm1::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TForm1::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TForm1::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TForm1::ToolButton4Click);
    connect(ToolButton6, &QToolButton::clicked, this, &TForm1::ToolButton6Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TForm1::ToolButton5Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TForm1::ToolButton7Click);
    connect(Panel2, &ui::Panel::clicked, this, &TForm1::Panel2Click);
    connect(TreeView1, &ui::TreeView::mouseDown, this, &TForm1::TreeView1MouseDown);
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
    connect(Edit2, &QLineEdit::textChanged, this, &TForm1::Edit2Change);
    connect(DBGrid1, &ui::DbGrid::titleClick, this, &TForm1::DBGrid1TitleClick);
    Panel5->installEventFilter(this);
    Panel6->installEventFilter(this);
    // The window sees every key pressed in any of its controls first.
    qApp->installEventFilter(this);

    QelType.beforeInsert = [this](dataset::Table& t) { QelTypeBeforeInsert(t); };
    QelType.beforePost = [this](dataset::Table& t) { QelTypeBeforePost(t); };
    QelType.afterDelete = [this](dataset::Table& t) { QelTypeAfterDelete(t); };
    QelUrls.beforeInsert = [this](dataset::Table& t) { QelUrls_oldBeforeInsert(t); };
    QelUrls.afterInsert = [this](dataset::Table& t) { QelUrls_oldAfterInsert(t); };
    QelUrls.beforeDelete = [this](dataset::Table& t) { QelUrlsBeforeDelete(t); };
    QelUrls.afterDelete = [this](dataset::Table& t) { QelUrlsAfterDelete(t); };
    QelUrls.onFilterRecord = [this](dataset::Table& t, bool& accept) { QelUrls_old2FilterRecord(t, accept); };
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == Panel5) Panel5Resize();
        if (watched == Panel6) Panel6Resize();
        break;
    case QEvent::KeyPress: {
        // A key travels from the focused control up through its parents; the
        // window takes it once, at the control it was pressed in.
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (widget && widget->window() == this && widget == (focus ? focus : this)) {
            auto* key = static_cast<QKeyEvent*>(event);
            FormKeyDown(key->key(), key->modifiers());
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool CanClose = true;
    try {
        FormCloseQuery(CanClose);
        m_failedCloses = 0;
    } catch (...) {
        ui::Application::showCurrentException();
        // A step that fails every time must not keep the user in: from the
        // second failure on, closing without saving is offered.
        CanClose = ++m_failedCloses >= 2 && AskCloseWithoutSaving(this);
    }
    if (CanClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCreate()
{
    DataDir = os::currentDirectory();
    AdsConnection1.setConnected(false);
    AdsConnection1.setConnectPath(DataDir);
    AdsConnection1.setConnected(true);
    LoadGridColumnWidths(*DBGrid1, SettingsFileName(), kSettingsSection);
    InsertAllowed = false;
    Panel2->setCaption("Фильтр выключен");
    openTable(QelType, kTypeFields);
    QelType.reindex();
    openTable(QelUrlIn, kLinkFields);
    QelUrlIn.reindex();
    QelUrlIn.setIndexName("TEM_ID");
    openTable(QelUrls, kUrlFields);
    QelUrls.reindex();
    QelUrls.setIndexName("URL_ID");
    openTable(QelTem, kTopicFields);
    QelTem.reindex();
    LoadTopicTree(QelTem, *Form1->TreeView1, "INID", "PREIN", "INNAME");
    m_topicTreeLoaded = true;
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    // A URL table that did not open at creation has nothing to post or pack,
    // and a tree that was never filled from the topic table must not replace
    // its rows.
    if (QelUrls.isActive()) {
        if (QelUrls.state() == dataset::DataSetState::Edit || QelUrls.state() == dataset::DataSetState::Insert)
            QelUrls.post();
        QelUrls.setFiltered(false);
        QelUrls.pack();
    }
    if (m_topicTreeLoaded) SaveTopicTree(QelTem, *TreeView1, "INID", "PREIN", "INNAME");
    SaveGridColumnWidths(*DBGrid1, SettingsFileName(), kSettingsSection);
}

void TForm1::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {}

void TForm1::ToolButton8Click() {}
void TForm1::ToolButton9Click() {}
void TForm1::ToolButton10Click() {}
void TForm1::ToolButton11Click() {}
void TForm1::ToolButton12Click() {}
void TForm1::TreeView1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, QPoint Point) {}
void TForm1::Panel2Click() {}

void TForm1::ToolButton1Click() {}
void TForm1::ToolButton2Click() {}
void TForm1::ToolButton3Click() {}
void TForm1::ToolButton4Click() {}
void TForm1::ToolButton5Click() {}
void TForm1::ToolButton6Click() {}
void TForm1::ToolButton7Click() {}
void TForm1::Edit1Change() {}
void TForm1::Edit2Change() {}
void TForm1::DBGrid1TitleClick(int Column) {}

void TForm1::Panel5Resize()
{
    Edit1->resize(Panel5->width(), Edit1->height());
}

void TForm1::Panel6Resize()
{
    Edit2->resize(Panel6->width(), Edit2->height());
}

void TForm1::QelTypeBeforeInsert(dataset::Table& DataSet) {}
void TForm1::QelTypeBeforePost(dataset::Table& DataSet) {}
void TForm1::QelTypeAfterDelete(dataset::Table& DataSet) {}
void TForm1::QelUrls_oldBeforeInsert(dataset::Table& DataSet) {}
void TForm1::QelUrls_oldAfterInsert(dataset::Table& DataSet)
{
    // Until the first New URL of the run a URL row may not be inserted: an
    // insert begun in the grid is dropped at once, without a message.
    if (!InsertAllowed) DataSet.cancel();
}
void TForm1::QelUrlsBeforeDelete(dataset::Table& DataSet) {}
void TForm1::QelUrlsAfterDelete(dataset::Table& DataSet) {}
void TForm1::QelUrls_old2FilterRecord(dataset::Table& DataSet, bool& Accept) {}

bool AskCloseWithoutSaving(QWidget* parent)
{
    if (closeWithoutSavingHook()) return closeWithoutSavingHook()();
    QMessageBox box(QMessageBox::Warning, ui::Application::title(),
                    "Каталог не удалось сохранить. Закрыть программу без сохранения?", QMessageBox::NoButton,
                    parent);
    QPushButton* yes = box.addButton("Да", QMessageBox::YesRole);
    QPushButton* no = box.addButton("Нет", QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void SetCloseWithoutSavingHook(std::function<bool()> hook)
{
    closeWithoutSavingHook() = std::move(hook);
}
