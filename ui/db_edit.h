#pragma once
// A data-aware edit box bound to one field of a DataSource's table. It shows
// the current row's value and follows row moves, re-reads and state changes.
// The first change the user types puts the table into edit state (insert on
// an empty table); the text is written to the field when the table finishes
// the pending edit or posts, and only when it differs from the field's value.
// A text field takes at most its width in characters. Without an open table
// or a known field the box is read-only.
//
// The data source must outlive the box, or be unbound first.
#include "ui/field_data_link.h"

#include <QLineEdit>

namespace ui {

class DbEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DbEdit(QWidget* parent = nullptr);
    ~DbEdit() override;

    void setDataSource(dataset::DataSource* source);
    dataset::DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString& fieldName);
    QString dataField() const { return m_link.fieldName(); }

private:
    void showValue();
    void userEdited();
    void handOver();

    FieldDataLink m_link;
};

} // namespace ui
