/*
 * Converts between typed values and a table's raw records. Reads go from asString() and its
 * siblings through activeRaw() to the virtual textOf(), integerOf() and floatOf(), which take
 * other raw records of the table as well. Text and number columns are written through write(),
 * while a new memo text waits in a map of the table and a lookup field writes its key field
 * instead. Lookup answers come from a cache that is rebuilt when the lookup table's change count
 * differs.
 */
#include "dataset/fields.h"

#include "dataset/data_set_error.h"
#include "dataset/guard.h"
#include "dataset/table.h"
#include "dataset/text.h"
#include "engine/table.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

namespace dataset {

using detail::guarded;
using detail::shortestDecimal;
using detail::trimmed;

namespace {

// Decimal whole number in 32 bits: leading blanks, an optional sign, digits.
bool parseInteger(std::string_view text, int32_t& out)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Rejects empty text, blanks alone and a bare sign.
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        // One more than the largest int32_t is let through because the sign is applied later:
        // "-2147483648" must pass, while "2147483648" fails the range check after the loop.
        // Stopping here also keeps v from overflowing on long runs of digits.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return false;
    out = int32_t(v);
    return true;
}

bool parseFloat(std::string_view text, double& out)
{
    std::string t = trimmed(text);
    if (t.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    // The whole text has to be consumed, so "12x" fails, and the finite check turns away overflow
    // such as "1e999".
    return end == t.c_str() + t.size() && std::isfinite(out);
}

int32_t roundToInteger(double v)
{
    // Half to the even neighbour (the default rounding mode), keeping the low
    // 32 bits, so that ids stored as signed 32-bit numbers read back unchanged.
    double r = std::nearbyint(v);
    // The negated test also catches NaN, and the limit lies below 2^63, so the cast to int64_t is
    // defined.
    if (!(std::fabs(r) < 9.2e18))
        throw DataSetError(DataSetError::kRangeCheck);
    // For example 4294967295.0 becomes -1, the same 32 bits, and 2.5 becomes 2.
    return int32_t(uint32_t(uint64_t(int64_t(r))));
}

} // namespace

// ---- Field ----

Field::Field(Table& table, std::string name, FieldKind kind, int index, int size)
    : m_table(&table), m_name(std::move(name)), m_kind(kind), m_index(index), m_size(size)
{
}

Field::~Field() = default;

std::string_view Field::activeRaw() const
{
    return m_table->activeRaw();
}

template <class F> void Field::write(F&& change)
{
    Table& t = *m_table;
    // The state is checked before the buffer is touched, and a change that throws skips
    // valueWritten(), so a failed write is not reported as a new value.
    t.checkWritable();
    guarded([&] { change(t.m_buffer); });
    t.valueWritten(this);
}

bool Field::isNull() const
{
    return guarded([&] { return isNullIn(activeRaw()); });
}

std::string Field::asString() const
{
    return guarded([&] { return textOf(activeRaw()); });
}

int32_t Field::asInteger() const
{
    return guarded([&] { return integerOf(activeRaw()); });
}

double Field::asFloat() const
{
    return guarded([&] { return floatOf(activeRaw()); });
}

void Field::setAsInteger(int32_t value)
{
    setAsString(std::to_string(value));
}

void Field::setAsFloat(double value)
{
    setAsString(shortestDecimal(value));
}

bool Field::isNullIn(std::string_view raw) const
{
    return textOf(raw).empty();
}

int32_t Field::integerOf(std::string_view raw) const
{
    std::string text = textOf(raw);
    int32_t v = 0;
    // Empty text is an error here, whereas floatOf() returns 0 for it.
    if (!parseInteger(text, v))
        throw DataSetError::notValidInteger(text);
    return v;
}

double Field::floatOf(std::string_view raw) const
{
    std::string text = textOf(raw);
    if (text.empty())
        return 0;
    double v = 0;
    if (!parseFloat(text, v))
        throw DataSetError::notValidFloat(text);
    return v;
}

// ---- StringField ----

std::string StringField::textOf(std::string_view raw) const
{
    if (raw.empty())
        return {};
    return m_table->m_engine->getText(raw, m_index);
}

void StringField::setAsString(std::string_view text)
{
    write([&](std::string& raw) { m_table->m_engine->setText(raw, m_index, text); });
}

// ---- FloatField ----

std::string FloatField::textOf(std::string_view raw) const
{
    if (raw.empty())
        return {};
    return m_table->m_engine->getText(raw, m_index);
}

bool FloatField::isNullIn(std::string_view raw) const
{
    return raw.empty() || !m_table->m_engine->getNumber(raw, m_index);
}

int32_t FloatField::integerOf(std::string_view raw) const
{
    return roundToInteger(floatOf(raw));
}

double FloatField::floatOf(std::string_view raw) const
{
    if (raw.empty())
        return 0;
    return m_table->m_engine->getNumber(raw, m_index).value_or(0);
}

void FloatField::setAsString(std::string_view text)
{
    // Empty or blank text stores no value, which isNull() tells apart from a stored 0.
    if (text.find_first_not_of(' ') == std::string_view::npos) {
        write([&](std::string& raw) { m_table->m_engine->setNumber(raw, m_index, std::nullopt); });
        return;
    }
    double v = 0;
    if (!parseFloat(text, v))
        throw DataSetError::notValidFloat(text);
    setAsFloat(v);
}

void FloatField::setAsInteger(int32_t value)
{
    setAsFloat(double(value));
}

// Has to override the base version, which goes through setAsString(): that one calls back here,
// and the two would never end.
void FloatField::setAsFloat(double value)
{
    write([&](std::string& raw) { m_table->m_engine->setNumber(raw, m_index, value); });
}

// ---- MemoField ----

std::string MemoField::textOf(std::string_view raw) const
{
    if (raw.empty())
        return {};
    const Table& t = *m_table;
    // Compares addresses, not contents: only a view of the record buffer itself sees memo text
    // that is not yet posted. A copy of the buffer would read the engine's text.
    if (raw.data() == t.m_buffer.data()) {
        auto it = t.m_memos.find(m_index);
        if (it != t.m_memos.end())
            return it->second;
    }
    return t.m_engine->getText(raw, m_index);
}

void MemoField::setAsString(std::string_view text)
{
    Table& t = *m_table;
    t.checkWritable();
    // The text stays outside the record buffer, so the state check and the notification of write()
    // are repeated here.
    t.m_memos[m_index] = std::string(text);
    t.valueWritten(this);
}

// ---- LookupField ----

struct LookupField::Cache {
    // All bits set marks a cache that has not been filled.
    uint64_t stamp = ~uint64_t(0);
    std::unordered_map<std::string, std::string> resultOf; // key -> cut result
    std::vector<std::pair<std::string, std::string>> rows; // (key, cut result) in order
};

LookupField::LookupField(Table& table, std::string name, std::string keyField, Table* lookupTable,
                         std::string lookupKey, std::string lookupResult, int size)
    : Field(table, std::move(name), FieldKind::Lookup, -1, size), m_keyField(std::move(keyField)),
      m_lookupTable(lookupTable), m_lookupKey(std::move(lookupKey)),
      m_lookupResult(std::move(lookupResult)), m_cache(std::make_shared<Cache>())
{
}

void LookupField::refresh() const
{
    Cache& c = *m_cache;
    Table& lt = *m_lookupTable;
    if (!lt.isActive()) {
        c.stamp = ~uint64_t(0);
        c.resultOf.clear();
        c.rows.clear();
        return;
    }
    if (c.stamp == lt.changeCount())
        return;
    const Field& key = lt.fieldByName(m_lookupKey);
    const Field& result = lt.fieldByName(m_lookupResult);
    c.resultOf.clear();
    c.rows.clear();
    std::string raw;
    for (uint32_t recno : lt.passingRecords()) {
        lt.m_engine->readRecord(recno, raw);
        std::string k = key.textOf(raw);
        std::string r = engine::utf8Left(result.textOf(raw), size_t(m_size));
        // emplace() leaves an existing key alone, so of two rows with key "A" the first gives the
        // answer; rows keeps both for the search by result.
        c.resultOf.emplace(k, r);
        c.rows.emplace_back(std::move(k), std::move(r));
    }
    // Set last: if a read above throws, the old stamp remains and the next call rebuilds the
    // half-filled cache.
    c.stamp = lt.changeCount();
}

// The pointer leads into the cache and holds only until the next rebuild; null means that no row
// matches.
const std::string* LookupField::find(const std::string& key) const
{
    refresh();
    auto it = m_cache->resultOf.find(key);
    return it == m_cache->resultOf.end() ? nullptr : &it->second;
}

std::string LookupField::textOf(std::string_view raw) const
{
    if (raw.empty())
        return {};
    const Field& key = m_table->fieldByName(m_keyField);
    const std::string* r = find(key.textOf(raw));
    return r ? *r : std::string();
}

void LookupField::setKeyValue(std::string_view key)
{
    Field& f = m_table->fieldByName(m_keyField);
    f.setAsString(key);
    // The key field's own write reports the key field; this call reports the lookup field, whose
    // value follows from it.
    m_table->valueWritten(this);
}

void LookupField::setAsString(std::string_view text)
{
    guarded([&] { refresh(); });
    for (const auto& [key, result] : m_cache->rows) {
        if (result == text) {
            std::string k = key; // the cache may be rebuilt by the write
            setKeyValue(k);
            // Leaves the loop at once, since a rebuild during the write would invalidate its
            // iterators.
            return;
        }
    }
    throw DataSetError("'" + std::string(text) + "' is not a valid value for field '" + m_name + "'");
}

} // namespace dataset
