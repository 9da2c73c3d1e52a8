#pragma once
// Helpers for the file-layer tests: a fresh directory per test, raw byte
// access to the files under test, the message of an expected failure, and
// the output of the outside readers they are checked against.
#include "engine/engine_error.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

// Runs `f`, which must throw EngineError; returns its message.
inline std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const engine::EngineError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no EngineError";
    return {};
}

// Runs a shell command; what it wrote to its output and error streams.
inline std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    pclose(pipe);
    return output;
}

class TempDirTest : public ::testing::Test {
protected:
    testsupport::TempDir temp{"linvora-files"};
    std::filesystem::path dir = temp.dir();
};

} // namespace filetest
