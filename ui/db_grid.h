#pragma once
// A data-aware grid: the rows of a DataSource's table, one column per bound
// field, with the class library's default grid behaviour:
//   - the current cell's row is the table's current row, both ways: moving in
//     the grid (click, arrows, page keys, Tab) moves the table, which finishes
//     a pending edit first (a changed row is posted, an untouched one
//     dropped); a move of the table selects its row, and a move made by
//     others (a search) shows that row in the middle of the visible rows as
//     far as the rows before it allow;
//   - cells are edited in place in the current row: typing opens the cell
//     editor (at most the field's width in characters) and the first change
//     puts the table into edit state; the text is written to the field when
//     the editor is closed or the table finishes the pending edit; a lookup
//     column offers the lookup table's values;
//   - Insert begins a new row at the current row, Down on the last row one
//     after the last row (not while that row is a new one left untouched);
//   - Esc in a cell editor undoes its text, otherwise cancels the pending
//     edit or new row;
//   - Ctrl+Delete deletes the current row after the "Delete record?" box;
//   - the row indicator (vertical header) marks the current row: a triangle
//     while browsing, "I" while editing, "*" for a new row;
//   - a left click on a column title (not the end of a resize drag) emits
//     titleClick(column).
// Errors of the table in the grid's own handlers are shown in the error box.
//
// The data source must outlive the grid, or be unbound first.
#include <QTableView>

namespace dataset {
class DataSource;
class Field;
} // namespace dataset

namespace ui {

class DbGridModel;
class DbGridDelegate;

class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);
    ~DbGrid() override;

    void setDataSource(dataset::DataSource* source);
    dataset::DataSource* dataSource() const;

    // ---- columns, left to right ----
    // A column bound to the field of that name. A width of -1 makes the
    // column as wide as the field's display width in characters.
    void addColumn(const QString& fieldName, int width = -1);
    void clearColumns();
    int columnCount() const;
    QString columnFieldName(int column) const;
    // The column's field of the open table; null while closed or unknown.
    dataset::Field* columnField(int column) const;
    // The title: the field's display label unless set.
    QString columnTitle(int column) const;
    void setColumnTitle(int column, const QString& title);
    // Widths in pixels.
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);

    DbGridModel* gridModel() const { return m_model; }

signals:
    void titleClick(int column);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyboardSearch(const QString&) override {}

private:
    friend class DbGridDelegate;

    void cursorChanged(bool moved);
    void syncToTable(bool scroll);
    void centreRow(int row);
    void moveTableTo(const QModelIndex& target);
    // The cell editor's first change: the table goes into edit state.
    void cellEdited(QWidget* editor);
    // Writes the cell editor's text when the user changed it; errors propagate.
    void handOverEditor();
    void closeCellEditor();
    void applyWidths();
    int autoWidth(int column) const;
    void sectionResized(int column, int oldSize, int newSize);

    DbGridModel* m_model;
    DbGridDelegate* m_delegate;
    QVector<int> m_widths; // -1: from the field's display width
    int m_column = 0;      // the column kept when the row changes
    bool m_syncing = false;
    bool m_userMove = false;
    bool m_applyingWidths = false;
};

} // namespace ui
