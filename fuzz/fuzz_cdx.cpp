// Opens arbitrary bytes as a compound index, walks every tag both ways, runs
// check() and a few writes. Any fault must be an EngineError.
#include "engine/cdx_index.h"
#include "engine/engine_error.h"
#include "fuzz_input.h"
#include "engine/index_key.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Writes the input to a file, opens it as an index and works through the tags twice: first cursor
// walks and seeks under both key types, then one insert and remove per tag, with a check after
// each pass. The inner try blocks keep an EngineError in one tag from ending the work on the
// others, while the outer one ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = fuzz::writeInput("cdx", data, size);
    if (path.empty())
        return 0;
    try {
        engine::CdxIndex index = engine::CdxIndex::open(path, engine::OpenMode::Exclusive);
        for (size_t t = 0; t < index.tags().size(); ++t) {
            const int tag = int(t);
            for (engine::KeyType type : {engine::KeyType::Character, engine::KeyType::Numeric}) {
                index.setKeyType(tag, type);
                try {
                    engine::CdxIndex::Cursor c = index.cursor(tag);
                    for (bool ok = c.first(); ok; ok = c.next())
                        (void)c.key();
                    for (bool ok = c.last(); ok; ok = c.prev())
                        (void)c.recno();
                    // One seek takes a key of the tag's full length with a record number, the
                    // other a single character without one.
                    c.seek(std::string(index.tags()[t].keyLength, 'A'), 1);
                    c.seek("0");
                } catch (const engine::EngineError&) {
                }
            }
        }
        (void)index.check();
        for (size_t t = 0; t < index.tags().size(); ++t) {
            try {
                const std::string key(index.tags()[t].keyLength, 'M');
                index.insert(int(t), key, 7);
                index.remove(int(t), key, 7);
            } catch (const engine::EngineError&) {
            }
        }
        (void)index.check();
    } catch (const engine::EngineError&) {
    }
    return 0;
}
