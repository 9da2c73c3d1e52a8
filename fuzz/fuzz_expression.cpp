// Parses arbitrary text as an expression, binds it to a fixed table and
// evaluates it on a fixed record. Only EngineError may come out.
#include "engine/engine_error.h"
#include "engine/expression.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<engine::FieldDef> fields()
{
    using engine::FieldType;
    auto f = [](const char* name, FieldType type, int length, int decimals) {
        engine::FieldDef d;
        d.name = name;
        d.type = type;
        d.length = uint8_t(length);
        d.decimals = uint8_t(decimals);
        return d;
    };
    return {f("TEM_ID", FieldType::Numeric, 11, 0), f("URL", FieldType::Character, 20, 0),
            f("PRICE", FieldType::Float, 8, 2),   f("DONE", FieldType::Logical, 1, 0),
            f("DAY", FieldType::Date, 8, 0),      f("DESCR", FieldType::Memo, 10, 0),
            f("EMPTY", FieldType::Numeric, 5, 0)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<engine::FieldDef> kFields = fields();
    // Deletion flag, then the fields laid end to end.
    static const std::string kRecord = std::string("*") + "        -12" + "http://\xE0\xA1\xA2 x        " +
                                       "  -99.50" + "T" + "20240131" + "        17" + "     ";
    if (kRecord.size() != 64)
        __builtin_trap();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        engine::Expression e = engine::Expression::parse(text);
        const int page = size > 0 && (data[0] & 1) ? 866 : 1251;
        e.bind(kFields, engine::CodePage::get(page));
        const engine::Value v = e.evaluate(kRecord);
        if (v.type == engine::ValueType::String && int(v.text.size()) != e.resultLength())
            __builtin_trap(); // the width a key relies on must hold for every value
        if (e.resultType() == engine::ValueType::Boolean)
            (void)e.test(kRecord);
        engine::Expression copy = e;
        (void)copy.evaluate(kRecord);
        (void)e.singleField();
        (void)e.equalityTerms();
    } catch (const engine::EngineError&) {
    }
    return 0;
}
