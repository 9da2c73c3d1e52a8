/*
 * Creates, opens and changes DBF tables: a header with field descriptors, followed by records of
 * fixed length. create() and open() set up the same state (field list, header and record length,
 * record count), from which the record methods compute file positions. An append writes the record
 * first and the header count second, and open() relies on that order when it finds more records
 * than the header counts. Count updates go through a shared mapping of the first header page, or
 * through the file when no mapping can be made.
 */
#include "engine/dbf_file.h"

#include "engine/byte_io.h"
#include "engine/engine_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/mman.h>

namespace engine {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr unsigned char kTerminator = 0x0D;
constexpr char kEndOfFile = 0x1A;
constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionMemo = 0xF5;
constexpr size_t kMaxFields = 255;
constexpr size_t kMemoWidth = 10;
// After the terminator a header may carry one pad byte and the 263-byte
// backlink of the newer format; anything longer disagrees with the fields.
constexpr size_t kMaxHeaderSlack = 1 + 263;
// The byte other xBase programs lock around an append in shared use.
constexpr uint64_t kHeaderLockByte = 0x7FFFFFFE;

EngineError corrupt(const std::string& file, const std::string& fault)
{
    return EngineError(file + ": " + fault);
}

std::string hexByte(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

// Passing here only means that the header layout can be read; open() is stricter about the version
// once it meets a memo field.
bool knownVersion(uint8_t v)
{
    switch (v) {
    case 0x03: case 0x83: case 0x8B: case 0xF5: case 0xFB: case 0x30: case 0x31: case 0x32:
        return true;
    default:
        return false;
    }
}

// Checks one field's type, width and decimals; `fault` names the problem.
bool checkField(const FieldDef& f, std::string& fault)
{
    const std::string field = "field " + f.name;
    switch (f.type) {
    case FieldType::Character:
        if (f.decimals != 0) {
            fault = field + " uses the decimals byte as a length extension, which is not supported";
            return false;
        }
        break;
    case FieldType::Numeric:
    case FieldType::Float:
        // Decimals need room for the point and at least one digit before it. Width 4 with 2
        // decimals just fits (9.99), while width 3 with 2 decimals is refused because 2 + 2 > 3.
        if (f.length > 20 || (f.decimals > 0 && f.decimals + 2 > f.length)) {
            fault = field + " has width " + std::to_string(f.length) + " with "
                + std::to_string(f.decimals) + " decimals, which no number fits";
            return false;
        }
        break;
    case FieldType::Logical:
        if (f.length != 1) {
            fault = field + " is a logical field of width " + std::to_string(f.length) + " (1 expected)";
            return false;
        }
        break;
    case FieldType::Date:
        if (f.length != 8) {
            fault = field + " is a date field of width " + std::to_string(f.length) + " (8 expected)";
            return false;
        }
        break;
    case FieldType::Memo:
        if (f.length != kMemoWidth) {
            fault = field + " is a memo field of width " + std::to_string(f.length)
                + " (10 expected); only text memo pointers are supported";
            return false;
        }
        break;
    default:
        fault = field + " has type '" + std::string(1, char(f.type)) + "', which is not supported";
        return false;
    }
    // Character and numeric fields of length 0 pass the switch above and are caught here. Together
    // with the deletion flag this makes a record at least 2 bytes long.
    if (f.length == 0) {
        fault = field + " has length 0";
        return false;
    }
    if (f.type != FieldType::Numeric && f.type != FieldType::Float && f.decimals != 0
        && f.type != FieldType::Character) {
        fault = field + " has decimals but is no number";
        return false;
    }
    return true;
}

bool knownType(char c)
{
    return c == 'C' || c == 'N' || c == 'F' || c == 'L' || c == 'D' || c == 'M';
}

void writeToday(unsigned char* p)
{
    // Appends write the date each time; the local date is worked out anew
    // at most once a second.
    thread_local std::time_t last = -1;
    // Kept per thread together with the time it was worked out for, so no lock is needed around
    // the cached date.
    thread_local unsigned char date[3];
    std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm local {};
        localtime_r(&now, &local);
        // The year is stored as one byte: 2024 becomes 124.
        date[0] = uint8_t(local.tm_year); // years since 1900
        date[1] = uint8_t(local.tm_mon + 1);
        date[2] = uint8_t(local.tm_mday);
        last = now;
    }
    std::memcpy(p, date, 3);
}

// Length of the header mapping; both munmap calls must use the same value as the mmap call.
constexpr size_t kHeaderPageSize = 4096;

} // namespace

// All checks on the fields run before the file is opened, so a bad field list throws without
// touching the disk. The field list is taken by value because names are changed to upper case and
// offsets filled in.
DbfFile DbfFile::create(const std::filesystem::path& path, std::vector<FieldDef> fields,
                        uint8_t languageDriver, bool structuralCdx)
{
    const std::string file = path.filename().string();
    if (fields.empty())
        throw corrupt(file, "a table needs at least one field");
    if (fields.size() > kMaxFields)
        throw corrupt(file, "a table holds at most 255 fields");
    bool memo = false;
    // Field data starts at 1 because byte 0 of each record is the deletion flag. At the end of the
    // loop the offset is therefore the full record length.
    uint32_t offset = 1;
    for (FieldDef& f : fields) {
        // The name has 11 bytes in the descriptor. At most 10 characters leave at least one zero
        // byte, at which open() stops reading.
        if (f.name.empty() || f.name.size() > 10)
            throw corrupt(file, "field name \"" + f.name + "\" must have 1 to 10 characters");
        for (char& c : f.name) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            if (!ok || (f.name[0] >= '0' && f.name[0] <= '9'))
                throw corrupt(file, "field name \"" + f.name + "\" is not a valid name");
        }
        if (!knownType(char(f.type))) {
            throw corrupt(file, "field " + f.name + " has type '" + std::string(1, char(f.type))
                                    + "', which is not supported");
        }
        std::string fault;
        if (!checkField(f, fault))
            throw corrupt(file, fault);
        // This limit holds for new tables only; checkField(), which open() shares, lets a
        // character field of 255 through.
        if (f.type == FieldType::Character && f.length > 254)
            throw corrupt(file, "field " + f.name + " is longer than 254 characters");
        f.offset = offset;
        offset += f.length;
        memo = memo || f.type == FieldType::Memo;
    }
    if (offset > 0xFFFF)
        throw corrupt(file, "records longer than 65535 bytes are not supported");

    DbfFile dbf;
    dbf.m_fields = std::move(fields);
    dbf.m_version = memo ? kVersionMemo : kVersionPlain;
    dbf.m_tableFlags = structuralCdx ? 0x01 : 0x00;
    dbf.m_languageDriver = languageDriver;
    // The last 1 is the terminator byte. Three fields give 32 + 3 * 32 + 1 = 129, and the first
    // record then starts at offset 129.
    dbf.m_headerLength = uint16_t(kHeaderSize + kDescriptorSize * dbf.m_fields.size() + 1);
    dbf.m_recordLength = uint16_t(offset);
    dbf.m_recordCount = 0;

    // One byte more than the header, for the end-of-file marker of the empty table. The zero fill
    // also supplies the padding of the names and the header bytes not set below.
    std::string bytes(dbf.m_headerLength + 1u, '\0');
    auto* h = reinterpret_cast<unsigned char*>(bytes.data());
    h[0] = dbf.m_version;
    writeToday(h + 1);
    writeLE32(h + 4, 0);
    writeLE16(h + 8, dbf.m_headerLength);
    writeLE16(h + 10, dbf.m_recordLength);
    h[28] = dbf.m_tableFlags;
    h[29] = dbf.m_languageDriver;
    for (size_t i = 0; i < dbf.m_fields.size(); ++i) {
        const FieldDef& f = dbf.m_fields[i];
        unsigned char* d = h + kHeaderSize + i * kDescriptorSize;
        for (size_t k = 0; k < f.name.size(); ++k)
            d[k] = uint8_t(f.name[k]);
        d[11] = uint8_t(f.type);
        writeLE32(d + 12, f.offset);
        d[16] = f.length;
        d[17] = f.decimals;
    }
    h[dbf.m_headerLength - 1] = kTerminator;
    h[dbf.m_headerLength] = uint8_t(kEndOfFile);

    dbf.m_file = LockedFile::open(path, OpenMode::Exclusive, true);
    dbf.m_file.writeAt(0, bytes.data(), bytes.size());
    return dbf;
}

// Checks the header against itself and against the file size before any record is read, and throws
// EngineError at the first contradiction. Only a record count that is too low or a torn last
// record is tolerated, and repaired when the mode is exclusive.
DbfFile DbfFile::open(const std::filesystem::path& path, OpenMode mode)
{
    DbfFile dbf;
    dbf.m_file = LockedFile::open(path, mode);
    const std::string file = dbf.m_file.name();
    const uint64_t size = dbf.m_file.size();

    if (size < kHeaderSize)
        throw corrupt(file, "header shorter than 32 bytes");
    unsigned char head[kHeaderSize];
    dbf.m_file.readAt(0, head, kHeaderSize);
    dbf.m_version = head[0];
    if (!knownVersion(dbf.m_version))
        throw corrupt(file, "version byte " + hexByte(dbf.m_version) + " is not a known table format");
    const uint32_t headerCount = readLE32(head + 4);
    dbf.m_headerLength = readLE16(head + 8);
    dbf.m_recordLength = readLE16(head + 10);
    dbf.m_tableFlags = head[28];
    dbf.m_languageDriver = head[29];

    // The smallest header is 32 + 32 + 1 = 65 bytes: the fixed part, one descriptor and the
    // terminator.
    if (dbf.m_headerLength < kHeaderSize + kDescriptorSize + 1)
        throw corrupt(file, "header length " + std::to_string(dbf.m_headerLength) + " leaves no room for a field");
    if (size < dbf.m_headerLength)
        throw corrupt(file, "the file ends inside the header (header length "
                                + std::to_string(dbf.m_headerLength) + ", file size " + std::to_string(size) + ")");
    std::string header(dbf.m_headerLength, '\0');
    dbf.m_file.readAt(0, header.data(), header.size());
    const auto* h = reinterpret_cast<const unsigned char*>(header.data());

    size_t pos = kHeaderSize;
    uint32_t offset = 1;
    // Stops at the terminator or at the end of the header; the check after the loop tells the two
    // apart. With a header length of 97, descriptors start at 32 and 64 and the terminator is
    // expected at 96.
    while (pos < header.size() && h[pos] != kTerminator) {
        if (pos + kDescriptorSize > header.size()) {
            throw corrupt(file, "header length " + std::to_string(dbf.m_headerLength)
                                    + " cuts field descriptor " + std::to_string(dbf.m_fields.size() + 1));
        }
        if (dbf.m_fields.size() == kMaxFields)
            throw corrupt(file, "more than 255 field descriptors");
        const unsigned char* d = h + pos;
        FieldDef f;
        // Reads up to 11 bytes, so a name that fills its space without a zero byte does not run on
        // into the type byte.
        for (size_t k = 0; k < 11 && d[k] != 0; ++k)
            f.name += char(d[k]);
        if (f.name.empty())
            throw corrupt(file, "field descriptor " + std::to_string(dbf.m_fields.size() + 1) + " has no name");
        f.type = FieldType(d[11]);
        f.length = d[16];
        f.decimals = d[17];
        // The offset is summed from the field lengths; the one stored in the descriptor is not
        // used. The comparison with the record length below confirms the sum.
        f.offset = offset;
        if (!knownType(char(d[11]))) {
            throw corrupt(file, "field " + f.name + " has type '" + std::string(1, char(d[11]))
                                    + "', which is not supported");
        }
        std::string fault;
        if (!checkField(f, fault))
            throw corrupt(file, fault);
        // Of the version bytes accepted above, only this one goes with memo fields here. Tables of
        // the other versions open as long as they have none.
        if (f.type == FieldType::Memo && dbf.m_version != kVersionMemo) {
            throw corrupt(file, "memo field " + f.name + " in a table of version " + hexByte(dbf.m_version)
                                    + ", which keeps no FPT memo file");
        }
        offset += f.length;
        dbf.m_fields.push_back(std::move(f));
        pos += kDescriptorSize;
    }
    if (pos >= header.size())
        throw corrupt(file, "the field descriptors have no terminator within the header length "
                                + std::to_string(dbf.m_headerLength));
    if (dbf.m_fields.empty())
        throw corrupt(file, "the table has no fields");
    if (header.size() > pos + 1 + kMaxHeaderSlack) {
        throw corrupt(file, "header length " + std::to_string(dbf.m_headerLength) + " disagrees with the "
                                + std::to_string(dbf.m_fields.size()) + " field descriptors");
    }
    // Fields of width 10 and 8 need a record length of 1 + 10 + 8 = 19. The match also guarantees
    // that the divisions by the record length below never divide by zero.
    if (offset != dbf.m_recordLength) {
        throw corrupt(file, "record length " + std::to_string(dbf.m_recordLength)
                                + " disagrees with the fields (" + std::to_string(offset) + ")");
    }

    const uint64_t dataBytes = size - dbf.m_headerLength;
    const uint64_t fileCount64 = dataBytes / dbf.m_recordLength;
    const uint32_t fileCount = fileCount64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(fileCount64);
    // Bytes behind the last whole record. With a header of 129 bytes, records of 20 and a file of
    // 190, there are 61 data bytes: 3 records and a tail of 1.
    const uint64_t tail = dataBytes - uint64_t(fileCount) * dbf.m_recordLength;
    if (headerCount > fileCount) {
        // Records are missing, not half-appended: that is data loss, and
        // trusting the file size would make it permanent on the next write.
        throw corrupt(file, "the header counts " + std::to_string(headerCount) + " records but the file holds only "
                                + std::to_string(fileCount));
    }
    dbf.m_recordCount = fileCount;
    // A single byte left over is taken to be the end-of-file marker, and a tail of 0 is a file
    // without one. Neither counts as damage.
    const bool tornTail = tail > 1;
    if (headerCount != fileCount || tornTail) {
        // An interrupted append: records written after the last count update,
        // or a record cut short. Keep every whole record.
        std::string note = file + ":";
        if (headerCount != fileCount) {
            note += " the header counted " + std::to_string(headerCount) + " records, the file holds "
                + std::to_string(fileCount) + ";";
        }
        if (tornTail)
            note += " a torn last record of " + std::to_string(tail) + " bytes was dropped;";
        // Only an exclusive opener may write the repair: in shared use the extra bytes can belong
        // to an append that another program is just making. Either way this object works with the
        // count taken from the file size.
        if (mode == OpenMode::Exclusive) {
            const uint64_t end = dbf.m_headerLength + uint64_t(fileCount) * dbf.m_recordLength;
            if (tornTail)
                dbf.m_file.truncate(end);
            // Writes m_recordCount, which must already hold the count from the file at this point.
            dbf.writeHeaderCount();
            dbf.m_file.writeAt(end, &kEndOfFile, 1);
            note += " the file was repaired";
        } else {
            note += " the file was left as it is (shared use)";
        }
        dbf.m_repairNote = std::move(note);
    }
    return dbf;
}

bool DbfFile::hasMemoFields() const
{
    for (const FieldDef& f : m_fields) {
        if (f.type == FieldType::Memo)
            return true;
    }
    return false;
}

// Compares without regard to ASCII case on both sides, because open() keeps names as the file
// spells them. The first match wins; -1 means there is no such field.
int DbfFile::fieldIndex(std::string_view name) const
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const std::string& n = m_fields[i].name;
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < n.size() && same; ++k)
            same = lower(n[k]) == lower(name[k]);
        if (same)
            return int(i);
    }
    return -1;
}

// Changes bit 0 of the flags byte and keeps the other bits. The member is updated after the write,
// so it still matches the file if the write throws.
void DbfFile::setStructuralCdx(bool on)
{
    uint8_t flags = on ? uint8_t(m_tableFlags | 0x01) : uint8_t(m_tableFlags & ~0x01);
    if (flags == m_tableFlags)
        return;
    m_file.writeAt(28, &flags, 1);
    m_tableFlags = flags;
}

std::string DbfFile::readRecord(uint32_t recno) const
{
    std::string raw(m_recordLength, '\0');
    readRecord(recno, raw.data());
    return raw;
}

void DbfFile::readRecord(uint32_t recno, char* buffer) const { readRecords(recno, 1, buffer); }

// Reads consecutive records with one file read. The buffer must hold count * record length bytes.
// A count of 0 returns before the range check, whatever the first number is.
void DbfFile::readRecords(uint32_t first, uint32_t count, char* buffer) const
{
    if (count == 0)
        return;
    // The order of the tests matters: once first is known to lie in 1..m_recordCount, the unsigned
    // subtraction cannot wrap. With 10 records and first = 8, at most 10 - 8 + 1 = 3 can be read.
    if (first == 0 || first > m_recordCount || count > m_recordCount - first + 1) {
        throw EngineError(name() + ": record " + std::to_string(first == 0 ? 0 : first + count - 1)
                          + " is out of range (" + std::to_string(m_recordCount) + " records)");
    }
    // Record numbers start at 1, hence the minus 1. The 64-bit cast keeps the product from
    // overflowing in tables larger than 4 GB.
    m_file.readAt(m_headerLength + uint64_t(first - 1) * m_recordLength, buffer,
                  size_t(count) * m_recordLength);
}

// Overwrites an existing record in place, deletion flag included. The header count and date stay
// untouched, and a number past the end is refused rather than extending the table.
void DbfFile::writeRecord(uint32_t recno, std::string_view raw)
{
    if (recno == 0 || recno > m_recordCount)
        throw EngineError(name() + ": record " + std::to_string(recno) + " is out of range ("
                          + std::to_string(m_recordCount) + " records)");
    if (raw.size() != m_recordLength)
        throw EngineError(name() + ": a record of " + std::to_string(raw.size()) + " bytes does not fit records of "
                          + std::to_string(m_recordLength));
    m_file.writeAt(m_headerLength + uint64_t(recno - 1) * m_recordLength, raw.data(), raw.size());
}

// Returns the number of the new record. In shared use the number is only settled under the lock,
// so a caller cannot work it out beforehand from the record count.
uint32_t DbfFile::appendRecord(std::string_view raw)
{
    if (raw.size() != m_recordLength)
        throw EngineError(name() + ": a record of " + std::to_string(raw.size()) + " bytes does not fit records of "
                          + std::to_string(m_recordLength));
    if (m_file.mode() == OpenMode::Exclusive)
        return appendAt(raw);
    // Another program may have appended since we looked: take the header lock
    // and append after the records the file holds now.
    m_file.lockByte(kHeaderLockByte);
    try {
        // Under the lock no append is half done but a crashed one; as on open,
        // the whole records in the file count, and a torn one is overwritten.
        const uint64_t size = m_file.size();
        // The comparison keeps the unsigned subtraction from wrapping when the file is no longer
        // than its header; such a file counts as having 0 records.
        const uint64_t inFile = size > m_headerLength ? (size - m_headerLength) / m_recordLength : 0;
        m_recordCount = uint32_t(std::min<uint64_t>(inFile, 0xFFFFFFFFu));
        uint32_t recno = appendAt(raw);
        m_file.unlockByte(kHeaderLockByte);
        return recno;
    } catch (...) {
        // Released on failure as well, since otherwise the byte would stay locked and hold up
        // other programs that want to append.
        m_file.unlockByte(kHeaderLockByte);
        throw;
    }
}

// Appends behind m_recordCount records without locking; in shared use the caller must hold the
// header lock and have refreshed the count.
uint32_t DbfFile::appendAt(std::string_view raw)
{
    if (m_recordCount == 0xFFFFFFFFu)
        throw EngineError(name() + ": the table is full");
    // This is where the old end-of-file marker stands, so the new record overwrites it and brings
    // a new marker along.
    const uint64_t at = m_headerLength + uint64_t(m_recordCount) * m_recordLength;
    // The record and the end-of-file marker behind it in one write, then the
    // count: killed in between, the file holds one whole record more than
    // its header says, which open() repairs.
    thread_local std::string buffer;
    buffer.assign(raw);
    buffer += kEndOfFile;
    m_file.writeAt(at, buffer.data(), buffer.size());
    ++m_recordCount;
    writeHeaderCount();
    return m_recordCount;
}

// Keeps the first records up to the given count. The lower count is written before the file is
// cut: stopped in between, the file holds more records than the header says, which open() accepts.
// The other order would leave a count that is too high, which open() refuses.
void DbfFile::truncate(uint32_t count)
{
    if (count > m_recordCount)
        throw EngineError(name() + ": cannot keep " + std::to_string(count) + " of "
                          + std::to_string(m_recordCount) + " records");
    const uint64_t end = m_headerLength + uint64_t(count) * m_recordLength;
    m_recordCount = count;
    writeHeaderCount();
    m_file.truncate(end);
    // The cut removed the old marker along with the records, so a new one goes behind the last
    // record kept.
    m_file.writeAt(end, &kEndOfFile, 1);
}

std::string DbfFile::blankRecord() const { return std::string(m_recordLength, ' '); }

void DbfFile::sync() { m_file.sync(); }

// Rewrites only the date and the record count (bytes 1..7); every other header
// byte, known or not, stays as the file has it.
void DbfFile::writeHeaderCount()
{
    unsigned char bytes[7];
    writeToday(bytes);
    writeLE32(bytes + 3, m_recordCount);
    // Storing into the mapping saves a system call on each append. The page starts at file offset
    // 0, so page + 1 is the same place as offset 1 in the write below.
    if (unsigned char* page = m_headerPage.bytes(m_file.descriptor())) {
        std::memcpy(page + 1, bytes, sizeof bytes);
        return;
    }
    m_file.writeAt(1, bytes, sizeof bytes);
}

// Takes over the mapping and clears the source pointer, so that each mapping is unmapped once. A
// mapping already held here is released first.
DbfFile::HeaderPage& DbfFile::HeaderPage::operator=(HeaderPage&& o) noexcept
{
    if (this != &o) {
        if (m_bytes)
            ::munmap(m_bytes, kHeaderPageSize);
        m_bytes = o.m_bytes;
        m_failed = o.m_failed;
        o.m_bytes = nullptr;
    }
    return *this;
}

DbfFile::HeaderPage::~HeaderPage()
{
    if (m_bytes)
        ::munmap(m_bytes, kHeaderPageSize);
}

// The header is at least 32 bytes long, so the count bytes lie inside the
// file and inside its first page; a file that cannot be mapped is written
// through its descriptor instead.
unsigned char* DbfFile::HeaderPage::bytes(int descriptor)
{
    // Maps on first use and then returns the same pointer. A failed attempt is remembered and not
    // repeated for each append; the caller gets null and falls back to an ordinary write.
    if (m_bytes || m_failed || descriptor < 0)
        return m_bytes;
    // MAP_SHARED makes the stores reach the file and the other programs that have it open; a
    // private mapping would keep them in this process.
    void* p = ::mmap(nullptr, kHeaderPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (p == MAP_FAILED) {
        m_failed = true;
        return nullptr;
    }
    m_bytes = static_cast<unsigned char*>(p);
    return m_bytes;
}

} // namespace engine
