/*
 * Writes integers in either byte order and reads them back; the checks on byte 0 catch a write and
 * a read that swap bytes alike.
 */
#include "engine/byte_io.h"

#include <gtest/gtest.h>

using namespace engine;

TEST(ByteIo, MixedEndiannessRoundTrips)
{
    unsigned char b[8] = {};
    writeLE32(b, 0x01020304);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(readLE32(b), 0x01020304u);
    writeBE32(b, 0x01020304);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(readBE32(b), 0x01020304u);
    writeLE16(b, 0xBEEF);
    EXPECT_EQ(readLE16(b), 0xBEEF);
    writeBE64(b, 0x8000000000000001ull);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(readBE64(b), 0x8000000000000001ull);
}
