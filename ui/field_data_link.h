#pragma once
// The binding of one plain control (edit, memo, lookup combo box) to one field
// of a DataSource's table, shared by those controls.
//
// The control shows the field's value through `show` whenever the row, the
// rows or the state change, and whenever the field is written, unless the
// user has changed the shown value since (modified()). When the user changes
// it, the control calls beginUserChange(), which puts the table into edit
// state (insert on an empty table). When the table finishes the pending edit
// it asks for the typed value: `handOver` then writes the field, and only
// when the control's value differs from the field's, so that a row is marked
// modified only by a real change.
//
// The DataSource must outlive the control, or be unbound from it
// (setDataSource(nullptr)) first.
#include "dataset/data_source.h"

#include <QString>

#include <functional>

namespace dataset {
class Field;
class Table;
} // namespace dataset

namespace ui {

class FieldDataLink : public dataset::DataLink {
public:
    FieldDataLink(std::function<void()> show, std::function<void()> handOver);
    ~FieldDataLink() override;
    FieldDataLink(const FieldDataLink&) = delete;
    FieldDataLink& operator=(const FieldDataLink&) = delete;

    void setDataSource(dataset::DataSource* source);
    dataset::DataSource* dataSource() const { return m_source; }
    void setFieldName(const QString& name);
    const QString& fieldName() const { return m_fieldName; }

    // The data source's table when it is open, else null.
    dataset::Table* table() const;
    // The bound field of the open table, or null (closed, unbound, no such field).
    dataset::Field* field() const;
    // The field's value as text, "" without a field.
    QString fieldText() const;
    // True while the table is in edit or insert state.
    bool editing() const;

    // The user changed the shown value. Puts the table into edit state; true
    // when it got there (or was there). False, and the field's value shown
    // again, when the table refused (an insert cancelled by its handler).
    // Errors of the table propagate.
    bool beginUserChange();
    bool modified() const { return m_modified; }
    // Drops the user's change and shows the field again.
    void reset();

    void rowsReread() override;
    void currentRowMoved() override;
    void valuesChanged(const dataset::Field* field) override;
    void stateChanged() override;
    void updateRecord() override;

private:
    void refresh();

    std::function<void()> m_show;
    std::function<void()> m_handOver;
    dataset::DataSource* m_source = nullptr;
    QString m_fieldName;
    bool m_modified = false;
    bool m_beginning = false;
};

} // namespace ui
