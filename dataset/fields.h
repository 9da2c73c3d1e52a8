#pragma once
// Field components of a Table: one per field of the table file (created when
// the table first opens and kept, with the same address, for the table's whole
// life), plus the lookup fields a caller adds.
//
// A field reads the row the table shows: the row under test inside
// onFilterRecord, the record buffer in edit or insert state, otherwise the
// current row. A table with no current row reads as empty (null) values.
// Writing needs edit or insert state (else DataSetError "Dataset not in edit or
// insert mode"), marks the row modified and tells the table's data sources that
// the value changed.
//
// Conversions:
//   FloatField (numeric columns, handled as double):
//     asInteger  the number rounded to the nearest whole number, a half to the
//                even neighbour, keeping the low 32 bits; 0 for no value.
//     asFloat    the number; 0 for no value.
//     asString   its shortest decimal form ("12", "12.5"); "" for no value.
//     setAsInteger / setAsFloat store the number (DataSetError with the engine's
//                text when it does not fit the column); setAsString("") stores
//                no value, other text must be a number ("'x' is not a valid
//                floating point value").
//   StringField (character columns):
//     asString   the text without its padding blanks (leading blanks stay).
//     setAsString stores at most the field's width in characters, cutting the
//                rest; a character the table's code page lacks is a DataSetError
//                naming the field.
//     asInteger  the text as a decimal whole number (leading blanks and a sign
//                allowed); anything else, the empty text included, raises
//                "'TEXT' is not a valid integer value".
//     setAsInteger stores the number's decimal text.
//   MemoField: asString / setAsString of the whole text; the new text is written
//     to the memo file when the row is posted.
//   LookupField: see below.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dataset {

class Table;

enum class FieldKind { String, Float, Memo, Lookup };

class Field {
public:
    virtual ~Field();
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const std::string& fieldName() const { return m_name; }
    FieldKind kind() const { return m_kind; }
    bool isLookup() const { return m_kind == FieldKind::Lookup; }
    // Width in characters (text and lookup fields), digits (number), 0 (memo).
    int size() const { return m_size; }
    Table& dataSet() const { return *m_table; }

    // Presentation, for the controls; the label defaults to the field name.
    const std::string& displayLabel() const { return m_label.empty() ? m_name : m_label; }
    void setDisplayLabel(std::string label) { m_label = std::move(label); }
    int displayWidth() const { return m_displayWidth > 0 ? m_displayWidth : m_size; }
    void setDisplayWidth(int characters) { m_displayWidth = characters; }

    bool isNull() const;
    std::string asString() const;
    int32_t asInteger() const;
    double asFloat() const;
    virtual void setAsString(std::string_view text) = 0;
    // By default the number's decimal text (shortest form) goes to setAsString.
    virtual void setAsInteger(int32_t value);
    virtual void setAsFloat(double value);

    // The value of this field in a raw record of its table (deletion flag first).
    virtual std::string textOf(std::string_view raw) const = 0;
    virtual bool isNullIn(std::string_view raw) const;
    virtual int32_t integerOf(std::string_view raw) const;
    virtual double floatOf(std::string_view raw) const;

    // Index in the table file's fields; -1 for a lookup field.
    int fieldIndex() const { return m_index; }

protected:
    Field(Table& table, std::string name, FieldKind kind, int index, int size);
    // What asString() and friends read: see the file comment.
    std::string_view activeRaw() const;
    // Checks the table's state, lets `change` edit the record buffer, marks the
    // row modified and notifies.
    template <class F> void write(F&& change);

    friend class Table;
    Table* m_table;
    std::string m_name;
    FieldKind m_kind;
    int m_index;
    int m_size;
    std::string m_label;
    int m_displayWidth = 0;
};

class StringField : public Field {
public:
    void setAsString(std::string_view text) override;
    std::string textOf(std::string_view raw) const override;

private:
    friend class Table;
    using Field::Field;
};

class FloatField : public Field {
public:
    void setAsString(std::string_view text) override;
    void setAsInteger(int32_t value) override;
    void setAsFloat(double value) override;
    std::string textOf(std::string_view raw) const override;
    bool isNullIn(std::string_view raw) const override;
    int32_t integerOf(std::string_view raw) const override;
    double floatOf(std::string_view raw) const override;

private:
    friend class Table;
    using Field::Field;
};

class MemoField : public Field {
public:
    void setAsString(std::string_view text) override;
    std::string textOf(std::string_view raw) const override;

private:
    friend class Table;
    using Field::Field;
};

// A value that is not stored: the result field of the lookup table's row whose
// key field equals this table's key field (exact, case-sensitive comparison of
// the texts), cut to size() characters; empty when no row matches (or the
// lookup table is closed). Of several matching rows the first in the lookup
// table's current order counts. Looking up never moves the lookup table; the
// answers are kept until the lookup table's rows change (changeCount()).
class LookupField : public Field {
public:
    const std::string& keyFields() const { return m_keyField; }      // e.g. "ADRESTYPE"
    Table* lookupDataSet() const { return m_lookupTable; }
    const std::string& lookupKeyFields() const { return m_lookupKey; } // e.g. "TYPE_ID"
    const std::string& lookupResultField() const { return m_lookupResult; } // e.g. "TYPE_NAME"

    // Stores `key` (a lookup key value, e.g. a TYPE_ID) in the key field: how a
    // lookup combo box sets this field.
    void setKeyValue(std::string_view key);
    // Stores the key of the first lookup row whose (cut) result equals `text`;
    // DataSetError "'text' is not a valid value for field 'NAME'" when none does.
    void setAsString(std::string_view text) override;
    std::string textOf(std::string_view raw) const override;

private:
    friend class Table;
    LookupField(Table& table, std::string name, std::string keyField, Table* lookupTable,
                std::string lookupKey, std::string lookupResult, int size);
    const std::string* find(const std::string& key) const;
    void refresh() const;

    std::string m_keyField;
    Table* m_lookupTable;
    std::string m_lookupKey;
    std::string m_lookupResult;
    struct Cache;
    mutable std::shared_ptr<Cache> m_cache;
};

} // namespace dataset
