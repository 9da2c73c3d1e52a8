/*
 * Looks up directory entries without regard to ASCII letter case and derives the names of a
 * table's companion files. companionFile() searches through findFile() first and composes a name
 * when nothing matches, so its result need not exist. A directory that cannot be read ends the
 * search without an exception.
 */
#include "engine/file_name.h"

#include <string>
#include <system_error>

namespace engine {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> findFile(const std::filesystem::path& dir, std::string_view name)
{
    std::error_code ec;
    std::filesystem::path exact = dir / std::string(name);
    if (std::filesystem::exists(exact, ec))
        return exact;
    std::optional<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (!equalsIgnoringCase(entry, name))
            continue;
        // Directory order is arbitrary; take the smallest name so that the
        // choice among "a.DBF" and "A.dbf" does not change from run to run.
        if (!found || entry < found->filename().string())
            found = it->path();
    }
    return found;
}

std::filesystem::path companionFile(const std::filesystem::path& tablePath, std::string_view extension)
{
    std::filesystem::path dir = tablePath.parent_path();
    std::string base = tablePath.stem().string();
    // A bare file name has an empty parent, which is searched as "." but left out of the result,
    // so "tem.dbf" gives "tem.cdx" and not "./tem.cdx".
    if (auto existing = findFile(dir.empty() ? std::filesystem::path(".") : dir, base + std::string(extension))) {
        if (dir.empty())
            return existing->filename();
        return *existing;
    }
    std::string tableExt = tablePath.extension().string();
    // One capital is enough for upper case: ".dbf" leads to ".cdx", while ".Dbf" or no extension
    // at all leads to ".CDX".
    bool lower = !tableExt.empty();
    for (char c : tableExt) {
        if (c >= 'A' && c <= 'Z')
            lower = false;
    }
    std::string ext(extension);
    for (char& c : ext)
        c = lower ? lowerAscii(c) : upperAscii(c);
    return dir / (base + ext);
}

} // namespace engine
