/*
 * Turns values into index key bytes that can be compared as plain unsigned bytes, and turns
 * numeric keys back into doubles. makeKey() picks the form by key type and throws when the value's
 * type does not suit it.
 */
#include "engine/index_key.h"

#include "engine/byte_io.h"
#include "engine/engine_error.h"

#include <bit>
#include <cstring>

namespace engine {

std::string numericKey(double value)
{
    if (value == 0)
        value = 0; // -0 keys like +0
    uint64_t bits = std::bit_cast<uint64_t>(value);
    unsigned char b[8];
    writeBE64(b, bits);
    // 1.0 is 3F F0 00.. and becomes BF F0 00..; -1.0 is BF F0 00.. and becomes 40 0F FF.., which
    // sorts below it.
    if (b[0] & 0x80) {
        for (unsigned char& c : b)
            c = uint8_t(~c);
    } else {
        b[0] |= 0x80;
    }
    return std::string(reinterpret_cast<const char*>(b), 8);
}

double numericKeyValue(std::string_view key)
{
    unsigned char b[8] = {};
    // A key of fewer than 8 bytes is completed with zero bytes; bytes after the eighth are
    // ignored.
    std::memcpy(b, key.data(), key.size() < 8 ? key.size() : 8);
    if (b[0] & 0x80) {
        b[0] &= 0x7F;
    } else {
        for (unsigned char& c : b)
            c = uint8_t(~c);
    }
    return std::bit_cast<double>(readBE64(b));
}

std::string characterKey(std::string_view raw, uint16_t keyLength)
{
    std::string key(raw.substr(0, keyLength));
    key.resize(keyLength, ' ');
    return key;
}

std::string makeKey(const Value& value, KeyType type, uint16_t keyLength)
{
    if (type == KeyType::Numeric) {
        if (value.type != ValueType::Number)
            throw EngineError("Index key: a numeric key needs a number");
        std::string key = numericKey(value.number);
        key.resize(keyLength, '\0');
        return key;
    }
    switch (value.type) {
    case ValueType::String:
        return characterKey(value.text, keyLength);
    case ValueType::Boolean:
        return characterKey(value.boolean ? "T" : "F", keyLength);
    case ValueType::Number:
        break;
    }
    throw EngineError("Index key: a character key needs text");
}

} // namespace engine
