#pragma once
// An open file with its OS lock. One descriptor per file per process: POSIX
// record locks vanish when any descriptor of the file is closed, so the engine
// opens each file once and uses open-file-description locks (F_OFD_SETLK),
// which also keep two openers inside one process apart.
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

    uint64_t size() const;
    // Reads exactly n bytes at offset or throws EngineError naming the file
    // ("<file>: unexpected end of file at offset X").
    void readAt(uint64_t offset, void* buffer, size_t n) const;
    // Reads up to n bytes; returns the count read.
    size_t readSome(uint64_t offset, void* buffer, size_t n) const;
    void writeAt(uint64_t offset, const void* buffer, size_t n);
    void truncate(uint64_t size);
    void sync();
    void close();

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    OpenMode m_mode = OpenMode::Exclusive;
};

} // namespace engine
