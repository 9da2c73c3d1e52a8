#pragma once
// An open file with its OS lock. One descriptor per file per process: POSIX
// record locks vanish when any descriptor of the file is closed, so the engine
// opens each file once and uses open-file-description locks (F_OFD_SETLK),
// which also keep two openers inside one process apart.
//
// Lock ranges. Other xBase programs lock single bytes below 0x7FFFFFFF: record
// n at 0x7FFFFFFE - n, the header/append byte at 0x7FFFFFFE, the whole file
// (FLOCK) as 0x77FFFFFF length 0x07FFFFFF, a CDX at 0x7FFFFFFE, an FPT at 0.
// - Exclusive: a write lock on 0x77FFFFFF..0x7FFFFFFF. It covers every record,
//   header and FLOCK byte, so another program can neither lock a record nor
//   append while we hold the file, and it covers the open byte below.
// - Shared: a read lock on the open byte 0x7FFFFFFF only. It conflicts with an
//   exclusive opener and admits other shared openers, and leaves the record and
//   header bytes free, so shared writers (ours or another program's) still take
//   their own record and header locks. A read lock over the FLOCK range would
//   make every other program's record lock fail.
// lockByte() takes such a single-byte lock (the header byte around a shared
// append); it is meant for shared use only, since inside the exclusive range a
// lock on this descriptor would replace part of the open lock.
#include <cstdint>
#include <filesystem>
#include <string>

namespace engine {

enum class OpenMode { Exclusive, Shared };

class LockedFile {
public:
    LockedFile() = default;
    // Opens for reading and writing and takes the lock of `mode` on the table
    // lock range (exclusive: write lock; shared: read lock). A refused lock
    // throws EngineError "<file>: the file is in use by another program".
    // `create` makes a new file and fails when it exists.
    static LockedFile open(const std::filesystem::path& path, OpenMode mode, bool create = false);
    LockedFile(LockedFile&&) noexcept;
    LockedFile& operator=(LockedFile&&) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    bool isOpen() const { return m_fd >= 0; }
    const std::filesystem::path& path() const { return m_path; }
    std::string name() const { return m_path.filename().string(); }
    OpenMode mode() const { return m_mode; }
    // The descriptor, for operations this class does not offer (mmap); -1
    // when closed. Never close it or lock through it.
    int descriptor() const { return m_fd; }

    uint64_t size() const;
    // Reads exactly n bytes at offset or throws EngineError naming the file
    // ("<file>: unexpected end of file at offset X").
    void readAt(uint64_t offset, void* buffer, size_t n) const;
    // Reads up to n bytes; returns the count read.
    size_t readSome(uint64_t offset, void* buffer, size_t n) const;
    void writeAt(uint64_t offset, const void* buffer, size_t n);
    // Waits for and takes a write lock on one byte; unlockByte() releases it.
    void lockByte(uint64_t offset);
    void unlockByte(uint64_t offset);
    void truncate(uint64_t size);
    void sync();
    void close();

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    OpenMode m_mode = OpenMode::Exclusive;
};

} // namespace engine
