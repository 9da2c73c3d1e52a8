/*
 * Fills a combo box from a lookup table and keeps the shown entry in line with the current
 * record's key. Two links feed it: m_link calls showValue() for the bound field, while m_listLink
 * watches the lookup table through m_listSource and marks the list stale. showValue() refills a
 * stale list, then selects the entry by key. A user's choice goes back through chosen(), which
 * writes the key.
 */
#include "ui/db_lookup_combo_box.h"

#include "dataset/fields.h"
#include "dataset/table.h"
#include "ui/application.h"

namespace ui {

std::vector<LookupChoice> lookupChoices(const dataset::LookupField& field)
{
    std::vector<LookupChoice> choices;
    dataset::Table* table = field.lookupDataSet();
    if (!table || !table->isActive())
        return choices;
    const dataset::Field& key = table->fieldByName(field.lookupKeyFields());
    const dataset::Field& result = table->fieldByName(field.lookupResultField());
    const std::vector<uint32_t>& rows = table->passingRecords();
    choices.reserve(rows.size());
    for (uint32_t recno : rows)
        choices.push_back({QString::fromStdString(table->fieldTextAt(recno, key)),
                           QString::fromStdString(table->fieldTextAt(recno, result))});
    return choices;
}

class DbLookupComboBox::ListLink : public dataset::DataLink {
public:
    explicit ListLink(DbLookupComboBox& box) : m_box(box) {}
    void rowsReread() override { changed(); }
    void valuesChanged(const dataset::Field*) override { changed(); }
    void stateChanged() override { changed(); }

private:
    void changed()
    {
        // Binding m_listSource inside showValue() may lead back here. Then only the mark is set,
        // and the m_listStale test after the binding picks it up.
        m_box.m_listStale = true;
        if (!m_box.m_showing)
            m_box.showValue();
    }
    DbLookupComboBox& m_box;
};

DbLookupComboBox::DbLookupComboBox(QWidget* parent)
    : QComboBox(parent), m_link([this] { showValue(); }, nullptr), m_listLink(std::make_unique<ListLink>(*this))
{
    setEditable(false);
    m_listSource.addLink(m_listLink.get());
    // activated is emitted for choices by the user, not for setCurrentIndex(), so showing a value
    // never writes one.
    connect(this, &QComboBox::activated, this, &DbLookupComboBox::chosen);
}

DbLookupComboBox::~DbLookupComboBox()
{
    // m_listLink is declared after m_listSource and so destroyed before it; it must leave the
    // source first.
    m_listSource.removeLink(m_listLink.get());
}

void DbLookupComboBox::setDataSource(dataset::DataSource* source)
{
    m_link.setDataSource(source);
}

void DbLookupComboBox::setDataField(const QString& fieldName)
{
    m_link.setFieldName(fieldName);
}

dataset::LookupField* DbLookupComboBox::lookupField() const
{
    dataset::Field* f = m_link.field();
    return f && f->isLookup() ? static_cast<dataset::LookupField*>(f) : nullptr;
}

QString DbLookupComboBox::keyValue() const
{
    return currentIndex() >= 0 ? itemData(currentIndex()).toString() : QString();
}

void DbLookupComboBox::fillList()
{
    clear();
    if (dataset::LookupField* f = lookupField())
        for (const LookupChoice& c : lookupChoices(*f))
            addItem(c.text, c.key);
    // Cleared last: if reading a row throws, the list stays stale and the next showValue() fills
    // it again.
    m_listStale = false;
}

void DbLookupComboBox::showValue()
{
    if (m_showing)
        return;
    m_showing = true;
    try {
        dataset::LookupField* f = lookupField();
        dataset::Table* lookupTable = f ? f->lookupDataSet() : nullptr;
        if (m_listSource.dataSet() != lookupTable) {
            m_listSource.setDataSet(lookupTable);
            m_listStale = true;
        }
        if (m_listStale)
            fillList();
        int shown = -1;
        if (f) {
            const QString key = QString::fromStdString(f->dataSet().fieldByName(f->keyFields()).asString());
            // Gives -1 when no entry has the key, which shows none, and the first entry when
            // several share it.
            shown = findData(key);
        }
        setCurrentIndex(shown);
    } catch (...) {
        // Shown from a notification: the table's own operation reports its
        // errors; the box shows nothing it could not read.
        setCurrentIndex(-1);
    }
    m_showing = false;
}

void DbLookupComboBox::chosen(int index)
{
    try {
        dataset::LookupField* f = lookupField();
        if (!f || index < 0)
            return;
        const QString key = itemData(index).toString();
        dataset::Field& keyField = f->dataSet().fieldByName(f->keyFields());
        if (QString::fromStdString(keyField.asString()) == key)
            return;
        if (!m_link.beginUserChange())
            return;
        f->setKeyValue(key.toStdString());
    } catch (...) {
        // The stored entry is put back before the error is shown, so the refused choice does not
        // stay in the box.
        showValue();
        Application::showCurrentException();
    }
}

} // namespace ui
