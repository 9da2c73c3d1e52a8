/*
 * Turns a table's passing records into view rows and keeps the two in step. A cursor, value or
 * state notification raises m_following, then either re-reads everything or adjusts the insert
 * row, the current row and its marker, and ends in cursorChanged so that the view can follow. The
 * row list is borrowed from the table, not copied, so stale() compares the table and its change
 * count with those noted when the rows were taken. Writes go the other way, through the fields of
 * the current row, once the table is in edit or insert state.
 */
#include "ui/db_grid_model.h"

#include "dataset/fields.h"
#include "dataset/table.h"

namespace ui {

using dataset::DataSetState;

const QString DbGridModel::kBrowseMarker = QStringLiteral("\u25B6");
const QString DbGridModel::kEditMarker = QStringLiteral("I");
const QString DbGridModel::kInsertMarker = QStringLiteral("*");

namespace {

// Texts of this many rows are kept; a screen shows far fewer.
constexpr int kCachedRows = 2048;

// Counts up for its own lifetime, so the count also drops on an early return or when reread()
// throws. A count instead of a flag keeps following() true when one notification runs inside
// another: 1, 2, then back to 1.
struct Following {
    explicit Following(int& n) : m_n(n) { ++m_n; }
    ~Following() { --m_n; }
    int& m_n;
};

bool editingState(DataSetState s)
{
    return s == DataSetState::Edit || s == DataSetState::Insert;
}

} // namespace

DbGridModel::DbGridModel(QObject* parent) : QAbstractTableModel(parent) {}

DbGridModel::~DbGridModel()
{
    if (m_source)
        m_source->removeLink(this);
}

void DbGridModel::setDataSource(dataset::DataSource* source)
{
    Following following(m_following);
    if (source == m_source)
        return;
    if (m_source)
        m_source->removeLink(this);
    m_source = source;
    if (m_source)
        m_source->addLink(this);
    // Fields and rows of the previous source's table are dropped before cursorChanged lets the
    // view act on the new one.
    reread();
    emit cursorChanged(true);
}

dataset::Table* DbGridModel::table() const
{
    dataset::Table* t = m_source ? m_source->dataSet() : nullptr;
    return t && t->isActive() ? t : nullptr;
}

// ---- columns ----

void DbGridModel::addColumn(const QString& fieldName, const QString& title)
{
    Following following(m_following);
    const int c = int(m_columns.size());
    beginInsertColumns({}, c, c);
    m_columns.push_back({fieldName, title});
    // The field is resolved and the cache emptied before endInsertColumns(), since a view may ask
    // for cells as soon as that signal arrives. Rows cached earlier are one text short for the new
    // column.
    resolveFields();
    m_cache.clear();
    endInsertColumns();
}

void DbGridModel::clearColumns()
{
    Following following(m_following);
    beginResetModel();
    m_columns.clear();
    m_fields.clear();
    m_cache.clear();
    endResetModel();
}

QString DbGridModel::fieldName(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns[column].fieldName : QString();
}

QString DbGridModel::title(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return {};
    if (!m_columns[column].title.isEmpty())
        return m_columns[column].title;
    if (const dataset::Field* f = field(column))
        return QString::fromStdString(f->displayLabel());
    return m_columns[column].fieldName;
}

void DbGridModel::setTitle(int column, const QString& title)
{
    if (column < 0 || column >= m_columns.size())
        return;
    m_columns[column].title = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

dataset::Field* DbGridModel::field(int column) const
{
    // The field pointers belong to the table noted at the last read, so none is handed out while
    // stale() holds. Until the notification arrives, cells show empty and are not editable.
    if (column < 0 || size_t(column) >= m_fields.size() || stale() || !table())
        return nullptr;
    return m_fields[size_t(column)];
}

void DbGridModel::resolveFields()
{
    m_fields.assign(size_t(m_columns.size()), nullptr);
    dataset::Table* t = table();
    if (!t)
        return;
    for (int c = 0; c < m_columns.size(); ++c)
        m_fields[size_t(c)] = t->findField(m_columns[c].fieldName.toStdString());
}

// ---- rows ----

uint32_t DbGridModel::recordAt(int row) const
{
    if (row < 0 || row == m_insertAt || !m_rows)
        return 0;
    // Rows below the new row sit one lower than their record: with m_insertAt 2, row 3 shows
    // (*m_rows)[2], while row 1 still shows (*m_rows)[1].
    if (m_insertAt >= 0 && row > m_insertAt)
        --row;
    // m_count is the size the view was told; the list belongs to the table, so its present size is
    // tested as well.
    if (row >= m_count || size_t(row) >= m_rows->size())
        return 0;
    return (*m_rows)[size_t(row)];
}

// The rows were taken at change count m_stamp from the table m_table; a
// table that was re-read, closed, replaced or destroyed since makes them stale
// until its notification arrives.
bool DbGridModel::stale() const
{
    dataset::Table* now = m_source ? m_source->dataSet() : nullptr;
    if (now != m_table)
        return true;
    if (!m_table)
        return false;
    // A closed table is out of date only while rows from its open time are still held.
    if (!m_table->isActive())
        return m_rows != nullptr;
    return m_rows == nullptr || m_table->changeCount() != m_stamp;
}

void DbGridModel::takeRows()
{
    // Everything is emptied first, so a closed table leaves a model without rows.
    m_rows = nullptr;
    m_count = 0;
    m_insertAt = -1;
    m_current = -1;
    m_cache.clear();
    dataset::Table* t = table();
    if (!t)
        return;
    const std::vector<uint32_t>& rows = t->passingRecords();
    m_rows = &rows;
    m_count = int(rows.size());
    m_stamp = t->changeCount();
    // Must be set before tableCurrentRow() is called below, which returns m_insertAt in insert
    // state.
    if (t->state() == DataSetState::Insert)
        m_insertAt = t->currentIndex();
    m_current = tableCurrentRow();
}

void DbGridModel::reread()
{
    beginResetModel();
    try {
        m_table = m_source ? m_source->dataSet() : nullptr;
        resolveFields();
        takeRows();
    } catch (...) {
        // The reset has to be ended on the failing path too, or attached views would stay in the
        // middle of it. With m_rows null, stale() remains true for an open table, so the next
        // cursor, value or state notification tries the read again.
        m_rows = nullptr;
        m_count = 0;
        m_insertAt = -1;
        m_current = -1;
        endResetModel();
        throw;
    }
    endResetModel();
}

int DbGridModel::tableCurrentRow() const
{
    dataset::Table* t = table();
    if (!t)
        return -1;
    if (t->state() == DataSetState::Insert)
        return m_insertAt;
    int i = t->currentIndex();
    // If a new row is still shown although the table has left insert state, records from there on
    // are one row lower: with m_insertAt 2, index 2 gives row 3 and index 1 gives row 1. An index
    // outside the m_count rows gives -1.
    return i >= 0 && i < m_count ? (m_insertAt >= 0 && i >= m_insertAt ? i + 1 : i) : -1;
}

bool DbGridModel::updateCurrent()
{
    const int old = m_current;
    m_current = tableCurrentRow();
    if (old == m_current)
        return false;
    const int rows = rowCount();
    // Takes the marker off the row just left; the callers repaint the new row through
    // currentRowChanged(). The old number may lie past the end when a row has been removed since,
    // hence the range test.
    if (old >= 0 && old < rows)
        emit headerDataChanged(Qt::Vertical, old, old);
    return true;
}

// The current row's values or state changed: its cells and its marker.
void DbGridModel::currentRowChanged()
{
    if (m_current < 0 || m_current >= rowCount())
        return;
    emit headerDataChanged(Qt::Vertical, m_current, m_current);
    if (!m_columns.isEmpty())
        emit dataChanged(index(m_current, 0), index(m_current, int(m_columns.size()) - 1));
}

void DbGridModel::rowsReread()
{
    Following following(m_following);
    reread();
    emit cursorChanged(true);
}

void DbGridModel::currentRowMoved()
{
    Following following(m_following);
    if (stale()) {
        reread();
    } else {
        updateCurrent();
        currentRowChanged();
    }
    emit cursorChanged(true);
}

void DbGridModel::valuesChanged(const dataset::Field*)
{
    Following following(m_following);
    if (stale()) {
        reread();
        emit cursorChanged(true);
        return;
    }
    currentRowChanged();
    emit cursorChanged(false);
}

void DbGridModel::stateChanged()
{
    Following following(m_following);
    if (stale()) {
        reread();
        emit cursorChanged(true);
        return;
    }
    dataset::Table* t = table();
    const int insertAt = t && t->state() == DataSetState::Insert ? t->currentIndex() : -1;
    if (insertAt != m_insertAt) {
        // The new row went from one place straight to another, which one insertion or one removal
        // cannot express, so the model is reset.
        if (insertAt >= 0 && m_insertAt >= 0) {
            reread();
            emit cursorChanged(true);
            return;
        }
        if (insertAt >= 0) {
            // m_insertAt changes between the begin and end calls because rowCount() depends on it:
            // with 5 records the view must find 5 rows before and 6 after. The removal below keeps
            // the same order in reverse.
            beginInsertRows({}, insertAt, insertAt);
            m_insertAt = insertAt;
            endInsertRows();
        } else {
            beginRemoveRows({}, m_insertAt, m_insertAt);
            m_insertAt = -1;
            endRemoveRows();
        }
    }
    // The state change may have ended an edit, so texts cached before it can differ from the
    // record now.
    m_cache.clear();
    // Needs the settled m_insertAt, from which the current row is worked out.
    const bool moved = updateCurrent();
    currentRowChanged();
    emit cursorChanged(moved);
}

void DbGridModel::updateRecord()
{
    // Errors thrown by the handler are not caught here, so they reach whoever asked for the typed
    // values.
    if (onUpdateRecord)
        onUpdateRecord();
}

// ---- writing ----

bool DbGridModel::beginWrite()
{
    dataset::Table* t = table();
    if (!t)
        return false;
    if (!editingState(t->state()))
        t->edit();
    // The state is read again after edit(), so a call that returns without entering edit state
    // makes the caller skip its write.
    return editingState(t->state());
}

void DbGridModel::writeCell(int column, const QString& text)
{
    dataset::Field* f = field(column);
    if (!f || m_current < 0)
        return;
    // Compared before beginWrite(), so closing an editor with unchanged text leaves a browsing
    // table in browse state.
    if (QString::fromStdString(f->asString()) == text)
        return;
    if (!beginWrite())
        return;
    f->setAsString(text.toStdString());
}

void DbGridModel::writeLookupKey(int column, const QString& key)
{
    dataset::Field* f = field(column);
    if (!f || !f->isLookup() || m_current < 0)
        return;
    auto* lookup = static_cast<dataset::LookupField*>(f);
    dataset::Field* keyField = f->dataSet().findField(lookup->keyFields());
    // The key field is compared, not the text shown, because two lookup rows may share a text. If
    // no key field is found, the comparison is skipped.
    if (keyField && QString::fromStdString(keyField->asString()) == key)
        return;
    if (!beginWrite())
        return;
    lookup->setKeyValue(key.toStdString());
}

// ---- item model ----

int DbGridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_count + (m_insertAt >= 0 ? 1 : 0);
}

int DbGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const QStringList& DbGridModel::rowTexts(uint32_t recno) const
{
    auto it = m_cache.find(recno);
    if (it != m_cache.end())
        return *it;
    // A full cache is emptied as a whole, and before the insertion, so the reference returned
    // stays good. It lasts only until the cache next changes; data() copies its text out at once.
    if (m_cache.size() >= kCachedRows)
        m_cache.clear();
    QStringList texts;
    texts.reserve(m_columns.size());
    for (size_t c = 0; c < m_fields.size(); ++c) {
        const dataset::Field* f = m_fields[c];
        // A column without a field still adds an empty text, so that positions in the list match
        // column numbers.
        texts.push_back(f ? QString::fromStdString(m_table->fieldTextAt(recno, *f)) : QString());
    }
    return *m_cache.insert(recno, texts);
}

QVariant DbGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const dataset::Field* f = field(index.column());
    if (!f)
        return {};
    // A paint must not end in an error box; a row that cannot be read shows
    // empty here and reports its error when it becomes the current row.
    try {
        const int row = index.row();
        // The new row has no record number, so its texts come straight from the fields.
        if (row == m_insertAt)
            return QString::fromStdString(f->asString());
        // Pending values are read from the fields here, bypassing the texts cached by record
        // number.
        if (row == m_current && m_table->state() == DataSetState::Edit)
            return QString::fromStdString(f->asString());
        const uint32_t recno = recordAt(row);
        if (recno == 0)
            return {};
        return rowTexts(recno).value(index.column());
    } catch (...) {
        return {};
    }
}

QVariant DbGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole)
            return title(section);
        return {};
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    // Rows other than the current one get an empty text; the base class would number them.
    if (section != m_current)
        return QString();
    const dataset::Table* t = table();
    if (!t)
        return QString();
    switch (t->state()) {
    case DataSetState::Edit:
        return kEditMarker;
    case DataSetState::Insert:
        return kInsertMarker;
    // Any state of an open table other than edit and insert counts as browsing here.
    default:
        return kBrowseMarker;
    }
}

Qt::ItemFlags DbGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (field(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace ui
