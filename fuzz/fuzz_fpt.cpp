// Opens the input as a memo file, reads a memo at every block and rewrites a
// few of them.
#include "engine/engine_error.h"
#include "fuzz_input.h"
#include "engine/memo_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = fuzz::writeInput("fpt", data, size);
    if (path.empty())
        return 0;
    try {
        engine::MemoFile memo = engine::MemoFile::open(path, engine::OpenMode::Exclusive);
        const uint64_t blocks = size / memo.blockSize() + 2;
        for (uint64_t b = 0; b < blocks && b < 2048; ++b) {
            try {
                memo.read(uint32_t(b));
            } catch (const engine::EngineError&) {
            }
        }
        // Rewrites: in place, grown, emptied, and into a block read as broken.
        for (uint32_t b : {memo.nextFreeBlock() - 1, uint32_t(1), uint32_t(8), uint32_t(16)}) {
            try {
                std::string old = memo.read(b);
                const uint32_t at = memo.write(b, old.substr(0, old.size() / 2));
                memo.write(at, old + old + "x");
            } catch (const engine::EngineError&) {
                memo.write(b, "replacement");
            }
        }
    } catch (const engine::EngineError&) {
    }
    return 0;
}
