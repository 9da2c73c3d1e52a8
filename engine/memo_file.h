#pragma once
// An FPT memo file: a 512-byte header (next free block u32be at 0, block size
// u16be at 6) and length-counted blocks (type u32be, length u32be, data).
// New memos go to the next free block; a rewritten memo that still fits its old
// blocks stays in place, otherwise it moves to new blocks; an empty memo has no
// block at all. Only header bytes 0..3 are rewritten by write(); clear() puts
// back a plain 512-byte header.
#include "engine/file_lock.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class MemoFile {
public:
    MemoFile() = default;
    MemoFile(MemoFile&&) noexcept = default;
    MemoFile& operator=(MemoFile&&) noexcept = default;

    // Creates a new memo file with the given block size (64 by default).
    static MemoFile create(const std::filesystem::path& path, uint16_t blockSize = 64);
    // Opens and checks the header; throws EngineError naming the file and fault.
    static MemoFile open(const std::filesystem::path& path, OpenMode mode);

    bool isOpen() const { return m_file.isOpen(); }
    std::string name() const { return m_file.name(); }
    uint16_t blockSize() const { return m_blockSize; }
    uint32_t nextFreeBlock() const { return m_nextFree; }

    // The raw bytes of the memo at `block`; empty for block 0. Throws EngineError
    // ("urls.FPT: memo block 41 runs past the end of the file", "... lies past
    // the end of the file", "... lies inside the header") for a bad reference.
    std::string read(uint32_t block) const;
    // Writes `data` as the new value of a memo that was at `oldBlock` (0 = none)
    // and returns the block it now starts at (0 for empty data). In shared use
    // new blocks are allocated under the allocation lock of other xBase
    // programs, from the next free block the file holds at that moment.
    uint32_t write(uint32_t oldBlock, std::string_view data);
    // Empties the file back to a plain header with this block size (zap, pack
    // rewrite); foreign bookkeeping in the header goes with the blocks.
    void clear();
    void sync();

private:
    uint32_t append(std::vector<char>& bytes, uint64_t blocks);
    LockedFile m_file;
    uint16_t m_blockSize = 64;
    uint32_t m_nextFree = 8;
};

} // namespace engine
