#include "engine/memo_file.h"

#include "engine/byte_io.h"
#include "engine/engine_error.h"

#include <vector>

namespace engine {

namespace {

constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint32_t kTextBlock = 1;
// The byte other xBase programs lock while they allocate memo blocks.
constexpr uint64_t kAllocationLockByte = 0;

uint32_t firstBlock(uint16_t blockSize) { return (kHeaderSize + blockSize - 1) / blockSize; }

uint64_t blocksFor(uint64_t length, uint16_t blockSize)
{
    return (kBlockHeaderSize + length + blockSize - 1) / blockSize;
}

EngineError memoError(const std::string& file, uint32_t block, const std::string& fault)
{
    return EngineError(file + ": memo block " + std::to_string(block) + " " + fault);
}

} // namespace

MemoFile MemoFile::create(const std::filesystem::path& path, uint16_t blockSize)
{
    if (blockSize == 0)
        throw EngineError(path.filename().string() + ": block size 0");
    MemoFile memo;
    memo.m_blockSize = blockSize;
    memo.m_nextFree = firstBlock(blockSize);
    memo.m_file = LockedFile::open(path, OpenMode::Exclusive, true);
    std::vector<unsigned char> header(kHeaderSize, 0);
    writeBE32(header.data(), memo.m_nextFree);
    writeBE16(header.data() + 6, blockSize);
    memo.m_file.writeAt(0, header.data(), header.size());
    return memo;
}

MemoFile MemoFile::open(const std::filesystem::path& path, OpenMode mode)
{
    MemoFile memo;
    memo.m_file = LockedFile::open(path, mode);
    const std::string file = memo.m_file.name();
    if (memo.m_file.size() < kHeaderSize)
        throw EngineError(file + ": header shorter than 512 bytes");
    unsigned char head[8];
    memo.m_file.readAt(0, head, sizeof head);
    memo.m_nextFree = readBE32(head);
    memo.m_blockSize = readBE16(head + 6);
    if (memo.m_blockSize == 0)
        throw EngineError(file + ": block size 0 in the header");
    if (memo.m_nextFree < firstBlock(memo.m_blockSize)) {
        throw EngineError(file + ": next free block " + std::to_string(memo.m_nextFree)
                          + " lies inside the header");
    }
    return memo;
}

std::string MemoFile::read(uint32_t block) const
{
    if (block == 0)
        return {};
    const std::string file = name();
    const uint64_t at = uint64_t(block) * m_blockSize;
    if (at < kHeaderSize)
        throw memoError(file, block, "lies inside the header");
    const uint64_t size = m_file.size();
    if (at + kBlockHeaderSize > size)
        throw memoError(file, block, "lies past the end of the file");
    unsigned char head[kBlockHeaderSize];
    m_file.readAt(at, head, sizeof head);
    const uint32_t type = readBE32(head);
    const uint32_t length = readBE32(head + 4);
    if (type != kTextBlock)
        throw memoError(file, block, "is not a text memo (block type " + std::to_string(type) + ")");
    if (at + kBlockHeaderSize + length > size)
        throw memoError(file, block, "runs past the end of the file");
    std::string data(length, '\0');
    m_file.readAt(at + kBlockHeaderSize, data.data(), length);
    return data;
}

uint32_t MemoFile::write(uint32_t oldBlock, std::string_view data)
{
    const std::string file = name();
    if (data.empty())
        return 0; // the old blocks are abandoned, as when a memo grows
    if (data.size() > 0xFFFFFFFFu - kBlockHeaderSize)
        throw EngineError(file + ": a memo of " + std::to_string(data.size()) + " bytes is too long");
    const uint64_t needed = blocksFor(data.size(), m_blockSize);

    std::vector<char> bytes(kBlockHeaderSize + data.size());
    writeBE32(reinterpret_cast<unsigned char*>(bytes.data()), kTextBlock);
    writeBE32(reinterpret_cast<unsigned char*>(bytes.data()) + 4, uint32_t(data.size()));
    std::copy(data.begin(), data.end(), bytes.begin() + kBlockHeaderSize);

    if (oldBlock != 0) {
        const uint64_t at = uint64_t(oldBlock) * m_blockSize;
        unsigned char head[kBlockHeaderSize];
        // Overwrite in place only a sound memo of our own kind that lies wholly
        // inside the file; a broken old pointer is left alone and the value
        // goes to new blocks.
        if (at >= kHeaderSize && at + kBlockHeaderSize <= m_file.size()
            && m_file.readSome(at, head, sizeof head) == sizeof head && readBE32(head) == kTextBlock) {
            const uint32_t oldLength = readBE32(head + 4);
            if (at + kBlockHeaderSize + oldLength <= m_file.size()
                && blocksFor(oldLength, m_blockSize) >= needed) {
                m_file.writeAt(at, bytes.data(), bytes.size());
                return oldBlock;
            }
        }
    }

    if (m_file.mode() == OpenMode::Exclusive)
        return append(bytes, needed);
    // Another program may have appended since we read the header: allocate
    // under the memo lock from the next free block the file holds now.
    m_file.lockByte(kAllocationLockByte);
    try {
        unsigned char next[4];
        m_file.readAt(0, next, sizeof next);
        if (readBE32(next) >= firstBlock(m_blockSize))
            m_nextFree = readBE32(next);
        const uint32_t block = append(bytes, needed);
        m_file.unlockByte(kAllocationLockByte);
        return block;
    } catch (...) {
        m_file.unlockByte(kAllocationLockByte);
        throw;
    }
}

uint32_t MemoFile::append(std::vector<char>& bytes, uint64_t needed)
{
    const std::string file = name();
    if (uint64_t(m_nextFree) + needed > 0xFFFFFFFFu)
        throw EngineError(file + ": the memo file is full");
    // Other writers leave the last block unpadded, so next free may lie up to
    // one block past the end; further out, the header is damaged, and writing
    // there would make a file of that size.
    const uint64_t end = m_file.size();
    if (uint64_t(m_nextFree) * m_blockSize > end + m_blockSize - 1 && m_nextFree > firstBlock(m_blockSize)) {
        throw EngineError(file + ": next free block " + std::to_string(m_nextFree)
                          + " lies past the end of the file");
    }
    const uint32_t block = m_nextFree;
    // Pad the last block so the file ends on a block boundary; the space up to
    // block * size, when the file was shorter, reads as zeros.
    bytes.resize(size_t(needed) * m_blockSize, '\0');
    m_file.writeAt(uint64_t(block) * m_blockSize, bytes.data(), bytes.size());
    m_nextFree = uint32_t(block + needed);
    unsigned char next[4];
    writeBE32(next, m_nextFree);
    m_file.writeAt(0, next, sizeof next);
    return block;
}

void MemoFile::clear()
{
    // A plain header: bytes 8..511 and a secondary header past 512 that other
    // writers keep would describe blocks that no longer exist.
    std::vector<unsigned char> header(kHeaderSize, 0);
    m_nextFree = firstBlock(m_blockSize);
    writeBE32(header.data(), m_nextFree);
    writeBE16(header.data() + 6, m_blockSize);
    m_file.truncate(kHeaderSize);
    m_file.writeAt(0, header.data(), header.size());
}

void MemoFile::sync() { m_file.sync(); }

} // namespace engine
