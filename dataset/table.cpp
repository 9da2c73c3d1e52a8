/*
 * Keeps a movable current row over one engine table and adds editing, filtering, ordering and
 * searching to it. open() binds the fields, picks the index tag, builds the filter and stands on
 * the first row that passes; moves then go through scanPassing(), which asks passes() about row
 * after row. Edits collect in m_buffer and reach the engine in post(), while checkBrowseMode()
 * settles a pending edit before an operation that would leave the row. m_recno decides which row
 * is current (0 for none), and the engine cursor counts as standing there just while m_pos->synced
 * is true. Caches carry the m_changeCount they were built under, so raising that count is what
 * makes them stale. Attached DataSource objects are told once the new state is in place.
 */
#include "dataset/table.h"

#include "dataset/connection.h"
#include "dataset/data_set_error.h"
#include "dataset/data_source.h"
#include "dataset/guard.h"
#include "dataset/text.h"
#include "engine/table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace dataset {

using detail::guarded;
using detail::shortestDecimal;
using detail::trimmed;

namespace {

// Used on both sides of a name comparison, so field and tag names match whatever their case. The
// cast to unsigned char is needed because std::toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Padding may be blanks or NUL bytes, so both are cut: "AB \0" becomes "AB", and a field of
// nothing but padding becomes empty. The result is a view into the argument and lives no longer
// than it.
std::string_view trimRight(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0'))
        --n;
    return s.substr(0, n);
}

// Sets the row under test for the duration of an onFilterRecord call.
class TestRow {
public:
    // The former pointer is kept and put back by the destructor, so the slot is right again after
    // a handler throws, and nested tests on one table unwind to the outer row.
    TestRow(const std::string*& slot, const std::string* raw) : m_slot(slot), m_old(slot) { slot = raw; }
    ~TestRow() { m_slot = m_old; }
private:
    const std::string*& m_slot;
    const std::string* m_old;
};

} // namespace

// A filter text in the form the row tests need. Blank text still gives a Filter, with
// hasExpression false, so that an onFilterRecord handler alone can decide.
struct Table::Filter {
    bool hasExpression = false;
    bool notDeleted = false; // the standing filter: the deletion flag alone decides
    engine::Expression expression;
    // Set when the whole expression is a list of "field = number" alternatives; rows are then
    // tested by comparing one number instead of evaluating the expression.
    std::optional<engine::Expression::EqualityTerms> terms;
};

// Rows a keyed locate can find while the table is filtered: for each value of
// the searched field, the first row in the seek tag's order that the filter
// expression admits. Built once per changeCount(), so that a record filter
// asking one locate per row of another table costs a hash look-up per row.
struct AdmittedKeys {
    uint64_t stamp = ~uint64_t(0);
    // No field has index -1, so a fresh set never passes for a built one and the first locate
    // fills it.
    int field = -1;
    int tag = -1;
    struct NumberHash {
        size_t operator()(double v) const
        {
            uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            // Doubles holding small whole numbers differ in their top bits alone: 1.0 is
            // 0x3FF0000000000000 and 2.0 is 0x4000000000000000. The shift and xor bring those bits
            // down, and the multiplication spreads them before the low end is dropped.
            return size_t((bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull >> 16);
        }
    };
    std::unordered_map<double, uint32_t, NumberHash> byNumber;
    std::unordered_map<std::string, uint32_t> byText; // raw bytes without trailing blanks
};

// Engine cursors and search caches that live as long as one open. close() replaces the whole
// object; resetCursor() renews the parts tied to the current order and tags.
struct Table::Position {
    engine::Table::Cursor cursor; // in the current order
    bool synced = false;          // stands on m_recno
    std::string raw;              // scratch record
    engine::Table::Cursor seek;   // for keyed locates
    // -2 equals neither a tag index nor the -1 used for file order, so the next keyed search makes
    // its cursor anew.
    int seekTag = -2;
    AdmittedKeys admitted;
    struct FoldedColumn {
        uint64_t stamp = ~uint64_t(0);
        int field = -1;
        size_t width = 0;
        std::vector<unsigned char> bytes; // record r at (r - 1) * width
    };
    FoldedColumn folded[2]; // the two search boxes' columns
    std::string lastLocateName; // the field of the last locate, as given
    Field* lastLocateField = nullptr;
};

// The table starts out closed: the connection is just remembered here, and open() connects it when
// needed.
Table::Table(Connection* connection, std::string tableName)
    : m_connection(connection), m_tableName(std::move(tableName)), m_pos(std::make_unique<Position>())
{
}

Table::~Table()
{
    // Sources may outlive the table, so their back pointers are cleared before the list goes.
    for (DataSource* s : m_sources)
        s->m_dataSet = nullptr;
    m_sources.clear();
}

// ---- settings ----

void Table::setConnection(Connection* connection)
{
    // open() reads these settings once, so a change on an open table would have no effect on the
    // engine; it is refused instead.
    checkClosed();
    m_connection = connection;
}

void Table::setTableName(std::string fileName)
{
    checkClosed();
    m_tableName = std::move(fileName);
}

void Table::setExclusive(bool exclusive)
{
    checkClosed();
    m_exclusive = exclusive;
}

void Table::setCharType(engine::CharType type)
{
    checkClosed();
    m_charType = type;
}

void Table::checkClosed() const
{
    if (isActive())
        throw DataSetError(DataSetError::kOpenDataset);
}

void Table::checkActive() const
{
    if (!isActive())
        throw DataSetError(DataSetError::kClosedDataset);
}

// ---- open / close ----

void Table::open()
{
    // Opening an open table does nothing: the current row, the filter and a pending edit stay as
    // they are.
    if (isActive())
        return;
    if (!m_connection)
        throw DataSetError(m_tableName + ": the table has no connection");
    if (m_tableName.empty())
        throw DataSetError("The table has no table name");
    if (!m_connection->isConnected())
        m_connection->connect();
    engine::TableOptions options;
    options.mode = m_exclusive ? engine::OpenMode::Exclusive : engine::OpenMode::Shared;
    options.charType = m_charType;
    guarded([&] {
        m_engine = std::make_unique<engine::Table>(
            engine::Table::open(m_connection->connectPath(), m_tableName, options));
    });
    // From here the engine table exists, and a missing field, an unknown tag, a bad filter or a
    // throwing onFilterRecord handler can still stop the opening. The catch below then takes it
    // all back, so that a failed open leaves a closed table.
    try {
        guarded([&] {
            bindFields();
            // Tag -1 stands for file order.
            m_tag = m_indexName.empty() ? -1 : tagOrThrow(m_indexName);
            m_filter = m_filtered ? buildFilter(m_filterText) : nullptr;
            // Set before standOnFirst(), which may call onFilterRecord: the handler must find the
            // table open.
            m_state = DataSetState::Browse;
            resetCursor();
            ++m_changeCount;
            standOnFirst();
        });
    } catch (...) {
        m_state = DataSetState::Inactive;
        m_engine.reset();
        m_filter.reset();
        setCurrent(0);
        m_bof = m_eof = true;
        // The count goes up on failure too, as standOnFirst() may already have run handlers that
        // filled a cache under the earlier number.
        ++m_changeCount;
        throw;
    }
    // Sources hear of the new state before they are asked to read rows. After a failed open this
    // point is not reached, so they are told nothing.
    notifyStateChanged();
    notifyRowsReread();
}

void Table::close()
{
    if (!isActive())
        return;
    // An unposted edit is discarded here, not written, and beforePost does not run. Call post()
    // first to keep it.
    m_state = DataSetState::Inactive;
    dropEdit();
    m_engine.reset();
    m_filter.reset();
    *m_pos = Position();
    setCurrent(0);
    m_bof = m_eof = true;
    m_passing.clear();
    m_placeOf.clear();
    ++m_changeCount;
    notifyStateChanged();
    notifyRowsReread();
}

// Matches the engine's columns to Field objects. Objects from an earlier open are reused, so
// pointers held by callers stay good across close() and open(); a kept field whose column has gone
// makes the open fail.
void Table::bindFields()
{
    const auto& defs = m_engine->fields();
    // Fields kept from an earlier open must still be there.
    for (auto& f : m_fieldStore) {
        if (f->isLookup())
            continue;
        int i = m_engine->fieldIndex(f->fieldName());
        if (i < 0)
            throw DataSetError::fieldNotFound(f->fieldName());
        f->m_index = i;
        // Memos get size 0, meaning no fixed width; locateValue() shortens an over-long key only
        // for fields whose size is above 0.
        f->m_size = defs[size_t(i)].type == engine::FieldType::Memo ? 0 : defs[size_t(i)].length;
    }
    // Both lists are rebuilt in the engine's column order, with lookup fields after the real
    // columns.
    m_fields.clear();
    m_fieldsByName.clear();
    for (size_t i = 0; i < defs.size(); ++i) {
        const engine::FieldDef& d = defs[i];
        Field* field = nullptr;
        for (auto& f : m_fieldStore)
            if (!f->isLookup() && f->m_index == int(i))
                field = f.get();
        if (!field) {
            std::unique_ptr<Field> f;
            switch (d.type) {
            case engine::FieldType::Numeric:
            case engine::FieldType::Float:
                f.reset(new FloatField(*this, d.name, FieldKind::Float, int(i), d.length));
                break;
            case engine::FieldType::Memo:
                f.reset(new MemoField(*this, d.name, FieldKind::Memo, int(i), 0));
                break;
            default:
                f.reset(new StringField(*this, d.name, FieldKind::String, int(i), d.length));
                break;
            }
            field = f.get();
            m_fieldStore.push_back(std::move(f));
        }
        m_fields.push_back(field);
        m_fieldsByName[upperAscii(field->fieldName())] = field;
    }
    // Lookups come last because their key field must already be in m_fieldsByName. The key has to
    // be a real column; a lookup keyed on another lookup is refused.
    for (auto& f : m_fieldStore) {
        if (!f->isLookup())
            continue;
        auto* lookup = static_cast<LookupField*>(f.get());
        Field* key = findField(lookup->keyFields());
        if (!key || key->isLookup())
            throw DataSetError::fieldNotFound(lookup->keyFields());
        m_fields.push_back(lookup);
        m_fieldsByName[upperAscii(lookup->fieldName())] = lookup;
    }
    // -2 means "not looked for yet"; keyTagOf() fills an entry the first time its field is
    // searched.
    m_keyTags.assign(defs.size(), -2);
}

// On an open table the key field is checked and the lookup is usable at once. On a closed one the
// check waits until bindFields() runs in the next open().
LookupField& Table::addLookupField(std::string name, std::string keyField, Table& lookupTable,
                                   std::string lookupKeyField, std::string lookupResultField, int size)
{
    if (findField(name))
        throw DataSetError("Duplicate field name '" + name + "'");
    std::unique_ptr<LookupField> f(new LookupField(*this, std::move(name), std::move(keyField), &lookupTable,
                                                   std::move(lookupKeyField),
                                                   std::move(lookupResultField), size));
    // Taken before the pointer is moved into m_fieldStore; the move hands over ownership but
    // leaves the object where it is, so the reference stays good.
    LookupField& ref = *f;
    // The check comes before any list is touched, so a wrong key field throws with the table
    // unchanged and the new object freed.
    if (isActive()) {
        Field* key = findField(ref.keyFields());
        if (!key || key->isLookup())
            throw DataSetError::fieldNotFound(ref.keyFields());
        m_fields.push_back(&ref);
        m_fieldsByName[upperAscii(ref.fieldName())] = &ref;
    }
    m_fieldStore.push_back(std::move(f));
    return ref;
}

Field* Table::findField(std::string_view name) const
{
    // The map is filled while the table is open. A lookup added to a closed table is not in it yet
    // and is found by the scan of m_fieldStore below.
    auto it = m_fieldsByName.find(upperAscii(name));
    if (it != m_fieldsByName.end())
        return it->second;
    // A closed table still has the fields of its last open (and its lookups).
    if (!isActive())
        for (auto& f : m_fieldStore)
            if (upperAscii(f->fieldName()) == upperAscii(name))
                return f.get();
    return nullptr;
}

Field& Table::fieldByName(std::string_view name) const
{
    if (Field* f = findField(name))
        return *f;
    throw DataSetError::fieldNotFound(name);
}

int Table::tagOrThrow(const std::string& name) const
{
    int tag = m_engine->tagIndex(name);
    if (tag < 0)
        throw DataSetError(m_engine->name() + ": the index has no tag '" + name + "'");
    return tag;
}

// Compiles a filter text without touching the table's own filter. Callers build first and assign
// afterwards, so a text that does not compile or is not a condition leaves the filter in force as
// it was.
std::unique_ptr<Table::Filter> Table::buildFilter(const std::string& text) const
{
    auto f = std::make_unique<Filter>();
    if (trimmed(text).empty())
        return f;
    f->expression = m_engine->compile(text);
    if (f->expression.resultType() != engine::ValueType::Boolean)
        throw DataSetError("Filter expression '" + text + "' is not a condition");
    f->terms = f->expression.equalityTerms();
    f->hasExpression = true;
    std::string compact;
    for (char c : text)
        if (c != ' ')
            compact += char(std::tolower(static_cast<unsigned char>(c)));
    // Case and blanks are gone by now, so "NOT Deleted( )" arrives as "notdeleted()". These
    // spellings are answered from the deletion flag alone, without evaluating the expression;
    // another wording of the same test still works through the general path.
    f->notDeleted = compact == "notdeleted()" || compact == "!deleted()" || compact == ".not.deleted()";
    return f;
}

// Needed after the order or the file has been replaced under the cursors. The remembered locate
// field goes too, as bindFields() may have bound the name afresh.
void Table::resetCursor()
{
    m_pos->cursor = m_engine->cursor(m_tag);
    m_pos->synced = false;
    m_pos->seekTag = -2;
    m_pos->admitted = AdmittedKeys();
    m_pos->lastLocateField = nullptr;
}

// ---- rows that pass ----

bool Table::admittedByExpression(std::string_view raw) const
{
    if (!m_filtered || !m_filter || !m_filter->hasExpression)
        return true;
    if (m_filter->notDeleted)
        return !engine::Table::isDeleted(raw);
    if (m_filter->terms) {
        // An empty number counts as 0 here, so a filter "F=0" admits rows where F is blank.
        double v = m_engine->getNumber(raw, m_filter->terms->field).value_or(0);
        const auto& values = m_filter->terms->values;
        return std::find(values.begin(), values.end(), v) != values.end();
    }
    return m_filter->expression.test(raw);
}

// The expression is tried first, and onFilterRecord is asked just about rows it admits. raw is
// filled only if some test needs the record, so callers must not count on its contents afterwards.
bool Table::passes(uint32_t recno, std::string& raw)
{
    if (!m_filtered)
        return true;
    bool hasExpression = m_filter && m_filter->hasExpression;
    if (!hasExpression && !onFilterRecord)
        return true;
    m_engine->readRecord(recno, raw);
    if (!admittedByExpression(raw))
        return false;
    if (!onFilterRecord)
        return true;
    bool accept = true;
    // While this object lives, activeRaw() gives the row under test, so the handler reads that
    // row's fields although m_recno has not moved.
    TestRow guard(m_testRaw, &raw);
    onFilterRecord(*this, accept);
    return accept;
}

// From the cursor's row (when ok) on, in a direction: the first row that
// passes, the cursor standing on it; 0 when none.
uint32_t Table::scanPassing(bool ok, bool forward)
{
    engine::Table::Cursor& c = m_pos->cursor;
    // A buffer of its own, not m_pos->raw: m_testRaw points to it during onFilterRecord, and a
    // handler calling fieldTextAt() on this table would overwrite the shared scratch record.
    std::string raw;
    while (ok) {
        uint32_t r = c.recno();
        if (passes(r, raw))
            return r;
        // When no further row passes, the cursor has run off the end. Callers getting 0 must
        // therefore not leave m_pos->synced true.
        ok = forward ? c.next() : c.prev();
    }
    return 0;
}

// Does not move the cursor; the caller sets m_pos->synced to say whether the cursor is there too.
// The record is read later, when currentRaw() is first asked for it.
void Table::setCurrent(uint32_t recno)
{
    m_recno = recno;
    m_currentLoaded = false;
}

// Puts the cursor on the current row if it is not there already. moveTo() and a successful locate
// skip this seek, so that it is paid for only when a step follows. False means there is no current
// row or the current order does not contain it.
bool Table::syncCursor()
{
    if (m_pos->synced)
        return true;
    if (m_recno == 0)
        return false;
    m_pos->synced = m_pos->cursor.seekRecord(m_recno);
    return m_pos->synced;
}

void Table::standOnFirst()
{
    uint32_t r = scanPassing(m_pos->cursor.first(), true);
    setCurrent(r);
    m_pos->synced = r != 0;
    // bof() is true after this even with rows present; eof() joins it only when no row passes.
    m_bof = true;
    m_eof = r == 0;
}

// Stands on the given record or, if that does not pass, on the next in the current order that
// does, and failing that on the last one that passes. With 9 records in file order of which 3 and
// 5 pass, asking for 4 gives 5, while asking for 9 finds nothing ahead and goes back to 5.
void Table::settleAt(int64_t recno)
{
    engine::Table::Cursor& c = m_pos->cursor;
    uint32_t r = 0;
    // The number is still 64 bits wide here, so one beyond the file is caught before it is
    // narrowed to uint32_t.
    if (recno >= 1 && recno <= int64_t(m_engine->recordCount()) && c.seekRecord(uint32_t(recno)))
        r = scanPassing(true, true);
    if (r == 0)
        r = scanPassing(c.last(), false);
    setCurrent(r);
    m_pos->synced = r != 0;
    m_bof = m_eof = r == 0;
}

// To be called after any change to the file or to the set of passing rows. The new count makes the
// passing list, the admitted keys and the folded columns stale; m_recno is kept, and the caller
// decides where to stand.
void Table::rowsChanged()
{
    ++m_changeCount;
    m_pos->synced = false;
    m_currentLoaded = false;
}

bool Table::isEmpty() const
{
    // A new row being entered counts as content, so a table without records is not empty while in
    // the Insert state.
    return !isActive() || (m_recno == 0 && m_state != DataSetState::Insert);
}

int32_t Table::recNo() const
{
    if (!isActive())
        return 0;
    // A new row has no record number until it is posted; -1 keeps it apart from the 0 of a closed
    // or empty table.
    if (m_state == DataSetState::Insert)
        return -1;
    return int32_t(m_recno);
}

// ---- moving ----

void Table::first()
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        // Read after checkBrowseMode(), because posting an edit can itself move the current row
        // and send its own notices.
        uint32_t old = m_recno;
        standOnFirst();
        if (m_recno != old)
            notifyCurrentRowMoved();
    });
}

void Table::last()
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        uint32_t old = m_recno;
        uint32_t r = scanPassing(m_pos->cursor.last(), false);
        setCurrent(r);
        m_pos->synced = r != 0;
        // With a row found both flags are down; eof() is raised by a next() that finds nothing
        // further.
        m_bof = r == 0;
        m_eof = r == 0;
        if (m_recno != old)
            notifyCurrentRowMoved();
    });
}

void Table::next()
{
    guarded([&] { step(true); });
}

void Table::prior()
{
    guarded([&] { step(false); });
}

// One passing row on in a direction; at the end that way the edge flag (eof()
// forward, bof() back) is raised and the current row stays.
void Table::step(bool forward)
{
    checkActive();
    checkBrowseMode();
    // The flag for the direction of travel. A successful step lowers the opposite one, since there
    // is now a row behind.
    bool& edge = forward ? m_eof : m_bof;
    if (edge || m_recno == 0 || !syncCursor()) {
        edge = true;
        return;
    }
    uint32_t r = scanPassing(forward ? m_pos->cursor.next() : m_pos->cursor.prev(), forward);
    if (r == 0) {
        // The scan has taken the cursor off the current row. Marking it unsynced makes the next
        // step seek back to m_recno first; without that, prior() after a failed next() would start
        // from the wrong place.
        m_pos->synced = false;
        edge = true;
        return;
    }
    setCurrent(r);
    m_pos->synced = true;
    (forward ? m_bof : m_eof) = false;
    notifyCurrentRowMoved();
}

void Table::moveTo(uint32_t recno)
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        std::string raw;
        // The record is tested by number, without a cursor, so it need not be part of the current
        // order. One that is out of range or does not pass goes to settleAt() for a neighbour.
        if (recno >= 1 && recno <= m_engine->recordCount() && passes(recno, raw)) {
            setCurrent(recno);
            // Jumping by number leaves the cursor behind; syncCursor() brings it along when next()
            // or prior() needs it.
            m_pos->synced = false;
            m_bof = m_eof = false;
        } else {
            settleAt(recno);
        }
        notifyCurrentRowMoved();
    });
}

// ---- editing ----

void Table::checkBrowseMode()
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // Controls may hold typed text that has not reached the buffer. Fetching it first can set
    // m_modified, and so turns a cancel into a post; it can also run code that ends the edit,
    // hence the second look at the state.
    takeOverControls();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // An untouched edit or new row is dropped without writing, so merely moving through a table in
    // edit state changes no record.
    if (m_modified)
        post();
    else
        cancel();
}

void Table::takeOverControls()
{
    // Works on a copy, since updateRecord() may attach or detach sources and would invalidate the
    // iteration. The lookup in m_sources skips one that was detached by an earlier call.
    const std::vector<DataSource*> sources = m_sources;
    for (DataSource* s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())
            s->updateRecord();
}

// Clears the edit's data but not m_state, which the caller sets.
void Table::dropEdit()
{
    m_buffer.clear();
    m_saved.clear();
    m_memos.clear();
    m_modified = false;
    m_appending = false;
}

void Table::beginInsert(bool appending)
{
    checkActive();
    checkBrowseMode();
    if (beforeInsert)
        beforeInsert(*this);
    // beforeInsert may have closed the table, so being open is checked again before the engine is
    // used.
    checkActive();
    checkBrowseMode(); // a handler may have begun an edit
    // m_recno is left alone while the new row lives in the buffer: cancel() returns to that row,
    // and currentIndex() uses it to place an inserted row.
    m_buffer = m_engine->blankRecord();
    m_saved.clear();
    m_memos.clear();
    m_modified = false;
    m_appending = appending;
    m_state = DataSetState::Insert;
    notifyStateChanged();
    if (afterInsert) {
        try {
            afterInsert(*this);
        } catch (...) {
            // The handler may have posted or cancelled before it threw; only a row still pending
            // is undone.
            if (m_state == DataSetState::Insert)
                cancel();
            throw;
        }
    }
}

void Table::append()
{
    guarded([&] { beginInsert(true); });
}

void Table::insert()
{
    guarded([&] { beginInsert(false); });
}

void Table::edit()
{
    guarded([&] {
        checkActive();
        if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
            return;
        // With no row to edit, an edit becomes the entry of a new one.
        if (m_recno == 0) {
            beginInsert(false);
            return;
        }
        m_engine->readRecord(m_recno, m_buffer);
        m_saved = m_buffer;
        // The record has just been read, so it serves as the loaded current row too and saves
        // currentRaw() a second read.
        m_currentRaw = m_buffer;
        m_currentLoaded = true;
        m_memos.clear();
        m_modified = false;
        m_state = DataSetState::Edit;
        notifyStateChanged();
    });
}

// Does nothing unless an edit is pending. The state is looked at again after the controls and
// after beforePost, since either can run code that posts or cancels; without the checks the same
// row could be written twice.
void Table::post()
{
    guarded([&] {
        if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
            return;
        takeOverControls();
        if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
            return;
        if (beforePost)
            beforePost(*this);
        if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
            return;
        engine::Table::MemoValues memos(m_memos.begin(), m_memos.end());
        // An edit keeps its record number, while append() returns the number of the new record. If
        // the engine throws, the state and buffer are still untouched and the user can correct the
        // row and post again.
        uint32_t r = m_recno;
        if (m_state == DataSetState::Insert)
            r = m_engine->append(m_buffer, memos);
        else
            m_engine->update(r, m_buffer, memos);
        m_state = DataSetState::Browse;
        dropEdit();
        rowsChanged();
        try {
            // The posted row may no longer pass the filter, in which case the current row becomes
            // a neighbour that does.
            settleAt(r);
        } catch (...) {
            // The record is already written, so a throwing filter handler must not make the post
            // look undone: the table stands on the written row and the sources are told before the
            // error goes on.
            setCurrent(r);
            notifyStateChanged();
            notifyRowsReread();
            throw;
        }
        notifyStateChanged();
        notifyRowsReread();
    });
}

void Table::cancel()
{
    if (m_state == DataSetState::Edit) {
        m_state = DataSetState::Browse;
        dropEdit();
        m_currentLoaded = false;
        notifyStateChanged();
        // The current row is the same, but its values fall back from the buffer to the stored
        // record, so sources must show them again. Leaving an insert, below, returns to the row
        // held in m_recno and counts as a move instead.
        notifyValuesChanged(nullptr);
    } else if (m_state == DataSetState::Insert) {
        m_state = DataSetState::Browse;
        dropEdit();
        notifyStateChanged();
        notifyCurrentRowMoved();
    }
}

// Marks the current row deleted, without posting a pending edit: its changes are dropped along
// with the row.
void Table::deleteRow()
{
    guarded([&] {
        // A new row is dropped instead; checked again after the handler,
        // which may have moved or changed the table.
        auto droppedNewRow = [this] {
            checkActive();
            if (m_state == DataSetState::Insert) {
                cancel();
                return true;
            }
            if (m_recno == 0)
                throw DataSetError(DataSetError::kEmptyDataset);
            return false;
        };
        if (droppedNewRow())
            return;
        if (beforeDelete) {
            beforeDelete(*this);
            if (droppedNewRow())
                return;
        }
        // Taken after beforeDelete, which may have moved to another row or left the edit state;
        // the row deleted is the one current now.
        bool wasEditing = m_state == DataSetState::Edit;
        uint32_t r = m_recno;
        m_engine->setDeleted(r, true);
        m_state = DataSetState::Browse;
        dropEdit();
        rowsChanged();
        // Deletion only sets a flag, so without a filter that hides deleted rows the table stays
        // on this record; with one it goes on to the next passing row.
        settleAt(r);
        if (wasEditing)
            notifyStateChanged();
        notifyRowsReread();
        if (afterDelete)
            afterDelete(*this);
    });
}

void Table::checkWritable() const
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        throw DataSetError(DataSetError::kNotEditing);
}

void Table::valueWritten(const Field* field)
{
    // This flag is what makes checkBrowseMode() post the row rather than cancel it.
    m_modified = true;
    notifyValuesChanged(field);
}

// The bytes the fields read from, first match first: the row under test in onFilterRecord, then
// the edit buffer, then the stored current record. A closed table, or one without a current row,
// gives an empty view.
std::string_view Table::activeRaw() const
{
    if (m_testRaw)
        return *m_testRaw;
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return m_buffer;
    if (m_state == DataSetState::Inactive || m_recno == 0)
        return {};
    return currentRaw();
}

// Reads the record on first use after a move and keeps it, so passing over rows costs no read
// here. Needs m_recno to be other than 0, which activeRaw() checks.
const std::string& Table::currentRaw() const
{
    if (!m_currentLoaded) {
        m_engine->readRecord(m_recno, m_currentRaw);
        m_currentLoaded = true;
    }
    return m_currentRaw;
}

// ---- finding ----

int Table::keyTagOf(int fieldIndex)
{
    int& t = m_keyTags[size_t(fieldIndex)];
    if (t != -2)
        return t;
    t = -1;
    const std::string& name = m_engine->fields()[size_t(fieldIndex)].name;
    const auto& tags = m_engine->tags();
    for (size_t i = 0; i < tags.size(); ++i) {
        // A tag serves for seeking just when its key is the bare field name and it has no FOR
        // condition. A conditional tag leaves rows out, so a seek in it could miss a match that is
        // in the table.
        if (tags[i].forExpression.empty() && upperAscii(trimmed(tags[i].keyExpression)) == upperAscii(name)) {
            t = int(i);
            break;
        }
    }
    return t;
}

bool Table::locate(std::string_view fieldName, std::string_view value, LocateOptions options)
{
    std::string text(value);
    // A text pointer means a search by text; nullptr in its place, as in the overload below, means
    // that the number counts.
    return guarded([&] { return locateValue(fieldName, &text, 0, options); });
}

bool Table::locate(std::string_view fieldName, double value, LocateOptions options)
{
    return guarded([&] { return locateValue(fieldName, nullptr, value, options); });
}

// Finds the first matching row through a tag. With a filter expression it asks a dictionary of
// admitted values, built on first use; without one it seeks the key and walks the run of equal
// keys until a record matches. onFilterRecord is not consulted here, which is left to
// acceptFound().
template <class Match>
uint32_t Table::seekAdmitted(int seekTag, int fieldIndex, bool numeric, const engine::Value& value,
                             const std::string& keyRaw, const Match& matches)
{
    std::string& raw = m_pos->raw;
    if (m_filtered && m_filter && m_filter->hasExpression) {
        AdmittedKeys& a = m_pos->admitted;
        // One set is kept, for one field and tag. Searching two fields by turns on a filtered
        // table therefore rebuilds it each time, as does any rise of m_changeCount.
        if (a.stamp != m_changeCount || a.field != fieldIndex || a.tag != seekTag) {
            a = AdmittedKeys();
            const engine::FieldDef& d = m_engine->fields()[size_t(fieldIndex)];
            // Equal values have equal keys, and equal keys stand in record
            // order: the first in the tag's order is the smallest record number.
            auto add = [&](uint32_t recno) {
                if (!admittedByExpression(raw))
                    return;
                if (numeric) {
                    auto v = m_engine->getNumber(raw, fieldIndex);
                    if (!v)
                        return;
                    // 0.0 and -0.0 compare equal but have different bits, and the hash works on
                    // bits, so both are stored as 0.0. The search below does the same to its
                    // value.
                    auto [it, inserted] = a.byNumber.emplace(*v == 0 ? 0.0 : *v, recno);
                    // Rows may arrive out of record order. For a filter "F=2 OR F=5" the rows with
                    // F=2 are read first: if record 9 has F=2, record 4 has F=5 and both hold the
                    // searched value, 9 is stored first and then replaced by 4.
                    if (!inserted)
                        it->second = std::min(it->second, recno);
                } else {
                    std::string text(trimRight(std::string_view(raw).substr(d.offset, d.length)));
                    auto [it, inserted] = a.byText.emplace(std::move(text), recno);
                    if (!inserted)
                        it->second = std::min(it->second, recno);
                }
            };
            // With the topic filter's form ("F=n OR ...") and a tag on F the
            // admitted rows are read by seeks instead of over the whole table.
            int termTag = m_filter->terms ? keyTagOf(m_filter->terms->field) : -1;
            if (termTag >= 0) {
                engine::Table::Cursor c = m_engine->cursor(termTag);
                std::vector<double> values = m_filter->terms->values;
                // Sorted and without repeats, so that "F=5 OR F=2 OR F=5" reads each run of keys
                // once.
                std::sort(values.begin(), values.end());
                values.erase(std::unique(values.begin(), values.end()), values.end());
                for (double v : values) {
                    std::string key = m_engine->searchKey(termTag, engine::Value::ofNumber(v), false);
                    for (bool ok = c.seekKey(key); ok && c.key() == key; ok = c.next()) {
                        m_engine->readRecord(c.recno(), raw);
                        add(c.recno());
                    }
                }
            } else {
                const uint32_t count = m_engine->recordCount();
                for (uint32_t r = 1; r <= count; ++r) {
                    m_engine->readRecord(r, raw);
                    add(r);
                }
            }
            // Stamped only when complete: if a read throws halfway, the set still counts as not
            // built and the next search starts over.
            a.stamp = m_changeCount;
            a.field = fieldIndex;
            a.tag = seekTag;
        }
        if (numeric) {
            auto it = a.byNumber.find(value.number == 0 ? 0.0 : value.number);
            return it == a.byNumber.end() ? 0 : it->second;
        }
        // Stored texts have lost their trailing blanks, so a key that ends in one finds nothing,
        // the same answer the direct comparison gives.
        auto it = a.byText.find(keyRaw);
        return it == a.byText.end() ? 0 : it->second;
    }
    std::string key = m_engine->searchKey(seekTag, value, false);
    // The cursor is kept between searches on the same tag, apart from the one that follows the
    // current row, so seeking does not disturb navigation.
    if (m_pos->seekTag != seekTag) {
        m_pos->seek = m_engine->cursor(seekTag);
        m_pos->seekTag = seekTag;
    }
    engine::Table::Cursor& c = m_pos->seek;
    for (bool ok = c.seekKey(key); ok && c.key() == key; ok = c.next()) {
        m_engine->readRecord(c.recno(), raw);
        if (matches(raw) && admittedByExpression(raw))
            return c.recno();
    }
    return 0;
}

// The first row in the current order that matches and that the filter
// expression admits. The first rows of the order are tried in order; past
// them the file is read straight through, and of the matches the one with
// the smallest key in the current tag wins.
template <class Match, class Maybe> uint32_t Table::scanForMatch(const Match& matches, const Maybe& maybe)
{
    // Rows that maybe() rules out count towards this limit too, since the loop's increment runs
    // after a continue.
    constexpr int kOrderedTries = 1024;
    std::string& raw = m_pos->raw;
    engine::Table::Cursor c = m_engine->cursor(m_tag);
    int tried = 0;
    bool ok = c.first();
    for (; ok && tried < kOrderedTries; ok = c.next(), ++tried) {
        // maybe() is a cheap test by record number: false means the row cannot match and need not
        // be read, true means only that the record must be looked at.
        if (!maybe(c.recno()))
            continue;
        m_engine->readRecord(c.recno(), raw);
        if (matches(raw) && admittedByExpression(raw))
            return c.recno();
    }
    // The order ended within the tries, so every row in it has been seen.
    if (!ok)
        return 0;
    const engine::TagInfo* tag = m_tag >= 0 ? &m_engine->tags()[size_t(m_tag)] : nullptr;
    // Picking the smallest key would give the last row of a descending tag, and a straight read
    // would include rows that a conditional tag leaves out. For both the walk in tag order simply
    // goes on.
    if (tag && (tag->descending || !tag->forExpression.empty())) {
        for (; ok; ok = c.next()) {
            if (!maybe(c.recno()))
                continue;
            m_engine->readRecord(c.recno(), raw);
            if (matches(raw) && admittedByExpression(raw))
                return c.recno();
        }
        return 0;
    }
    uint32_t best = 0;
    std::string bestKey;
    const uint32_t count = m_engine->recordCount();
    for (uint32_t r = 1; r <= count; ++r) {
        if (!maybe(r))
            continue;
        m_engine->readRecord(r, raw);
        if (!matches(raw) || !admittedByExpression(raw))
            continue;
        if (!tag)
            return r; // file order
        std::string key = m_engine->keyOf(m_tag, raw);
        // The strict comparison keeps the lower record number among equal keys. If matches have
        // the keys "B" in record 4 and "A" in records 7 and 9, record 7 wins.
        if (best == 0 || key < bestKey) {
            best = r;
            bestKey = std::move(key);
        }
    }
    return best;
}

// Common part of both locate() forms. Settles a pending edit, turns the value into a test on raw
// records, picks the quickest way to search, and hands a hit to acceptFound(). When nothing is
// found the current row stays.
bool Table::locateValue(std::string_view fieldName, const std::string* text, double number,
                        LocateOptions options)
{
    checkActive();
    checkBrowseMode();
    Field* field = m_pos->lastLocateField;
    // Repeated searches on one field skip the name look-up. The spelling is compared exactly;
    // another case of the same name just takes the longer way through findField().
    if (!field || m_pos->lastLocateName != fieldName) {
        field = findField(fieldName);
        if (!field)
            throw DataSetError::fieldNotFound(fieldName);
        m_pos->lastLocateName = std::string(fieldName);
        m_pos->lastLocateField = field;
    }
    const engine::CodePage& cp = m_engine->codePage();
    const bool anyOption = options.caseInsensitive || options.partialKey;
    uint32_t found = 0;

    if (field->kind() == FieldKind::Float) {
        // Numbers compare exactly; the options do not apply to them.
        double target = number;
        if (text) {
            std::string t = trimmed(*text);
            char* end = nullptr;
            target = std::strtod(t.c_str(), &end);
            // The whole text must be a number: " 12 " is accepted once trimmed, while "12x" and
            // blank text throw.
            if (t.empty() || end != t.c_str() + t.size())
                throw DataSetError::notValidFloat(*text);
        }
        const int idx = field->fieldIndex();
        auto matches = [this, idx, target](std::string_view raw) {
            auto v = m_engine->getNumber(raw, idx);
            // An empty number matches nothing, not even a search for 0.
            return v && *v == target;
        };
        const int tag = keyTagOf(idx);
        found = tag >= 0 ? seekAdmitted(tag, idx, true, engine::Value::ofNumber(target), std::string(), matches)
                         : scanForMatch(matches, [](uint32_t) { return true; });
        return found != 0 && acceptFound(found);
    }

    std::string utf8 = text ? *text : shortestDecimal(number);
    std::string keyRaw; // the value in the table's code page
    try {
        keyRaw = cp.fromUtf8(utf8, field->fieldName());
    } catch (const engine::EngineError&) {
        return false; // a character the table cannot hold matches no row
    }
    // With an option set, a key longer than the field is cut to what the field can hold, then
    // loses its trailing blanks: for a field of 5, "ABCDEFG" searches as "ABCDE". An exact search
    // keeps the full key, which is then too long to match.
    if (anyOption) {
        if (field->size() > 0 && keyRaw.size() > size_t(field->size()))
            keyRaw.resize(size_t(field->size()));
        keyRaw = std::string(trimRight(keyRaw));
    }
    if (options.caseInsensitive)
        keyRaw = cp.upper(keyRaw);
    const bool fold = options.caseInsensitive;
    const bool partial = options.partialKey;
    // A field's text never ends in a blank, so an exact key that does matches nothing.
    const bool hopeless = !partial && !keyRaw.empty() && keyRaw.back() == ' ';
    // `value` is the field's bytes with their padding. The key has no trailing
    // blanks when partial, so a prefix of the padded bytes decides.
    auto compare = [&cp, fold, partial, hopeless, &keyRaw](std::string_view value) {
        const std::string& key = keyRaw;
        // An empty key finds only blank fields, with partialKey too, where it would otherwise be a
        // prefix of every value.
        if (key.empty())
            return trimRight(value).empty();
        if (hopeless || value.size() < key.size())
            return false;
        if (!fold) {
            if (value.compare(0, key.size(), key) != 0)
                return false;
        } else {
            for (size_t i = 0; i < key.size(); ++i)
                if (cp.upper(static_cast<unsigned char>(value[i])) != static_cast<unsigned char>(key[i]))
                    return false;
        }
        // After the key, an exact match allows nothing but padding: "AB" matches "AB   " and not
        // "ABC  ", while a partial search takes both.
        return partial || trimRight(value.substr(key.size())).empty();
    };
    if (field->kind() == FieldKind::String) {
        const engine::FieldDef& d = m_engine->fields()[size_t(field->fieldIndex())];
        const size_t offset = d.offset, length = d.length;
        auto matches = [&compare, offset, length](std::string_view raw) {
            return compare(raw.substr(offset, length));
        };
        // A tag seek finds exact keys, so a search that ignores case or takes a prefix has to
        // scan.
        const int tag = anyOption ? -1 : keyTagOf(field->fieldIndex());
        if (tag >= 0) {
            found = seekAdmitted(tag, field->fieldIndex(), false, engine::Value::ofString(utf8), keyRaw, matches);
        } else if (fold) {
            // The first bytes of the column, folded, rule out most rows
            // without reading them.
            size_t width = 0;
            const unsigned char* column = foldedColumn(field->fieldIndex(), width);
            // A key longer than the stored width is compared by its first bytes only; rows that
            // get through are read and compared in full by matches().
            const size_t n = std::min(width, keyRaw.size());
            const unsigned char* key = reinterpret_cast<const unsigned char*>(keyRaw.data());
            auto maybe = [column, width, n, key, empty = keyRaw.empty()](uint32_t recno) {
                const unsigned char* v = column + size_t(recno - 1) * width;
                if (empty)
                    return v[0] == ' ' || v[0] == 0;
                return std::memcmp(v, key, n) == 0;
            };
            found = scanForMatch(matches, maybe);
        } else {
            found = scanForMatch(matches, [](uint32_t) { return true; });
        }
    } else {
        // Other kinds of field have no fixed bytes in the record to compare, so their text is
        // fetched for each row and brought into the table's code page. A row whose text cannot be
        // converted counts as no match.
        auto matches = [&compare, field, &cp](std::string_view raw) {
            try {
                return compare(cp.fromUtf8(field->textOf(raw), field->fieldName()));
            } catch (const engine::EngineError&) {
                return false;
            }
        };
        found = scanForMatch(matches, [](uint32_t) { return true; });
    }
    return found != 0 && acceptFound(found);
}

// The first bytes of a text column, upper-cased, for every record: kept until
// the rows change, so that successive case-blind searches (a search box being
// typed into) need not read the records again.
const unsigned char* Table::foldedColumn(int fieldIndex, size_t& width)
{
    constexpr size_t kWidth = 32;
    auto& slots = m_pos->folded;
    // With columns A and B held, asking for B swaps it to the front and reuses it. Asking for C
    // then moves A to the front, where it is overwritten, leaving C and B.
    if (slots[0].field != fieldIndex)
        std::swap(slots[0], slots[1]); // the other column, or the older one, goes
    Position::FoldedColumn* slot = &slots[0];
    if (slot->field != fieldIndex || slot->stamp != m_changeCount) {
        const engine::FieldDef& d = m_engine->fields()[size_t(fieldIndex)];
        const engine::CodePage& cp = m_engine->codePage();
        slot->field = fieldIndex;
        slot->width = std::min<size_t>(d.length, kWidth);
        const uint32_t count = m_engine->recordCount();
        slot->bytes.assign(size_t(count) * slot->width, ' ');
        std::string& raw = m_pos->raw;
        for (uint32_t r = 1; r <= count; ++r) {
            m_engine->readRecord(r, raw);
            unsigned char* out = slot->bytes.data() + size_t(r - 1) * slot->width;
            for (size_t i = 0; i < slot->width; ++i)
                out[i] = cp.upper(static_cast<unsigned char>(raw[d.offset + i]));
        }
        slot->stamp = m_changeCount;
    }
    width = slot->width;
    return slot->bytes.data();
}

// A row the filter expression admitted was found; onFilterRecord has the last
// word, and a refused row gives way to the next row that passes.
bool Table::acceptFound(uint32_t recno)
{
    if (m_filtered && onFilterRecord) {
        std::string raw;
        m_engine->readRecord(recno, raw);
        bool accept = true;
        {
            TestRow guard(m_testRaw, &raw);
            onFilterRecord(*this, accept);
        }
        if (!accept) {
            engine::Table::Cursor& c = m_pos->cursor;
            // Set before the cursor moves: should the scan end in the error, the current row is
            // unchanged but the cursor is elsewhere, and the next step must seek again.
            m_pos->synced = false;
            uint32_t r = c.seekRecord(recno) ? scanPassing(c.next(), true) : 0;
            if (r == 0)
                throw DataSetError(DataSetError::kRecordNotFound);
            setCurrent(r);
            m_pos->synced = true;
            m_bof = m_eof = false;
            notifyCurrentRowMoved();
            return true;
        }
    }
    bool moved = recno != m_recno;
    setCurrent(recno);
    m_pos->synced = false;
    m_bof = m_eof = false;
    if (moved)
        notifyCurrentRowMoved();
    return true;
}

// ---- filter and order ----

void Table::setFilter(std::string expression)
{
    guarded([&] {
        // Without an active filter the text is just stored; a mistake in it shows when filtering
        // is turned on or the table is opened.
        if (!isActive() || !m_filtered) {
            m_filterText = std::move(expression);
            return;
        }
        checkBrowseMode();
        auto filter = buildFilter(expression);
        m_filterText = std::move(expression);
        m_filter = std::move(filter);
        rowsChanged();
        // A new filter starts from the first passing row and does not try to keep the current one.
        standOnFirst();
        notifyRowsReread();
    });
}

void Table::setFiltered(bool filtered)
{
    guarded([&] {
        if (!isActive()) {
            m_filtered = filtered;
            return;
        }
        checkBrowseMode();
        // Built before m_filtered changes, so a faulty text throws and leaves the table filtered,
        // or unfiltered, as it was.
        std::unique_ptr<Filter> filter = filtered ? buildFilter(m_filterText) : nullptr;
        m_filtered = filtered;
        m_filter = std::move(filter);
        rowsChanged();
        standOnFirst();
        notifyRowsReread();
    });
}

void Table::setIndexName(std::string name)
{
    guarded([&] {
        if (!isActive()) {
            m_indexName = std::move(name);
            return;
        }
        checkBrowseMode();
        // The name is resolved before anything is assigned, so an unknown tag leaves the old order
        // in force.
        int tag = name.empty() ? -1 : tagOrThrow(name);
        m_indexName = std::move(name);
        m_tag = tag;
        m_pos->cursor = m_engine->cursor(m_tag);
        m_pos->synced = false;
        // The rows are the same and only their sequence differs, so the loaded record is kept; the
        // count must still rise for the passing list to be rebuilt in the new order.
        ++m_changeCount;
        // The current row is kept if the new order contains it. A conditional tag may not, and
        // then the first passing row is taken.
        if (m_recno != 0 && !syncCursor())
            standOnFirst();
        notifyRowsReread();
    });
}

// ---- engine operations ----

void Table::pack()
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        m_engine->pack();
        rowsChanged();
        resetCursor();
        // The former record number is not used again after a pack, unlike in reindex(), which
        // settles back on the same record.
        standOnFirst();
        notifyRowsReread();
    });
}

void Table::zap()
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        m_engine->zap();
        rowsChanged();
        resetCursor();
        // There is nothing left to scan, so the empty position is set directly.
        setCurrent(0);
        m_bof = m_eof = true;
        notifyRowsReread();
    });
}

void Table::reindex()
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        uint32_t r = m_recno;
        m_engine->reindex();
        rowsChanged();
        resetCursor();
        if (r != 0)
            settleAt(r);
        else
            standOnFirst();
        notifyRowsReread();
    });
}

// Unlike deleteRow(), this posts a pending edit first and calls neither beforeDelete nor
// afterDelete.
void Table::deleteRecord()
{
    guarded([&] {
        checkActive();
        checkBrowseMode();
        if (m_recno == 0)
            throw DataSetError(DataSetError::kEmptyDataset);
        uint32_t r = m_recno;
        m_engine->setDeleted(r, true);
        rowsChanged();
        settleAt(r);
        notifyRowsReread();
    });
}

// 0 or a number past the end leads to the last passing row by way of settleAt(), while a negative
// one throws. The caches are dropped as well, so sources read their rows again even when the
// position is the same.
void Table::gotoRecord(int64_t n)
{
    guarded([&] {
        checkActive();
        if (n < 0)
            throw DataSetError(DataSetError::kRangeCheck);
        checkBrowseMode();
        rowsChanged();
        settleAt(n);
        notifyRowsReread();
    });
}

bool Table::locateExpression(std::string_view expression, bool forward)
{
    return guarded([&] {
        checkActive();
        checkBrowseMode();
        engine::Expression e = m_engine->compile(expression);
        if (m_recno == 0)
            return false;
        // The search runs on its own cursor, so when nothing is found the current row and
        // m_pos->cursor are left as they were.
        engine::Table::Cursor c = m_engine->cursor(m_tag);
        if (!c.seekRecord(m_recno))
            return false;
        std::string& raw = m_pos->raw;
        for (;;) {
            if (!m_engine->locateExpression(e, c, forward))
                return false;
            m_engine->readRecord(c.recno(), raw);
            if (admittedByExpression(raw))
                break;
            if (!(forward ? c.next() : c.prev()))
                return false;
        }
        uint32_t r = c.recno();
        uint32_t old = m_recno;
        // The filter expression has admitted the row already, so a refusal comes from
        // onFilterRecord. settleAt() then takes a neighbouring row that passes, and the result is
        // still true.
        if (passes(r, raw)) {
            setCurrent(r);
            m_pos->cursor = c;
            m_pos->synced = true;
            m_bof = m_eof = false;
        } else {
            settleAt(r);
        }
        if (m_recno != old)
            notifyCurrentRowMoved();
        return true;
    });
}

// ---- views ----

const std::vector<uint32_t>& Table::passingRecords()
{
    return guarded([&]() -> const std::vector<uint32_t>& {
        if (!isActive()) {
            m_passing.clear();
            return m_passing;
        }
        // onFilterRecord is not asked again until the count rises, so a handler that depends on
        // something outside this table needs such a change before its new answers show.
        if (m_passingStamp == m_changeCount)
            return m_passing;
        m_passing.clear();
        engine::Table::Cursor c = m_engine->cursor(m_tag);
        std::string raw;
        for (bool ok = c.first(); ok; ok = c.next())
            if (passes(c.recno(), raw))
                m_passing.push_back(c.recno());
        // Indexed by record number, hence one entry more than there are records; 0 marks a row
        // that does not pass. If records 3, 5 and 9 of 10 pass, entry 5 holds 2, and
        // currentIndex() gives 1 for it.
        m_placeOf.assign(size_t(m_engine->recordCount()) + 1, 0);
        for (size_t i = 0; i < m_passing.size(); ++i)
            m_placeOf[m_passing[i]] = int32_t(i + 1);
        m_passingStamp = m_changeCount;
        return m_passing;
    });
}

// The zero-based place of the current row among the passing rows, or -1 without one. With three
// passing rows and the second current, a row begun by insert() takes place 1 and one begun by
// append() takes place 3, after the last.
int Table::currentIndex()
{
    if (!isActive())
        return -1;
    const auto& rows = passingRecords();
    auto placeOf = [&](uint32_t r) {
        return r < m_placeOf.size() ? int(m_placeOf[r]) - 1 : -1;
    };
    if (m_state == DataSetState::Insert) {
        if (m_appending || m_recno == 0)
            return int(rows.size());
        int i = placeOf(m_recno);
        return i >= 0 ? i : int(rows.size());
    }
    return m_recno == 0 ? -1 : placeOf(m_recno);
}

// Reads a field of any record by number without moving, whether or not that record passes the
// filter. The row being edited gives its unsaved text from the buffer.
std::string Table::fieldTextAt(uint32_t recno, const Field& field)
{
    return guarded([&] {
        checkActive();
        // A field finds its data by column index, which has meaning only in the table it belongs
        // to.
        if (&field.dataSet() != this)
            throw DataSetError("Field '" + field.fieldName() + "' belongs to another table");
        if (m_state == DataSetState::Edit && recno == m_recno)
            return field.textOf(m_buffer);
        if (recno < 1 || recno > m_engine->recordCount())
            throw DataSetError(DataSetError::kRangeCheck);
        std::string& raw = m_pos->raw;
        m_engine->readRecord(recno, raw);
        return field.textOf(raw);
    });
}

// ---- notifications ----

#define LINVORA_EACH_SOURCE(call)                                                                  \
    do {                                                                                           \
        if (m_sources.empty())                                                                     \
            break;                                                                                 \
        const std::vector<DataSource*> sources = m_sources;                                        \
        for (DataSource* s : sources)                                                              \
            if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())               \
                s->call;                                                                           \
    } while (0)

// These four go through a copy of the source list, so a source may attach or detach others, or
// itself, while being told; one that has been detached meanwhile is skipped.
void Table::notifyRowsReread() { LINVORA_EACH_SOURCE(notifyRowsReread()); }
void Table::notifyCurrentRowMoved() { LINVORA_EACH_SOURCE(notifyCurrentRowMoved()); }
void Table::notifyValuesChanged(const Field* field) { LINVORA_EACH_SOURCE(notifyValuesChanged(field)); }
void Table::notifyStateChanged() { LINVORA_EACH_SOURCE(notifyStateChanged()); }

#undef LINVORA_EACH_SOURCE

} // namespace dataset
