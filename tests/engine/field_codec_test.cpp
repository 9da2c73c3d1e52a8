/*
 * Holds the text forms of numbers and memo pointers stored in table fields to tables of cases,
 * each loop naming the input that fails. Formatting is checked for right alignment, rounding and
 * refusal, and parsing for how blank, padded and malformed text are told apart. The functions work
 * on values and strings alone, so no file is involved.
 */
#include "engine/field_codec.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace engine;

TEST(FieldCodec, FormatsNumbersRoundedHalfAwayFromZero)
{
    struct Case {
        double value;
        int length;
        int decimals;
        const char* text;
    } cases[] = {
        {2.25, 6, 1, "   2.3"},
        {-2.25, 6, 1, "  -2.3"},
        {0.05, 6, 1, "   0.1"},
        {-0.05, 6, 1, "  -0.1"},
        {-0.04, 6, 1, "   0.0"},  // rounds to zero: no sign
        {-0.0, 11, 0, "          0"},
        {0, 6, 1, "   0.0"},
        {1.005, 6, 2, "  1.01"},  // the decimal value, not its binary neighbour
        {9.995, 5, 2, "10.00"},
        {99.5, 3, 0, "100"},
        {-0.5, 2, 0, "-1"},
        {12, 5, 0, "   12"},
        {2147483647.0, 11, 0, " 2147483647"},
        {-2147483648.0, 11, 0, "-2147483648"},
        {4294967295.0, 11, 0, " 4294967295"},
        {1e15, 20, 2, " 1000000000000000.00"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(formatNumber(c.value, c.length, c.decimals, out)) << c.value;
        EXPECT_EQ(out, c.text) << c.value;
    }
}

TEST(FieldCodec, RefusesNumbersThatDoNotFitAndLeavesTheOutputAlone)
{
    // -10 needs three characters with its sign, and -21474836480 needs twelve where eleven are
    // allowed. The last two rows are infinity and NaN, which have no field text.
    struct Case {
        double value;
        int length;
        int decimals;
    } cases[] = {
        {100, 2, 0},
        {-10, 2, 0},
        {99.95, 4, 1},  // rounds up to 100.0
        {-21474836480.0, 11, 0},
        {1.0 / 0.0, 11, 0},
        {0.0 / 0.0, 11, 0},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_FALSE(formatNumber(c.value, c.length, c.decimals, out)) << c.value;
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(FieldCodec, ParsesStoredNumberText)
{
    // Blank or empty text has no value, whereas text that is not a plain decimal number counts as
    // 0. An exponent is not accepted, so "1e5" is 0 as well.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"          1", 1.0},
        {"-2147483648", -2147483648.0},
        {"  -2.3", -2.3},
        {"+12", 12.0},
        {"007", 7.0},
        {"12     ", 12.0},
        {"   .5", 0.5},
        {"           ", std::nullopt},
        {"", std::nullopt},
        {"*****", 0.0},
        {"  abc", 0.0},
        {" 1-2", 0.0},
        {"  inf", 0.0},
        {"  1e5", 0.0},
        {"1.2.3", 0.0},
        {"   -", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(FieldCodec, MemoPointerText)
{
    EXPECT_EQ(formatMemoBlock(0), "          ");
    EXPECT_EQ(formatMemoBlock(8), "         8");
    EXPECT_EQ(formatMemoBlock(4294967295u), "4294967295");

    // 9999999999 does not fit 32 bits and becomes the highest block number instead of wrapping to
    // some lower one.
    struct Case {
        const char* text;
        uint32_t block;
    } cases[] = {
        {"          ", 0},  {"         0", 0},  {"        61", 61},
        {"0000000061", 61}, {"61        ", 61}, {"9999999999", 0xFFFFFFFFu},
        {"      x1  ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMemoBlock(c.text), c.block) << '"' << c.text << '"';
}
