/*
 * Links two read-only widgets to a data source and redraws them from its notifications. The list
 * copies the texts of the passing records on each refill, while a move of the current row only
 * shifts its selection. In the other direction, a row picked in the list moves the table itself,
 * and the memo then shows its field for the new row.
 */
#include "catalogue/interim_url_list.h"

#include "dataset/fields.h"
#include "dataset/table.h"

#include <QHeaderView>

InterimDbGrid::InterimDbGrid(dataset::DataSource* source, std::vector<InterimColumn> columns, QWidget* parent)
    : QTableWidget(parent), m_source(source), m_columns(std::move(columns))
{
    setColumnCount(int(m_columns.size()));
    QStringList titles;
    for (const InterimColumn& c : m_columns)
        titles << c.title;
    setHorizontalHeaderLabels(titles);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &InterimDbGrid::titleClick);
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row) { rowPicked(row); });
    m_source->addLink(this);
    fill();
}

InterimDbGrid::~InterimDbGrid()
{
    // The source is still used here, so it must outlive the grid.
    m_source->removeLink(this);
}

void InterimDbGrid::rowsReread()
{
    fill();
}

void InterimDbGrid::currentRowMoved()
{
    showCurrent();
}

void InterimDbGrid::valuesChanged(const dataset::Field*)
{
    fill();
}

void InterimDbGrid::stateChanged()
{
    fill();
}

void InterimDbGrid::fill()
{
    dataset::Table* table = m_source->dataSet();
    // Changing the row count can move the current cell; without this flag rowPicked would then
    // move the table.
    m_filling = true;
    m_rows.clear();
    if (table && table->isActive()) m_rows = table->passingRecords();
    setRowCount(int(m_rows.size()));
    // Without an open table m_rows is empty, so the loop never reaches a null table.
    for (int r = 0; r < int(m_rows.size()); ++r)
        for (int c = 0; c < int(m_columns.size()); ++c) {
            const dataset::Field* field = table->findField(m_columns[c].fieldName);
            const QString text = field ? QString::fromStdString(table->fieldTextAt(m_rows[r], *field)) : QString();
            setItem(r, c, new QTableWidgetItem(text));
        }
    m_filling = false;
    showCurrent();
}

void InterimDbGrid::showCurrent()
{
    dataset::Table* table = m_source->dataSet();
    // This index is taken as a list row; -1 or one past the end clears the selection.
    const int row = table && table->isActive() ? table->currentIndex() : -1;
    m_filling = true;
    if (row >= 0 && row < rowCount())
        setCurrentCell(row, currentColumn() < 0 ? 0 : currentColumn());
    else
        setCurrentCell(-1, -1);
    m_filling = false;
}

void InterimDbGrid::rowPicked(int row)
{
    dataset::Table* table = m_source->dataSet();
    if (m_filling || !table || row < 0 || row >= int(m_rows.size())) return;
    // The list row is translated to its record: with m_rows {3, 7, 9}, picking row 1 moves to 7.
    table->moveTo(m_rows[row]);
}

InterimDbMemo::InterimDbMemo(dataset::DataSource* source, std::string fieldName, QWidget* parent)
    : QPlainTextEdit(parent), m_source(source), m_fieldName(std::move(fieldName))
{
    setReadOnly(true);
    m_source->addLink(this);
    showValue();
}

InterimDbMemo::~InterimDbMemo()
{
    m_source->removeLink(this);
}

void InterimDbMemo::showValue()
{
    dataset::Table* table = m_source->dataSet();
    const dataset::Field* field = table && table->isActive() ? table->findField(m_fieldName) : nullptr;
    setPlainText(field ? QString::fromStdString(field->asString()) : QString());
}
