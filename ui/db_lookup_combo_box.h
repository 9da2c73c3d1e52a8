#pragma once
// A data-aware lookup combo box bound to a lookup field of a DataSource's
// table (e.g. URL_TYPE). It lists the result values of the lookup table's
// rows in that table's current order (TYPE_NAME of the link types) and shows
// the entry whose key (TYPE_ID) equals the current row's key field
// (ADRESTYPE); none is shown when no row has that key. Choosing another entry
// puts the table into edit state and stores the entry's key in the key field
// at once; choosing the shown entry again changes nothing. The list follows
// the lookup table's rows.
//
// The data source must outlive the box, or be unbound first.
#include "dataset/data_source.h"
#include "ui/field_data_link.h"

#include <QComboBox>

#include <memory>
#include <vector>

namespace dataset {
class LookupField;
}

namespace ui {

struct LookupChoice {
    QString key;  // lookup key value, e.g. a TYPE_ID
    QString text; // lookup result, e.g. a TYPE_NAME
};

// The rows of `field`'s lookup table that pass, in its current order; empty
// while that table is closed. Does not move the lookup table.
std::vector<LookupChoice> lookupChoices(const dataset::LookupField& field);

class DbLookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DbLookupComboBox(QWidget* parent = nullptr);
    ~DbLookupComboBox() override;

    void setDataSource(dataset::DataSource* source);
    dataset::DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString& fieldName);
    QString dataField() const { return m_link.fieldName(); }

    // The key of the shown entry; "" when none is shown.
    QString keyValue() const;

private:
    class ListLink;

    dataset::LookupField* lookupField() const;
    void showValue();
    void fillList();
    void chosen(int index);

    FieldDataLink m_link;
    // Bound to the lookup table, so that the list follows its rows.
    dataset::DataSource m_listSource;
    std::unique_ptr<ListLink> m_listLink;
    bool m_listStale = true;
    bool m_showing = false;
};

} // namespace ui
