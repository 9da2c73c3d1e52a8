#pragma once
// The item model behind DbGrid: the rows of a DataSource's table as it passes
// them, in its current order, one column per bound field.
//
// Row i stands for record passingRecords()[i]; in insert state the new row is
// added at Table::currentIndex() and the rows from there on move down by one.
// Cell texts are read only when the view asks for them (the visible rows),
// record by record, and kept until the table tells of a change. The model
// follows the table's notifications: a re-read resets it; the new row of an
// insert comes and goes as a row inserted or removed; the current row and the
// state show in the vertical header (the row indicator).
//
// The model never moves or changes the table itself except in writeCell().
#include "dataset/data_source.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <vector>

namespace dataset {
class Field;
class Table;
} // namespace dataset

namespace ui {

class DbGridModel : public QAbstractTableModel, private dataset::DataLink {
    Q_OBJECT
public:
    explicit DbGridModel(QObject* parent = nullptr);
    ~DbGridModel() override;

    // The data source must outlive the model, or be unbound first.
    void setDataSource(dataset::DataSource* source);
    dataset::DataSource* dataSource() const { return m_source; }
    // The data source's table when it is open, else null.
    dataset::Table* table() const;

    // ---- columns ----
    // A column shows the field of that name; an empty title shows the field's
    // display label (the field name until the table has been opened).
    void addColumn(const QString& fieldName, const QString& title = {});
    void clearColumns();
    QString fieldName(int column) const;
    QString title(int column) const;
    void setTitle(int column, const QString& title);
    // The column's field of the open table, or null.
    dataset::Field* field(int column) const;

    // ---- rows ----
    // The table's current row (the new row in insert state); -1 when none.
    int currentRow() const { return m_current; }
    // The place of the new row in insert state, else -1.
    int insertRow() const { return m_insertAt; }
    // The record number shown in `row`; 0 for the new row and outside the rows.
    uint32_t recordAt(int row) const;

    // Writes `text` into the column's field of the current row when it
    // differs from the field's value; begins the edit when the table browses.
    // Errors of the table (a value the field refuses) propagate.
    void writeCell(int column, const QString& text);
    // Stores a lookup key into the column's lookup field (see writeCell).
    void writeLookupKey(int column, const QString& key);

    // True while the model follows a notification of the table: moves of
    // the view's current cell meanwhile are the model's, not the user's.
    bool following() const { return m_following > 0; }

    // Called when the table asks its controls to hand over typed values.
    std::function<void()> onUpdateRecord;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A finished cell editor is not a finished row: the table posts when the
    // current row is left or the edit is finished by other means.
    bool submit() override { return true; }

    // Row indicator texts.
    static const QString kBrowseMarker;
    static const QString kEditMarker;
    static const QString kInsertMarker;

signals:
    // After every notification of the table. `moved`: the current row is
    // another one, or the rows were read again.
    void cursorChanged(bool moved);

private:
    struct Column {
        QString fieldName;
        QString title;
    };

    void rowsReread() override;
    void currentRowMoved() override;
    void valuesChanged(const dataset::Field* field) override;
    void stateChanged() override;
    void updateRecord() override;

    bool stale() const;
    void reread();
    void resolveFields();
    void takeRows();
    int tableCurrentRow() const;
    bool updateCurrent();
    void currentRowChanged();
    bool beginWrite();
    const QStringList& rowTexts(uint32_t recno) const;

    QVector<Column> m_columns;
    std::vector<dataset::Field*> m_fields; // per column, of m_table
    dataset::DataSource* m_source = nullptr;
    dataset::Table* m_table = nullptr; // the table the rows were taken from
    const std::vector<uint32_t>* m_rows = nullptr;
    int m_count = 0;     // passing rows
    int m_insertAt = -1; // new row of insert state
    int m_current = -1;
    uint64_t m_stamp = 0;
    mutable QHash<uint32_t, QStringList> m_cache;
    int m_following = 0;
};

} // namespace ui
