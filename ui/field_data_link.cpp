/*
 * Keeps one control and one table field in step through two callbacks. Row, value and state
 * notices lead to reset(), which drops the user's change and runs m_show. A change by the user
 * goes through beginUserChange(), and updateRecord() later runs m_handOver to write it. m_modified
 * marks a change not yet handed over, and m_beginning mutes the notices while beginUserChange()
 * calls edit().
 */
#include "ui/field_data_link.h"

#include "dataset/fields.h"
#include "dataset/table.h"

namespace ui {

FieldDataLink::FieldDataLink(std::function<void()> show, std::function<void()> handOver)
    : m_show(std::move(show)), m_handOver(std::move(handOver))
{
}

FieldDataLink::~FieldDataLink()
{
    if (m_source)
        m_source->removeLink(this);
}

void FieldDataLink::setDataSource(dataset::DataSource* source)
{
    // Binding the same source again must not reach reset(), which would drop a pending change of
    // the user.
    if (source == m_source)
        return;
    if (m_source)
        m_source->removeLink(this);
    m_source = source;
    if (m_source)
        m_source->addLink(this);
    reset();
}

void FieldDataLink::setFieldName(const QString& name)
{
    m_fieldName = name;
    reset();
}

dataset::Table* FieldDataLink::table() const
{
    dataset::Table* t = m_source ? m_source->dataSet() : nullptr;
    return t && t->isActive() ? t : nullptr;
}

dataset::Field* FieldDataLink::field() const
{
    dataset::Table* t = table();
    if (!t || m_fieldName.isEmpty())
        return nullptr;
    return t->findField(m_fieldName.toStdString());
}

QString FieldDataLink::fieldText() const
{
    dataset::Field* f = field();
    return f ? QString::fromStdString(f->asString()) : QString();
}

bool FieldDataLink::editing() const
{
    dataset::Table* t = table();
    return t && (t->state() == dataset::DataSetState::Edit || t->state() == dataset::DataSetState::Insert);
}

bool FieldDataLink::beginUserChange()
{
    dataset::Table* t = table();
    if (!t || !field())
        return false;
    if (!editing()) {
        // The notifications of the edit must not overwrite what the user typed.
        m_beginning = true;
        try {
            t->edit();
        } catch (...) {
            // Cleared on the error path too; left set, it would mute later notices and the control
            // would stop following the table.
            m_beginning = false;
            reset();
            throw;
        }
        m_beginning = false;
        if (!editing()) {
            reset();
            return false;
        }
    }
    m_modified = true;
    return true;
}

void FieldDataLink::reset()
{
    m_modified = false;
    refresh();
}

void FieldDataLink::refresh()
{
    if (m_show)
        m_show();
}

void FieldDataLink::rowsReread()
{
    if (!m_beginning)
        reset();
}

void FieldDataLink::currentRowMoved()
{
    if (!m_beginning)
        reset();
}

void FieldDataLink::valuesChanged(const dataset::Field* changed)
{
    if (m_beginning)
        return;
    // Null names no single field, so the bound one may have changed too.
    if (!changed) {
        reset();
        return;
    }
    const dataset::Field* f = field();
    if (!f)
        return;
    // A lookup field shows what its key field holds.
    if (changed == f
        || (f->isLookup()
            && changed == f->dataSet().findField(static_cast<const dataset::LookupField*>(f)->keyFields())))
        reset();
}

void FieldDataLink::stateChanged()
{
    if (m_beginning)
        return;
    // Entering edit state keeps a change the user has begun; leaving it, as after a cancel, shows
    // the field again.
    if (!editing() || !m_modified)
        reset();
}

void FieldDataLink::updateRecord()
{
    if (!m_modified || !field())
        return;
    if (m_handOver)
        m_handOver();
    // Not reached when the hand-over throws, so this line does not drop a value that failed to be
    // written.
    m_modified = false;
}

} // namespace ui
