/*
 * Checks that index keys have the stored bytes and that comparing them byte by byte gives the
 * order of the values. Numbers are turned into keys and back, while text and booleans are padded
 * or cut to the key length.
 */
#include "engine/engine_error.h"
#include "engine/index_key.h"

#include "cdx_test_util.h"

#include <cmath>

using namespace engine;
using cdxtest::hex;

TEST(IndexKey, NumericKeysMatchStoredBytesAndRoundTrip)
{
    // A key is the big-endian IEEE double with its sign bit flipped, or with all bits flipped when
    // negative. 1 is 3FF0... and becomes BFF0...; -1 is BFF0... and becomes 400FFF.... Negative
    // zero has to share the key of 0, or the two would be separate entries.
    const struct {
        double value;
        const char* key;
    } cases[] = {
        {0, "8000000000000000"},       {-0.0, "8000000000000000"},    {1, "BFF0000000000000"},
        {2.5, "C004000000000000"},     {17, "C031000000000000"},      {100, "C059000000000000"},
        {-0.5, "401FFFFFFFFFFFFF"},    {-1, "400FFFFFFFFFFFFF"},      {-12, "3FD7FFFFFFFFFFFF"},
        {-25, "3FC6FFFFFFFFFFFF"},     {2.3, "C002666666666666"},     {2451544, "C142B42C00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(hex(numericKey(c.value)), c.key);
        EXPECT_EQ(numericKeyValue(numericKey(c.value)), c.value == 0 ? 0.0 : c.value);
    }
    // Byte order is numeric order.
    const double ordered[] = {-1e300, -2147483648.0, -25, -1, -0.5, 0, 1e-300, 1, 2.5, 100, 1e300};
    for (size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(numericKey(ordered[i - 1]), numericKey(ordered[i])) << ordered[i];
}

TEST(IndexKey, CharacterAndBooleanKeysArePaddedOrCut)
{
    EXPECT_EQ(characterKey("CAT", 8), "CAT     ");
    EXPECT_EQ(characterKey("", 3), "   ");
    EXPECT_EQ(characterKey("ABCDEFGHIJ", 4), "ABCD");
    EXPECT_EQ(makeKey(Value::ofString("\x8f\xe0"), KeyType::Character, 4), "\x8f\xe0  ");
    EXPECT_EQ(makeKey(Value::ofBoolean(true), KeyType::Character, 1), "T");
    EXPECT_EQ(makeKey(Value::ofBoolean(false), KeyType::Character, 1), "F");
    EXPECT_EQ(hex(makeKey(Value::ofNumber(-1), KeyType::Numeric, 8)), "400FFFFFFFFFFFFF");
    // A value of the wrong type is refused, not converted.
    EXPECT_THROW(makeKey(Value::ofString("1"), KeyType::Numeric, 8), EngineError);
    EXPECT_THROW(makeKey(Value::ofNumber(1), KeyType::Character, 8), EngineError);
}
