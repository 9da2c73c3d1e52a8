/*
 * Fills the catalogue tables with pseudo-random rows drawn from one generator with a fixed seed,
 * so the same size yields the same data on each run. Topics are written first, then URLs, then
 * links; ids run from 1 without gaps, which lets the links refer to topics and URLs by number
 * alone. Each table is opened in its own block and closed before the next is opened. All draws
 * share one sequence, so adding, removing or reordering a draw changes every value drawn after it.
 */
#include "bench/catalogue_generator.h"

#include "engine/table.h"
#include "tools/catalogue_schema.h"

#include <random>
#include <string>
#include <vector>

namespace bench {

namespace {

const char* const kLatinWords[] = {"news", "science", "physics", "music", "travel", "linux", "code",
                                   "garden", "history", "maps", "weather", "books", "art", "sport"};
const char* const kCyrillicWords[] = {"новости", "наука", "физика", "музыка", "путешествия", "сад",
                                      "история", "карты", "погода", "книги", "искусство", "спорт",
                                      "Ёлки", "щука", "объявления"};

// N is deduced from the array, so a word list can grow without a count to update; a plain pointer
// does not compile here.
template <size_t N>
const char* pick(const char* const (&words)[N], std::mt19937& rng)
{
    return words[rng() % N];
}

std::string phrase(std::mt19937& rng, bool cyrillic, int words)
{
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += ' ';
        s += cyrillic ? pick(kCyrillicWords, rng) : pick(kLatinWords, rng);
    }
    return s;
}

// The index is a position in schema::catalogueTables() and is not range-checked; the table must
// have been created before.
engine::Table openTable(const std::filesystem::path& dir, int index)
{
    const schema::TableSchema& s = schema::catalogueTables()[size_t(index)];
    return engine::Table::open(dir, s.fileName, {engine::OpenMode::Exclusive, s.charType});
}

// Topics are random, so one URL can get the same topic twice. The topics argument must not be 0,
// as it is a divisor.
void fillLinks(engine::Table& links, uint32_t rows, uint32_t urls, uint32_t topics, std::mt19937& rng)
{
    const int tem = links.fieldIndex("TEM_ID"), url = links.fieldIndex("URL_ID");
    // Consecutive rows share a URL: 300000 rows over 100000 URLs give 3 each, so rows 0 to 2 get
    // URL_ID 1 and row 299999 gets 100000. Leftover rows wrap round to URL_ID 1. The minimum of 1
    // keeps the division below valid when there are fewer rows than URLs.
    const uint32_t perUrl = urls ? std::max<uint32_t>(1, rows / urls) : 1;
    std::string raw = links.blankRecord();
    links.beginBulkLoad();
    for (uint32_t i = 0; i < rows; ++i) {
        links.setNumber(raw, tem, double(rng() % topics + 1));
        links.setNumber(raw, url, double(i / perUrl % (urls ? urls : rows) + 1));
        links.append(raw);
    }
    links.endBulkLoad();
}

} // namespace

// The match is case-sensitive. Each size has three links per URL.
std::optional<CatalogueSize> catalogueSize(std::string_view name)
{
    if (name == "S")
        return CatalogueSize{1000, 3000, 100};
    if (name == "M")
        return CatalogueSize{100000, 300000, 2000};
    if (name == "L")
        return CatalogueSize{1000000, 3000000, 10000};
    return std::nullopt;
}

void generateCatalogue(const std::filesystem::path& dir, const CatalogueSize& size)
{
    std::mt19937 rng(20260101);
    schema::createCatalogue(dir);

    {
        engine::Table topics = openTable(dir, 0);
        const int id = topics.fieldIndex("INID"), name = topics.fieldIndex("INNAME"),
                  parent = topics.fieldIndex("PREIN");
        std::string raw = topics.blankRecord();
        topics.beginBulkLoad();
        // One topic in fifty is a root, 40 of the 2000 in size M, and at least one, so that the
        // modulo below never sees i - 1 == 0.
        const uint32_t roots = std::max<uint32_t>(1, size.topics / 50);
        for (uint32_t i = 1; i <= size.topics; ++i) {
            topics.setNumber(raw, id, i);
            topics.setText(raw, name, phrase(rng, i % 2 == 0, 2) + " " + std::to_string(i));
            // A parent is drawn from the ids already written, 1 to i - 1, so the tree has no
            // cycles; 0 marks a root.
            topics.setNumber(raw, parent, i <= roots ? 0 : double(rng() % (i - 1) + 1));
            topics.append(raw);
        }
        topics.endBulkLoad();
    }
    {
        engine::Table urls = openTable(dir, 3);
        const int url = urls.fieldIndex("URL"), name = urls.fieldIndex("NAME"), descr = urls.fieldIndex("DESCR"),
                  type = urls.fieldIndex("ADRESTYPE"), id = urls.fieldIndex("URL_ID");
        std::string raw = urls.blankRecord();
        urls.beginBulkLoad();
        for (uint32_t i = 1; i <= size.urls; ++i) {
            bool cyrillic = i % 3 == 0;
            bool mail = i % 10 == 0;
            urls.setText(raw, url, mail ? "user" + std::to_string(i) + "@example.org"
                                        : "www.example" + std::to_string(rng() % 100000) + ".org/"
                                              + std::to_string(i));
            urls.setText(raw, name, phrase(rng, cyrillic, 3) + " " + std::to_string(i));
            urls.setText(raw, type, mail ? "2" : "1");
            urls.setNumber(raw, id, i);
            // The description has 8 to 31 words in the other script than the title, and is passed
            // beside the record instead of being set in it.
            urls.append(raw, {{descr, phrase(rng, !cyrillic, 8 + int(rng() % 24))}});
        }
        urls.endBulkLoad();
    }
    {
        engine::Table links = openTable(dir, 2);
        fillLinks(links, size.links, size.urls, size.topics, rng);
    }
}

// With 10000 rows this gives 3333 URLs and 66 topics; the ids refer to no other table. The minimum
// of 1 covers small row counts.
void generateLinkTable(const std::filesystem::path& dir, uint32_t rows)
{
    std::mt19937 rng(7);
    const schema::TableSchema& s = schema::catalogueTables()[2];
    engine::Table::create(dir, s.fileName, s.fields, s.tags, s.charType);
    engine::Table links = openTable(dir, 2);
    fillLinks(links, rows, std::max<uint32_t>(1, rows / 3), std::max<uint32_t>(1, rows / 150), rng);
}

} // namespace bench
