/*
 * Joins a record file, its memo file and its index into one table that can be read, changed,
 * searched, compacted and verified. A changed row passes through Table::Impl in a fixed order:
 * memo text, then the record holding the new memo pointers, then the tag entries. Index builds
 * instead walk the records once, collect the keys of the tags, pack and sort them, and hand
 * finished entries to CdxIndex. Rows are read through a shared mapping, with plain reads as the
 * fallback. Cursors borrow the Impl and follow either record order or one tag.
 */
#include "engine/table.h"

#include "engine/byte_io.h"
#include "engine/engine_error.h"
#include "engine/field_codec.h"
#include "engine/file_name.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace fs = std::filesystem;

namespace {

// The casts matter here and in the helpers below: std::toupper is undefined for the negative
// values that a plain char can hold above 0x7F.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Without a format argument std::to_chars writes the shortest text that reads back as the same
// double, so 0.1 gives "0.1" and no string of rounding digits. Such text stays far below 64
// characters.
std::string shortestDecimal(double v)
{
    if (v == 0)
        v = 0; // no "-0"
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// A record too short for the whole field gives an empty view, not a partial one. The view points
// into raw and must not outlive it.
std::string_view fieldBytes(std::string_view raw, const FieldDef& f)
{
    if (raw.size() < f.offset + f.length)
        return {};
    return raw.substr(f.offset, f.length);
}

std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

// Syncing a file does not make its directory entry durable; a creation or rename needs the
// directory itself synced. This is best effort: a directory that cannot be opened is passed over.
void syncDirectory(const fs::path& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a whole file through one descriptor in large blocks, then syncs it.
class SequentialWriter {
public:
    // O_TRUNC allows a file left under the same name by an interrupted run to be written over.
    SequentialWriter(const fs::path& path, mode_t mode) : m_path(path)
    {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (m_fd < 0)
            throw EngineError(path.filename().string() + ": cannot be created: " + std::strerror(errno));
        m_buffer.reserve(kBlock);
    }
    // Closes without flushing. Bytes still in the buffer reach the file through finish(), so a
    // writer destroyed by an exception leaves an incomplete file.
    ~SequentialWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void put(const char* p, size_t n)
    {
        // Flushing before anything else keeps the byte order: a block written directly below finds
        // the buffer empty. With 1,000,000 bytes waiting and 100,000 arriving, the sum passes
        // 1,048,576, so the first go out and the new ones start the next buffer.
        if (m_buffer.size() + n > kBlock)
            flush();
        if (n >= kBlock)
            writeAll(p, n);
        else
            m_buffer.append(p, n);
    }
    void finish()
    {
        flush();
        if (::fsync(m_fd) != 0)
            fail();
        ::close(m_fd);
        // Tells the destructor that the descriptor is closed already; a second close could hit a
        // descriptor reused elsewhere in the process.
        m_fd = -1;
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    void flush()
    {
        writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    void writeAll(const char* p, size_t n)
    {
        // write() may accept fewer bytes than asked, so the loop goes on from where it stopped.
        while (n > 0) {
            ssize_t w = ::write(m_fd, p, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail();
            }
            p += w;
            n -= size_t(w);
        }
    }
    [[noreturn]] void fail()
    {
        throw EngineError(m_path.filename().string() + ": write failed: " + std::strerror(errno));
    }
    fs::path m_path;
    int m_fd = -1;
    std::string m_buffer;
};

// A read-only shared mapping of the table file. Writes go through DbfFile's
// descriptor into the same page cache, so the mapping always shows them. It is
// made larger than the file, so that rows appended since stay readable without
// a remap (Linux maps the pages past the end once the file reaches them); the
// caller asks only for bytes the record count says exist. The mapping has its
// own descriptor: the engine's locks are open-file-description locks, which
// closing another descriptor does not drop.
class RecordMap {
public:
    RecordMap() = default;
    RecordMap(const RecordMap&) = delete;
    RecordMap& operator=(const RecordMap&) = delete;
    ~RecordMap() { reset(); }

    // Drops mapping and descriptor together, and the next at() opens the path again. pack()
    // depends on this: after its rename the old descriptor still refers to the replaced file.
    void reset()
    {
        if (m_base)
            ::munmap(m_base, m_length);
        if (m_fd >= 0)
            ::close(m_fd);
        m_base = nullptr;
        m_length = 0;
        m_fd = -1;
    }
    // Bytes [offset, offset + n) of the file `path`, which the caller knows to
    // exist; nullptr when they cannot be mapped (the caller then reads).
    const char* at(const fs::path& path, uint64_t offset, size_t n)
    {
        // A request inside the mapped length is answered without a look at the file. One beyond it
        // remaps, which invalidates pointers handed out before, so callers must not keep a pointer
        // across a request that may reach further.
        if (m_base && offset + n <= m_length)
            return static_cast<const char*>(m_base) + offset;
        if (!remap(path, offset + n))
            return nullptr;
        return static_cast<const char*>(m_base) + offset;
    }

private:
    bool remap(const fs::path& path, uint64_t needed)
    {
        if (m_fd < 0) {
            m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                return false;
        }
        struct stat st {};
        // Refuses when the file is shorter than the request, because touching a mapped page wholly
        // past the end of the file raises SIGBUS.
        if (::fstat(m_fd, &st) != 0 || uint64_t(st.st_size) < needed)
            return false;
        if (m_base)
            ::munmap(m_base, m_length);
        m_base = nullptr;
        m_length = 0;
        // Room for growth: the size, a quarter more, and 1 MiB. A file of 8 MiB gets 8 + 2 + 1 =
        // 11 MiB and needs no remap until it outgrows that.
        size_t length = size_t(st.st_size) + size_t(st.st_size) / 4 + (size_t(1) << 20);
        void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m_fd, 0);
        if (p == MAP_FAILED)
            return false;
        m_base = p;
        m_length = length;
        return true;
    }
    int m_fd = -1;
    void* m_base = nullptr;
    size_t m_length = 0;
};

// A key expression made only of character fields and STR(number field, n)
// joined by "+", or one number field: keys computed straight from the field
// bytes, without the evaluator, for the whole numbers the tables hold. Any
// other value (decimals, digits beyond exact doubles) goes to the evaluator.
struct KeyPart {
    bool str = false; // STR(field, width) rather than the field's bytes
    uint32_t offset = 0;
    uint32_t fieldLength = 0;
    // Bytes this part adds to the key. For a character field it equals fieldLength; for STR it is
    // the width argument.
    uint32_t width = 0;
};

// What compileTags() prepares for one tag, at the same position as the tag in `tags`. `key` can
// handle any record; directNumber and parts are shortcuts that may refuse a record and leave it to
// `key`. numberOffset and numberLength mean something only with directNumber set.
struct TagEval {
    Expression key;
    std::optional<Expression> condition;
    int field = -1; // the key is this one field
    bool numeric = false;
    uint16_t length = 0;
    std::vector<KeyPart> parts; // empty: no direct form
    bool directNumber = false;  // one number field
    uint32_t numberOffset = 0, numberLength = 0;
};

// A whole number as an N field stores it: blanks, an optional sign, at most
// 15 digits. False for anything else (the evaluator then decides).
bool parseWhole(const char* p, uint32_t length, int64_t& value)
{
    const char* e = p + length;
    while (p < e && *p == ' ')
        ++p;
    while (e > p && e[-1] == ' ')
        --e;
    value = 0;
    if (p == e)
        return true; // blank reads as 0
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Whole numbers of 15 digits lie below 2^53 (about 9.0e15), so the later conversion to double
    // is exact. A lone sign is refused too. "  -42" gives -42, while "1.5" fails in the digit
    // loop.
    if (p == e || e - p > 15)
        return false;
    for (; p < e; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    return true;
}

// STR(value, width) of a whole number: right-aligned, '*' when too wide.
void appendStr(int64_t value, uint32_t width, std::string& out)
{
    // Appends exactly width bytes in either case, which keeps the parts after it at their places
    // in the key: 42 in width 5 gives "   42", and 123456 gives "*****". The longest int64_t takes
    // 20 characters.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    size_t n = size_t(end - digits);
    if (n > width) {
        out.append(width, '*');
        return;
    }
    out.append(width - n, ' ');
    out.append(digits, n);
}

// Blanks within quotes would go as well, but planKey() accepts no part that contains a quote.
std::string stripBlanksUpper(std::string_view s)
{
    std::string r;
    for (char c : s)
        if (c != ' ' && c != '\t')
            r += char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool isIdentifier(std::string_view s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Looks for a shortcut and returns without one at the first part it does not recognise, which
// leaves the tag to the evaluator. "STR(NR,5)+NAME", with NAME 10 bytes long, gives parts of width
// 5 and 10. Reads e.numeric, e.field, e.length and the bound e.key, so these must be set before
// the call.
void planKey(TagEval& e, std::string_view text, const DbfFile& dbf)
{
    const auto& fields = dbf.fields();
    if (e.numeric) {
        if (e.field >= 0 && (fields[e.field].type == FieldType::Numeric || fields[e.field].type == FieldType::Float)) {
            e.directNumber = true;
            e.numberOffset = fields[e.field].offset;
            e.numberLength = fields[e.field].length;
        }
        return;
    }
    std::string t = stripBlanksUpper(text);
    std::vector<KeyPart> parts;
    uint32_t total = 0;
    size_t at = 0;
    // With <= a trailing "+" still yields a last, empty part, which is refused below; with < it
    // would be passed over.
    while (at <= t.size()) {
        size_t plus = t.find('+', at);
        std::string_view part = std::string_view(t).substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        KeyPart k;
        if (isIdentifier(part)) {
            int f = dbf.fieldIndex(part);
            if (f < 0 || fields[f].type != FieldType::Character)
                return;
            k.offset = fields[f].offset;
            k.fieldLength = k.width = fields[f].length;
        } else if (part.size() > 6 && part.substr(0, 4) == "STR(" && part.back() == ')') {
            std::string_view inner = part.substr(4, part.size() - 5);
            size_t comma = inner.find(',');
            if (comma == std::string_view::npos)
                return;
            std::string_view name = inner.substr(0, comma), rest = inner.substr(comma + 1);
            // Zero decimals is taken as the plain form, so "NR,8,0" counts as width 8. from_chars
            // must then use up all of `rest`, so "8,2" is refused and goes to the evaluator.
            if (rest.size() > 2 && rest.substr(rest.size() - 2) == ",0")
                rest.remove_suffix(2);
            int f = dbf.fieldIndex(name);
            unsigned width = 0;
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), width);
            if (!isIdentifier(name) || f < 0 || ec != std::errc() || end != rest.data() + rest.size() || width == 0
                || width > 255
                || (fields[f].type != FieldType::Numeric && fields[f].type != FieldType::Float))
                return;
            k.str = true;
            k.offset = fields[f].offset;
            k.fieldLength = fields[f].length;
            k.width = width;
        } else {
            return;
        }
        total += k.width;
        parts.push_back(k);
        if (plus == std::string::npos)
            break;
        at = plus + 1;
    }
    // The widths must add up to the tag's key length and to the length the expression itself
    // reports. writeKey() copies the parts into a slot of e.length bytes without another bounds
    // check, so a plan of any other size must not be used.
    if (total == e.length && int(total) == e.key.resultLength())
        e.parts = std::move(parts);
}

// STR(field, width) of a number field written straight from its bytes when
// they already are what STR() gives: a whole number without leading zeros,
// right-aligned. False for anything else (blank, decimals, "+", "007").
bool copyCanonicalStr(const char* p, uint32_t length, uint32_t width, char* out)
{
    uint32_t start = 0;
    while (start < length && p[start] == ' ')
        ++start;
    if (start == length)
        return false;
    uint32_t digits = start;
    if (p[digits] == '-')
        ++digits;
    // The first digit must be 1 to 9. The one exception is a single "0" at the end of the field;
    // "-0" is refused because its digit does not stand at start.
    if (digits == length || p[digits] < '1' || p[digits] > '9') {
        if (!(digits == start && digits + 1 == length && p[digits] == '0'))
            return false;
    }
    for (uint32_t i = digits; i < length; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    // The sign counts as used. "   -12" has length 6 and start 3, so 3 bytes are used, and with
    // width 5 the output is two blanks and "-12". A number wider than the width is refused here,
    // and appendStr() later writes its asterisks.
    const uint32_t used = length - start;
    if (used > 15 || used > width)
        return false;
    std::memset(out, ' ', width - used);
    std::memcpy(out + width - used, p + start, used);
    return true;
}

// Sorting keys for a build. Each byte place where the keys differ gets
// just the bits its range of byte values needs (byte - smallest); the places
// are packed, in key order, into 64-bit words, so that comparing the words of
// two keys in turn compares their bytes. order[] is sorted on the first word
// by a least-significant-digit radix sort, which keeps equal words in index
// (record) order; runs that tie go on to the next word.
struct KeyPacking {
    // One varying byte position: `at` in the key, with `low` taken off its value. A place that
    // runs from '0' (0x30) to '9' (0x39) has low 0x30 and needs 4 bits for the differences 0 to 9.
    struct Place {
        uint32_t at;
        uint8_t low;
        uint8_t bits;
    };
    std::vector<Place> places;
    std::vector<size_t> wordStart; // first place of each word, then places.size()
    // Relies on wordStart holding at least the leading 0 that packingFor() puts there; with no
    // varying place that 0 stands alone and the count is 0.
    size_t words() const { return wordStart.size() - 1; }
};

// Sizes the stack arrays of packingFor(), so K must not exceed it. tagInfoFor() refuses longer
// keys by the same limit of 240.
constexpr size_t kMaxKeyBytes = 240;

// One pass over the keys finds the smallest and largest byte of each position, whole 16-byte
// chunks as vectors and the remaining K % 16 bytes one by one: K = 20 means one chunk and 4 single
// bytes. A second loop over the positions then drops the constant ones and assigns the others to
// words.
KeyPacking packingFor(const unsigned char* keys, size_t K, size_t n)
{
    // Smallest and largest byte of each place, 16 places at a time.
    using Bytes16 = unsigned char __attribute__((vector_size(16)));
    constexpr size_t kChunks = (kMaxKeyBytes + 15) / 16;
    Bytes16 lowV[kChunks], highV[kChunks];
    const size_t whole = K / 16;
    for (size_t c = 0; c < whole; ++c) {
        // The lows start at the top and the highs at the bottom, so the first key replaces both.
        lowV[c] = Bytes16{} + 0xFF;
        highV[c] = Bytes16{};
    }
    unsigned char low[kMaxKeyBytes], high[kMaxKeyBytes];
    for (size_t j = whole * 16; j < K; ++j) {
        low[j] = 0xFF;
        high[j] = 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* k = keys + i * K;
        for (size_t c = 0; c < whole; ++c) {
            Bytes16 v;
            // Keys lie K bytes apart and need not start on a 16-byte boundary, hence the copy
            // instead of a direct vector load. The ?: below picks byte by byte.
            std::memcpy(&v, k + 16 * c, 16);
            lowV[c] = v < lowV[c] ? v : lowV[c];
            highV[c] = v > highV[c] ? v : highV[c];
        }
        for (size_t j = whole * 16; j < K; ++j) {
            low[j] = std::min(low[j], k[j]);
            high[j] = std::max(high[j], k[j]);
        }
    }
    for (size_t c = 0; c < whole; ++c) {
        std::memcpy(low + 16 * c, &lowV[c], 16);
        std::memcpy(high + 16 * c, &highV[c], 16);
    }
    KeyPacking p;
    p.wordStart.push_back(0);
    unsigned used = 0;
    for (size_t j = 0; j < K; ++j) {
        if (low[j] == high[j])
            continue; // every key has this byte
        // The number of bits in the range: for high - low = 9 there are 28 leading zeros in 32
        // bits, which leaves 4.
        const uint8_t bits = uint8_t(32 - std::countl_zero(uint32_t(high[j] - low[j])));
        // A place is not split across words. Sixteen places of 4 bits fill one word, and a
        // seventeenth starts the next.
        if (used + bits > 64) {
            p.wordStart.push_back(p.places.size());
            used = 0;
        }
        p.places.push_back({uint32_t(j), low[j], bits});
        used += bits;
    }
    if (!p.places.empty())
        p.wordStart.push_back(p.places.size());
    return p;
}

// Earlier places end up in higher bits, so comparing two codes as numbers compares the keys in
// byte order. Two 4-bit places with differences 2 and 7 give 0x27.
uint64_t packedWord(const KeyPacking& p, const unsigned char* key, size_t word)
{
    uint64_t code = 0;
    for (size_t i = p.wordStart[word], e = p.wordStart[word + 1]; i < e; ++i) {
        const KeyPacking::Place& pl = p.places[i];
        code = (code << pl.bits) | uint64_t(key[pl.at] - pl.low);
    }
    return code;
}

using SortItem = std::pair<uint64_t, uint32_t>;

// Sorts the n indexes at `order`, whose keys must already agree in the words before `word` and
// stand in ascending index order. items, spare and counts are work space shared with the recursive
// calls.
void sortKeyRun(const unsigned char* keys, size_t K, const KeyPacking& p, uint32_t* order, size_t n, size_t word,
                std::vector<SortItem>& items, std::vector<SortItem>& spare, std::vector<uint32_t>& counts)
{
    if (n < 2 || word >= p.words())
        return;
    // Short runs are compared directly. Bytes before the word's first place are equal in all keys
    // of the run, so the comparison starts there and covers the later words too. std::sort is not
    // stable, so the index settles ties.
    if (n <= 64) {
        const size_t from = p.places[p.wordStart[word]].at;
        std::sort(order, order + n, [&](uint32_t a, uint32_t b) {
            const int c = std::memcmp(keys + size_t(a) * K + from, keys + size_t(b) * K + from, K - from);
            return c < 0 || (c == 0 && a < b);
        });
        return;
    }
    items.resize(n);
    spare.resize(n);
    unsigned bits = 0;
    for (size_t i = p.wordStart[word]; i < p.wordStart[word + 1]; ++i)
        bits += p.places[i].bits;
    for (size_t i = 0; i < n; ++i)
        items[i] = {packedWord(p, keys + size_t(order[i]) * K, word), order[i]};
    // Splits the bits evenly over passes of at most 12: 30 bits take 3 passes of 10, with 1024
    // counters instead of 4096. A word holds at least one place of at least one bit, so passes is
    // not 0.
    const unsigned passes = (bits + 11) / 12, digit = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t(1) << digit) - 1;
    counts.resize(size_t(1) << digit);
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = pass * digit;
        std::fill(counts.begin(), counts.begin() + (ptrdiff_t(1) << digit), 0);
        for (size_t i = 0; i < n; ++i)
            ++counts[(items[i].first >> shift) & mask];
        // Turns the counts into first output positions: 2, 0, 3 becomes 0, 2, 2. Items are then
        // placed in their present order, which makes the pass stable, and each later digit depends
        // on that.
        uint32_t start = 0;
        for (size_t c = 0; c < (size_t(1) << digit); ++c) {
            const uint32_t v = counts[c];
            counts[c] = start;
            start += v;
        }
        for (size_t i = 0; i < n; ++i)
            spare[counts[(items[i].first >> shift) & mask]++] = items[i];
        items.swap(spare);
    }
    // The recursion overwrites items and spare, so the tied runs are kept in this local list and
    // order[] is written before the first recursive call.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && items[j].first == items[i].first)
            ++j;
        if (j - i > 1)
            runs.emplace_back(i, j - i);
        i = j;
    }
    for (size_t i = 0; i < n; ++i)
        order[i] = items[i].second;
    // Ties left after the last word are equal keys, already in index order.
    if (word + 1 < p.words())
        for (const auto& [at, count] : runs)
            sortKeyRun(keys, K, p, order + at, count, word + 1, items, spare, counts);
}

// hi is the first packed word of a key, lo the second; index is the key's position before sorting.
struct SortItem2 {
    uint64_t hi, lo;
    uint32_t index;
};

// Buffers of a sort, kept from one tag to the next so that their pages are
// touched once per rebuild.
struct SortScratch {
    // After a packed sort `one` or `two` is also part of the result, and must be read before the
    // next sortKeys() call on the same scratch.
    std::vector<SortItem> one, oneSpare, items, spare;
    std::vector<SortItem2> two, twoSpare;
    std::vector<uint32_t> counts;
};

struct SortedKeys {
    std::vector<uint32_t> order;
    KeyPacking packing;
    // The packed words hold every byte place and stand sorted in the
    // scratch (`one` for one word, `two` for two): they give back the keys.
    bool packed = false;
};

// Stable least-significant-digit radix sort of a[0, n) on the `bits` low
// bits of word(item), in passes of at most 12 bits.
template <class Item, class Word>
void radixSort(std::vector<Item>& a, std::vector<Item>& b, size_t n, unsigned bits, Word word,
               std::vector<uint32_t>& counts)
{
    // Both vectors need at least n items. The swap after each pass leaves the result in `a`,
    // whether the number of passes is odd or even.
    const unsigned passes = (bits + 11) / 12, digit = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t(1) << digit) - 1;
    counts.assign(size_t(1) << digit, 0);
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = pass * digit;
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t i = 0; i < n; ++i)
            ++counts[(word(a[i]) >> shift) & mask];
        uint32_t start = 0;
        for (uint32_t& c : counts) {
            const uint32_t v = c;
            c = start;
            start += v;
        }
        for (size_t i = 0; i < n; ++i)
            b[counts[(word(a[i]) >> shift) & mask]++] = a[i];
        a.swap(b);
    }
}

// The order of a tag's keys: order[] = 0 .. n-1 sorted by key bytes, equal
// keys by index. The first two words are worked out for every key in one
// pass over the keys and sorted together (second word first); only runs that
// tie on both go further.
SortedKeys sortKeys(const unsigned char* keys, size_t K, size_t n, SortScratch& x)
{
    SortedKeys out;
    std::vector<uint32_t>& order = out.order;
    order.resize(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = uint32_t(i);
    out.packing = packingFor(keys, K, n);
    const KeyPacking& p = out.packing;
    // No words means that no byte varies: all keys are equal and the index order is the answer.
    if (n < 2 || p.words() == 0)
        return out;
    // Small sets are sorted by comparison and leave no codes in the scratch, so `packed` stays
    // false.
    if (n <= 64) {
        sortKeyRun(keys, K, p, order.data(), n, 0, x.items, x.spare, x.counts);
        return out;
    }
    auto bitsOf = [&](size_t w) {
        unsigned bits = 0;
        for (size_t i = p.wordStart[w]; i < p.wordStart[w + 1]; ++i)
            bits += p.places[i].bits;
        return bits;
    };
    if (p.words() == 1) {
        x.one.resize(n);
        x.oneSpare.resize(n);
        for (size_t i = 0; i < n; ++i)
            x.one[i] = {packedWord(p, keys + i * K, 0), uint32_t(i)};
        radixSort(x.one, x.oneSpare, n, bitsOf(0), [](const SortItem& it) { return it.first; }, x.counts);
        for (size_t i = 0; i < n; ++i)
            order[i] = x.one[i].second;
        out.packed = true;
        return out;
    }
    x.two.resize(n);
    x.twoSpare.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* k = keys + i * K;
        x.two[i] = {packedWord(p, k, 0), packedWord(p, k, 1), uint32_t(i)};
    }
    // The less significant word goes first because the second sort keeps the order of items with
    // equal hi. (1,5), (0,9), (1,2) become (1,2), (1,5), (0,9) by lo and then (0,9), (1,2), (1,5)
    // by hi.
    radixSort(x.two, x.twoSpare, n, bitsOf(1), [](const SortItem2& it) { return it.lo; }, x.counts);
    radixSort(x.two, x.twoSpare, n, bitsOf(0), [](const SortItem2& it) { return it.hi; }, x.counts);
    for (size_t i = 0; i < n; ++i)
        order[i] = x.two[i].index;
    if (p.words() == 2) {
        out.packed = true;
        return out;
    }
    // With three or more words the first two do not settle everything, so each run equal in both
    // goes on from word 2.
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && x.two[j].hi == x.two[i].hi && x.two[j].lo == x.two[i].lo)
            ++j;
        if (j - i > 1)
            sortKeyRun(keys, K, p, order.data() + i, j - i, 2, x.items, x.spare, x.counts);
        i = j;
    }
    return out;
}

// Writes the key that packed word `code` (word `word`) stands for into key,
// which already holds the bytes every key shares.
void unpackWord(const KeyPacking& p, uint64_t code, size_t word, char* key)
{
    // Takes the places in reverse, since packedWord() left the last one in the lowest bits. From
    // 0x27 with two 4-bit places, 7 comes out first and then 2.
    for (size_t i = p.wordStart[word + 1]; i-- > p.wordStart[word];) {
        const KeyPacking::Place& pl = p.places[i];
        key[pl.at] = char(pl.low + (code & ((uint64_t(1) << pl.bits) - 1)));
        code >>= pl.bits;
    }
}

// Tag definitions read straight from the header pages of an index file that
// CdxIndex refuses to open. Empty when nothing can be recovered.
std::vector<TagDef> recoverTagDefinitions(const fs::path& path);

} // namespace

// State of one open table. `cdx` is null when there is no index file, and `tags` is then empty;
// `tags` and `evals` run in parallel, so a tag number is valid in both.
struct Table::Impl {
    fs::path dir;
    DbfFile dbf;
    MemoFile memo;
    std::unique_ptr<CdxIndex> cdx;
    // Not owned; set by Table::open() before anything is compiled or converted.
    const CodePage* codePage = nullptr;
    std::vector<TagInfo> tags;
    std::vector<TagEval> evals;
    std::string repairNote;
    // While set, append() leaves the tags alone and endBulkLoad() builds them from the records.
    bool bulkLoad = false;
    // Mutable because const readers create or enlarge the mapping on demand.
    mutable RecordMap map;

    std::string name() const { return dbf.name(); }
    const std::vector<FieldDef>& fields() const { return dbf.fields(); }

    void checkRecno(uint32_t recno) const
    {
        if (recno < 1 || recno > dbf.recordCount())
            throw EngineError(name() + ": record " + std::to_string(recno) + " does not exist (the table has "
                              + std::to_string(dbf.recordCount()) + " records)");
    }
    const char* mapped(uint32_t first, uint32_t count) const
    {
        // Records count from 1, so record 1 starts right after the header: with a 296-byte header
        // and 50-byte records, record 3 starts at 296 + 2 * 50 = 396. The cast keeps the product
        // from wrapping at 32 bits in large tables.
        uint64_t off = dbf.headerLength() + uint64_t(first - 1) * dbf.recordLength();
        return map.at(dbf.path(), off, size_t(count) * dbf.recordLength());
    }
    void read(uint32_t recno, std::string& out) const
    {
        // Must come before mapped(), which computes first - 1 and expects bytes that exist. The
        // row is copied into out, so it stays valid when the mapping changes.
        checkRecno(recno);
        if (const char* p = mapped(recno, 1)) {
            out.assign(p, dbf.recordLength());
            return;
        }
        out.resize(dbf.recordLength());
        dbf.readRecord(recno, out.data());
    }
    // All records back to back: from the mapping, or read into `buffer`.
    const char* allRecords(std::string& buffer) const
    {
        // The result is borrowed, either from the mapping, until it is reset or remapped, or from
        // the caller's buffer. An empty table gives a pointer that is not null but has no record
        // behind it.
        uint32_t n = dbf.recordCount();
        if (n == 0)
            return "";
        if (const char* p = mapped(1, n))
            return p;
        buffer.resize(size_t(n) * dbf.recordLength());
        dbf.readRecords(1, n, buffer.data());
        return buffer.data();
    }

    std::string fieldWhat(int field) const { return name() + ": field " + fields()[field].name; }

    // Appends the key bytes (exactly the key length) of record `raw` in `tag`.
    void appendKey(int tag, std::string_view raw, std::string& out) const
    {
        // Tries the shortcut planned for the tag and falls back to the evaluator when a value is
        // not a plain whole number.
        const TagEval& e = evals[tag];
        const size_t start = out.size();
        if (e.directNumber) {
            int64_t v;
            if (parseWhole(raw.data() + e.numberOffset, e.numberLength, v)) {
                out += numericKey(double(v));
                return;
            }
        } else if (!e.parts.empty()) {
            bool direct = true;
            for (const KeyPart& p : e.parts) {
                if (!p.str) {
                    out.append(raw.data() + p.offset, p.fieldLength);
                    continue;
                }
                int64_t v;
                if (!parseWhole(raw.data() + p.offset, p.fieldLength, v)) {
                    direct = false;
                    break;
                }
                appendStr(v, p.width, out);
            }
            if (direct)
                return;
            // Earlier parts may already have been appended when a later one refuses. Without this
            // cut the evaluator's complete key would follow half a key.
            out.resize(start);
        }
        std::string k = makeKey(e.key.evaluate(raw), e.numeric ? KeyType::Numeric : KeyType::Character, e.length);
        k.resize(e.length, padByte(e.numeric ? KeyType::Numeric : KeyType::Character));
        out += k;
    }
    // Writes the key bytes of record `raw` in `tag` to out (key length bytes).
    void writeKey(int tag, std::string_view raw, char* out, std::string& spare) const
    {
        // Makes the same key as appendKey(), but into a slot the caller provides, and copies
        // number text unparsed where copyCanonicalStr() allows it. `out` must have room for
        // e.length bytes.
        const TagEval& e = evals[tag];
        if (e.directNumber) {
            int64_t v;
            if (parseWhole(raw.data() + e.numberOffset, e.numberLength, v)) {
                std::memcpy(out, numericKey(double(v)).data(), 8);
                return;
            }
        } else if (!e.parts.empty()) {
            char* at = out;
            bool direct = true;
            for (const KeyPart& p : e.parts) {
                if (!p.str) {
                    std::memcpy(at, raw.data() + p.offset, p.fieldLength);
                } else if (!copyCanonicalStr(raw.data() + p.offset, p.fieldLength, p.width, at)) {
                    direct = false;
                    break;
                }
                at += p.width;
            }
            if (direct)
                return;
        }
        // Also reached with some parts already written to out; the copy below covers the full key
        // length and replaces them.
        spare.clear();
        appendKey(tag, raw, spare);
        std::memcpy(out, spare.data(), e.length);
    }
    std::string key(int tag, std::string_view raw) const
    {
        std::string k;
        appendKey(tag, raw, k);
        return k;
    }
    // A tag without a FOR condition takes every record, those marked deleted included.
    bool inTag(int tag, std::string_view raw) const
    {
        const TagEval& e = evals[tag];
        return !e.condition || e.condition->test(raw);
    }

    void compileTags();
    TagEntries entriesFromRecords(int tag, const char* records, uint32_t count) const;
    std::vector<TagEntries> entriesFromRecords(const std::vector<int>& which, const char* records,
                                               uint32_t count) const;
    std::vector<TagEntries> allEntriesFromRecords() const;
    void rebuildIndex(const std::vector<TagEntries>& entries);
    void updateTags(uint32_t recno, std::string_view oldRaw, std::string_view newRaw);
    void insertTags(uint32_t recno, std::string_view raw);
    void writeMemos(std::string& raw, const std::string* oldRaw, const MemoValues& memos);
    void requireExclusive(std::string_view what) const
    {
        if (dbf.mode() != OpenMode::Exclusive)
            throw EngineError(name() + ": " + std::string(what) + " needs the table opened for exclusive use");
    }
};

namespace {

TagInfo tagInfoFor(const TagDef& def, const std::vector<FieldDef>& fields, const CodePage& cp,
                   const std::string& tableName)
{
    std::string name = upperAscii(def.name);
    if (name.empty() || name.size() > 10)
        throw EngineError(tableName + ": tag name '" + def.name + "' must have 1 to 10 characters");
    Expression key = Expression::parse(def.keyExpression);
    key.bind(fields, cp);
    // The compiled condition is not kept; parsing and binding it makes a bad one throw here,
    // before the caller creates any index file from these definitions.
    if (!def.forExpression.empty()) {
        Expression cond = Expression::parse(def.forExpression);
        cond.bind(fields, cp);
    }
    TagInfo info;
    info.name = name;
    info.keyExpression = def.keyExpression;
    info.forExpression = def.forExpression;
    // A number takes the 8 bytes of numericKey(), text takes the length the expression reports,
    // and a logical value takes one byte for T or F.
    switch (key.resultType()) {
    case ValueType::Number:
        info.keyType = KeyType::Numeric;
        info.keyLength = 8;
        break;
    case ValueType::String:
        info.keyType = KeyType::Character;
        info.keyLength = uint16_t(key.resultLength());
        break;
    case ValueType::Boolean:
        info.keyType = KeyType::Character;
        info.keyLength = 1;
        break;
    }
    if (info.keyLength == 0 || info.keyLength > 240)
        throw EngineError(tableName + ": the key of tag " + name + " must be 1 to 240 bytes long");
    return info;
}

} // namespace

// Compiles the expressions in `tags` against this table's fields. It must run before keys are
// computed, since inTag(), appendKey() and writeKey() read `evals`; Table::open() therefore calls
// it ahead of any rebuild.
void Table::Impl::compileTags()
{
    evals.clear();
    for (const TagInfo& t : tags) {
        TagEval e;
        try {
            e.key = Expression::parse(t.keyExpression);
            e.key.bind(fields(), *codePage);
            if (!t.forExpression.empty()) {
                e.condition = Expression::parse(t.forExpression);
                e.condition->bind(fields(), *codePage);
            }
        } catch (const EngineError& err) {
            throw EngineError((cdx ? cdx->name() : name()) + ": tag " + t.name + ": " + err.what());
        }
        // These three are set before planKey(), which reads them to choose the shortcut.
        e.numeric = t.keyType == KeyType::Numeric;
        e.length = t.keyLength;
        e.field = e.key.singleField();
        planKey(e, t.keyExpression, dbf);
        evals.push_back(std::move(e));
    }
}

TagEntries Table::Impl::entriesFromRecords(int tag, const char* records, uint32_t count) const
{
    return std::move(entriesFromRecords(std::vector<int>{tag}, records, count).front());
}

// The keys of the given tags, collected in one walk over the records (each
// record is read once for all of them), then sorted tag by tag.
std::vector<TagEntries> Table::Impl::entriesFromRecords(const std::vector<int>& which, const char* records,
                                                        uint32_t count) const
{
    // Each tag gets a buffer sized for all the records, filled from the front during the single
    // walk. Sorting and the thinning of unique tags follow, one tag at a time.
    const size_t reclen = dbf.recordLength();
    struct Collected {
        int tag;
        size_t K;
        std::string keys;
        std::vector<uint32_t> recnos;
        char* at;
    };
    std::vector<Collected> tagsKeys;
    tagsKeys.reserve(which.size());
    for (int tag : which) {
        Collected c{tag, tags[tag].keyLength, std::string(size_t(count) * tags[tag].keyLength, '\0'), {}, nullptr};
        c.recnos.reserve(count);
        tagsKeys.push_back(std::move(c));
        // Taken after the move into the vector: a short string keeps its characters inside the
        // object, so a pointer from c would be left dangling. The reserve above prevents later
        // push_backs from moving the strings again.
        tagsKeys.back().at = tagsKeys.back().keys.data();
    }
    std::string spare;
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view raw(records + i * reclen, reclen);
        for (Collected& c : tagsKeys) {
            if (!inTag(c.tag, raw))
                continue;
            writeKey(c.tag, raw, c.at, spare);
            // Advances only for records that are in the tag, so keys stay packed and key i belongs
            // to recnos[i].
            c.at += c.K;
            c.recnos.push_back(i + 1);
        }
    }
    std::vector<TagEntries> all;
    all.reserve(which.size());
    SortScratch scratch;
    for (Collected& c : tagsKeys) {
        const TagInfo& info = tags[c.tag];
        const size_t K = c.K, n = c.recnos.size();
        std::string& keys = c.keys;
        std::vector<uint32_t>& recnos = c.recnos;
        // Cuts off the slots reserved for records that the FOR condition left out.
        keys.resize(n * K);
        // Asks for keys.data() on every call, so it stays right after the swap and the moves
        // below.
        auto keyAt = [&](size_t i) { return reinterpret_cast<const unsigned char*>(keys.data() + i * K); };
        // Keys already in order skip the sort. Equal neighbours are fine because their record
        // numbers ascend.
        bool sorted = true;
        for (size_t i = 1; i < n && sorted; ++i)
            sorted = std::memcmp(keyAt(i - 1), keyAt(i), K) <= 0; // record numbers ascend
        if (!sorted) {
            const SortedKeys s = sortKeys(keyAt(0), K, n, scratch);
            const std::vector<uint32_t>& order = s.order;
            // Keys from their codes, in order and in place, rather than
            // gathered from all over the unsorted ones; record numbers
            // likewise when every record is in the tag.
            if (s.packed) {
                // Any key can serve as the template: the bytes shared by all are right, and
                // unpackWord() overwrites the others. It is copied out because slot 0 is rewritten
                // in the first round.
                std::vector<char> shared(keyAt(0), keyAt(0) + K);
                const bool one = s.packing.words() == 1;
                for (size_t i = 0; i < n; ++i) {
                    char* key = keys.data() + i * K;
                    std::memcpy(key, shared.data(), K);
                    unpackWord(s.packing, one ? scratch.one[i].first : scratch.two[i].hi, 0, key);
                    if (!one)
                        unpackWord(s.packing, scratch.two[i].lo, 1, key);
                }
            } else {
                std::string sortedKeys(n * K, '\0');
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(sortedKeys.data() + i * K, keyAt(order[i]), K);
                keys.swap(sortedKeys);
            }
            // With every record in the tag, key i came from record i + 1, so order[i] gives the
            // number directly. Otherwise it is a position in recnos and has to be looked up there.
            if (n == count) {
                for (size_t i = 0; i < n; ++i)
                    recnos[i] = order[i] + 1;
            } else {
                std::vector<uint32_t> sortedRecnos(n);
                for (size_t i = 0; i < n; ++i)
                    sortedRecnos[i] = recnos[order[i]];
                recnos.swap(sortedRecnos);
            }
        }
        if (info.unique && n > 1) {
            // One entry per distinct key: the lowest record number.
            size_t w = 1;
            // w counts the entries kept. Keys A, A, B with records 4, 7, 2 go like this: the
            // second A equals slot 0 and is skipped, B moves to slot 1 with record 2, and w ends
            // at 2. The sort put the lowest record first in each run.
            for (size_t i = 1; i < n; ++i) {
                if (std::memcmp(keyAt(i), keyAt(w - 1), K) == 0)
                    continue;
                if (w != i) {
                    std::memmove(keys.data() + w * K, keyAt(i), K);
                    recnos[w] = recnos[i];
                }
                ++w;
            }
            keys.resize(w * K);
            recnos.resize(w);
        }
        TagEntries out;
        out.info = info;
        out.keys = std::move(keys);
        out.recnos = std::move(recnos);
        all.push_back(std::move(out));
    }
    return all;
}

std::vector<TagEntries> Table::Impl::allEntriesFromRecords() const
{
    std::string buffer;
    const char* records = allRecords(buffer);
    std::vector<int> which(tags.size());
    for (size_t t = 0; t < tags.size(); ++t)
        which[t] = int(t);
    return entriesFromRecords(which, records, dbf.recordCount());
}

void Table::Impl::rebuildIndex(const std::vector<TagEntries>& entries)
{
    if (!cdx)
        return;
    cdx->rebuild(entries);
    // `evals` is not compiled anew, so the reread list must have the same tags in the same order
    // as before.
    tags = cdx->tags();
}

void Table::Impl::insertTags(uint32_t recno, std::string_view raw)
{
    for (size_t t = 0; t < tags.size(); ++t) {
        if (!inTag(int(t), raw))
            continue;
        std::string k = key(int(t), raw);
        // A unique tag keeps the entry it has for a key; a later record with an equal key gets
        // none.
        if (tags[t].unique) {
            CdxIndex::Cursor c = cdx->cursor(int(t));
            if (c.seek(k) && c.key() == k)
                continue;
        }
        cdx->insert(int(t), k, recno);
    }
}

void Table::Impl::updateTags(uint32_t recno, std::string_view oldRaw, std::string_view newRaw)
{
    for (size_t t = 0; t < tags.size(); ++t) {
        bool wasIn = inTag(int(t), oldRaw);
        bool isIn = inTag(int(t), newRaw);
        std::string oldKey = wasIn ? key(int(t), oldRaw) : std::string();
        std::string newKey = isIn ? key(int(t), newRaw) : std::string();
        // Untouched when the record was and stays outside the tag, or when its key did not change,
        // such as after an edit to a field the key does not use. A record that enters or leaves
        // through the FOR condition gets just the insert or just the remove.
        if (wasIn == isIn && oldKey == newKey)
            continue;
        if (wasIn)
            cdx->remove(int(t), oldKey, recno);
        if (isIn) {
            if (tags[t].unique) {
                CdxIndex::Cursor c = cdx->cursor(int(t));
                if (c.seek(newKey) && c.key() == newKey)
                    continue;
            }
            cdx->insert(int(t), newKey, recno);
        }
    }
}

void Table::Impl::writeMemos(std::string& raw, const std::string* oldRaw, const MemoValues& memos)
{
    // `fs` is the field list here and hides the filesystem alias of that name.
    const auto& fs = fields();
    for (size_t i = 0; i < fs.size(); ++i) {
        if (fs[i].type != FieldType::Memo)
            continue;
        // Memo pointers belong to the engine: a new row starts without a memo,
        // a rewritten row keeps the blocks its stored version points to.
        std::string pointer = oldRaw ? std::string(fieldBytes(*oldRaw, fs[i])) : std::string(fs[i].length, ' ');
        raw.replace(fs[i].offset, fs[i].length, pointer);
    }
    // Reads the old block number out of raw, so the loop above must have put the stored pointers
    // there first; pointers supplied by the caller have no effect.
    for (const auto& [field, text] : memos) {
        if (field < 0 || size_t(field) >= fs.size() || fs[field].type != FieldType::Memo)
            throw EngineError(name() + ": field " + std::to_string(field) + " is no memo field");
        if (!memo.isOpen())
            throw EngineError(name() + ": the table has no memo file");
        const FieldDef& f = fs[field];
        std::string data = codePage->fromUtf8(text, fieldWhat(field));
        uint32_t oldBlock = parseMemoBlock(fieldBytes(raw, f));
        // The memo may stay where it was, move to new blocks, or give 0 for empty text, so the
        // returned number has to go into raw before the caller stores the record.
        uint32_t block = memo.write(oldBlock, data);
        raw.replace(f.offset, f.length, formatMemoBlock(block, f.length));
    }
}

// ---------------------------------------------------------------- Table

Table::Table() = default;
// Defaulted here and not in the class, because deleting the Impl needs its complete type.
Table::~Table() = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;

void Table::create(const fs::path& dir, std::string_view fileName, const std::vector<FieldDef>& fields,
                   const std::vector<TagDef>& tags, CharType charType)
{
    if (findFile(dir, fileName))
        throw EngineError(std::string(fileName) + ": the table already exists in " + dir.string());
    const CodePage& cp = CodePage::forCharType(charType);
    fs::path path = dir / std::string(fileName);

    std::vector<FieldDef> laidOut = fields;
    // Byte 0 of a record is the deletion flag, so fields start at 1: lengths 10 and 5 give offsets
    // 1 and 11.
    uint32_t offset = 1;
    for (FieldDef& f : laidOut) {
        f.offset = offset;
        offset += f.length;
    }
    std::vector<TagEntries> entries;
    // All tag definitions are checked before the first file is created, so a bad expression leaves
    // nothing behind.
    for (const TagDef& def : tags) {
        TagEntries e;
        e.info = tagInfoFor(def, laidOut, cp, std::string(fileName));
        entries.push_back(std::move(e));
    }
    bool hasMemo = std::any_of(fields.begin(), fields.end(),
                               [](const FieldDef& f) { return f.type == FieldType::Memo; });
    // Companions first: a DBF without its memo or index file is worse than
    // stray companions without a DBF.
    if (hasMemo)
        MemoFile::create(companionFile(path, ".FPT"));
    if (!entries.empty())
        CdxIndex::create(companionFile(path, ".CDX"), entries);
    DbfFile::create(path, laidOut, cp.languageDriver(), !entries.empty());
    syncDirectory(dir);
}

// Opens records, then memos, then the index, compiles the tags, and rebuilds the index last if
// anything cast doubt on it. The Impl belongs to the local `table`, so an exception on the way
// releases what was opened.
Table Table::open(const fs::path& dir, std::string_view fileName, TableOptions options)
{
    auto found = findFile(dir, fileName);
    if (!found)
        throw EngineError(std::string(fileName) + ": the table file does not exist in " + dir.string());
    Table table;
    table.m_impl = std::make_unique<Impl>();
    Impl& d = *table.m_impl;
    d.dir = dir;
    d.codePage = &CodePage::forCharType(options.charType);
    d.dbf = DbfFile::open(*found, options.mode);
    d.repairNote = d.dbf.repairNote();
    if (d.dbf.hasMemoFields()) {
        fs::path memoPath = companionFile(*found, ".FPT");
        if (!fs::exists(memoPath))
            throw EngineError(memoPath.filename().string() + ": the memo file of " + d.dbf.name() + " is missing");
        d.memo = MemoFile::open(memoPath, options.mode);
    }
    fs::path cdxPath = companionFile(*found, ".CDX");
    // A repair of the record file may have changed which records exist, so the index can no longer
    // be relied on to match.
    bool suspect = !d.repairNote.empty();
    if (fs::exists(cdxPath)) {
        try {
            d.cdx = std::make_unique<CdxIndex>(CdxIndex::open(cdxPath, options.mode));
            d.tags = d.cdx->tags();
        } catch (const EngineError& err) {
            // A damaged index can be rebuilt from the records when its tag
            // definitions survive and the table is ours alone.
            std::vector<TagDef> defs;
            // For a shared opener defs stays empty, and the original error is thrown again below.
            if (options.mode == OpenMode::Exclusive)
                defs = recoverTagDefinitions(cdxPath);
            if (defs.empty())
                throw;
            std::vector<TagEntries> entries;
            for (const TagDef& def : defs) {
                TagEntries e;
                e.info = tagInfoFor(def, d.dbf.fields(), *d.codePage, d.dbf.name());
                entries.push_back(std::move(e));
            }
            // Creates the tags without keys: computing keys needs compileTags(), which runs
            // further down. Setting `suspect` makes sure that the rebuild there fills them in.
            d.cdx = std::make_unique<CdxIndex>(CdxIndex::create(cdxPath, entries, options.mode));
            d.tags = d.cdx->tags();
            suspect = true;
            d.repairNote += (d.repairNote.empty() ? "" : "; ") + std::string(err.what())
                            + "; the index was rebuilt from the records";
        }
    }
    d.compileTags();
    // Rewriting the index needs exclusive use. A shared opener keeps the repair note, and check()
    // reports it.
    if (suspect && d.cdx && options.mode == OpenMode::Exclusive)
        d.rebuildIndex(d.allEntriesFromRecords());
    return table;
}

std::string Table::name() const { return m_impl->name(); }
const fs::path& Table::path() const { return m_impl->dbf.path(); }
OpenMode Table::mode() const { return m_impl->dbf.mode(); }
const CodePage& Table::codePage() const { return *m_impl->codePage; }
const std::vector<FieldDef>& Table::fields() const { return m_impl->fields(); }
int Table::fieldIndex(std::string_view name) const { return m_impl->dbf.fieldIndex(name); }
uint32_t Table::recordCount() const { return m_impl->dbf.recordCount(); }
const std::string& Table::repairNote() const { return m_impl->repairNote; }

std::string Table::readRecord(uint32_t recno) const
{
    std::string out;
    m_impl->read(recno, out);
    return out;
}

void Table::readRecord(uint32_t recno, std::string& out) const { m_impl->read(recno, out); }

std::string Table::blankRecord() const { return m_impl->dbf.blankRecord(); }

std::string Table::getText(std::string_view raw, int field) const
{
    // The cast turns a negative field number into a huge index, so at() throws std::out_of_range
    // for that as for one too large.
    const FieldDef& f = fields().at(size_t(field));
    std::string_view text = fieldBytes(raw, f);
    switch (f.type) {
    case FieldType::Character:
        return codePage().toUtf8(trimRight(text));
    case FieldType::Numeric:
    case FieldType::Float: {
        auto v = parseNumber(text);
        // A number comes back in its shortest form, so a stored 12.50 reads as "12.5"; a field
        // that holds no number reads as empty text.
        return v ? shortestDecimal(*v) : std::string();
    }
    case FieldType::Memo: {
        uint32_t block = parseMemoBlock(text);
        if (block == 0)
            return {};
        if (!m_impl->memo.isOpen())
            throw EngineError(name() + ": the table has no memo file");
        return codePage().toUtf8(m_impl->memo.read(block));
    }
    case FieldType::Logical: {
        // Y and N count as T and F. Anything else, blank included, reads as empty text, meaning
        // not set.
        char c = text.empty() ? ' ' : text[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y')
            return "T";
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n')
            return "F";
        return {};
    }
    case FieldType::Date: {
        std::string_view t = trimRight(text);
        // The test is for form alone, eight digits, and not for a day that exists in the calendar.
        // Blank and malformed dates read as empty.
        if (t.size() == 8 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(t);
        return {};
    }
    }
    return {};
}

std::optional<double> Table::getNumber(std::string_view raw, int field) const
{
    const FieldDef& f = fields().at(size_t(field));
    if (f.type != FieldType::Numeric && f.type != FieldType::Float)
        return std::nullopt;
    return parseNumber(fieldBytes(raw, f));
}

// Writes into the caller's copy of a record; nothing is stored until append() or update(). A value
// that does not suit the field throws before raw is changed.
void Table::setText(std::string& raw, int field, std::string_view utf8) const
{
    const FieldDef& f = fields().at(size_t(field));
    if (raw.size() < f.offset + f.length)
        throw EngineError(name() + ": the record is shorter than the table's records");
    switch (f.type) {
    case FieldType::Character: {
        std::string bytes = codePage().fromUtf8(utf8Left(utf8, f.length), m_impl->fieldWhat(field));
        // Cut or padded with blanks to exactly the field length. Replacing a field with text of
        // another length would shift all the fields after it.
        bytes.resize(f.length, ' ');
        raw.replace(f.offset, f.length, bytes);
        return;
    }
    case FieldType::Numeric:
    case FieldType::Float: {
        std::string_view t = utf8;
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
        // Empty text stores a blank field, which getNumber() can tell apart from 0.
        if (t.empty()) {
            setNumber(raw, field, std::nullopt);
            return;
        }
        double v = 0;
        // std::from_chars accepts a leading minus but no plus, so the plus is taken off first.
        std::string_view digits = t.front() == '+' ? t.substr(1) : t;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // The whole text has to be used up, which refuses "12abc". The isfinite test is needed
        // because from_chars also reads "inf" and "nan".
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v))
            throw EngineError(m_impl->fieldWhat(field) + ": '" + std::string(utf8) + "' is not a number");
        setNumber(raw, field, v);
        return;
    }
    case FieldType::Logical: {
        std::string_view t = utf8;
        char c = ' ';
        if (t == "T" || t == "t" || t == "Y" || t == "y")
            c = 'T';
        else if (t == "F" || t == "f" || t == "N" || t == "n")
            c = 'F';
        else if (!t.empty())
            throw EngineError(m_impl->fieldWhat(field) + ": '" + std::string(utf8) + "' is not a logical value");
        raw[f.offset] = c;
        return;
    }
    case FieldType::Date: {
        std::string_view t = utf8;
        bool ok = t.empty()
                  || (t.size() == 8 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }));
        if (!ok || f.length != 8)
            throw EngineError(m_impl->fieldWhat(field) + ": '" + std::string(utf8) + "' is not a date YYYYMMDD");
        raw.replace(f.offset, 8, t.empty() ? std::string(8, ' ') : std::string(t));
        return;
    }
    case FieldType::Memo:
        throw EngineError(m_impl->fieldWhat(field) + ": a memo is written with the record, not set as text");
    }
}

void Table::setNumber(std::string& raw, int field, std::optional<double> value) const
{
    const FieldDef& f = fields().at(size_t(field));
    if (raw.size() < f.offset + f.length)
        throw EngineError(name() + ": the record is shorter than the table's records");
    // A character field gets the number as text. setText() calls back into setNumber() for number
    // fields alone, so the two do not call each other in circles.
    if (f.type == FieldType::Character) {
        setText(raw, field, value ? shortestDecimal(*value) : std::string());
        return;
    }
    if (f.type != FieldType::Numeric && f.type != FieldType::Float)
        throw EngineError(m_impl->fieldWhat(field) + ": not a number field");
    std::string out;
    // No value means a field of blanks, not a zero.
    if (!value) {
        out.assign(f.length, ' ');
    } else if (!std::isfinite(*value) || !formatNumber(*value, f.length, f.decimals, out)) {
        throw EngineError(m_impl->fieldWhat(field) + ": the value " + shortestDecimal(*value) + " does not fit N("
                          + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")");
    }
    raw.replace(f.offset, f.length, out);
}

// Memos come first, because the record has to contain their block numbers, and the tags come last,
// because they need the record number that appendRecord() assigns.
uint32_t Table::append(std::string_view raw, const MemoValues& memos)
{
    Impl& d = *m_impl;
    if (raw.size() != d.dbf.recordLength())
        throw EngineError(name() + ": a record of " + std::to_string(raw.size()) + " bytes does not fit records of "
                          + std::to_string(d.dbf.recordLength()) + " bytes");
    std::string rec(raw);
    d.writeMemos(rec, nullptr, memos);
    uint32_t recno = d.dbf.appendRecord(rec);
    if (d.cdx && !d.bulkLoad)
        d.insertTags(recno, rec);
    return recno;
}

void Table::update(uint32_t recno, std::string_view raw, const MemoValues& memos)
{
    Impl& d = *m_impl;
    if (raw.size() != d.dbf.recordLength())
        throw EngineError(name() + ": a record of " + std::to_string(raw.size()) + " bytes does not fit records of "
                          + std::to_string(d.dbf.recordLength()) + " bytes");
    std::string old;
    // The stored row is needed twice: writeMemos() takes its memo pointers, and updateTags() works
    // out from it which keys to remove.
    d.read(recno, old);
    std::string rec(raw);
    d.writeMemos(rec, &old, memos);
    // A memo rewritten in its old blocks leaves the pointer as it was, so the record can be equal
    // although the memo text changed. There is then nothing more to write.
    if (rec == old)
        return;
    d.dbf.writeRecord(recno, rec);
    if (d.cdx)
        d.updateTags(recno, old, rec);
}

void Table::setDeleted(uint32_t recno, bool deleted)
{
    Impl& d = *m_impl;
    std::string old;
    d.read(recno, old);
    std::string rec = old;
    // Byte 0 is the flag: '*' marks the row deleted, a blank makes it live again. The row keeps
    // its number until pack().
    rec[0] = deleted ? '*' : ' ';
    if (rec == old)
        return;
    // Keys and conditions are evaluated on the whole record, flag included, so the tags are
    // compared as after any other change.
    d.dbf.writeRecord(recno, rec);
    if (d.cdx)
        d.updateTags(recno, old, rec);
}

// Numbers the rows to keep, collects the index entries under those numbers, writes the kept rows
// to a temporary file, renames it over the table, opens it again and rebuilds the index. The
// entries are gathered while the old rows and numbers are still in place.
void Table::pack()
{
    Impl& d = *m_impl;
    d.requireExclusive("pack");
    const uint32_t n = d.dbf.recordCount();
    const size_t reclen = d.dbf.recordLength();
    std::string buffer;
    const char* records = d.allRecords(buffer);

    // Indexed by old record number, with 0 for removed rows and slot 0 unused. Rows kept, deleted,
    // kept give 0, 1, 0, 2.
    std::vector<uint32_t> newNumber(size_t(n) + 1, 0);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (records[i * reclen] != '*')
            newNumber[i + 1] = ++kept;

    // The index in its new numbering, taken from each tag's present order: a
    // walk drops the removed rows and renumbers the rest, which keeps every
    // tag sorted. A tag that does not hold every row it should is rebuilt
    // from the records instead.
    std::vector<TagEntries> entries;
    bool walked = d.cdx != nullptr;
    if (d.cdx) {
        try {
            for (size_t t = 0; t < d.tags.size() && walked; ++t) {
                TagEntries e;
                e.info = d.tags[t];
                const size_t K = e.info.keyLength;
                e.keys.reserve(size_t(kept) * K);
                e.recnos.reserve(kept);
                uint32_t seen = 0;
                CdxIndex::Cursor c = d.cdx->cursor(int(t));
                for (bool ok = c.first(); ok; ok = c.next()) {
                    ++seen;
                    uint32_t r = c.recno();
                    // A record number out of range or a key of the wrong length shows that the
                    // index does not fit the table. The bounds test must also precede the
                    // newNumber lookup.
                    if (r == 0 || r > n || c.key().size() != K) {
                        walked = false;
                        break;
                    }
                    if (newNumber[r] == 0)
                        continue;
                    e.keys.append(c.key());
                    e.recnos.push_back(newNumber[r]);
                }
                // Only a tag with neither a condition nor uniqueness must hold exactly one entry
                // per row, deleted rows included, so the count is tested for those alone.
                if (e.info.forExpression.empty() && !e.info.unique && seen != n)
                    walked = false;
                entries.push_back(std::move(e));
            }
        } catch (const EngineError&) {
            // `entries` may be incomplete at this point; with walked false it is not used.
            walked = false;
        }
    }

    // With nothing to remove the record file stays as it is, but the index is still rebuilt below.
    if (kept != n) {
        const fs::path path = d.dbf.path();
        // Placed in the table's own directory because rename() cannot cross file systems and
        // replaces the target in one step there. "tem.dbf" is written as ".tem.dbf.pack".
        const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".pack");
        // When `records` points into the mapping, the header lies inside that same range, so this
        // request causes no remap and the pointer stays good.
        const char* header = d.map.at(path, 0, d.dbf.headerLength());
        std::string head;
        if (header) {
            head.assign(header, d.dbf.headerLength());
        } else {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            head.resize(d.dbf.headerLength());
            bool ok = fd >= 0 && ::pread(fd, head.data(), head.size(), 0) == ssize_t(head.size());
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                throw EngineError(d.name() + ": the header cannot be read");
        }
        std::time_t now = std::time(nullptr);
        std::tm tm {};
        localtime_r(&now, &tm);
        // tm_year counts from 1900 and is stored as it is; tm_mon counts from 0, hence the + 1.
        // The rest of the header, apart from the record count, is carried over unchanged.
        head[1] = char(tm.tm_year);
        head[2] = char(tm.tm_mon + 1);
        head[3] = char(tm.tm_mday);
        writeLE32(reinterpret_cast<unsigned char*>(head.data()) + 4, kept);

        struct stat st {};
        // The new file takes over the permission bits of the old one, or 0644 when they cannot be
        // read.
        mode_t fileMode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        {
            SequentialWriter out(tmp, fileMode);
            out.put(head.data(), head.size());
            // Runs of kept rows go out in one piece.
            uint32_t i = 0;
            // For rows kept, kept, deleted, kept this makes two put() calls, one of two records
            // and one of a single record.
            while (i < n) {
                if (records[i * reclen] == '*') {
                    ++i;
                    continue;
                }
                uint32_t j = i;
                while (j < n && records[j * reclen] != '*')
                    ++j;
                out.put(records + i * reclen, size_t(j - i) * reclen);
                i = j;
            }
            const char eof = 0x1A;
            out.put(&eof, 1);
            out.finish();
        }
        OpenMode mode = d.dbf.mode();
        // The mapping and its descriptor belong to the file about to be replaced. `records` may
        // point into that mapping, so it is cleared as well and must not be used from here on.
        d.map.reset();
        buffer.clear();
        records = nullptr;
        // Up to this call the old table is untouched; on failure the temporary file is removed and
        // the old one remains in use.
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            int err = errno;
            fs::remove(tmp);
            throw EngineError(d.name() + ": the packed table cannot replace the old one: " + std::strerror(err));
        }
        syncDirectory(path.parent_path());
        // The descriptor in d.dbf still refers to the replaced file, so the table is opened by
        // name again before anything reads or writes records.
        d.dbf = DbfFile::open(path, mode);
    }
    if (!d.cdx)
        return;
    // Done after the reopening, because the fallback reads the records and the record count of the
    // new file.
    if (walked)
        d.rebuildIndex(entries);
    else
        d.rebuildIndex(d.allEntriesFromRecords());
}

void Table::zap()
{
    Impl& d = *m_impl;
    d.requireExclusive("zap");
    // Unmapped before the file shrinks, since mapped pages past the new end cannot be touched
    // without SIGBUS.
    d.map.reset();
    // Rows first: a memo file emptied under rows that still point into it
    // would be a damaged table; an index with too many entries is only stale.
    d.dbf.truncate(0);
    // Without this sync the order of the two steps would hold in the page cache but not
    // necessarily on disk after a crash.
    d.dbf.sync();
    if (d.memo.isOpen()) {
        d.memo.clear();
        d.memo.sync();
    }
    if (d.cdx) {
        std::vector<TagEntries> empty;
        // Entries with a definition and no keys: the tags survive and become empty.
        for (const TagInfo& t : d.tags) {
            TagEntries e;
            e.info = t;
            empty.push_back(std::move(e));
        }
        d.rebuildIndex(empty);
    }
}

void Table::reindex()
{
    Impl& d = *m_impl;
    if (!d.cdx)
        return;
    d.rebuildIndex(d.allEntriesFromRecords());
}

void Table::beginBulkLoad() { m_impl->bulkLoad = true; }

void Table::endBulkLoad()
{
    if (!m_impl->bulkLoad)
        return;
    // Cleared before the rebuild, so that appends after it maintain the tags again. A call without
    // beginBulkLoad() does nothing.
    m_impl->bulkLoad = false;
    reindex();
}

const std::vector<TagInfo>& Table::tags() const { return m_impl->tags; }

int Table::tagIndex(std::string_view name) const
{
    for (size_t i = 0; i < m_impl->tags.size(); ++i)
        if (equalsNoCase(m_impl->tags[i].name, name))
            return int(i);
    return -1;
}

std::string Table::keyOf(int tag, std::string_view raw) const { return m_impl->key(tag, raw); }

// Makes the bytes to look for in a tag out of a value given by the caller. Text arrives as UTF-8
// and is converted to the table's code page, the form in which keys are stored.
std::string Table::searchKey(int tag, const Value& value, bool partial) const
{
    const TagInfo& info = m_impl->tags.at(size_t(tag));
    if (info.keyType == KeyType::Character && value.type == ValueType::String) {
        std::string bytes = codePage().fromUtf8(value.text, name() + ": tag " + info.name);
        // A partial key is cut but not padded, so it can match as a prefix: "AB" for a 5-byte tag
        // stays 2 bytes, where the full key would be "AB" and three blanks.
        if (partial)
            return bytes.substr(0, info.keyLength);
        return characterKey(bytes, info.keyLength);
    }
    if (info.keyType == KeyType::Numeric && value.type == ValueType::String) {
        // When parseNumber() yields nothing the search is for 0, which is also the key that
        // parseWhole() gives a blank field.
        auto v = parseNumber(value.text);
        return numericKey(v.value_or(0));
    }
    if (info.keyType == KeyType::Numeric && value.type == ValueType::Number)
        return numericKey(value.number == 0 ? 0.0 : value.number);
    return makeKey(value, info.keyType, info.keyLength);
}

Value Table::textValue(std::string_view utf8) const
{
    return Value::ofString(codePage().fromUtf8(utf8, name()));
}

Expression Table::compile(std::string_view text) const
{
    Expression e = Expression::parse(text);
    e.bind(fields(), codePage());
    return e;
}

// ---------------------------------------------------------------- Cursor

struct Table::Cursor::State {
    // Borrowed from the table. The Impl keeps its address when the Table object is moved, so a
    // cursor survives a move but not the table's destruction.
    const Table::Impl* impl = nullptr;
    // -1 means plain record order; `index` and `descending` are then unused.
    int tag = -1;
    bool descending = false;
    CdxIndex::Cursor index;
    uint32_t recno = 0;
    bool valid = false;

    // Takes over the outcome of an index movement, so that valid and recno agree with the index
    // cursor; recno is 0 whenever the cursor is not valid.
    bool settle(bool ok)
    {
        valid = ok;
        recno = ok ? index.recno() : 0;
        return ok;
    }
};

Table::Cursor::Cursor() = default;
Table::Cursor::~Cursor() = default;
Table::Cursor::Cursor(Cursor&&) noexcept = default;
Table::Cursor& Table::Cursor::operator=(Cursor&&) noexcept = default;
// Gives the copy a State of its own, so setting recno or valid in one cursor does not show in the
// other.
Table::Cursor::Cursor(const Cursor& other)
    : m_state(other.m_state ? std::make_unique<State>(*other.m_state) : nullptr)
{
}
Table::Cursor& Table::Cursor::operator=(const Cursor& other)
{
    if (this != &other)
        m_state = other.m_state ? std::make_unique<State>(*other.m_state) : nullptr;
    return *this;
}

bool Table::Cursor::first()
{
    State* s = m_state.get();
    if (!s)
        return false;
    if (s->tag < 0) {
        s->valid = s->impl->dbf.recordCount() > 0;
        s->recno = s->valid ? 1 : 0;
        return s->valid;
    }
    // The index is stored in ascending order. A descending tag is read from the other end, and
    // last(), next() and prev() swap directions in the same way.
    return s->settle(s->descending ? s->index.last() : s->index.first());
}

bool Table::Cursor::last()
{
    State* s = m_state.get();
    if (!s)
        return false;
    if (s->tag < 0) {
        s->recno = s->impl->dbf.recordCount();
        s->valid = s->recno > 0;
        return s->valid;
    }
    return s->settle(s->descending ? s->index.first() : s->index.last());
}

bool Table::Cursor::next()
{
    State* s = m_state.get();
    if (!s || !s->valid)
        return false;
    if (s->tag < 0) {
        // The count is asked for on every step, so rows appended during a walk are reached.
        // Stepping past the end makes the cursor invalid, and it then stays so until first(),
        // last() or a successful seek.
        if (s->recno >= s->impl->dbf.recordCount()) {
            s->valid = false;
            s->recno = 0;
            return false;
        }
        ++s->recno;
        return true;
    }
    return s->settle(s->descending ? s->index.prev() : s->index.next());
}

bool Table::Cursor::prev()
{
    State* s = m_state.get();
    if (!s || !s->valid)
        return false;
    if (s->tag < 0) {
        if (s->recno <= 1) {
            s->valid = false;
            s->recno = 0;
            return false;
        }
        --s->recno;
        return true;
    }
    return s->settle(s->descending ? s->index.next() : s->index.prev());
}

// Places the cursor on a given record within its order. In a tag this fails for a record that the
// FOR condition excludes or that has no entry of its own, as can happen with equal keys in a
// unique tag.
bool Table::Cursor::seekRecord(uint32_t recno)
{
    State* s = m_state.get();
    if (!s)
        return false;
    const Impl& d = *s->impl;
    if (recno < 1 || recno > d.dbf.recordCount()) {
        s->valid = false;
        s->recno = 0;
        return false;
    }
    if (s->tag < 0) {
        s->valid = true;
        s->recno = recno;
        return true;
    }
    std::string raw;
    d.read(recno, raw);
    if (!d.inTag(s->tag, raw)) {
        s->valid = false;
        s->recno = 0;
        return false;
    }
    std::string k = d.key(s->tag, raw);
    // The key is recomputed from the record and sought together with its number. A seek may stop
    // on a different entry, so both number and key are compared before the position is accepted.
    bool ok = s->index.seek(k, recno) && s->index.recno() == recno && s->index.key() == k;
    return s->settle(ok);
}

// Expects key bytes as searchKey() returns them, not text. Record order has no keys, so such a
// cursor becomes invalid.
bool Table::Cursor::seekKey(std::string_view key)
{
    State* s = m_state.get();
    if (!s)
        return false;
    if (s->tag < 0) {
        s->valid = false;
        s->recno = 0;
        return false;
    }
    // Record numbers start at 1, so 0 sorts ahead of all of them and the search begins at the
    // first of several equal keys.
    return s->settle(s->index.seek(key, 0));
}

bool Table::Cursor::valid() const { return m_state && m_state->valid; }
uint32_t Table::Cursor::recno() const { return valid() ? m_state->recno : 0; }
std::string_view Table::Cursor::key() const
{
    if (!valid() || m_state->tag < 0)
        return {};
    return m_state->index.key();
}
int Table::Cursor::tag() const { return m_state ? m_state->tag : -1; }

Table::Cursor Table::cursor(int tag) const
{
    // -1 is allowed and selects record order. The message counts tags from 1, so tag 3 is reported
    // as number 4.
    if (tag < -1 || tag >= int(m_impl->tags.size()))
        throw EngineError(name() + ": there is no tag number " + std::to_string(tag + 1));
    Cursor c;
    // The cursor is handed out without a position: first(), last() or a seek must come before
    // next() or prev() can succeed.
    c.m_state = std::make_unique<Cursor::State>();
    c.m_state->impl = m_impl.get();
    c.m_state->tag = tag;
    if (tag >= 0) {
        c.m_state->descending = m_impl->tags[tag].descending;
        c.m_state->index = m_impl->cdx->cursor(tag);
    }
    return c;
}

// Moves `from` to the nearest record that satisfies the expression, counting the record it already
// stands on. To continue a search the caller steps once first. A cursor without a position starts
// from the end that suits the direction.
bool Table::locateExpression(const Expression& expression, Cursor& from, bool forward) const
{
    Cursor::State* s = from.m_state.get();
    if (!s)
        return false;
    const Impl& d = *m_impl;
    if (!s->valid && !(forward ? from.first() : from.last()))
        return false;

    // "FIELD=n OR FIELD=m ...": seek a tag whose key is that field instead of
    // reading the whole order, then keep the candidate nearest the cursor.
    std::optional<Expression::EqualityTerms> terms = expression.equalityTerms();
    int seekTag = -1;
    // The comparisons below assume ascending order, so a descending cursor takes the plain walk.
    if (terms && d.cdx && !s->descending) {
        for (size_t t = 0; t < d.tags.size(); ++t) {
            const TagEval& e = d.evals[t];
            // A tag with a condition or one entry per key may lack matching records, so neither
            // can stand in for reading them all.
            if (e.field == terms->field && e.numeric && !e.condition && !d.tags[t].unique) {
                seekTag = int(t);
                break;
            }
        }
    }
    std::string raw;
    if (seekTag >= 0) {
        std::vector<uint32_t> candidates;
        for (double v : terms->values) {
            std::string k = numericKey(v == 0 ? 0.0 : v);
            CdxIndex::Cursor c = d.cdx->cursor(seekTag);
            for (bool ok = c.seek(k, 0); ok && c.key() == k; ok = c.next())
                candidates.push_back(c.recno());
        }
        // Places in the cursor's order: record number, or (key, record number).
        std::string hereKey = s->tag >= 0 ? std::string(s->index.key()) : std::string();
        const uint32_t hereRecno = s->recno;
        bool have = false;
        std::string bestKey;
        uint32_t best = 0;
        for (uint32_t r : candidates) {
            // An entry may name a record that does not exist; reading it would throw.
            if (r < 1 || r > d.dbf.recordCount())
                continue;
            d.read(r, raw);
            // The index only nominates records; the expression itself decides, on the bytes as
            // stored now.
            if (!expression.test(raw))
                continue;
            std::string k;
            if (s->tag >= 0) {
                if (!d.inTag(s->tag, raw))
                    continue;
                k = d.key(s->tag, raw);
            }
            // Orders by key bytes and then by record number, as the index does. In record order
            // both keys are empty and the number alone decides.
            auto cmp = [&](const std::string& ka, uint32_t ra, const std::string& kb, uint32_t rb) {
                int c = ka.compare(kb);
                if (c != 0)
                    return c;
                return ra < rb ? -1 : ra > rb ? 1 : 0;
            };
            // Forward from record 5 with candidates 3, 9 and 7: 3 lies behind and is dropped, 9
            // becomes the best so far, and 7 replaces it for being nearer. A candidate equal to
            // the present position is accepted.
            int toHere = cmp(k, r, hereKey, hereRecno);
            if (forward ? toHere < 0 : toHere > 0)
                continue;
            if (have) {
                int toBest = cmp(k, r, bestKey, best);
                if (forward ? toBest >= 0 : toBest <= 0)
                    continue;
            }
            have = true;
            bestKey = k;
            best = r;
        }
        if (!have) {
            s->valid = false;
            s->recno = 0;
            return false;
        }
        return from.seekRecord(best);
    }

    // Tests the current record before the first step. When the walk runs out, next() or prev() has
    // already made the cursor invalid.
    do {
        d.read(s->recno, raw);
        if (expression.test(raw))
            return true;
    } while (forward ? from.next() : from.prev());
    s->valid = false;
    s->recno = 0;
    return false;
}

// Collects faults as text instead of stopping at the first. It returns early when the records
// cannot be read or the index check throws, because the comparisons after that need both.
std::vector<std::string> Table::check() const
{
    const Impl& d = *m_impl;
    std::vector<std::string> faults;
    // In exclusive use a repair on open was written and the index rebuilt;
    // a shared opener left the fault in the file.
    if (!d.repairNote.empty() && d.dbf.mode() == OpenMode::Shared)
        faults.push_back(d.repairNote);

    std::string buffer;
    const char* records = nullptr;
    try {
        records = d.allRecords(buffer);
    } catch (const EngineError& e) {
        faults.push_back(e.what());
        return faults;
    }
    const uint32_t n = d.dbf.recordCount();
    const size_t reclen = d.dbf.recordLength();
    const auto& fs = d.fields();

    for (uint32_t i = 0; i < n; ++i) {
        std::string_view raw(records + i * reclen, reclen);
        if (raw[0] != ' ' && raw[0] != '*')
            faults.push_back(d.name() + ": record " + std::to_string(i + 1) + " has a deletion flag of neither ' ' nor '*'");
        for (size_t f = 0; f < fs.size(); ++f) {
            if (fs[f].type != FieldType::Memo)
                continue;
            uint32_t block = parseMemoBlock(fieldBytes(raw, fs[f]));
            if (block == 0)
                continue;
            if (!d.memo.isOpen()) {
                faults.push_back(d.name() + ": record " + std::to_string(i + 1) + " points to a memo, but there is no memo file");
                continue;
            }
            try {
                // The text is thrown away; reading it is the test, since read() throws for a block
                // that is misplaced, of the wrong type or cut off.
                d.memo.read(block);
            } catch (const EngineError& e) {
                faults.push_back(std::string(e.what()) + " (record " + std::to_string(i + 1) + ", field " + fs[f].name + ")");
            }
        }
    }
    if (!d.cdx)
        return faults;
    try {
        for (const std::string& f : d.cdx->check())
            faults.push_back(f);
    } catch (const EngineError& e) {
        faults.push_back(e.what());
        return faults;
    }
    const std::string index = d.cdx->name();
    for (size_t t = 0; t < d.tags.size(); ++t) {
        const std::string where = index + ": tag " + d.tags[t].name + ": ";
        TagEntries expected;
        try {
            // The entries the records should give, made and sorted by the code that rebuilds an
            // index.
            expected = d.entriesFromRecords(int(t), records, n);
        } catch (const EngineError& e) {
            faults.push_back(where + e.what());
            continue;
        }
        const size_t K = d.tags[t].keyLength;
        size_t reported = 0, extra = 0;
        // At most five lines per tag, the rest as a number: 12 faults give five lines and "7 more
        // faults".
        auto report = [&](std::string text) {
            if (reported < 5)
                faults.push_back(where + text);
            else
                ++extra;
            ++reported;
        };
        try {
            CdxIndex::Cursor c = d.cdx->cursor(int(t));
            size_t i = 0;
            bool ok = c.first();
            // Walks two sorted lists side by side. If the records give (A,1), (B,2) and the index
            // holds (A,1), (C,9), the first pair matches, B is smaller than C and is reported
            // missing, and then C is left over as an entry with no record behind it.
            while (ok || i < expected.recnos.size()) {
                std::string_view want = i < expected.recnos.size()
                                            ? std::string_view(expected.keys).substr(i * K, K)
                                            : std::string_view();
                if (ok && i < expected.recnos.size() && c.key() == want && c.recno() == expected.recnos[i]) {
                    ok = c.next();
                    ++i;
                    continue;
                }
                // Decide which side is behind in (key, recno) order.
                bool indexBehind;
                if (!ok)
                    indexBehind = false;
                else if (i >= expected.recnos.size())
                    indexBehind = true;
                else {
                    int cmp = c.key().compare(want);
                    // Equal keys are ordered by record number, so the smaller number shows which
                    // list is behind.
                    indexBehind = cmp < 0 || (cmp == 0 && c.recno() < expected.recnos[i]);
                }
                if (indexBehind) {
                    report("holds an entry for record " + std::to_string(c.recno()) + " that the records do not give");
                    ok = c.next();
                } else {
                    report("has no entry for record " + std::to_string(expected.recnos[i]));
                    ++i;
                }
            }
        } catch (const EngineError& e) {
            // The structural check above has usually said so already.
            if (std::find(faults.begin(), faults.end(), e.what()) == faults.end())
                faults.push_back(e.what());
        }
        if (extra > 0)
            faults.push_back(where + std::to_string(extra) + " more faults");
    }
    return faults;
}

// ---------------------------------------------------------------- recovery

namespace {

// Reads the tag definitions of a damaged index from its tag directory and tag
// header pages (layout: compound header at 0, a directory leaf of tag names
// pointing to 1024-byte tag headers whose second page holds the expressions).
std::vector<TagDef> recoverTagDefinitions(const fs::path& path)
{
    // Tries the tag directory first and, if that does not yield a definition for every name in it,
    // scans the file for tag headers. An empty result makes Table::open() pass on the original
    // error.
    std::vector<TagDef> defs;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return defs;
    struct stat st {};
    std::string file;
    // Files under 2048 bytes or of 2 GiB and more are not tried. A short read empties the buffer,
    // so the code below sees the whole file or nothing.
    if (::fstat(fd, &st) == 0 && st.st_size >= 2048 && st.st_size < (int64_t(1) << 31)) {
        file.resize(size_t(st.st_size));
        if (::pread(fd, file.data(), file.size(), 0) != ssize_t(file.size()))
            file.clear();
    }
    ::close(fd);
    if (file.empty())
        return defs;
    // These readers do no bounds check; an offset must be tested against file.size() before it is
    // used.
    auto u8 = [&](size_t off) { return static_cast<unsigned char>(file[off]); };
    auto le16 = [&](size_t off) { return readLE16(reinterpret_cast<const unsigned char*>(file.data()) + off); };
    auto le32 = [&](size_t off) { return readLE32(reinterpret_cast<const unsigned char*>(file.data()) + off); };

    auto readHeader = [&](size_t off, TagDef& def) {
        // The size test stands ahead of the byte tests because || stops at the first true operand;
        // swapped, they could read past the end.
        if (off % 512 != 0 || off + 1024 > file.size() || u8(off + 15) != 0x01 || (u8(off + 14) & 0x80))
            return false;
        uint16_t keyLen = le16(off + 12);
        uint16_t keyAt = le16(off + 508), keyTextLen = le16(off + 510);
        uint16_t forAt = le16(off + 504), forLen = le16(off + 506);
        // Position and length refer to the second 512 bytes of the header, so their sum may not
        // pass 512. The size_t cast keeps the addition wide.
        if (keyLen == 0 || keyLen > 240 || keyTextLen < 2 || size_t(keyAt) + keyTextLen > 512)
            return false;
        // The stored length counts one byte after the text, which is left off: a length of 5 gives
        // the four characters of "NAME". A zero byte within the text means that this is no real
        // expression.
        std::string key(file.data() + off + 512 + keyAt, keyTextLen - 1u);
        if (key.find('\0') != std::string::npos)
            return false;
        def.keyExpression = key;
        def.forExpression.clear();
        if ((u8(off + 14) & 0x08) && forLen > 1 && size_t(forAt) + forLen <= 512)
            def.forExpression.assign(file.data() + off + 512 + forAt, forLen - 1u);
        return true;
    };

    // The directory's root leaf: names with the offsets of their headers.
    size_t root = le32(0);
    // The root offset comes from the damaged file itself, so alignment and range are tested before
    // anything is read there. The length at byte 12 must be 10, the size of the names rebuilt
    // below.
    if (root % 512 == 0 && root + 512 <= file.size() && (le16(root) & 2) && le16(12) == 10) {
        size_t count = le16(root + 2);
        uint32_t recMask = le32(root + 14);
        unsigned dupMask = u8(root + 18), trailMask = u8(root + 19);
        unsigned R = u8(root + 20), D = u8(root + 21), E = u8(root + 23);
        // Entries start 24 bytes into the page, which leaves 512 - 24 = 488 bytes for them, and an
        // entry of up to 8 bytes fits the 64-bit v.
        if (E >= 3 && E <= 8 && count * E <= 488) {
            std::vector<std::pair<uint32_t, std::string>> named; // header offset, tag name
            // Names are stored from the end of the page backwards while the entries grow forwards
            // from byte 24.
            size_t pos = 512;
            std::string prev(10, ' ');
            bool sound = true;
            for (size_t i = 0; i < count && sound; ++i) {
                // Assembles the entry with its lowest byte first. The header offset is taken with
                // recMask, the count of shared leading characters above R bits, and the count of
                // trailing blanks D bits higher.
                uint64_t v = 0;
                for (unsigned b = 0; b < E; ++b)
                    v |= uint64_t(u8(root + 24 + i * E + b)) << (8 * b);
                unsigned dup = unsigned(v >> R) & dupMask;
                unsigned trail = unsigned(v >> (R + D)) & trailMask;
                size_t stored = dup + trail <= 10 ? 10 - dup - trail : 0;
                // Refuses counts that exceed the name length of 10 and names that would reach down
                // into the entries.
                if (dup + trail > 10 || pos < 24 + count * E + stored) {
                    sound = false;
                    break;
                }
                pos -= stored;
                // Each name is built on the previous one. After "CITY", an entry with dup 4 and
                // trail 4 stores 10 - 4 - 4 = 2 characters, "NO", and becomes "CITYNO" with four
                // blanks, which trimRight() removes.
                prev = prev.substr(0, dup) + file.substr(root + pos, stored) + std::string(trail, ' ');
                named.push_back({uint32_t(v & recMask), std::string(trimRight(prev))});
            }
            // Creation order is header order.
            std::sort(named.begin(), named.end());
            // One header that cannot be read makes defs shorter than named, and the directory's
            // result is then dropped for the scan below, so no tag goes missing unnoticed.
            for (const auto& [off, nm] : named) {
                TagDef def;
                def.name = nm;
                if (sound && !nm.empty() && readHeader(off, def))
                    defs.push_back(def);
            }
            if (sound && !defs.empty() && defs.size() == named.size())
                return defs;
        }
    }

    // No readable directory: tag headers whose key is one field name are
    // named after it, as they usually are.
    defs.clear();
    // Headers start on multiples of 512, so the scan advances by that and tries any page whose
    // bytes pass the tests.
    for (size_t off = 1024; off + 1024 <= file.size(); off += 512) {
        if ((u8(off + 14) & 0xE0) != 0x60)
            continue;
        TagDef def;
        if (!readHeader(off, def))
            continue;
        const std::string& k = def.keyExpression;
        // The expression has to serve as the tag name too, hence the limit of 10 characters that
        // tagInfoFor() enforces.
        bool identifier = !k.empty() && k.size() <= 10 && std::isalpha(static_cast<unsigned char>(k[0]))
                          && std::all_of(k.begin(), k.end(), [](char c) {
                                 return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                             });
        // Gives up entirely on a key that cannot name its tag: an index rebuilt from the remaining
        // ones would lack this tag without any sign of it.
        if (!identifier)
            return {};
        def.name = upperAscii(k);
        defs.push_back(def);
        // Together with the loop's own step this passes over the full 1024 bytes, so the page of
        // expressions is not taken for another header.
        off += 512;
    }
    return defs;
}

} // namespace

} // namespace engine
