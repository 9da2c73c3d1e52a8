#pragma once
// A data-aware memo bound to one field of a DataSource's table (usually a
// memo field), with the binding rules of DbEdit. Lines are shown as typed and
// stored with CR LF line breaks, as the table files keep them. Tab moves the
// focus on, as in the class library's memo.
//
// The data source must outlive the memo, or be unbound first.
#include "ui/field_data_link.h"

#include <QPlainTextEdit>

namespace ui {

class DbMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DbMemo(QWidget* parent = nullptr);
    ~DbMemo() override;

    void setDataSource(dataset::DataSource* source);
    dataset::DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString& fieldName);
    QString dataField() const { return m_link.fieldName(); }

    // Both scroll bars shown as needed (default) or never.
    void setScrollBarsShown(bool shown);

    // The memo's text as it would be stored.
    QString storedText() const;

private:
    void showValue();
    void userEdited();
    void handOver();

    FieldDataLink m_link;
    bool m_showing = false;
};

} // namespace ui
