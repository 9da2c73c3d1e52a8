#pragma once
// Table files are found whatever the letter case of their names: "TEM.dbf"
// finds "tem.DBF" in the same directory.
#include <filesystem>
#include <optional>
#include <string_view>

namespace engine {

// The existing entry of `dir` whose name equals `name` ignoring ASCII letter
// case (an exact match wins), or nothing.
std::optional<std::filesystem::path> findFile(const std::filesystem::path& dir, std::string_view name);

// `path` with its extension replaced by `extension` (".CDX", ".FPT"), found
// whatever the case: an existing file of any case, else the name with the
// extension in the case of the table's own extension (".dbf" -> ".cdx").
std::filesystem::path companionFile(const std::filesystem::path& tablePath, std::string_view extension);

} // namespace engine
