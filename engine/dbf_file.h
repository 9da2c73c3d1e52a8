#pragma once
// A DBF table file: header, field descriptors, fixed-length records with their
// deletion flag, the record count and the end-of-file marker. FoxPro 2.x
// layout: version 0xF5 with a memo file, 0x03 without. Reads C N F L D M
// fields, writes C N M (and L D F); refuses other field types.
//
// Every write leaves the file consistent when the call returns: an append
// writes the record, then the record count, then the end-of-file marker.
#include "engine/file_lock.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class FieldType : char {
    Character = 'C',
    Numeric = 'N',
    Float = 'F',
    Logical = 'L',
    Date = 'D',
    Memo = 'M',
};

struct FieldDef {
    std::string name;   // upper case ASCII, at most 10 characters
    FieldType type = FieldType::Character;
    uint8_t length = 0; // bytes in the record
    uint8_t decimals = 0;
    uint32_t offset = 0; // place in the record (1 = first byte after the deletion flag); computed
};

class DbfFile {
public:
    DbfFile() = default;
    DbfFile(DbfFile&&) noexcept = default;
    DbfFile& operator=(DbfFile&&) noexcept = default;

    // Creates a new, empty table file; fails when the file exists. The version
    // byte is 0xF5 when a field is a memo, else 0x03.
    static DbfFile create(const std::filesystem::path& path, std::vector<FieldDef> fields,
                          uint8_t languageDriver, bool structuralCdx);
    // Opens and validates the header. Throws EngineError naming the file and the
    // fault for a damaged header. A record count that disagrees with the file
    // size is repaired from the size (written back when `mode` is exclusive) and
    // reported through repairNote(); the file is never written when it could not
    // be read.
    static DbfFile open(const std::filesystem::path& path, OpenMode mode);

    const std::filesystem::path& path() const { return m_file.path(); }
    std::string name() const { return m_file.name(); }
    OpenMode mode() const { return m_file.mode(); }
    uint8_t version() const { return m_version; }
    bool hasMemoFields() const;
    const std::vector<FieldDef>& fields() const { return m_fields; }
    // Index of the field of that name (ASCII case-blind), or -1.
    int fieldIndex(std::string_view name) const;
    uint16_t headerLength() const { return m_headerLength; }
    uint16_t recordLength() const { return m_recordLength; }
    uint32_t recordCount() const { return m_recordCount; }
    uint8_t languageDriver() const { return m_languageDriver; }
    bool structuralCdx() const { return m_tableFlags & 0x01; }
    void setStructuralCdx(bool on);
    // Empty when the header was sound; otherwise what was repaired on open.
    const std::string& repairNote() const { return m_repairNote; }

    // Record `recno` (1-based, <= recordCount()) as raw bytes, deletion flag
    // first; recordLength() bytes.
    std::string readRecord(uint32_t recno) const;
    void readRecord(uint32_t recno, char* buffer) const;
    // Reads records [first, first+count) into buffer in one read.
    void readRecords(uint32_t first, uint32_t count, char* buffer) const;
    void writeRecord(uint32_t recno, std::string_view raw);
    // Appends a record; returns its record number. In shared use it holds the
    // header lock of other xBase programs meanwhile and appends after the
    // records the file holds then, which recordCount() reflects afterwards.
    uint32_t appendRecord(std::string_view raw);
    // Keeps the first `count` records; rewrites the count and the EOF marker.
    void truncate(uint32_t count);
    // A record of this table with every field empty (spaces) and not deleted.
    std::string blankRecord() const;
    // Flush to stable storage (used by pack and zap before they truncate).
    void sync();

private:
    // The first page of the file, mapped shared, for the record count that
    // every append rewrites: a small write into the middle of a large cached
    // file costs microseconds as a system call, nothing through the mapping.
    class HeaderPage {
    public:
        HeaderPage() = default;
        HeaderPage(HeaderPage&& o) noexcept : m_bytes(o.m_bytes), m_failed(o.m_failed) { o.m_bytes = nullptr; }
        HeaderPage& operator=(HeaderPage&& o) noexcept;
        ~HeaderPage();
        // Bytes of the first page, or nullptr when it cannot be mapped.
        unsigned char* bytes(int descriptor);
    private:
        unsigned char* m_bytes = nullptr;
        bool m_failed = false;
    };
    void writeHeaderCount();
    uint32_t appendAt(std::string_view raw);
    LockedFile m_file;
    HeaderPage m_headerPage;
    std::vector<FieldDef> m_fields;
    uint8_t m_version = 0x03;
    uint8_t m_tableFlags = 0;
    uint8_t m_languageDriver = 0;
    uint16_t m_headerLength = 0;
    uint16_t m_recordLength = 0;
    uint32_t m_recordCount = 0;
    std::string m_repairNote;
};

} // namespace engine
