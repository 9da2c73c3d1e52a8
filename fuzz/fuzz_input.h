#pragma once
// The readers under test take files, so each fuzz input is written to a file of
// this process's own first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

// The path of this process's input file for `stem` (e.g. "dbf" -> /tmp/fuzz_dbf_<pid>.dbf),
// holding `data`; an empty path when it could not be written.
inline std::filesystem::path writeInput(const char* stem, const uint8_t* data, size_t size)
{
    static const std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::filesystem::path path =
        dir / ("fuzz_" + std::string(stem) + "_" + std::to_string(getpid()) + "." + stem);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return {};
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok ? path : std::filesystem::path();
}

} // namespace fuzz
