#pragma once
// A table component: a cursor over one engine table (DBF + CDX + FPT) with the
// options of a data-set table, its field components, its events and the rules
// of a data set that the program relies on.
//
// States: Inactive (closed), Browse, Edit (the current row is being changed in
// a record buffer; a saved copy allows cancel) and Insert (a new row not yet
// in the file). Rows come in the order of the selected index tag, or in file
// order when none is selected.
//
// A row *passes* when, while filtered() is true, the filter expression admits
// it and onFilterRecord (when set) accepts it; while filtered() is false every
// row of the file passes, rows marked deleted included. onFilterRecord is
// called for each row the table reads while filtered, every time: nothing is
// cached between two reads of the rows, so a change of the state it consults
// shows the next time the rows are read.
//
// *Finishing a pending edit*: in Edit or Insert state the values typed into
// the data-aware controls are taken over (DataLink::updateRecord), then the row
// is posted when it was modified and cancelled otherwise. first(), last(),
// next(), prior(), append(), insert(), locate(), setFiltered(), setFilter(),
// setIndexName() and the engine operations do this first.
//
// Errors: every failure is a DataSetError. Operations on a closed table raise
// "Cannot perform this operation on a closed dataset"; the queries (state,
// eof, bof, isEmpty, recNo, isActive) answer on a closed table instead.
// An exception thrown by an event handler ends the operation that ran it,
// which then leaves the table as it was before that operation where it can
// (an exception in beforeInsert leaves no new row; one in afterInsert cancels
// the new row; one in beforePost leaves the row in Edit or Insert state).
#include "dataset/fields.h"

#include "engine/code_page.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {
class Table;
struct Value;
}

namespace dataset {

class Connection;
class DataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert };

struct LocateOptions {
    bool caseInsensitive = false; // letter case is not compared
    bool partialKey = false;      // a text field matches when it begins with the value
};

class Table {
public:
    explicit Table(Connection* connection = nullptr, std::string tableName = {});
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // ---- settings; each setter only while closed, else DataSetError
    //      "Cannot perform this operation on an open dataset" ----
    void setConnection(Connection* connection);
    void setTableName(std::string fileName); // e.g. "urls.DBF"
    // true (default): exclusive use; false: shared.
    void setExclusive(bool exclusive);
    // Code page of the table's text: Ansi (1251, default) or Oem (866).
    void setCharType(engine::CharType type);
    Connection* connection() const { return m_connection; }
    const std::string& tableName() const { return m_tableName; }
    bool exclusive() const { return m_exclusive; }
    engine::CharType charType() const { return m_charType; }

    // ---- events ----
    std::function<void(Table&)> beforeInsert;
    std::function<void(Table&)> afterInsert; // may cancel() the new row
    std::function<void(Table&)> beforePost;
    std::function<void(Table&)> beforeDelete;
    std::function<void(Table&)> afterDelete;
    // Fields read the row under test; `accept` arrives true.
    std::function<void(Table&, bool& accept)> onFilterRecord;

    // ---- opening ----
    // Opens the file (connecting the connection when needed) with the table's
    // options, binds the field components (a field kept from an earlier open,
    // or a lookup field's key field, that the file lacks raises "Field 'X' not
    // found" and the table stays closed), selects indexName() and applies the
    // filter when filtered(), and stands on the first row that passes.
    // Nothing when already open.
    void open();
    // Closes; a pending insert or edit is dropped without events.
    void close();
    bool isActive() const { return m_state != DataSetState::Inactive; }
    DataSetState state() const { return m_state; }

    // ---- moving ----
    void first(); // finishes a pending edit; first row that passes
    void last();  // finishes a pending edit; last row that passes
    // Next row that passes; when there is none eof() becomes true and the
    // current row stays.
    void next();
    void prior(); // mirror of next(), with bof()
    // eof(): next() ran past the last row, or no row passes (also: closed).
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    // No current row: no row passed when the rows were last read.
    bool isEmpty() const;

    // ---- changing ----
    // Finish a pending edit, run beforeInsert, start a new empty row in Insert
    // state (append: after the last row; insert: at the current row), run
    // afterInsert. Once posted, the row stands where the index order puts it.
    void append();
    void insert();
    // Edit state on the current row (nothing in Edit or Insert state). On a
    // table with no current row it begins an insert(), as data-aware controls
    // expect when the user types into an empty table.
    void edit();
    // Edit or Insert state: takes over the controls' values, runs beforePost,
    // writes the row (an engine failure leaves the row in its state with its
    // values), returns to Browse and re-reads the rows: the posted row is
    // current when it passes, else the next row that passes (or the last one).
    // In any other state nothing.
    void post();
    // Drops the pending insert (back to the row current before it) or edit
    // (the saved copy comes back). Nothing in other states.
    void cancel();
    // Delete: in Insert state cancels the new row instead (no events); with
    // no current row raises "Cannot perform this operation on an empty
    // dataset"; otherwise runs beforeDelete, marks the current row deleted in
    // the file (a pending edit is dropped), returns to Browse, re-reads the rows
    // as gotoRecord(recNo) would, and runs afterDelete.
    void deleteRow();
    // The record buffer was written since edit()/append()/insert().
    bool modified() const { return m_modified; }

    // ---- finding ----
    // Finishes a pending edit; finds the first row, in the current order,
    // whose field equals `value` and that the filter expression admits
    // (onFilterRecord is not asked). Without options the comparison is exact
    // and case-sensitive, and a field that is the whole key of an index tag is
    // found by a seek in that tag (the first in that tag's order). With
    // options the text is taken as the field would store it (cut to its width,
    // trailing blanks dropped); caseInsensitive folds letters (Cyrillic too)
    // by the table's code page; partialKey matches a field that begins with the
    // text. An empty text matches only empty fields.
    // Found: the row becomes current, true. Not found: false, the current row
    // stays. A found row that onFilterRecord refuses: the table comes to rest
    // on the next row that passes (true), or raises "Record not found".
    // An unknown field raises "Field 'X' not found".
    bool locate(std::string_view fieldName, std::string_view value, LocateOptions options = {});
    bool locate(std::string_view fieldName, double value, LocateOptions options = {});

    // The current row's record number: its place in the file from 1, whatever
    // the order and filter; -1 for a new row not yet posted; 0 when there is no
    // current row (or the table is closed).
    int32_t recNo() const;

    // ---- filter and order ----
    // Stores the expression; on an open, filtered table applies it at once
    // like setFiltered(true). A bad expression raises the engine's error and
    // leaves the filter as it was.
    void setFilter(std::string expression);
    const std::string& filter() const { return m_filterText; }
    // On an open table: finishes a pending edit, applies (true) or removes
    // (false) the filter, re-reads and stands on the first row that passes.
    // On a closed table only stores the switch.
    void setFiltered(bool filtered);
    bool filtered() const { return m_filtered; }
    // Selects the index tag of that name ("" for file order); the current row
    // stays current. An unknown name raises the engine's error and the order
    // stays.
    void setIndexName(std::string name);
    const std::string& indexName() const { return m_indexName; }

    // ---- fields ----
    // Field components (case-blind names); "Field 'X' not found" when missing.
    Field& fieldByName(std::string_view name) const;
    Field* findField(std::string_view name) const; // nullptr when missing
    // File fields in file order, then lookup fields in the order added.
    const std::vector<Field*>& fields() const { return m_fields; }
    // Adds a lookup field (while closed or open); its key field must be a
    // field of this table when the table opens.
    LookupField& addLookupField(std::string name, std::string keyField, Table& lookupTable,
                                std::string lookupKeyField, std::string lookupResultField, int size);

    // ---- engine operations; each finishes a pending edit first ----
    // Removes the rows marked deleted and rebuilds the indexes (exclusive use
    // only); stands on the first row that passes.
    void pack();
    // Removes every row (exclusive use only); no current row.
    void zap();
    // Rebuilds every index tag; stays on the current row when it still passes.
    void reindex();
    // Marks the current row deleted without beforeDelete/afterDelete, then
    // re-reads like gotoRecord(recNo). No current row: "Cannot perform this
    // operation on an empty dataset".
    void deleteRecord();
    // Negative n: "Range check error". Else moves to record n and re-reads:
    // on record n when it passes, else on the next row that passes in the
    // current order, else (also for n = 0 or past the end) on the last row
    // that passes; no current row when none does.
    void gotoRecord(int64_t n);
    // Searches from the current row on (forward, or backward), in the current
    // order, for a row that `expression` admits (and the filter expression
    // too, while filtered). Found: it becomes current (settling as gotoRecord
    // does when onFilterRecord refuses it), true. Else false, the current row
    // stays. A bad expression raises the engine's error.
    bool locateExpression(std::string_view expression, bool forward = true);

    // ---- for data-aware views ----
    // Record numbers of the rows that pass, in the current order, read when
    // first asked after the rows were last re-read (DataLink::rowsReread) and
    // kept until the next re-read. Does not move the cursor.
    const std::vector<uint32_t>& passingRecords();
    // Place of the current row in passingRecords(); in Insert state the place
    // where the new row shows (append: passingRecords().size()); -1 when there
    // is no current row or it is not among them.
    int currentIndex();
    // Field value of record `recno` without moving (the record buffer for the
    // row in Edit state). recno must be 1..record count.
    std::string fieldTextAt(uint32_t recno, const Field& field);
    // Finishes a pending edit and makes record `recno` current without
    // re-reading (a row of passingRecords(), e.g. a click in a grid); a row
    // that does not pass settles as gotoRecord does.
    void moveTo(uint32_t recno);
    // Grows whenever the rows are re-read or written, the table opens or
    // closes, or the order or filter changes: a key for caches of row data.
    uint64_t changeCount() const { return m_changeCount; }
    // Finishes a pending edit (see above); nothing in Browse state.
    void checkBrowseMode();

private:
    friend class Field;
    friend class StringField;
    friend class FloatField;
    friend class MemoField;
    friend class LookupField;
    friend class DataSource;

    void checkClosed() const; // settings change only while closed
    void checkActive() const;
    void bindFields();
    void selectTag(const std::string& name);
    struct Filter;
    std::unique_ptr<Filter> buildFilter(const std::string& text) const;
    int tagOrThrow(const std::string& name) const;
    int keyTagOf(int fieldIndex);
    void resetCursor();
    void dropEdit();
    bool passes(uint32_t recno, std::string& raw);
    bool admittedByExpression(std::string_view raw) const;
    uint32_t scanPassing(bool ok, bool forward);
    void setCurrent(uint32_t recno);
    bool syncCursor();
    void settleAt(int64_t recno);
    void standOnFirst();
    void step(bool forward);
    void rowsChanged();
    bool locateValue(std::string_view fieldName, const std::string* text, double number,
                     LocateOptions options);
    bool acceptFound(uint32_t recno);
    template <class Match>
    uint32_t seekAdmitted(int seekTag, int fieldIndex, bool numeric, const engine::Value& value,
                          const std::string& keyRaw, const Match& matches);
    template <class Match, class Maybe> uint32_t scanForMatch(const Match& matches, const Maybe& maybe);
    const unsigned char* foldedColumn(int fieldIndex, size_t& width);
    std::string_view activeRaw() const;
    const std::string& currentRaw() const;
    void beginInsert(bool appending);
    void checkWritable() const;
    void valueWritten(const Field* field);
    void notifyRowsReread();
    void notifyCurrentRowMoved();
    void notifyValuesChanged(const Field* field);
    void notifyStateChanged();
    void takeOverControls();

    Connection* m_connection = nullptr;
    std::string m_tableName;
    bool m_exclusive = true;
    engine::CharType m_charType = engine::CharType::Ansi;
    std::unique_ptr<engine::Table> m_engine;

    DataSetState m_state = DataSetState::Inactive;
    std::string m_indexName;
    int m_tag = -1;
    std::string m_filterText;
    bool m_filtered = false;
    std::unique_ptr<Filter> m_filter; // compiled, while open and filtered

    struct Position;
    std::unique_ptr<Position> m_pos;
    uint32_t m_recno = 0; // current row; 0: none
    bool m_bof = true;
    bool m_eof = true;
    mutable std::string m_currentRaw;
    mutable bool m_currentLoaded = false;

    // Record buffer of Edit / Insert state and the copy it started from.
    std::string m_buffer;
    std::string m_saved;
    std::map<int, std::string> m_memos; // new memo texts by field index
    bool m_modified = false;
    bool m_appending = false;
    const std::string* m_testRaw = nullptr; // row under test in onFilterRecord

    std::vector<std::unique_ptr<Field>> m_fieldStore;
    std::vector<Field*> m_fields;
    std::unordered_map<std::string, Field*> m_fieldsByName; // upper-case names

    std::vector<uint32_t> m_passing;
    std::vector<int32_t> m_placeOf; // recno -> place in m_passing + 1
    uint64_t m_passingStamp = ~uint64_t(0);
    uint64_t m_changeCount = 0;

    std::vector<int> m_keyTags; // per file field: tag whose whole key it is, -1 none, -2 unknown
    std::vector<DataSource*> m_sources;
};

} // namespace dataset
