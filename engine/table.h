#pragma once
// One open table: its DBF file, its structural CDX index (if any) and its FPT
// memo file (if it has memo fields), found beside it whatever the letter case.
//
// Every call that changes the table leaves the three files consistent on disk
// when it returns: one changed row updates each tag's tree in place. pack(),
// zap() and reindex() rebuild. Text crosses this interface as UTF-8.
#include "engine/cdx_index.h"
#include "engine/code_page.h"
#include "engine/dbf_file.h"
#include "engine/expression.h"
#include "engine/memo_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

struct TableOptions {
    OpenMode mode = OpenMode::Exclusive;
    CharType charType = CharType::Ansi;
};

struct TagDef {
    std::string name;
    std::string keyExpression;
    std::string forExpression; // empty: none
};

class Table {
public:
    Table();
    ~Table();
    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;

    // Creates the DBF (and FPT when a field is a memo, and CDX when tags are
    // given) in `dir`; fails when the DBF exists.
    static void create(const std::filesystem::path& dir, std::string_view fileName,
                       const std::vector<FieldDef>& fields, const std::vector<TagDef>& tags,
                       CharType charType);
    // Opens `fileName` in `dir` (found whatever its case) with its CDX and FPT,
    // all in the lock mode of `options`. Throws EngineError naming the file:
    // missing, locked, damaged. In exclusive use the index is rebuilt from the
    // records when the DBF's record count had to be repaired, and when the CDX
    // cannot be opened but its tag definitions can still be read from its
    // tag directory or tag headers (repairNote() says so); otherwise a CDX that
    // cannot be opened is an error.
    static Table open(const std::filesystem::path& dir, std::string_view fileName, TableOptions options);

    std::string name() const;
    const std::filesystem::path& path() const;
    OpenMode mode() const;
    const CodePage& codePage() const;
    const std::vector<FieldDef>& fields() const;
    int fieldIndex(std::string_view name) const; // -1 when missing
    uint32_t recordCount() const;
    // What was repaired on open (record count, missing EOF marker), or empty.
    const std::string& repairNote() const;

    // ---- records: raw bytes, deletion flag first (DbfFile layout) ----
    std::string readRecord(uint32_t recno) const;
    // Fills `out` with record recno; faster than readRecord in loops (cached).
    void readRecord(uint32_t recno, std::string& out) const;
    std::string blankRecord() const;
    static bool isDeleted(std::string_view raw) { return !raw.empty() && raw[0] == '*'; }

    // Field values of a raw record.
    // C: UTF-8 without trailing blanks; N/F: shortest decimal ("12"), "" when
    // blank; M: the memo text; L: "T"/"F"/""; D: "YYYYMMDD" or "".
    std::string getText(std::string_view raw, int field) const;
    // N/F (also a C field holding a number is NOT converted): nothing when blank.
    std::optional<double> getNumber(std::string_view raw, int field) const;
    // C: stores at most the field's width in characters (the rest is cut off);
    // throws EngineError naming the field for a character the code page lacks.
    // N/F: the number's text. Memo fields are set with MemoValues below.
    void setText(std::string& raw, int field, std::string_view utf8) const;
    // N/F: throws EngineError naming the field when the value does not fit;
    // nothing = blank.
    void setNumber(std::string& raw, int field, std::optional<double> value) const;

    // ---- writes ----
    // New memo texts (UTF-8) to store with a record, by field index. Memo
    // pointers belong to the table: append() starts every memo field empty
    // unless given here, update() keeps the stored record's memos unless given
    // here, whatever pointer bytes `raw` holds. Memo blocks are written first,
    // then the DBF record, then every tag, so that a process killed between
    // two calls loses nothing.
    using MemoValues = std::vector<std::pair<int, std::string>>;
    uint32_t append(std::string_view raw, const MemoValues& memos = {});
    void update(uint32_t recno, std::string_view raw, const MemoValues& memos = {});
    void setDeleted(uint32_t recno, bool deleted);
    // Removes deleted rows, renumbers, rebuilds the index in O(n) keeping each
    // tag's order. The new DBF is written beside the old one, synced and
    // renamed over it; the index is then replaced the same way. Memo blocks of
    // removed rows stay unused in the FPT. Exclusive use only.
    void pack();
    // Removes every row and empties the memo file. Exclusive use only.
    void zap();
    // Rebuilds every tag from the records (keeps the index page size).
    void reindex();
    // Bulk loading: until endBulkLoad(), append() (only) leaves the tags alone;
    // endBulkLoad() then rebuilds them once. A process killed in between
    // leaves a stale index, which the next reindex() repairs.
    void beginBulkLoad();
    void endBulkLoad();

    // ---- orders ----
    const std::vector<TagInfo>& tags() const;
    int tagIndex(std::string_view name) const; // -1 when missing
    // The key bytes of record `raw` in tag `tag`.
    std::string keyOf(int tag, std::string_view raw) const;
    // The key bytes for searching `value` (UTF-8 for character tags) in tag
    // `tag`; `partial` leaves a character key unpadded (prefix search).
    std::string searchKey(int tag, const Value& value, bool partial) const;
    // Converts UTF-8 to a String Value in the table's code page (throws like setText).
    Value textValue(std::string_view utf8) const;

    // A position in an order: record order (tag -1) or a tag's key order.
    // Invalidated by writes to the table: re-seek (seekRecord) after one.
    class Cursor {
    public:
        Cursor();
        ~Cursor();
        Cursor(Cursor&&) noexcept;
        Cursor& operator=(Cursor&&) noexcept;
        Cursor(const Cursor&);
        Cursor& operator=(const Cursor&);
        bool first();
        bool last();
        bool next();
        bool prev();
        // Stands on record recno in this order (false when it is not in it,
        // e.g. excluded by a FOR condition or past the end).
        bool seekRecord(uint32_t recno);
        // Tag orders only: first entry whose key >= key (prefix compare when
        // shorter than the key length).
        bool seekKey(std::string_view key);
        bool valid() const;
        uint32_t recno() const;
        std::string_view key() const; // tag orders only
        int tag() const;
        struct State;
    private:
        friend class Table;
        std::unique_ptr<State> m_state;
    };
    Cursor cursor(int tag) const;

    // First record, from the cursor's place on, in its direction (forward when
    // `forward`), that `expression` (bound to this table) admits; the cursor
    // then stands on it. False when none, the cursor then invalid.
    bool locateExpression(const Expression& expression, Cursor& from, bool forward = true) const;
    // Binds a new expression to this table (throws EngineError naming it).
    Expression compile(std::string_view text) const;

    // Header, memo references and every tag against the records: the faults
    // found (empty when sound). A record count repaired on open counts as a
    // fault in shared use only (in exclusive use it was written back).
    // For `linvora-catalogue check`.
    std::vector<std::string> check() const;

    struct Impl;
private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace engine
