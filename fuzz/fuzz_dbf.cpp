// Opens the input as a table file and reads every record and field.
#include "engine/dbf_file.h"
#include "engine/engine_error.h"
#include "fuzz_input.h"
#include "engine/field_codec.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Writes the input to a file and opens it as a table in shared, then exclusive mode, decoding the
// fields of each record it reads. An EngineError ends the pass for one mode only, so the other
// still runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = fuzz::writeInput("dbf", data, size);
    if (path.empty())
        return 0;
    for (auto mode : {engine::OpenMode::Shared, engine::OpenMode::Exclusive}) {
        try {
            engine::DbfFile dbf = engine::DbfFile::open(path, mode);
            // The count is the table's own claim, so the cap bounds the time one input can take.
            const uint32_t count = dbf.recordCount() < 4096 ? dbf.recordCount() : 4096;
            for (uint32_t r = 1; r <= count; ++r) {
                std::string raw = dbf.readRecord(r);
                for (const engine::FieldDef& field : dbf.fields()) {
                    // The view points into raw, which therefore has to outlive the decoding below.
                    std::string_view text(raw.data() + field.offset, field.length);
                    if (field.type == engine::FieldType::Numeric || field.type == engine::FieldType::Float) {
                        std::string out;
                        if (auto v = engine::parseNumber(text))
                            engine::formatNumber(*v, field.length, field.decimals, out);
                    } else if (field.type == engine::FieldType::Memo) {
                        engine::parseMemoBlock(text);
                    }
                }
            }
            if (mode == engine::OpenMode::Exclusive && dbf.recordCount() < 4096) {
                // Append and truncate cancel out: 10 records become 11, then 10 again.
                dbf.appendRecord(dbf.blankRecord());
                dbf.truncate(dbf.recordCount() - 1);
            }
        } catch (const engine::EngineError&) {
        }
    }
    return 0;
}
