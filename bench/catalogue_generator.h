#pragma once
// Writes benchmark catalogues through the engine: the four tables of the
// catalogue schema filled with generated topics, URLs (Latin and Cyrillic
// titles and descriptions) and topic links.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace bench {

struct CatalogueSize {
    uint32_t urls = 0;
    uint32_t links = 0;
    uint32_t topics = 0;
};

// "S", "M" or "L"; nothing for anything else.
std::optional<CatalogueSize> catalogueSize(std::string_view name);

// Creates the catalogue in `dir` (which must hold none of its tables).
void generateCatalogue(const std::filesystem::path& dir, const CatalogueSize& size);

// A link table alone (URLIN.DBF with its tags) of `rows` rows in `dir`.
void generateLinkTable(const std::filesystem::path& dir, uint32_t rows);

} // namespace bench
