/*
 * Owns one descriptor together with an advisory lock on a byte range of the file, and moves bytes
 * at explicit offsets. open() either returns an object that holds both, or closes the descriptor
 * and throws; the lock then lasts until close(), destruction or assignment over the object.
 * Transfers use pread and pwrite, so there is no shared file position to keep, and their loops
 * resume after signals and partial transfers. Failed system calls surface as EngineError with the
 * file's name.
 */
#include "engine/file_lock.h"

#include "engine/engine_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// See the header: exclusive covers the record, header and whole-file lock
// bytes of the xBase locking scheme and our own open byte; shared takes only
// the open byte, so shared writers (ours or others) keep their record and
// header locks.
constexpr off_t kExclusiveStart = 0x77FFFFFF;
// 0x77FFFFFF + 0x08000001 - 1 = 0x7FFFFFFF, so the range ends on kOpenByte. That shared byte is
// what makes an exclusive and a shared opener exclude one another.
constexpr off_t kExclusiveLength = 0x08000001; // through 0x7FFFFFFF
constexpr off_t kOpenByte = 0x7FFFFFFF;

EngineError ioError(const std::filesystem::path& path, const std::string& what, int err)
{
    return EngineError(path.filename().string() + ": " + what + ": " + std::strerror(err));
}

} // namespace

LockedFile LockedFile::open(const std::filesystem::path& path, OpenMode mode, bool create)
{
    int flags = O_RDWR | O_CLOEXEC;
    if (create)
        flags |= O_CREAT | O_EXCL;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, since building the strings below may change errno.
        int err = errno;
        std::string name = path.filename().string();
        if (err == EEXIST)
            throw EngineError(name + ": the file already exists");
        if (err == ENOENT)
            throw EngineError(name + ": the file does not exist");
        throw ioError(path, "cannot open the file", err);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EngineError(path.filename().string() + ": not a regular file");
    }

    // The zeroed struct also leaves l_pid at 0, which open-file-description locks require.
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    if (mode == OpenMode::Exclusive) {
        lock.l_type = F_WRLCK;
        lock.l_start = kExclusiveStart;
        lock.l_len = kExclusiveLength;
    } else {
        lock.l_type = F_RDLCK;
        lock.l_start = kOpenByte;
        lock.l_len = 1;
    }
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        int err = errno;
        ::close(fd);
        // O_EXCL proves that this call made the file, so a refused lock removes only its own empty
        // file.
        if (create)
            ::unlink(path.c_str());
        if (err == EAGAIN || err == EACCES)
            throw EngineError(path.filename().string() + ": the file is in use by another program");
        throw ioError(path, "cannot lock the file", err);
    }

    LockedFile file;
    file.m_fd = fd;
    file.m_path = path;
    file.m_mode = mode;
    return file;
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_mode(other.m_mode)
{
    other.m_fd = -1;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept
{
    if (this != &other) {
        // Releases the file and lock held so far; overwriting m_fd without this would leak both.
        close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_mode = other.m_mode;
        other.m_fd = -1;
    }
    return *this;
}

LockedFile::~LockedFile() { close(); }

void LockedFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // the lock belongs to this open file description and goes with it
        m_fd = -1;
    }
}

uint64_t LockedFile::size() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw ioError(m_path, "cannot read the file size", errno);
    return uint64_t(st.st_size);
}

size_t LockedFile::readSome(uint64_t offset, void* buffer, size_t n) const
{
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(m_fd, out + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw ioError(m_path, "read failed at offset " + std::to_string(offset + done), errno);
        }
        // End of file ends the loop with a short count, which readAt() turns into an error. Ten
        // bytes asked at offset 95 of a 100-byte file give 5 here, and readAt() then names offset
        // 100.
        if (got == 0)
            break;
        done += size_t(got);
    }
    return done;
}

void LockedFile::readAt(uint64_t offset, void* buffer, size_t n) const
{
    size_t got = readSome(offset, buffer, n);
    if (got != n)
        throw EngineError(name() + ": unexpected end of file at offset " + std::to_string(offset + got));
}

void LockedFile::writeAt(uint64_t offset, const void* buffer, size_t n)
{
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(m_fd, in + done, n - done, off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw ioError(m_path, "write failed at offset " + std::to_string(offset + done), errno);
        }
        // A partial write moves on by what was accepted, and the next round writes the rest.
        done += size_t(put);
    }
}

void LockedFile::truncate(uint64_t size)
{
    while (::ftruncate(m_fd, off_t(size)) != 0) {
        if (errno != EINTR)
            throw ioError(m_path, "cannot change the file size", errno);
    }
}

void LockedFile::sync()
{
    if (::fdatasync(m_fd) != 0)
        throw ioError(m_path, "cannot flush the file", errno);
}

} // namespace engine
