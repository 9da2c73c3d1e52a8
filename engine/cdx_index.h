#pragma once
// A CDX compound index file: the tag directory at offset 0 and one compact
// B+-tree per tag, 512-byte pages, keys in machine (byte) order, equal keys in
// record-number order. Byte layouts: ../../shared/formats/xbase.md, section 3.
//
// insert() and remove() change one tag's tree in place (a few page writes,
// O(log n)) and bump the change counter. Pages are changed through a shared
// mapping of the file, so each completed call is in the page cache and
// survives the end of the process; sync() puts it on the disk. In shared mode
// the change counter is written with every change, for the other openers; in
// exclusive mode, where there are none, with the next header write, at sync()
// or at close. The file is opened through LockedFile with the caller's mode
// (the table's). rebuild() writes a whole new file next
// to the old one and renames it over, so a crash leaves either the old or the
// new index. Damaged files (pointers outside the file, sibling or child loops,
// counts that do not fit a node, a directory naming a missing tag) raise
// EngineError naming the file and the fault, never crash or hang.
#include "engine/file_lock.h"
#include "engine/index_key.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct TagInfo {
    std::string name;          // upper case, at most 10 characters
    std::string keyExpression; // as stored in the file
    std::string forExpression; // empty when the tag has no FOR condition
    uint16_t keyLength = 0;
    KeyType keyType = KeyType::Character;
    bool unique = false;
    bool descending = false;
};

// Entries of one tag for rebuild(): keys of keyLength bytes each, back to back,
// sorted by (key bytes, record number).
struct TagEntries {
    TagInfo info;
    std::string keys;
    std::vector<uint32_t> recnos;
};

class CdxIndex {
public:
    CdxIndex();
    ~CdxIndex();
    CdxIndex(CdxIndex&&) noexcept;
    CdxIndex& operator=(CdxIndex&&) noexcept;

    // Opens an existing file and reads its directory and tag headers.
    static CdxIndex open(const std::filesystem::path& path, OpenMode mode);
    // Writes a new file (replacing any file of that name) holding these tags.
    static CdxIndex create(const std::filesystem::path& path, const std::vector<TagEntries>& tags,
                           OpenMode mode = OpenMode::Exclusive);

    const std::filesystem::path& path() const;
    std::string name() const;
    // Tags in the order of their header offsets (creation order).
    const std::vector<TagInfo>& tags() const;
    // Index of the tag of that name (ASCII case-blind), or -1.
    int tagIndex(std::string_view name) const;
    // The file does not say whether a tag's keys are character or numeric (it
    // decides the pad byte, 0x20 or 0x00). open() guesses numeric for an 8-byte
    // key whose expression is a single name; a caller that knows the type of
    // the key expression sets it here. create() and rebuild() take it from
    // TagInfo.
    void setKeyType(int tag, KeyType type);
    // Index page size: always 512 for CDX.
    uint16_t pageSize() const { return 512; }

    // Replaces every tag by the given ones (see TagEntries), atomically.
    void rebuild(const std::vector<TagEntries>& tags);

    // One entry of a tag; the key must be keyLength bytes. An entry already
    // there is left alone. Unique and FOR tags are the caller's business: it
    // decides which records belong in the tag.
    void insert(int tag, std::string_view key, uint32_t recno);
    // Removes the entry (key, recno); returns false when it is not there.
    bool remove(int tag, std::string_view key, uint32_t recno);

    // Reading a tag in stored (ascending) key order, also for descending tags,
    // whose callers walk it backwards. A cursor is invalidated by any insert,
    // remove or rebuild of its index; re-seek after a write.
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
        // Stands on the first entry whose (key, recno) >= (key, recno); with a
        // key shorter than keyLength only that prefix is compared.
        bool seek(std::string_view key, uint32_t recno = 0);
        bool valid() const;
        std::string_view key() const;
        uint32_t recno() const;
        struct State;
    private:
        friend class CdxIndex;
        std::unique_ptr<State> m_state;
    };
    Cursor cursor(int tag) const;

    // Walks every page of every tag and returns each fault found (empty when sound).
    std::vector<std::string> check() const;
    void sync();

    struct Impl;
private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace engine
