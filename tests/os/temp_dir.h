/*
 * Ties a directory made by mkdtemp to the lifetime of an object, and moves whole files to and from
 * strings in binary mode.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "linvora-os-XXXXXX").string();
        // mkdtemp writes the unique name over the X characters in the buffer itself, so pattern
        // must be writable.
        char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        m_path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        // Entries can't be removed from a directory without write permission. The error code keeps
        // both calls from throwing in a destructor.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    std::string path(const std::string& name = {}) const { return name.empty() ? m_path : m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
