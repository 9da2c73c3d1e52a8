/*
 * Turns bytes into hex text and back, and edits files by reading them whole, changing them in
 * memory and writing them back; the fixture keeps its temporary directory for the length of one
 * test.
 */
#pragma once
// Helpers shared by the CDX tests: a fresh temporary directory, hex dumps and
// byte patches of files.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cdxtest {

inline std::string hex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// "03 00 FF" -> bytes
inline std::string unhex(std::string_view text)
{
    std::string out;
    // Holds the high digit until its partner comes; -1 means none is waiting. Other characters are
    // skipped even between two digits, and a last unpaired digit is dropped.
    int nibble = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out += char(nibble * 16 + v);
            nibble = -1;
        }
    }
    return out;
}

inline std::string readFile(const std::filesystem::path& p) { return testsupport::readBytes(p); }
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) { testsupport::writeBytes(p, bytes); }

inline void patch(const std::filesystem::path& p, uint64_t offset, const std::string& bytes)
{
    std::string all = readFile(p);
    // A patch past the end grows the file, with zero bytes in any gap.
    if (all.size() < offset + bytes.size())
        all.resize(offset + bytes.size(), '\0');
    all.replace(offset, bytes.size(), bytes);
    writeFile(p, all);
}

class TempDir : public ::testing::Test {
protected:
    testsupport::TempDir m_temp{"linvora-cdx"};
    // Must stay below m_temp, since members are initialised in the order of declaration.
    std::filesystem::path dir = m_temp.dir();
};

} // namespace cdxtest
