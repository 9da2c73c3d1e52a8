/*
 * Passes a table's events on to registered links. A source enters itself in the bound table's list
 * and leaves it on rebinding or destruction, and every notification runs through the one loop in
 * each(). Tables and links are held as plain pointers, not owned.
 */
#include "dataset/data_source.h"

#include "dataset/table.h"

#include <algorithm>

namespace dataset {

DataSource::DataSource(Table* dataSet)
{
    setDataSet(dataSet);
}

DataSource::~DataSource()
{
    if (m_dataSet) {
        auto& v = m_dataSet->m_sources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void DataSource::setDataSet(Table* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet) {
        auto& v = m_dataSet->m_sources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->m_sources.push_back(this);
    // Sent once the new binding is in place, so a link that reads dataSet() sees the new table, or
    // null when unbound.
    notifyRowsReread();
    notifyStateChanged();
}

void DataSource::addLink(DataLink* link)
{
    if (link && std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

void DataSource::removeLink(DataLink* link)
{
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

// Links may add or remove links while being told; a removed link is not told.
template <class F> void DataSource::each(F&& f)
{
    // The copy keeps the iteration valid while m_links changes; a link added during the round
    // waits for the next notification.
    const std::vector<DataLink*> snapshot = m_links;
    for (DataLink* link : snapshot)
        if (std::find(m_links.begin(), m_links.end(), link) != m_links.end())
            f(*link);
}

void DataSource::updateRecord() { each([](DataLink& l) { l.updateRecord(); }); }
void DataSource::notifyRowsReread() { each([](DataLink& l) { l.rowsReread(); }); }
void DataSource::notifyCurrentRowMoved() { each([](DataLink& l) { l.currentRowMoved(); }); }
void DataSource::notifyValuesChanged(const Field* f) { each([f](DataLink& l) { l.valuesChanged(f); }); }
void DataSource::notifyStateChanged() { each([](DataLink& l) { l.stateChanged(); }); }

} // namespace dataset
