#pragma once
// The hub between a Table and its data-aware controls, in the manner of
// QDataWidgetMapper: controls implement DataLink and register on a DataSource;
// the table tells every DataSource bound to it what happened, and each tells
// its links. Controls never read the engine; they read and write fields.
//
// Notifications (all on the thread that uses the table, inside the table call
// that caused them; a link may call back into the table, and may remove
// itself or other links while being notified):
//   rowsReread()       the rows were read again (open, close, post, delete,
//                      filter, order, pack, ...): passingRecords(), the row
//                      values and the current row may all have changed.
//   currentRowMoved()  another row is current; the rows are as they were.
//   valuesChanged(f)   a value of the current row changed (f, or every field
//                      when f is null: cancel of an edit).
//   stateChanged()     the table's state() changed (open/close, edit, insert,
//                      post, cancel). In Insert state the new row shows at
//                      Table::currentIndex().
//   updateRecord()     the table is about to finish a pending edit or post:
//                      hand over the values typed into the control now, by
//                      writing the field (only when the user changed it: a
//                      write marks the row modified).
#include <vector>

namespace dataset {

class Field;
class Table;

class DataLink {
public:
    virtual ~DataLink() = default;
    virtual void rowsReread() {}
    virtual void currentRowMoved() {}
    virtual void valuesChanged(const Field* field) {}
    virtual void stateChanged() {}
    virtual void updateRecord() {}
};

class DataSource {
public:
    explicit DataSource(Table* dataSet = nullptr);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // Binds to another table (or none). Links get rowsReread() and
    // stateChanged() afterwards. A table being destroyed unbinds itself.
    void setDataSet(Table* dataSet);
    Table* dataSet() const { return m_dataSet; }

    // A link stays registered until removed; remove it before destroying it.
    void addLink(DataLink* link);
    void removeLink(DataLink* link);

    // Asks every link to hand over its typed values (see updateRecord()).
    void updateRecord();

private:
    friend class Table;
    template <class F> void each(F&& f);
    void notifyRowsReread();
    void notifyCurrentRowMoved();
    void notifyValuesChanged(const Field* field);
    void notifyStateChanged();

    Table* m_dataSet = nullptr;
    std::vector<DataLink*> m_links;
};

} // namespace dataset
