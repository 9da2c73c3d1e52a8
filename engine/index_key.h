#pragma once
// Bytes of CDX index keys (machine collation): character keys are the raw
// code-page bytes padded with 0x20 (cut to the key length); numeric keys are
// the big-endian IEEE double with the sign bit set (value >= 0) or every byte
// inverted (value < 0), so that unsigned byte order equals numeric order.
#include "engine/expression.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

enum class KeyType { Character, Numeric };

std::string numericKey(double value);
double numericKeyValue(std::string_view key);
std::string characterKey(std::string_view raw, uint16_t keyLength);
// Key bytes of an evaluated key expression. Booleans give "T"/"F".
std::string makeKey(const Value& value, KeyType type, uint16_t keyLength);
inline char padByte(KeyType type) { return type == KeyType::Character ? ' ' : '\0'; }

} // namespace engine
