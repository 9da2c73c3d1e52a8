#pragma once
// Helpers for the file-layer tests: a fresh directory per test and raw byte
// access to the files under test.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace filetest {

using testsupport::readBytes;
using testsupport::writeBytes;

inline std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class TempDirTest : public ::testing::Test {
protected:
    testsupport::TempDir temp{"linvora-files"};
    std::filesystem::path dir = temp.dir();
};

} // namespace filetest
